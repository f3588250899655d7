/*
 * Holds what the light kinds share: range, shadow maps, the static and dynamic sets of shadow
 * casters, and flags for what has gone stale. Setters mostly just mark things stale or unlink
 * casters; the work follows when a lit camera draws the light, which may collect casters through
 * RegisterShadowCaster, and when DrawCasters draws them for a shadow pass. Each link is stored
 * twice, in the light's set and in the entity's shadowlinks, and both sides have to change
 * together. While lightpass is set, setters leave the links alone.
 */
#include "graphics/Light.h"

#include "assets/Surface.h"
#include "brushes/ConvexHull.h"
#include "core/Debug.h"
#include "graphics/Buffer.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

#include <algorithm>
#include <vector>

namespace Tandrevel
{

// These are bits: a light may combine them, while CasterKind takes an entity only when its mode
// equals exactly one of Static and Dynamic.
int32_t Light::Static = 1;
int32_t Light::Dynamic = 2;
int32_t Light::Buffered = 4;

namespace
{

// Only models and brushes cast shadows.
bool CanCast(Entity* entity)
{
    return entity->classcode == Object::ModelClass || entity->classcode == Object::BrushClass;
}

} // namespace

Light::Light()
{
    range.y = 5.0f;
    islight = true;
    texturemode = 0;
    rendermode = 4;
    // The returned entry lets the destructor take the light out of the world's list without a
    // search.
    if (world)
        lightsentry = world->lights.PushFront(this);
    SetShadowMode(Static | Dynamic, false);
}

Light::~Light() noexcept(false)
{
    // Whatever pass is being drawn: the casters must not keep a freed light in their links.
    ClearCasters();
    ReleaseShadowMaps(dynamicshadowmaps);
    ReleaseShadowMaps(staticshadowmaps);
    if (world)
        world->lights.Erase(lightsentry);
    // Has to happen here, since the base destructor can no longer reach this override and the node
    // would go on listing a freed light.
    Light::RemoveFromOctree();
}

std::string Light::GetClassName()
{
    return "Light";
}

void Light::Render(Entity*) {}

void Light::DrawBox(const AABB&, int32_t) {}

void Light::DrawBackground() {}

void Light::SetGrid(float, int32_t) {}

void Light::SetRange(float farrange)
{
    frustumstale = true;
    SetRange(range.x, farrange);
}

void Light::SetRange(float nearrange, float farrange)
{
    // An unchanged range returns early, so caster links and finished shadow maps are kept.
    if (nearrange == range.x && farrange == range.y)
        return;
    frustumstale = true;
    range = Vec2(nearrange, farrange);
    // Bounds, tree place, caster links, shadow maps and mesh all depend on the range. The mesh is
    // only marked and gets rebuilt by the next GetMesh.
    UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
    UpdateOctreeNode(false);
    QueueShadowUpdate();
    RedrawShadows();
    meshstale = true;
}

void Light::SetUpVolume()
{
    occlusionculling = true;
    occlusiongroup = 1;
    drawable = true;
    renderablecount = 1;
    lightcount = 1;
}

// Drops the old mesh and returns an empty surface to fill; the light's mesh field holds its
// reference, so callers must not release it.
Surface* Light::RemakeMesh()
{
    if (mesh)
        mesh->Release();
    Surface* surface = Surface::Create();
    mesh = surface;
    return surface;
}

void Light::ReleaseShadowMaps(Buffer* (&maps)[6])
{
    for (Buffer*& map : maps)
    {
        if (map)
            map->Release();
        // A null entry marks a map as gone, so a second call releases nothing twice.
        map = nullptr;
    }
}

void Light::SetShadowMode(int32_t mode, bool recursive)
{
    if (mode != shadowmode)
    {
        // Which set a caster belongs to depends on the light's mode, so the old links go before
        // the mode changes.
        UnlinkShadowCasters();
        redraw[2] = true;
        redraw[1] = true;
        QueueShadowUpdate();
        shadowmode = mode;
        // Maps of a kind the new mode lacks are freed: going from 3 to 1 drops the dynamic maps
        // and keeps the static ones.
        if (!(mode & Dynamic))
            ReleaseShadowMaps(dynamicshadowmaps);
        if (!(mode & Static))
            ReleaseShadowMaps(staticshadowmaps);
    }
    if (recursive)
        for (Entity* child : std::vector<Entity*>(kids.begin(), kids.end()))
            child->SetShadowMode(mode, true);
}

void Light::QueueShadowUpdate()
{
    if (lightpass)
        return;
    UnlinkShadowCasters();
    // QueueForLighting collects the casters again when it finds this flag set.
    castersstale = true;
}

// Unlinks whether or not a pass is running, as the destructor needs; other callers go through
// UnlinkShadowCasters, which respects lightpass.
void Light::ClearCasters()
{
    for (std::map<Entity*, bool>* casters : {&dynamiccasters, &staticcasters})
    {
        for (auto& entry : *casters)
        {
            auto link = entry.first->shadowlinks.find(this);
            Debug::Assert(link != entry.first->shadowlinks.end());
            entry.first->shadowlinks.erase(link);
        }
        casters->clear();
    }
}

void Light::UnlinkShadowCasters()
{
    if (!lightpass)
        ClearCasters();
}

// Returns 0 for the dynamic set, 1 for the static set and -1 for neither. An entity whose mode is
// 3 equals neither single bit and gets -1.
int32_t Light::CasterKind(const Entity* entity) const
{
    if (entity->shadowmode == Dynamic && (shadowmode & Dynamic))
        return 0;
    if (entity->shadowmode == Static && (shadowmode & Static))
        return 1;
    return -1;
}

std::map<Entity*, bool>& Light::Casters(int32_t kind)
{
    return kind == 0 ? dynamiccasters : staticcasters;
}

bool Light::LinkCaster(Entity* entity)
{
    const int32_t kind = CasterKind(entity);
    if (kind < 0)
        return false;
    std::map<Entity*, bool>& casters = Casters(kind);
    // The caller must have removed any earlier link, under either mode, before linking again.
    Debug::Assert(!casters.count(entity) && !entity->shadowlinks.count(this));
    casters[entity] = true;
    entity->shadowlinks[this] = entity->shadowmode;
    return true;
}

void Light::RegisterShadowCaster()
{
    // A point or spot light drawn for a lit camera collects its casters every frame. Casters that
    // stay keep their links (their tree nodes move from the previous sets), so a still scene does
    // not unlink and link every caster again; those no longer found are unlinked at the end,
    // also when the walk raises. In a shadow pass nothing is unlinked.
    struct Previous
    {
        Light* light;
        std::map<Entity*, bool> sets[2];
        // What is still in these sets was not found again. The swap already took it out of the
        // light's own sets, so only the entity's side is left to erase.
        ~Previous()
        {
            for (auto& set : sets)
                for (auto& entry : set)
                    entry.first->shadowlinks.erase(light);
        }
    } previous{this, {}};
    if (!lightpass)
    {
        previous.sets[0].swap(dynamiccasters);
        previous.sets[1].swap(staticcasters);
    }
    // Outside a pass the sets are already swapped out, so this return unlinks every caster the
    // light had.
    if (classcode == DirectionalLightClass || !world || shadowmode == 0)
        return;
    // Moves only mark the frustum as stale, and the walk below tests casters against it.
    if (classcode == SpotLightClass && frustumstale)
        UpdateFrustum();
    world->ForEachEntityInAABBDo(
        GetAABB(GlobalAABB),
        [](Entity* root, void* extra)
        {
            auto* previous = static_cast<Previous*>(extra);
            Light* light = previous->light;
            // Hidden entities cast no shadow, nor do the children of hidden ones.
            if (root->Hidden())
                return;
            std::vector<Entity*> pending = {root};
            while (!pending.empty())
            {
                Entity* entity = pending.back();
                pending.pop_back();
                for (Entity* child : entity->kids)
                    if (!child->hidden)
                        pending.push_back(child);
                // The children were queued before this test, so a model under an entity that casts
                // nothing is still reached.
                if (!CanCast(entity))
                    continue;
                entity->SyncMove();
                if (!light->globalaabb.IntersectsAABB(entity->globalaabb))
                    continue;
                if (light->classcode == SpotLightClass && !light->frustum->IntersectsAABB(entity->globalaabb))
                    continue;
                light->RelinkCaster(entity, previous->sets);
            }
        },
        &previous);
}

void Light::RelinkCaster(Entity* entity, std::map<Entity*, bool> (&previous)[2])
{
    const int32_t kind = CasterKind(entity);
    // Moving the map node across keeps the link as it is: nothing is allocated and the entity's
    // shadowlinks stay untouched.
    if (kind >= 0)
        if (auto node = previous[kind].extract(entity))
        {
            std::map<Entity*, bool>& casters = Casters(kind);
            Debug::Assert(!casters.count(entity));
            casters.insert(std::move(node));
            return;
        }
    // Linked before under the other mode: unlinked first, as a new caster must be.
    if (kind >= 0 && previous[1 - kind].erase(entity))
        entity->shadowlinks.erase(this);
    // For an entity of neither kind this does nothing, and an old link stays in the previous sets
    // to be erased at the end.
    LinkCaster(entity);
}

void Light::DrawCasters(bool filtered)
{
    for (int32_t bits : {Static, Dynamic})
    {
        if (!(passbits & bits))
            continue;
        // A reference to the live set, so that the lookup before each draw notices casters removed
        // by an earlier draw.
        const std::map<Entity*, bool>& casters = bits == Static ? staticcasters : dynamiccasters;
        // A draw's script may release a caster or change the caster sets: the walk holds each
        // entity and skips those that left meanwhile.
        std::vector<Entity*> snapshot;
        for (auto& entry : casters)
        {
            // Released meanwhile, waiting for the frame's end to be deleted: it casts no more.
            if (entry.first->GetRefCount() == 0)
                continue;
            entry.first->AddRef();
            snapshot.push_back(entry.first);
        }
        for (Entity* entity : snapshot)
        {
            const bool listed = casters.count(entity) > 0;
            if (listed && !entity->Hidden() && (!filtered || (passbits & entity->shadowmode)))
                entity->Draw(this, false, false);
        }
        // References are dropped only after the whole snapshot is drawn, so no entity in it is
        // deleted while the walk still needs it.
        for (Entity* entity : snapshot)
            entity->Release();
    }
}

void Light::UpdateOctreeNode(bool immediate)
{
    Entity::UpdateOctreeNode(immediate);
    // The node's AddEntity listed the light; an entry left in a node it no longer sits in goes.
    if (inlightlist && lightnode != octreenode)
        lightnode->RemoveLight(this, lightentry);
}

void Light::RemoveFromOctree()
{
    if (inlightlist)
        lightnode->RemoveLight(this, lightentry);
    Entity::RemoveFromOctree();
}

void Light::SetMatrix(const Mat4& m, bool global)
{
    frustumstale = true;
    Entity::SetMatrix(m, global);
    RedrawShadows();
}

void Light::Show()
{
    if (hidden)
        Entity::Show();
}

void Light::UpdateTransform()
{
    frustumstale = true;
    // RegisterShadowCaster links no casters for a directional light, so its moves need only the
    // frustum mark.
    if (classcode != DirectionalLightClass)
    {
        QueueShadowUpdate();
        RedrawShadows();
    }
    // A light's frustum follows on demand, not with every move.
    Entity::UpdateTransform();
}

void Light::SetShadowMapSize(int32_t size)
{
    if (size == shadowmapsize)
        return;
    shadowmapsize = size;
    // Maps of the old size are useless, so both kinds go and both are marked for redrawing.
    ReleaseShadowMaps(staticshadowmaps);
    ReleaseShadowMaps(dynamicshadowmaps);
    RedrawShadows();
}

int32_t Light::GetShadowMapSize()
{
    return shadowmapsize;
}

void Light::RenderShadows() {}

int64_t Light::ScaledMapSize(int32_t size, int32_t quality)
{
    if (quality == 0)
        return size / 2;
    // Widened before doubling, since a large size would overflow 32 bits. A size of 1024 gives 512
    // at quality 0, 2048 at quality 2 and 1024 otherwise.
    if (quality == 2)
        return int64_t(size) * 2;
    return size;
}

int32_t Light::MapEdge(int32_t size, int32_t quality, int32_t limit)
{
    // The result is at least 1: size 1 at quality 0 halves to 0 and is raised to 1. Size 4096 at
    // quality 2 with a limit of 4096 stays 4096.
    return int32_t(std::max<int64_t>(1, std::min<int64_t>(ScaledMapSize(size, quality), limit)));
}

void Light::SetShadowOffset(float offset, float second, int32_t stage)
{
    // Stages outside 0 to 3 are ignored here, and GetShadowOffset answers them with a default
    // Vec2.
    if (stage < 0 || stage > 3)
        return;
    shadowoffsets[stage] = Vec2(offset, second);
    InvalidateShadows(Static | Dynamic);
}

void Light::InvalidateShadows(int32_t bits)
{
    if (!lightpass && (bits & Dynamic))
        redraw[2] = true;
}

void Light::RedrawShadows()
{
    // The flags are indexed by the mode bits, 1 for Static and 2 for Dynamic. Unlike
    // InvalidateShadows, this also works during a pass.
    redraw[1] = true;
    redraw[2] = true;
}

Vec2 Light::GetShadowOffset(int32_t stage)
{
    if (stage < 0 || stage > 3)
        return Vec2();
    return shadowoffsets[stage];
}

void Light::SetShadowSoftness(float softness)
{
    shadowsoftness = softness;
    InvalidateShadows(Static | Dynamic);
}

float Light::GetShadowSoftness()
{
    return shadowsoftness;
}

Entity* Light::Copy(bool recursive, bool callstart)
{
    return CopyLight(1, recursive, callstart);
}

Entity* Light::Instance(bool recursive, bool callstart)
{
    return CopyLight(0, recursive, callstart);
}

void Light::Draw(Camera* camera, bool recursive, bool passflag)
{
    if (camera)
    {
        std::vector<Entity*>* list = LightingList(camera);
        // The list is tested first because QueueForLighting takes a reference, which must not
        // happen when there is no list to hold it.
        if (list && QueueForLighting(camera))
            list->push_back(this);
    }
    Entity::Draw(camera, recursive, passflag);
}

Object* Light::GetMesh()
{
    if (meshstale)
    {
        BuildMesh();
        // Cleared only after BuildMesh returns, so a build that raises is tried again.
        meshstale = false;
    }
    return mesh;
}

std::vector<Entity*>* Light::LightingList(Camera*)
{
    // Null means the light is not queued; a light kind that takes part in lighting overrides this
    // with its list in the camera.
    return nullptr;
}

Entity* Light::CopyLight(int32_t mode, bool recursive, bool callstart)
{
    Light* copy = graphicsdriver ? CreateLike(graphicsdriver) : nullptr;
    if (!copy)
        return nullptr;
    CopyCameraTo(copy, mode);
    if (recursive)
        CopyKids(copy, mode, callstart);
    // Start runs last, when the copy has its settings and children.
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

bool Light::QueueForLighting(Camera* camera)
{
    if (camera->islight || camera->lightingmode != 1)
        return false;
    if (castersstale)
        RegisterShadowCaster();
    // This reference belongs to the list entry and keeps the light alive until the list is done
    // with it.
    AddRef();
    return true;
}

} // namespace Tandrevel
