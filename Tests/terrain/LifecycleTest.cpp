/*
 * Follows a terrain and the objects it makes from creation to destruction. Creation either
 * succeeds whole or leaves the world's entity count and the driver's texture count as they were. A
 * terrain makes one patch for each 64 by 64 block, and the patches share five level surfaces by
 * reference count. Destruction is watched through delete hooks that count into a static map, so a
 * missed or repeated delete shows up as a number other than 1. Stamps and stamp layer objects are
 * checked for the same ownership rules.
 */
#include "TerrainTest.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Object.h"
#include "graphics/Buffer.h"
#include "platform/GCSuspendScope.h"
#include "scene/OctreeNode.h"
#include "terrain/Stamp.h"

#include <vector>

namespace Tandrevel
{

namespace
{

using LifecycleTest = TerrainTest;

// Counts the destructions of the objects it watches.
class DeathCounter
{
public:
    // Must be called while the object is alive. Watching sets its count to 0, which also discards
    // a count left by an earlier object at the same address.
    void Watch(Object* object)
    {
        object->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(&Died));
        counts[object] = 0;
    }
    // Returns -1 for an object that was never watched, so it can't be mistaken for one that is
    // still alive, which gives 0.
    int Count(Object* object) const { return counts.count(object) ? counts.at(object) : -1; }
    size_t Total() const
    {
        size_t total = 0;
        for (const auto& entry : counts)
            total += size_t(entry.second);
        return total;
    }
    // Static because the hook receives only the object and has no way to find a counter. The
    // counts therefore outlive the DeathCounter that filled them and have to be cleared by hand.
    static inline std::map<Object*, int> counts;

private:
    // Uses the pointer only as a key. A second destruction would raise the count to 2 instead of
    // passing unnoticed.
    static void Died(Object* object) { ++counts[object]; }
};

TEST_F(LifecycleTest, CreateRefusesWhatItCannotMake)
{
    const int32_t before = world->CountEntities();
    // 1000 is not a power of two; 32 and 16384 are, but lie outside the accepted sizes.
    for (int32_t resolution : {1000, 32, 0, -64, 16384})
        EXPECT_EQ(Terrain::Create(resolution), nullptr) << resolution;
    EXPECT_EQ(world->CountEntities(), before);

    // A terrain is made in the current world, so without one there is nowhere to put it.
    World::SetCurrent(nullptr);
    EXPECT_EQ(Terrain::Create(64), nullptr);
    World::SetCurrent(world);
    EXPECT_EQ(world->CountEntities(), before);

    Terrain* first = Terrain::Create(64);
    ASSERT_NE(first, nullptr);
    const int32_t with = world->CountEntities();
    // A world holds one terrain at a time. The second is refused until the first is released,
    // which must also clear the world's pointer.
    EXPECT_EQ(Terrain::Create(128), nullptr);
    EXPECT_EQ(world->CountEntities(), with);
    first->Release();
    EXPECT_EQ(world->terrain, nullptr);
    EXPECT_EQ(world->CountEntities(), before);
    Terrain* second = Terrain::Create(128);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(world->terrain, second);
}

TEST_F(LifecycleTest, ARefusedNormalMapBufferLeavesNothingBehind)
{
    const int32_t before = world->CountEntities();
    const int32_t textures = driver->texturecount;
    // The normal map is drawn into a buffer, so this makes creation fail partway. The texture
    // count shows that textures made before the failure are freed again.
    driver->makebuffers = false;
    EXPECT_EQ(Terrain::Create(128), nullptr);
    EXPECT_EQ(world->terrain, nullptr);
    EXPECT_EQ(world->CountEntities(), before);
    EXPECT_EQ(driver->texturecount, textures);
    driver->makebuffers = true;
    EXPECT_NE(Terrain::Create(128), nullptr);
}

TEST_F(LifecycleTest, PatchGridAndTheTerrainEntity)
{
    Terrain* small = Terrain::Create(64);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->patches.size(), 1u);
    // Released first because the world would refuse a second terrain.
    small->Release();

    Terrain* terrain = Terrain::Create(1024);
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->patches.size(), 256u);
    EXPECT_EQ(terrain->patchesperside, 16);
    ExpectVec3Near(terrain->patches.front()->origin, Vec3(-512, 0, -512), 0);
    // 1024 / 64 gives 16 patches a side. The grid is centred on the origin, so the last patch
    // starts at -512 + 15 * 64 = 448.
    ExpectVec3Near(terrain->patches.back()->origin, Vec3(448, 0, 448), 0);
    for (int32_t gx = 0; gx < 16; ++gx)
    {
        for (int32_t gz = 0; gz < 16; ++gz)
        {
            // Patches are stored column by column, with z running fastest: patch (1, 0) is entry
            // 16, not entry 1.
            TerrainPatch* patch = terrain->patches[size_t(gx * 16 + gz)];
            ASSERT_NE(patch, nullptr);
            EXPECT_EQ(patch->gridx, gx);
            EXPECT_EQ(patch->gridz, gz);
            EXPECT_EQ(patch->terrain, terrain);
            EXPECT_EQ(patch->world, world);
            // Patches are entities of the world in their own right, not children of the terrain,
            // so releasing the terrain has to deal with them explicitly.
            EXPECT_EQ(patch->GetParent(), nullptr);
            EXPECT_TRUE(patch->GetNavigationMode());
            EXPECT_EQ(patch->renderablecount, 1);
            EXPECT_EQ(patch->GetClass(), Object::TerrainPatchClass);
            EXPECT_EQ(patch->Copy(), nullptr);
            EXPECT_EQ(patch->Instance(), nullptr);
        }
    }
    EXPECT_EQ(terrain->GetClass(), Object::TerrainClass);
    EXPECT_EQ(terrain->GetClassName(), "Terrain");
    EXPECT_EQ(terrain->GetCollisionType(), 2);
    EXPECT_EQ(terrain->GetPickMode(), Entity::PolygonPick);
    EXPECT_EQ(terrain->Copy(), nullptr);
    EXPECT_EQ(terrain->Instance(), nullptr);
    // Octree placement is deferred, so the node can be checked only after the flush.
    world->FlushPendingOctree();
    EXPECT_EQ(terrain->octreenode, world->octree);
    EXPECT_EQ(world->GetEntity(0, Object::TerrainClass), terrain);
    EXPECT_EQ(world->CountEntities(Object::TerrainClass), 1);
}

TEST_F(LifecycleTest, SharedMeshesAndResources)
{
    Terrain* terrain = Terrain::Create(256);
    ASSERT_NE(terrain, nullptr);
    const int32_t patches = int32_t(terrain->patches.size());
    for (int32_t level = 0; level < Terrain::LevelCount; ++level)
    {
        Surface* surface = terrain->lodsurfaces[level];
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->ownerclass, Object::TerrainClass);
        EXPECT_EQ(surface->material, terrain->materials[0]);
        // One reference is the terrain's and one belongs to each patch. At resolution 256 there
        // are 4 * 4 = 16 patches, which makes 17.
        EXPECT_EQ(surface->GetRefCount(), 1 + patches);
        for (TerrainPatch* patch : terrain->patches)
            EXPECT_EQ(patch->surfaces[level], surface);
    }
    for (Material* material : terrain->materials)
    {
        ASSERT_NE(material, nullptr);
        EXPECT_TRUE(material->alwaysuseshader);
    }
    for (int32_t i = 0; i < Terrain::MaterialCount; ++i)
    {
        // Materials 0 to 4 read the height map from slot 0, and of these 2 to 4 also read the
        // normal map from slot 8. The remaining materials must have both slots empty.
        EXPECT_EQ(terrain->materials[i]->GetTexture(0), i <= 4 ? terrain->heightmap : nullptr) << i;
        EXPECT_EQ(terrain->materials[i]->GetTexture(8), i >= 2 && i <= 4 ? terrain->normalmap : nullptr) << i;
    }
    ASSERT_NE(terrain->heightmap, nullptr);
    EXPECT_EQ(terrain->heightmap->GetFormat(), Texture::Intensity16);
    ASSERT_NE(terrain->normalmapbuffer, nullptr);
    EXPECT_EQ(terrain->normalmap, terrain->normalmapbuffer->GetColorTexture(0));
    ASSERT_NE(terrain->flatnormaltexture, nullptr);
    // A full chain for 64 by 64: 64, 32, 16, 8, 4, 2 and 1.
    EXPECT_EQ(terrain->flatnormaltexture->CountMipmaps(), 7);
    std::vector<uint8_t> texels(64 * 64 * 4);
    terrain->flatnormaltexture->GetPixels(texels.data());
    // The bytes encode a normal pointing along z: 127 is about 0 and 255 is 1. The first and the
    // last texel are compared.
    EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4),
              (std::vector<uint8_t>{127, 127, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(texels.end() - 4, texels.end()),
              (std::vector<uint8_t>{127, 127, 255, 255}));
    EXPECT_TRUE(terrain->heightschanged);
    for (TerrainPatch* patch : terrain->patches)
        EXPECT_TRUE(patch->boundsdirty);

    // Everything goes with the terrain (LeakSanitizer checks the rest).
    DeathCounter deaths;
    // The hooks must be set before the release, since the surfaces go with the terrain.
    for (Surface* surface : terrain->lodsurfaces)
        deaths.Watch(surface);
    const int32_t textures = driver->texturecount;
    terrain->Release();
    EXPECT_EQ(deaths.Total(), 5u);
    EXPECT_LT(driver->texturecount, textures);
    EXPECT_EQ(driver->texturecount, 0);
}

TEST_F(LifecycleTest, CreateLeavesTheCurrentBufferAsItWas)
{
    Buffer* other = Buffer::Create(8, 8, 1, 0, 0);
    ASSERT_NE(other, nullptr);
    Buffer::SetCurrent(other);
    // Creation draws with buffers of its own, so it has to put back the one that was current.
    ASSERT_NE(Terrain::Create(64), nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), other);
    Buffer::SetCurrent(nullptr);
    other->Release();
}

// However the world goes, each patch and the terrain are destroyed exactly once.
TEST_F(LifecycleTest, ClearingTheWorldDestroysEachPatchOnce)
{
    enum Holding
    {
        Once,
        ExtraReference,
        Suspended,
        WorldDestroyed
    };
    for (Holding holding : {Once, ExtraReference, Suspended, WorldDestroyed})
    {
        SCOPED_TRACE(int(holding));
        // Removes the counts of the previous round, because the map is shared by all counters.
        DeathCounter::counts.clear();
        DeathCounter deaths;
        Terrain* terrain = Terrain::Create(128);
        ASSERT_NE(terrain, nullptr);
        deaths.Watch(terrain);
        // A copy, because the terrain's own list goes with it. After the world is cleared these
        // pointers serve only as keys and must not be dereferenced.
        std::vector<TerrainPatch*> patches = terrain->patches;
        for (TerrainPatch* patch : patches)
            deaths.Watch(patch);
        if (holding == ExtraReference)
            terrain->AddRef();
        if (holding == Suspended)
        {
            // The scope ends before the checks below, so destruction may be put off until then but
            // no longer.
            GCSuspendScope suspend;
            world->Clear();
        }
        else if (holding == WorldDestroyed)
        {
            world->Release();
            // The checks after this branch read the world, so a new one has to take its place.
            world = World::Create();
        }
        else
            world->Clear();
        EXPECT_EQ(deaths.Count(terrain), 1);
        for (TerrainPatch* patch : patches)
            EXPECT_EQ(deaths.Count(patch), 1);
        EXPECT_EQ(world->terrain, nullptr);
        EXPECT_EQ(world->CountEntities(), 0);
    }
}

TEST_F(LifecycleTest, APatchWithAnExtraReferenceOutlivesItsTerrain)
{
    Terrain* terrain = Terrain::Create(128);
    ASSERT_NE(terrain, nullptr);
    // Texel (10, 10) lies in patch 0, so the patch gets a box with some height to compare later.
    terrain->SetHeight(10, 10, 1.0f, true);
    TerrainPatch* patch = terrain->patches[0];
    patch->AddRef();
    const AABB box = patch->GetAABB(Entity::GlobalAABB);
    terrain->Release();
    // The back pointer must be cleared, or the two updates below would reach into a destroyed
    // terrain. Without a terrain they leave the box as it was.
    EXPECT_EQ(patch->terrain, nullptr);
    patch->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
    patch->UpdateVertexHeights();
    EXPECT_EQ(patch->GetAABB(Entity::GlobalAABB).max.y, box.max.y);
    EXPECT_EQ(patch->GetAABB(Entity::GlobalAABB).min.x, box.min.x);
    patch->Release();
}

TEST_F(LifecycleTest, StampsAndStampLayerObjects)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    Stamp* stamp = terrain->AddStamp(1, 2, 30, 6, 8, 5, 0.1f, 0.2f, 0.3f, 0.4f);
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->position.x, 1);
    EXPECT_EQ(stamp->position.y, 2);
    EXPECT_EQ(stamp->angle, 30);
    EXPECT_EQ(stamp->size.x, 6);
    EXPECT_EQ(stamp->size.y, 8);
    // Half the diagonal of the 6 by 8 stamp: sqrt(36 + 64) / 2 = 5.
    EXPECT_FLOAT_EQ(stamp->radius, 5);
    EXPECT_EQ(stamp->color.w, 0.4f);
    EXPECT_EQ(terrain->stamplayers[5].stamps.back(), stamp);
    // Stamp layers run from 0 to 63, so 64 and -1 are the nearest bad indices.
    EXPECT_EQ(terrain->AddStamp(0, 0, 0, 1, 1, 64, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(terrain->AddStamp(0, 0, 0, 1, 1, -1, 0, 0, 0, 0), nullptr);

    Texture* a = Texture::Create(4, 4);
    Texture* b = Texture::Create(4, 4);
    terrain->SetStampLayerObject(a, 0, 7);
    EXPECT_EQ(a->GetRefCount(), 2);
    // Object slots are 0 to 2. None of these calls may take a reference to b.
    for (auto [index, layer] : {std::pair{3, 7}, {-1, 7}, {0, 64}, {0, -1}})
        terrain->SetStampLayerObject(b, index, layer);
    EXPECT_EQ(b->GetRefCount(), 1);
    // Setting again the object the slot holds alone keeps it alive.
    a->Release();
    // The slot now has the only reference. Releasing the old object before adding a reference to
    // the new one would destroy it here.
    terrain->SetStampLayerObject(a, 0, 7);
    EXPECT_EQ(terrain->stamplayers[7].objects[0], a);
    EXPECT_EQ(a->GetRefCount(), 1);
    // This drops the last reference to a, so a must not be used from here on.
    terrain->SetStampLayerObject(b, 0, 7);
    EXPECT_EQ(b->GetRefCount(), 2);
    terrain->SetStampLayerObject(b, 2, 63);
    EXPECT_EQ(b->GetRefCount(), 3);
    terrain->Release();
    EXPECT_EQ(b->GetRefCount(), 1);
    b->Release();
}

} // namespace

} // namespace Tandrevel
