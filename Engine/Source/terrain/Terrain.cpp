/*
 * Builds and draws a square height terrain split into patches of 64 texels, and answers height,
 * normal and pick queries on it. The samples live in the physics heightfield; edits write them
 * there, and those not applied at once raise flags. PrepareForCamera then works in a fixed order:
 * height texture, normal map, cache invalidation, and the clipmap levels that blend the painted
 * layers around the camera. Changes to a layer invalidate the caches so that the levels are
 * rendered again. Without a current context the levels stay dirty for a later pass.
 */
#include "terrain/Terrain.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/PickInfo.h"
#include "scene/World.h"
#include "terrain/Stamp.h"
#include "terrain/TerrainCache.h"
#include "terrain/TerrainPatch.h"
#include "terrain/VegetationLayer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

namespace Tandrevel
{

namespace
{

// A weight as an alpha-map byte: w * 255 truncated toward zero, within 0 to 255; NaN gives 0.
uint8_t WeightByte(float w)
{
    const float v = w * 255.0f;
    // Negated because a comparison with NaN is false: NaN leaves here instead of reaching the
    // integer cast, whose result would be undefined. An ordinary weight of 0.5 gives 127.5 and is
    // stored as 127.
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : uint8_t(v);
}

// A value in sample units as a sample: clamped to 0 to 65535, then truncated; NaN gives 0.
uint16_t ToSample(double v)
{
    if (!(v > 0.0))
        return 0;
    // The limit is tested before the cast, since a double beyond the range of uint16_t has no
    // defined conversion.
    return v >= 65535.0 ? 65535 : uint16_t(v);
}

// The floor and ceiling of a texel coordinate that ToTexel has clamped, by truncation: the
// library's rounding is a branchy sequence on the base instruction set, and placing vegetation
// asks for an elevation per instance.
void Bracket(double t, int32_t& floor, int32_t& ceil)
{
    const int32_t i = int32_t(t);
    // The cast truncates toward zero, so a negative fraction needs one less: -0.25 casts to 0,
    // giving floor -1 and ceiling 0. 5.25 gives 5 and 6, and a whole 5 gives 5 twice.
    floor = i - int32_t(double(i) > t);
    ceil = floor + int32_t(double(floor) < t);
}

float ReadFloat(const uint8_t* bytes)
{
    float f;
    // Copied byte by byte because the address inside a read buffer need not be aligned for a
    // float.
    std::memcpy(&f, bytes, sizeof f);
    return f;
}

constexpr const char* ClipmapShaderPath = "Shaders/Terrain/clipmap.shader";

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and destruction

Terrain::Terrain()
{
    classcode = TerrainClass;
    SetPickMode(PolygonPick);
    SetCollisionType(2);
}

Terrain* Terrain::Create(int32_t resolution, bool editable)
{
    World* world = World::GetCurrent();
    if (!world || world->terrain)
        return nullptr;
    bool allowed = false;
    // Accepts the eight powers of two from 64 to 8192, so the resolution is a multiple of the
    // patch size and the division into patches leaves no remainder.
    for (int32_t r = 64; r <= 8192; r *= 2)
        allowed = allowed || r == resolution;
    if (!allowed)
        return nullptr;
    // Put back on each way out below, so that creating the terrain's own buffers does not change
    // the caller's render target.
    Buffer* previous = Buffer::GetCurrent();
    Terrain* terrain = new Terrain;
    // The world's slot is taken before Build. The destructor empties it if it still names this
    // terrain, so the failing paths need no more than Release.
    world->terrain = terrain;
    bool built = false;
    try
    {
        built = terrain->Build(resolution, editable);
    }
    catch (...)
    {
        // Nothing of a half-made terrain stays in the world.
        terrain->Release();
        Buffer::SetCurrent(previous);
        throw;
    }
    if (!built)
    {
        terrain->Release();
        terrain = nullptr;
    }
    Buffer::SetCurrent(previous);
    return terrain;
}

// Makes the resources the terrain draws with and returns false when the height samples, the height
// texture or the normal map cannot be had. Missing shaders, materials or patch meshes do not stop
// it. What was made before a failure is left to the destructor.
bool Terrain::Build(int32_t r, bool editable)
{
    resolution = r;
    patchsize = 64;

    // The corners are placeholders: RenderClipmapLayer sets their positions and texture
    // coordinates anew for each layer it draws.
    if ((clipmapquad = Surface::Create()))
    {
        for (int32_t i = 0; i < 4; ++i)
            clipmapquad->AddVertex(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec2(0, 0), Vec2(0, 0), Vec4(1, 1, 1, 1));
        clipmapquad->AddTriangle(0, 1, 2);
        clipmapquad->AddTriangle(0, 2, 3);
    }

    if ((flatnormaltexture = Texture::Create(64, 64, Texture::RGBA, 0, 1, 0)))
    {
        std::vector<uint8_t> texels(64 * 64 * 4);
        for (size_t i = 0; i < texels.size(); i += 4)
        {
            // A normal pointing straight out of the surface, packed into bytes: 127 stands for
            // about 0 and 255 for 1. RenderClipmapLayer uses it for layers without a normal
            // texture.
            texels[i] = 127;
            texels[i + 1] = 127;
            texels[i + 2] = 255;
            texels[i + 3] = 255;
        }
        flatnormaltexture->SetPixels(texels.data());
        flatnormaltexture->BuildMipmaps();
    }

    stampshader = Shader::Load("Shaders/Terrain/stamp.shader");
    updatenormalsshader = Shader::Load("Shaders/Terrain/updatenormals.shader");
    clearshader = Shader::Load("Shaders/Terrain/clear.shader");
    clipmapshader = Shader::Load(ClipmapShaderPath);

    texturestagedistance = 16.0f;
    texturestagemultiplier = 2.0f;
    // Level 6 is the finest and each coarser one is a multiplier larger: 16 and 2 give 16, 32, 64,
    // 128, 256 and 512 from level 6 to level 1. RenderClipmap sets entry 0 to the terrain's width.
    float range = texturestagedistance;
    for (int32_t i = 6; i >= 1; --i, range *= texturestagemultiplier)
        textureranges[i] = range;

    for (Material*& material : materials)
        if ((material = Material::Create()))
            material->alwaysuseshader = true;

    if ((stampquad = Surface::Create()))
    {
        stampquad->AddVertex(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec2(0, 1), Vec2(0, 0), Vec4(1, 1, 1, 1));
        stampquad->AddVertex(Vec3(1, 0, 0), Vec3(0, 0, 0), Vec2(1, 1), Vec2(0, 0), Vec4(1, 1, 1, 1));
        stampquad->AddVertex(Vec3(1, 1, 0), Vec3(0, 0, 0), Vec2(1, 0), Vec2(0, 0), Vec4(1, 1, 1, 1));
        stampquad->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 0), Vec2(0, 0), Vec2(0, 0), Vec4(1, 1, 1, 1));
        stampquad->AddTriangle(0, 1, 2);
        stampquad->AddTriangle(2, 3, 0);
    }

    // The meshes are built only if every level got a surface, because BuildPatchMeshes adds to all
    // of them without a test for null.
    bool meshes = true;
    for (Surface*& surface : lodsurfaces)
    {
        if (!(surface = Surface::Create()))
        {
            meshes = false;
            continue;
        }
        surface->ownerclass = TerrainClass;
        surface->SetMaterial(materials[0]);
    }
    if (meshes)
        BuildPatchMeshes(lodsurfaces);

    // Creates the heightfield and, with it, the array that heights points to. Without a physics
    // driver or shape there are no samples and the build fails.
    UpdateCollisionShape();
    if (!heights)
        return false;

    heightmap = Texture::Create(resolution, resolution,
                                editable ? Texture::EditableHeightmap : Texture::Intensity16, 0, 1, 0);
    if (!heightmap)
        return false;
    heightmap->SetClampMode(true, true, false);
    heightmap->SetFilter(Texture::Smooth);

    // The shaders of all seven levels sample levels 1 and on from the cache's arrays of layers
    // where the driver can make them (TerrainCache), with one fetch for the finest level that
    // holds a point instead of one for every level.
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    const std::string arrays = graphics && graphics->texturelayerviews ? "#define LEVELARRAYS\n" : "";
    auto loadshader = [this](const char* path, int32_t index, const std::string& defines = "")
    {
        if (Shader* shader = Shader::Load(path, 0, defines))
        {
            if (materials[index])
                materials[index]->SetShader(shader, 0);
            shader->Release();
        }
    };
    // Every material draws the patches into a light's shadow map with heights from unit 0.
    if (Shader* shadow = Shader::Load("Shaders/Terrain/shadow.shader"))
    {
        for (Material* material : materials)
            if (material)
                material->SetShader(shadow, 1);
        shadow->Release();
    }
    // PrepareForCamera chooses by these indices: 0 for lit and 1 for textured drawing, with 4 and
    // 5 as their reflection counterparts. Without editable, materials 1, 2, 3 and 5 get no shader
    // in slot 0.
    loadshader("Shaders/Terrain/terrain.shader", 0, arrays);
    loadshader("Shaders/Terrain/terrain_lowres.shader", 4);
    if (editable)
    {
        loadshader("Shaders/Terrain/textured.shader", 1, arrays);
        loadshader("Shaders/Terrain/textured_lowres.shader", 5);
        loadshader("Shaders/Terrain/solid.shader", 2);
        loadshader("Shaders/Terrain/wireframe.shader", 3);
    }

    normalmapbuffer = Buffer::Create(resolution, resolution, 1, 0, 0);
    // The texture is borrowed from the buffer, which owns it, so it is never released on its own.
    if (!normalmapbuffer || !(normalmap = normalmapbuffer->GetColorTexture(0)))
        return false;
    normalmap->SetFilter(Texture::Smooth);

    for (int32_t i = 0; i < MaterialCount; ++i)
    {
        if (!materials[i])
            continue;
        if (i <= 4)
            materials[i]->SetTexture(heightmap, 0);
        if (i >= 2 && i <= 4)
            materials[i]->SetTexture(normalmap, 8);
    }

    // A resolution of 1024 gives 16 patches per side, 256 in all.
    patchesperside = resolution / patchsize;
    patches.assign(size_t(patchesperside) * size_t(patchesperside), nullptr);
    for (int32_t gx = 0; gx < patchesperside; ++gx)
    {
        for (int32_t gz = 0; gz < patchesperside; ++gz)
        {
            auto* patch = new TerrainPatch;
            patches[size_t(gx) * size_t(patchesperside) + size_t(gz)] = patch;
            patch->gridx = gx;
            patch->gridz = gz;
            patch->terrain = this;
            const float side = float(patchesperside);
            // The terrain is centred on its origin. At a resolution of 1024, column 0 starts at
            // -512 and column 8 at 0, in texels before scaling.
            patch->origin = Vec3((float(gx) / side - 0.5f) * float(resolution), 0.0f,
                                 (float(gz) / side - 0.5f) * float(resolution));
            patch->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
            patch->UpdateOctreeNode(true);
            for (int32_t level = 0; level < LevelCount; ++level)
            {
                // The patches share one mesh per level, and each takes its own reference to it.
                patch->surfaces[level] = lodsurfaces[level];
                if (lodsurfaces[level])
                    lodsurfaces[level]->AddRef();
            }
        }
    }
    SetPosition(0.0f, 0.0f, 0.0f);
    // The first camera computes every patch's bounds with the heights it uploads.
    for (TerrainPatch* patch : patches)
        patch->boundsdirty = true;
    return true;
}

// Unlinks what still points at the terrain, then gives back what it holds. Pointers borrowed from
// a buffer are cleared before the buffer goes, and heights before the heightfield that stores the
// samples. noexcept(false) lets an error raised by a release leave the destructor instead of
// ending the program.
Terrain::~Terrain() noexcept(false)
{
    // Layers that outlive the terrain stand on nothing.
    for (VegetationLayer* layer : vegetationlayers)
        layer->terrain = nullptr;
    vegetationlayers.clear();
    ReleaseField(vegetationtexture);
    ReleaseField(clipmapquad);
    ReleaseField(flatnormaltexture);
    for (Material*& material : materials)
        ReleaseField(material);
    ClearLayerShaders();
    ReleaseField(updatenormalsshader);
    ReleaseField(clipmapshader);
    ReleaseField(stampquad);
    ReleaseField(stampshader);
    ReleaseField(clearshader);
    for (Surface*& surface : lodsurfaces)
        ReleaseField(surface);
    normalmap = nullptr;
    ReleaseField(normalmapbuffer);
    for (int32_t m = 0; m < AlphaMapCount; ++m)
    {
        alphamaps[m] = nullptr;
        ReleaseField(alphabuffers[m]);
    }
    ReleaseField(heightmap);
    if (world)
    {
        if (world->terrain == this)
            world->terrain = nullptr;
        for (Entity* entity : world->cameras)
        {
            auto* camera = static_cast<Camera*>(entity);
            // The cache holds levels rendered from this terrain's heights and layers, so it must
            // not outlive them.
            delete camera->terraincache;
            camera->terraincache = nullptr;
        }
        // The shared level 0 can be large and the world may get no terrain again; a new terrain
        // renders its own anyway.
        ReleaseField(world->terraincache);
    }
    // A patch destroyed first has cleared its slot; one that outlives the terrain forgets it.
    for (TerrainPatch*& slot : patches)
    {
        if (TerrainPatch* patch = slot)
        {
            // The link is cut on both sides before Release, so that a patch destroyed by it no
            // longer refers to a terrain that is being torn down.
            slot = nullptr;
            patch->terrain = nullptr;
            patch->Release();
        }
    }
    patches.clear();
    heights = nullptr;
    ReleaseField(heightfield);
}

void Terrain::SetShadowMode(int32_t mode, bool recursive)
{
    Entity::SetShadowMode(mode, recursive);
    for (TerrainPatch* patch : patches)
        if (patch)
            patch->SetShadowMode(mode, false);
}

std::string Terrain::GetClassName()
{
    return "Terrain";
}

// Ignores its arguments and returns null: a terrain is not duplicated, and callers must be ready
// for no entity.
Entity* Terrain::Copy(bool, bool)
{
    return nullptr;
}

Entity* Terrain::Instance(bool, bool)
{
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scale, collision and caches

void Terrain::SetScale(float x, float y, float z)
{
    // A zero or negative cell or height breaks every height query and the heightfield.
    if (!(x > 0 && y > 0 && z > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
    {
        System::Print("Warning: Terrain scale must be above 0.");
        return;
    }
    // An unchanged scale returns early because what follows is costly: every camera's levels are
    // rendered again and the heightfield is rebuilt.
    if (x == scale.x && y == scale.y && z == scale.z)
        return;
    Entity::SetScale(x, y, z);
    InvalidateCaches();
    UpdateCollisionShape();
}

// Replaces the heightfield with one at the present scale and moves heights over to its samples.
// Each early return leaves the old shape and the old pointer in place, so the two keep matching.
void Terrain::UpdateCollisionShape()
{
    PhysicsDriver* physics = physicsdriver ? physicsdriver : PhysicsDriver::GetCurrent();
    if (!physics)
        return;
    // The call from Build has no samples to pass yet. Later calls pass those of the old shape,
    // which therefore has to stay alive until the new one is in place.
    Shape* shape = physics->CreateHeightfield(resolution, heights, scale.x, scale.y, 0, scale.z);
    if (!shape)
        return;
    uint16_t* samples = shape->GetHeightData(0);
    if (!samples)
    {
        shape->Release();
        return;
    }
    heights = samples;
    SetShape(shape);
    // The creation reference becomes the terrain's own.
    ReleaseField(heightfield);
    heightfield = shape;
}

// Leads from the terrain's centre to its corner of lowest x and z: a resolution of 1024 at scale 2
// gives -1024 on both axes. Height is not shifted.
Mat4 Terrain::GetCornerMatrix() const
{
    const float half = float(resolution) * 0.5f;
    Mat4 corner;
    corner.MakeTranslation(-half * scale.x, 0.0f, -half * scale.z);
    return corner;
}

// Draws nothing itself: the levels are rendered again when each camera next reaches RenderClipmap.
// Cameras without a cache are passed over.
void Terrain::InvalidateCaches()
{
    if (!world)
        return;
    for (Entity* entity : world->cameras)
        if (TerrainCache* cache = static_cast<Camera*>(entity)->terraincache)
            cache->Invalidate();
}

// ---------------------------------------------------------------------------------------------
// Drawing: the per-camera preparation, the normal map and the clipmap

namespace
{

// Puts back what a pass changed on every way out: the buffer and shader current before it,
// blending off, all four colour channels written and the 2D blend mode Solid.
class PassState
{
public:
    // Records the current buffer and shader, so it has to be made before a pass changes either.
    explicit PassState(Context* context)
        : context(context), buffer(Buffer::GetCurrent()), shader(Shader::GetCurrent())
    {
    }
    PassState(const PassState&) = delete;
    PassState& operator=(const PassState&) = delete;

    ~PassState() noexcept(false)
    {
        // On the normal way out an error from Restore may leave the destructor, which
        // noexcept(false) permits.
        if (std::uncaught_exceptions() == 0)
        {
            Restore();
            return;
        }
        // Already unwinding: a second error must not end the program.
        try
        {
            Restore();
        }
        catch (...)
        {
        }
    }

    // The colour mask of this buffer is put back too.
    Buffer* masked = nullptr;

private:
    Context* context;
    Buffer* buffer;
    Shader* shader;

    void Restore()
    {
        GraphicsDriver* driver = context->driver;
        // Ended here as well as in the drawing code, because an exception between BeginBlend and
        // EndBlend skips the latter.
        driver->EndBlend();
        if (masked)
            masked->SetMask(true, true, true, true);
        Buffer::SetCurrent(buffer);
        context->SetBlendMode(Blend::Solid);
        driver->SetShader(shader);
    }
};

const Vec4 LayerMasks[4] = {Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0), Vec4(0, 0, 0, 1)};
// Where a level being rendered for its next place is said to stand: no point of a terrain lies
// within its size of it.
constexpr float StaleLevelPosition = 1e20f;

} // namespace

Texture* Terrain::GetHeightmapTexture(int32_t index)
{
    return index == 0 ? heightmap : nullptr;
}

// Draws the height texture over the whole normal map with a shader that works out the normals. It
// reads the texture and not the samples, so changed heights have to be uploaded first.
void Terrain::UpdateNormals()
{
    Context* context = Context::GetCurrent();
    if (!context || !normalmapbuffer || !heightmap)
    {
        // Nothing can draw now: the next preparation that can redoes it.
        heightschanged = true;
        return;
    }
    if (!updatenormalsshader)
        return;
    try
    {
        // Lives in this inner scope so that buffer, shader and mask are restored before the
        // mipmaps are built.
        PassState state(context);
        normalmapbuffer->Enable();
        updatenormalsshader->Enable();
        updatenormalsshader->SetVec3("terrainscale", scale);
        context->SetBlendMode(Blend::Solid);
        // The normal map's alpha belongs to others.
        state.masked = normalmapbuffer;
        normalmapbuffer->SetMask(true, true, true, false);
        context->DrawImage(heightmap, 0.0f, 0.0f);
    }
    catch (...)
    {
        heightschanged = true;
        throw;
    }
    normalmap->BuildMipmaps();
}

// Works on whichever buffer is current, so RenderClipmapRows binds the level first. A scissor set
// there keeps the clearing to the rows being redone.
void Terrain::ClearClipmapLevel()
{
    Context* context = Context::GetCurrent();
    Buffer* level = Buffer::GetCurrent();
    if (!context || !level || !clearshader)
        return;
    PassState state(context);
    clearshader->Enable();
    // What the level held before must not show through.
    context->SetBlendMode(Blend::Solid);
    context->DrawRect(0.0f, 0.0f, float(level->GetWidth()), float(level->GetHeight()), 0);
}

// Pending height changes go to the textures first, then the camera's levels are rendered from
// them, and last the material for this kind of camera is filled in and put on the shared patch
// meshes.
void Terrain::PrepareForCamera(Camera* camera)
{
    GraphicsDriver* driver = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
    const int32_t m = camera->lightingmode == 1 ? (camera->reflection ? 4 : 0) : (camera->reflection ? 5 : 1);
    if (driver)
        driver->CheckError();
    if (heightschanged)
    {
        for (TerrainPatch* patch : patches)
            if (patch && patch->boundsdirty)
                patch->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        patchboundsdirty = false;
        // Lowered before the upload, not after: the handler below and UpdateNormals raise it again
        // when they fail, and clearing it later would lose that.
        heightschanged = false;
        try
        {
            if (heightmap && heights)
                heightmap->SetPixels(heights);
        }
        catch (...)
        {
            heightschanged = true;
            throw;
        }
        UpdateNormals();
        // Layers are limited by slope and height, so levels rendered from the old heights no
        // longer fit.
        InvalidateCaches();
    }
    TerrainCache* cache = camera->terraincache;
    // A camera without a cache (no texturing, or no context to make one in) gets only the heights.
    if (!cache)
        return;
    if (driver)
        driver->CheckError();
    RenderClipmap(camera);
    if (driver)
        driver->CheckError();

    Material* material = materials[m];
    if (!material)
        return;
    Shader* shader = material->GetShader(0);
    if (shader)
    {
        shader->SetFloat("terrainsize", float(resolution) * scale.x);
        shader->SetFloat("texturerange", textureranges, 7);
    }
    // The patches share these surfaces, so one change per level switches the whole terrain to this
    // camera's material. It has to be repeated for each camera.
    for (Surface* surface : lodsurfaces)
        if (surface)
            surface->SetMaterial(material);
    if (m == 0 && shader)
    {
        // The fourth component tells whether there is a sun: 0 until a directional light is found,
        // then 1.
        shader->SetVec4("lightdirection", Vec4(0.0f, 0.0f, 1.0f, 0.0f));
        // The lighting pass takes the newest light first; so does the terrain.
        Entity* sun = nullptr;
        if (world)
            for (Entity* light : world->lights)
                if (!sun && light->classcode == DirectionalLightClass)
                    sun = light;
        if (sun)
        {
            const Vec3 direction = Transform::Vector(Vec3(0.0f, 0.0f, 1.0f), sun, nullptr).Normalize();
            shader->SetVec4("lightdirection", Vec4(direction.x, direction.y, direction.z, 1.0f));
            shader->SetVec4("lightcolor", sun->color[0]);
        }
    }
    if (shader)
    {
        // Room for the eight pairs passed on below; pairs without a level stay 0. A grid place
        // times a quarter of the level's size is its centre: place 2 at size 16 gives 2 * 16 *
        // 0.25 = 8.
        float positions[16] = {};
        for (size_t i = 0; i < cache->levels.size() && i < 7; ++i)
        {
            positions[2 * i] = float(cache->levelpositions[i].x) * textureranges[i] * 0.25f;
            positions[2 * i + 1] = float(cache->levelpositions[i].y) * textureranges[i] * 0.25f;
            // A level half rendered for its next place holds no place: placed this far away, it
            // holds no point of the terrain, which is drawn from the next coarser level there.
            if (cache->moving[i] && cache->rowsdone[i] > 0)
                positions[2 * i] = positions[2 * i + 1] = StaleLevelPosition;
        }
        shader->SetVec2("renderposition", positions, 8);
    }
    const int32_t count = int32_t(cache->levels.size());
    material->SetTexture(heightmap, 0);
    // With seven levels the first textures take units 1 to 7, the normal map unit 8 and the second
    // textures units 9 to 15. Unit 0 is the height texture.
    for (int32_t i = 0; i < count; ++i)
    {
        material->SetTexture(cache->levels[size_t(i)]->GetColorTexture(0), 1 + i);
        material->SetTexture(cache->levels[size_t(i)]->GetColorTexture(1), 2 + count + i);
    }
    material->SetTexture(normalmap, 1 + count);
    material->SetTexture(cache->layerarrays[0], LevelColourArrayUnit);
    material->SetTexture(cache->layerarrays[1], LevelNormalArrayUnit);
}

// Brings the camera's levels up to date. A dirty level is redrawn whole, while one that has merely
// moved can be spread over several passes if a refresh budget is set. Mipmaps come last, once the
// drawing state has been restored.
void Terrain::RenderClipmap(Camera* camera)
{
    TerrainCache* cache = camera ? camera->terraincache : nullptr;
    if (!cache)
        return;
    // Worked out again at each pass, because SetTextureStageDistance stores only the distance and
    // the multiplier.
    float range = texturestagedistance;
    for (int32_t i = 6; i >= 1; --i, range *= texturestagemultiplier)
        textureranges[i] = range;
    if (patchboundsdirty)
    {
        patchboundsdirty = false;
        for (TerrainPatch* patch : patches)
            if (patch && patch->boundsdirty)
                patch->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
    }
    Context* context = Context::GetCurrent();
    const Vec3 position = camera->GetPosition(true);
    // World x and z go into x and y, so in the level places below y stands for z.
    cache->cameraposition = Vec2(position.x, position.z);
    textureranges[0] = float(resolution) * scale.x;
    // Without a context nothing draws: the levels stay dirty for a pass that can.
    if (!context)
        return;
    // A reflection camera refreshes level 0 alone, the one that covers the whole terrain.
    const int32_t count = camera->reflection ? 1 : int32_t(cache->levels.size());
    {
        PassState state(context);
        // Texels that moved levels may draw in this pass. They share it from the coarsest to the
        // finest, so a fine level may have to wait for a later pass.
        int64_t budget = clipmaprefreshbudget > 0 ? clipmaprefreshbudget : std::numeric_limits<int64_t>::max();
        for (int32_t i = 0; i < count; ++i)
        {
            const size_t l = size_t(i);
            // A level of side r moves in steps of r / 4. With r = 16 and the camera at x = 9, 9 /
            // 4 = 2.25 rounds to place 2, which centres the level on 8.
            const float r = textureranges[i];
            iVec2 p;
            if (i > 0)
            {
                // Math::ToInt: a NaN, infinite or huge position still gives a defined grid place.
                p.x = Math::ToInt(Math::Round(cache->cameraposition.x / (r * 0.25f)));
                p.y = Math::ToInt(Math::Round(cache->cameraposition.y / (r * 0.25f)));
            }
            iVec2& stored = cache->levelpositions[i];
            const int32_t size = cache->levels[l]->GetHeight();
            const bool moved = p.x != stored.x || p.y != stored.y;
            // Only a level whose content still holds apart from its place is redrawn gradually. A
            // dirty one falls through and is redrawn whole, whatever the budget.
            if (!cache->dirty[l] && clipmaprefreshbudget > 0 && (moved || cache->moving[l]))
            {
                // A new target starts again from the top: rows done for another place are lost.
                iVec2& target = cache->targets[i];
                if (!cache->moving[l] || p.x != target.x || p.y != target.y)
                {
                    target = p;
                    cache->moving[l] = true;
                    cache->rowsdone[l] = 0;
                }
                // Back at the place it shows before a row was overwritten: nothing to do.
                if (!moved && cache->rowsdone[l] == 0)
                {
                    cache->moving[l] = false;
                    continue;
                }
                // Whole rows only, and no more than are left. A budget of 100000 texels at size
                // 1024 allows 97 rows, which use 99328; the remaining 672 are too few for another
                // row of that size.
                const int32_t rows = int32_t(std::min<int64_t>(size - cache->rowsdone[l], budget / std::max(size, 1)));
                if (rows <= 0)
                    continue;
                budget -= int64_t(rows) * size;
                RenderClipmapRows(context, cache, i, p, cache->rowsdone[l], rows);
                cache->rowsdone[l] += rows;
                if (cache->rowsdone[l] < size)
                    continue;
                // The new place is stored only once all rows are drawn for it. Until then moving
                // and rowsdone show PrepareForCamera that the level is in between.
                stored = p;
                cache->moving[l] = false;
                cache->rowsdone[l] = 0;
                cache->refreshed[l] = true;
                continue;
            }
            if (moved)
                cache->dirty[l] = true;
            if (!cache->dirty[l])
                continue;
            stored = p;
            // A whole redraw replaces a gradual one under way, so its progress is dropped.
            cache->moving[l] = false;
            cache->rowsdone[l] = 0;
            RenderClipmapRows(context, cache, i, p, 0, size);
            cache->refreshed[l] = true;
        }
    }
    for (size_t i = 0; i < cache->levels.size(); ++i)
    {
        if (!cache->refreshed[i])
            continue;
        for (int32_t c = 0; c < 2; ++c)
            if (Texture* texture = cache->levels[i]->GetColorTexture(c))
                texture->BuildMipmaps();
        // Only now: a level whose mipmaps failed is rendered again at the next pass.
        cache->refreshed[i] = false;
        cache->dirty[i] = false;
    }
}

// Redraws the given rows of level i for grid place p, laying the layers over each other in index
// order. The level is still the current buffer afterwards; the PassState in RenderClipmap puts the
// caller's back.
void Terrain::RenderClipmapRows(Context* context, TerrainCache* cache, int32_t i, const iVec2& p, int32_t top,
                                int32_t rows)
{
    Buffer* level = cache->levels[size_t(i)];
    Buffer::SetCurrent(level);
    // The layer quads draw over the whole level: the scissor keeps them to the rows.
    const bool band = top > 0 || rows < level->GetHeight();
    if (band)
        context->driver->SetScissor(0, top, level->GetWidth(), rows);
    // Layer 0 is drawn opaque and covers the rows by itself. If it cannot be drawn, the layers
    // above it would blend with the old content, so the rows are cleared first.
    if (!layers[0].textures[0] || !alphamaps[0])
        ClearClipmapLevel();
    // Without the clipmap shader no quad could draw what a layer is.
    if (clipmapshader)
    {
        clipmapshader->Enable();
        // Marks the layer that is actually drawn first, which need not be index 0. It binds the
        // maps the layers share and tells the shader that nothing lies beneath it.
        bool first = true;
        for (int32_t k = 0; k < LayerCount; ++k)
            if (layers[k].textures[0] && alphamaps[k / 4])
            {
                RenderClipmapLayer(context, i, p, k, first);
                first = false;
            }
    }
    context->SetBlendMode(Blend::Solid);
    if (band)
        context->driver->SetScissor(0, 0, 0, 0);
}

// Draws layer k over the current level as one quad. It relies on its caller for the bound level,
// the enabled clipmap shader and the scissor, and on the first drawn layer for the height and
// normal maps in units 0 and 1.
void Terrain::RenderClipmapLayer(Context* context, int32_t i, const iVec2& p, int32_t k, bool first)
{
    const TerrainLayer& layer = layers[k];
    const float r = textureranges[i];
    const float n = float(resolution);
    Shader* shader = clipmapshader;
    context->SetBlendMode(k == 0 ? Blend::Solid : Blend::Alpha);
    shader->SetFloat("clipmaplevel", float(i));
    shader->SetInt("blendwithprevious", first ? 0 : 1);
    shader->SetInt("texturelookupmode", layer.texturelookupmode);
    shader->SetInt("texturemappingmode", layer.texturemappingmode);
    shader->SetVec2("texturescale", Vec2(r * 0.5f, r * 0.5f));
    shader->SetVec3("layerslopeconstraints", layer.slopeconstraints);
    // Kept in world units but compared with unscaled heights: at a vertical scale of 200, a limit
    // of 50 becomes 0.25.
    shader->SetVec3("layerheightconstraints", layer.heightconstraints / scale.y);
    shader->SetVec3("terrainscale", scale);
    shader->SetFloat("terrainresolution", n);
    shader->SetInt("isfirstlayer", k == 0 ? 1 : 0);
    shader->SetFloat("alphamapscale", r / n);
    shader->SetVec2("layerscale", layer.scale);
    shader->SetFloat("layerdisplacement", layer.displacement);
    // Four layers share an alpha map. k / 4 picks the map and k % 4 the channel: layer 6 reads the
    // third channel of map 1.
    shader->SetVec4("layermask", LayerMasks[k % 4]);
    if (first)
    {
        heightmap->SetFilter(Texture::Smooth);
        heightmap->Bind(0);
        normalmap->SetFilter(Texture::Smooth);
        normalmap->LoadAllMipmaps();
        normalmap->Bind(1);
    }
    alphamaps[k / 4]->Bind(2);
    layer.textures[0]->LoadAllMipmaps();
    layer.textures[0]->Bind(5);
    // Without this fallback unit 6 would still hold the normals of the layer drawn before.
    Texture* normal = layer.textures[1] ? layer.textures[1] : flatnormaltexture;
    if (normal)
    {
        normal->LoadAllMipmaps();
        normal->Bind(6);
    }
    // Unit 7 may still hold an earlier layer's texture, so the flag tells the shader whether this
    // layer has one.
    shader->SetInt("displacementblend", layer.textures[2] ? 1 : 0);
    if (layer.textures[2])
    {
        layer.textures[2]->LoadAllMipmaps();
        layer.textures[2]->Bind(7);
    }
    if (k > 0)
        context->driver->BeginBlend();

    // The layer textures repeat once per layer scale in world units. Each axis takes the level's
    // true share of the terrain at its own scale; level 0 is the whole terrain.
    Vec2 a(1.0f, 1.0f), h(0.0f, 0.0f);
    if (i == 0)
    {
        shader->SetVec2("texcoordoffset", Vec2(0.0f, 0.0f));
        shader->SetVec2("alphacoordoffset", Vec2(0.0f, 0.0f));
    }
    else
    {
        // a is the share of the terrain the level covers and h the shift of its centre. With r =
        // 16, n = 1024, scale 1 and place 2, a is 16 / 1024 = 0.015625 and h is 32 / 4096 =
        // 0.0078125, or 8 texels.
        a = Vec2(r / (n * scale.x), r / (n * scale.z));
        h = Vec2(float(p.x) * r / (4.0f * n * scale.x), float(p.y) * r / (4.0f * n * scale.z));
        shader->SetVec2("alphacoordoffset", Vec2(float(p.x) * r * 0.25f / n, float(p.y) * r * 0.25f / n));
        shader->SetVec2("texcoordoffset", Vec2(float(p.x) - r * 0.5f, float(p.y) - r * 0.5f));
    }
    // su and sv count the repeats across the whole terrain. A layer scale of 4 in the same example
    // gives 256, so u runs from 0.5 * 256 = 128 to 0.515625 * 256 = 132: four repeats over 16
    // units.
    const float su = scale.x * n / layer.scale.x, sv = scale.z * n / layer.scale.y;
    const float ul = (0.5f - a.x * 0.5f + h.x) * su, uh = (0.5f + a.x * 0.5f + h.x) * su;
    const float vl = (0.5f - a.y * 0.5f + h.y) * sv, vh = (0.5f + a.y * 0.5f + h.y) * sv;
    Buffer* level = Buffer::GetCurrent();
    const float w = float(level->GetWidth()), ht = float(level->GetHeight());
    // In pixels, spanning the whole level even when few rows are redrawn, so the texture
    // coordinates do not depend on the rows.
    const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(w, 0, 0), Vec3(w, ht, 0), Vec3(0, ht, 0)};
    const Vec2 set0[4] = {Vec2(ul, vl), Vec2(uh, vl), Vec2(uh, vh), Vec2(ul, vh)};
    const Vec2 set1[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
    for (int32_t v = 0; v < 4; ++v)
    {
        // The one quad is rewritten for each layer, so it has to be drawn before the next call
        // changes it.
        clipmapquad->SetVertexPosition(v, corners[v]);
        clipmapquad->SetVertexTexCoords(v, set0[v], 0);
        clipmapquad->SetVertexTexCoords(v, set1[v], 1);
    }
    clipmapquad->Enable(0, 0);
    clipmapquad->Draw(0);
    clipmapquad->Disable();
    if (k > 0)
        context->driver->EndBlend();
}

// ---------------------------------------------------------------------------------------------
// Heights

float Terrain::GetHeight(int32_t x, int32_t z)
{
    // The sample as stored, without the vertical scale; GetElevation applies it and blends between
    // texels.
    return Sample(x, z);
}

// Writes one sample as a share of the full height. With update the texture, the whole normal map
// and the touched patches follow at once. Without it they are flagged for the next camera, which
// suits many edits in a row: the normal map is then redrawn once for all of them.
void Terrain::SetHeight(int32_t x, int32_t z, float height, bool update)
{
    if (!heights || x < 0 || z < 0 || x >= resolution || z >= resolution)
        return;
    // Clamped to 0 to 1 (NaN gives 0) and rounded half up: every float below 65536 carries the
    // added half exactly, so the truncation is the rounding.
    const float clamped = height > 0.0f ? std::min(height, 1.0f) : 0.0f;
    // 0.5 becomes 32767.5 + 0.5 = 32768, and 1 becomes 65535.5, cut to 65535.
    const uint16_t v = uint16_t(clamped * 65535.0f + 0.5f);
    // Samples run along x first, z * resolution + x, whereas the patch array is indexed by its x
    // column first.
    heights[size_t(z) * size_t(resolution) + size_t(x)] = v;
    TerrainPatch* found[4];
    const int32_t count = PatchesAt(x, z, found);
    if (update)
    {
        if (heightmap)
            heightmap->SetPixelValue(x, z, v);
        UpdateNormals();
        for (int32_t i = 0; i < count; ++i)
            found[i]->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        return;
    }
    // The two flags have different readers: heightschanged makes PrepareForCamera upload the
    // samples and redo the normals, and patchboundsdirty makes RenderClipmap refresh the marked
    // patches.
    heightschanged = true;
    for (int32_t i = 0; i < count; ++i)
        found[i]->boundsdirty = true;
    patchboundsdirty = true;
}

void Terrain::SetElevation(int32_t x, int32_t z, float elevation, bool update)
{
    // World height to a share of the full height: 50 at a vertical scale of 200 is 0.25. SetHeight
    // clamps what lies outside 0 to 1.
    SetHeight(x, z, elevation / scale.y, update);
}

float Terrain::GetElevation(float x, float z)
{
    double tx, tz;
    // A point off the map gives 0, which a caller cannot tell from ground at height 0.
    if (!ToTexel(x, z, tx, tz))
        return 0.0f;
    int32_t x0, x1, z0, z1;
    // On a whole coordinate both ends are the same texel and the fraction is 0, so the last column
    // and row need no neighbour beyond the map.
    Bracket(tx, x0, x1);
    Bracket(tz, z0, z1);
    const double fx = tx - x0, fz = tz - z0;
    const double h00 = Sample(x0, z0), h10 = Sample(x1, z0), h01 = Sample(x0, z1), h11 = Sample(x1, z1);
    // With samples 0.2 and 0.4 along x, fx = 0.25, fz = 0 and a vertical scale of 100, this is
    // (0.2 * 0.75 + 0.4 * 0.25) * 100 = 25.
    return float(((h00 * (1 - fx) + h10 * fx) * (1 - fz) + (h01 * (1 - fx) + h11 * fx) * fz) * scale.y);
}

// Compares weighted mean heights on opposite sides of the texel. Direct neighbours count 1 and
// diagonal ones about 0.707, one over the root of 2; d, about 2.414, is the sum of the three
// weights.
Vec3 Terrain::GetTexelNormal(int32_t x, int32_t z)
{
    const float w = 0.70710677f;
    const float d = 1.0f + 2.0f * w;
    auto h = [&](int32_t dx, int32_t dz) { return Sample(x + dx, z + dz); };
    const float left = (w * h(-1, -1) + h(-1, 0) + w * h(-1, 1)) / d;
    const float right = (w * h(1, -1) + h(1, 0) + w * h(1, 1)) / d;
    const float top = (w * h(-1, -1) + h(0, -1) + w * h(1, -1)) / d;
    const float bottom = (w * h(-1, 1) + h(0, 1) + w * h(1, 1)) / d;
    // Ground rising toward positive x makes right larger than left, so nx is negative and the
    // normal leans away from the rise.
    const float nx = left - right;
    const float nz = top - bottom;
    const float u = std::clamp(nx * nx + nz * nz, 0.0f, 1.0f);
    // A greater vertical scale makes ny smaller and the slope steeper. On flat ground nx and nz
    // are 0, so normalising gives (0, 1, 0).
    const float ny = std::sqrt(1.0f - u) / (scale.y / scale.x);
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    return Vec3(nx / length, ny / length, nz / length);
}

Vec3 Terrain::GetNormal(float x, float z)
{
    double tx, tz;
    if (!ToTexel(x, z, tx, tz))
        return Vec3(0.0f, 1.0f, 0.0f);
    int32_t x0, x1, z0, z1;
    Bracket(tx, x0, x1);
    Bracket(tz, z0, z1);
    const float fx = float(tx - x0), fz = float(tz - z0);
    const Vec3 k00 = GetTexelNormal(x0, z0), k10 = GetTexelNormal(x1, z0);
    const Vec3 k01 = GetTexelNormal(x0, z1), k11 = GetTexelNormal(x1, z1);
    // A weighted mean of unit vectors that is not normalised again: it can be shorter than 1 where
    // the four normals differ.
    return (k00 * (1 - fx) + k10 * fx) * (1 - fz) + (k01 * (1 - fx) + k11 * fx) * fz;
}

float Terrain::GetSlope(float x, float z)
{
    const Vec3 n = GetNormal(x, z);
    // n.y is the sine of the normal's angle above the ground plane: 1 gives 90 - 90 = 0 degrees
    // and 0.7071 gives 45. The clamp keeps a value rounded just past 1 from turning into NaN.
    return 90.0f - std::asin(std::clamp(n.y, -1.0f, 1.0f)) * 57.2957795f;
}

void Terrain::ReadHeightsFromTexture()
{
    // Only the samples change here; the patch bounds need CommitHeights or UpdatePatchBounds
    // afterwards.
    if (heights && heightmap)
        heightmap->GetPixels(heights, 0, 0, 0);
}

// Replaces all samples from a file that holds nothing but resolution * resolution texels. bytes is
// the size of one texel, or 0 to work it out from the file's length. importscale affects one-byte
// texels only.
bool Terrain::LoadHeightmap(const std::string& path, float importscale, int32_t bytes)
{
    auto fail = [&path]()
    {
        System::Print("Error: Failed to load heightmap \"" + path + "\"");
        return false;
    };
    Stream* stream = FileSystem::ReadFile(path);
    if (!stream)
    {
        System::Print("Error: Failed to read file \"" + path + "\".");
        return fail();
    }
    // Releases the stream on every way out from here, by return or by exception.
    struct Closer
    {
        Stream* stream;
        ~Closer() { stream->Release(); }
    } closer{stream};

    const int64_t count = int64_t(resolution) * int64_t(resolution);
    const int64_t size = stream->GetSize();
    // At a resolution of 1024 there are 1048576 texels, so a file of 2097152 bytes is read as two
    // bytes each. If no size matches, bytes stays 0 and the next test refuses the file.
    if (bytes == 0)
        for (int32_t b : {1, 2, 3, 4, 12})
            if (size == count * b)
                bytes = b;
    if ((bytes != 1 && bytes != 2 && bytes != 3 && bytes != 4 && bytes != 12) || size != count * bytes ||
        !heights)
        return fail();

    // Decoded into a copy first, so that a failed read leaves the samples as they were.
    const auto samples = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(count));
    // At most 64 KB at a time and never a split texel: twelve-byte texels give 5461 per chunk, or
    // 65532 bytes.
    const int64_t chunktexels = std::min<int64_t>(65536 / bytes, count);
    // The two-byte form is the samples' own layout on a little-endian machine: it is read in place.
    const bool inplace = bytes == 2 && std::endian::native == std::endian::little;
    const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(inplace ? 0 : size_t(chunktexels * bytes));
    // Sample units per step of a byte: 255 comes out as byteheightscale * importscale, which
    // ToSample limits to 65535.
    const double bytescale = double(byteheightscale) * double(importscale) / 255.0;
    try
    {
        for (int64_t done = 0; done < count;)
        {
            const int64_t n = std::min(chunktexels, count - done);
            const int32_t want = int32_t(n * bytes);
            uint16_t* out = samples.get() + done;
            uint8_t* in = inplace ? reinterpret_cast<uint8_t*>(out) : chunk.get();
            const int32_t before = stream->GetPos();
            stream->Read(in, want);
            if (stream->GetPos() - before != want)
                return fail();
            switch (bytes)
            {
            case 1:
                for (int64_t i = 0; i < n; ++i)
                    out[i] = ToSample(double(in[i]) * bytescale);
                break;
            case 2:
                // Read in place, the samples are already complete and the loop does not run.
                // Otherwise the low byte comes first: 0x34, 0x12 gives 0x1234.
                for (int64_t i = 0; !inplace && i < n; ++i)
                    out[i] = uint16_t(in[2 * i] | (in[2 * i + 1] << 8));
                break;
            case 3:
                // Only the first of the three bytes counts. Times 257 it spans the full range: 255
                // * 257 = 65535.
                for (int64_t i = 0; i < n; ++i)
                    out[i] = uint16_t(in[3 * i] * 257);
                break;
            default:
                // Four or twelve bytes: the first four are a float where 1 is full height, and the
                // other eight of a twelve-byte texel are passed over.
                for (int64_t i = 0; i < n; ++i)
                    out[i] = ToSample(double(ReadFloat(in + bytes * i)) * 65535.0);
                break;
            }
            done += n;
        }
    }
    catch (const std::runtime_error&)
    {
        // The file came up short of the size it had when opened.
        return fail();
    }
    // Copied into the existing array, so that heights still points into the heightfield's samples.
    std::copy(samples.get(), samples.get() + count, heights);
    CommitHeights();
    return true;
}

// Follows a change of the samples in bulk. Bounds and octree places are brought up to date now,
// while the textures wait for the next PrepareForCamera.
void Terrain::CommitHeights()
{
    heightschanged = true;
    for (TerrainPatch* patch : patches)
    {
        if (!patch)
            continue;
        patch->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        patch->UpdateOctreeNode(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Patches and bounds

int32_t Terrain::GetPatchesAtTexel(int32_t x, int32_t z, TerrainPatch* found[4])
{
    return PatchesAt(x, z, found);
}

// Neighbouring patches share their border texels, so the count is 1 inside a patch, 2 on a shared
// edge and 4 on a shared corner. Outside the map it is 0 and found is left as it was.
int32_t Terrain::PatchesAt(int32_t x, int32_t z, TerrainPatch* found[4]) const
{
    if (x < 0 || z < 0)
        return 0;
    const int32_t px = x / patchsize, pz = z / patchsize;
    if (px >= patchesperside || pz >= patchesperside)
        return 0;
    auto at = [this](int32_t gx, int32_t gz)
    { return patches[size_t(gx) * size_t(patchesperside) + size_t(gz)]; };
    int32_t count = 0;
    found[count++] = at(px, pz);
    const bool onz = pz >= 1 && z == patchsize * pz;
    const bool onx = px >= 1 && x == patchsize * px;
    // With patches of 64, texel (128, 64) lies in patch (2, 1) on both of its lower edges, so (1,
    // 0), (1, 1) and (2, 0) are added.
    if (onz && onx)
    {
        found[count++] = at(px - 1, pz - 1);
        found[count++] = at(px - 1, pz);
        found[count++] = at(px, pz - 1);
    }
    else if (onz)
        found[count++] = at(px, pz - 1);
    else if (onx)
        found[count++] = at(px - 1, pz);
    return count;
}

// Both corners belong to the rectangle. Patches marked dirty earlier are refreshed along with
// those it touches, which is why patchboundsdirty can be cleared even if the rectangle is empty.
void Terrain::UpdatePatchBounds(int32_t x0, int32_t z0, int32_t x1, int32_t z1)
{
    const bool whole = x0 == 0 && z0 == 0 && x1 == resolution - 1 && z1 == resolution - 1;
    if (!whole)
    {
        // The texels of the rectangle within the map touch a block of patch columns and rows:
        // a texel on a patch's lower edge belongs to the patch before it too.
        x0 = std::max(x0, 0);
        z0 = std::max(z0, 0);
        x1 = std::min(x1, resolution - 1);
        z1 = std::min(z1, resolution - 1);
        if (x0 <= x1 && z0 <= z1)
        {
            // Texel 64 gives 1 - 1 = 0, since patch 0 ends on it; texel 65 gives 1, and texel 0
            // stays at 0.
            auto first = [this](int32_t t)
            { return t / patchsize - (t >= patchsize && t % patchsize == 0 ? 1 : 0); };
            for (int32_t gx = first(x0); gx <= x1 / patchsize; ++gx)
                for (int32_t gz = first(z0); gz <= z1 / patchsize; ++gz)
                    if (TerrainPatch* patch = patches[size_t(gx) * size_t(patchesperside) + size_t(gz)])
                        patch->boundsdirty = true;
        }
    }
    patchboundsdirty = false;
    for (TerrainPatch* patch : patches)
        if (patch && (whole || patch->boundsdirty))
            patch->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
}

VegetationLayer* Terrain::AddVegetationLayer()
{
    auto* layer = new VegetationLayer(this);
    vegetationlayers.push_back(layer);
    // Made with the first layer and shared by later ones. If creation fails, the next call tries
    // again.
    if (!vegetationtexture)
    {
        // Integer texels are sampled nearest; nothing writes them yet.
        vegetationtexture = Texture::Create(resolution, resolution, Texture::R32UI, 0, 1, 0);
        if (vegetationtexture)
            vegetationtexture->SetFilter(Texture::Pixel);
    }
    return layer;
}

// The terrain takes the world's bounds as its own instead of measuring its heights; the patches
// carry the close-fitting boxes.
void Terrain::UpdateAABB(int32_t flags)
{
    if ((flags & LocalAABB) && world)
        localaabb = world->bounds;
    if (flags & GlobalAABB)
    {
        InvalidateRecursiveAABB();
        if (world)
            globalaabb = world->bounds;
        for (TerrainPatch* patch : patches)
        {
            if (!patch)
                continue;
            patch->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
            patch->UpdateOctreeNode(false);
        }
    }
    // The local and global boxes are settled above, so only the remaining flags go on to the base
    // class.
    if (const int32_t rest = flags & ~(LocalAABB | GlobalAABB))
        Entity::UpdateAABB(rest);
}

// ---------------------------------------------------------------------------------------------
// Picking

bool Terrain::Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest, bool recursive,
                   int32_t collisiontype)
{
    if (!PickArgumentsValid(p0, p1, radius))
        return false;
    // The ground itself is tested only in polygon pick mode, and for collision type -1 only when
    // the shadow mode is 1. If it is left out, the inherited pick still runs.
    const bool takespart = pickmode == PolygonPick && !(collisiontype == -1 && shadowmode != 1);
    if (takespart && heightfield && heightfield->Pick(p0, p1, info, Vec3(0.0f), closest))
    {
        info.SetEntity(this);
        info.SetSurface(nullptr);
        info.SetFace(nullptr);
        if (!closest)
            return true;
        // Nearer hits of the entity's own pick geometry and children may replace it; they keep
        // the pick's filter, as they do when the terrain itself is missed.
        Entity::Pick(p0, info.position, info, radius, closest, recursive, collisiontype);
        // True whatever the call above returned, since the terrain's own hit stands if nothing
        // nearer was found.
        return true;
    }
    return Entity::Pick(p0, p1, info, radius, closest, recursive, collisiontype);
}

// ---------------------------------------------------------------------------------------------
// Stamps

void Terrain::SetStampLayerObject(Object* object, int32_t index, int32_t layer)
{
    if (layer < 0 || layer >= StampLayerCount || index < 0 || index >= StampLayer::ObjectSlots)
        return;
    Object*& slot = stamplayers[layer].objects[index];
    // The new reference first: the object may be the one the slot holds alone.
    if (object)
        object->AddRef();
    ReleaseField(slot);
    slot = object;
}

Stamp* Terrain::AddStamp(float x, float z, float angle, float width, float height, int32_t layer, float r,
                         float g, float b, float a)
{
    if (layer < 0 || layer >= StampLayerCount)
        return nullptr;
    auto* stamp = new Stamp;
    stamp->position = Vec2(x, z);
    stamp->angle = angle;
    stamp->size = Vec2(width, height);
    // Half the diagonal, the distance from the centre to a corner: 3 by 4 gives 5 / 2 = 2.5.
    stamp->radius = std::sqrt(width * width + height * height) / 2.0f;
    stamp->color = Vec4(r, g, b, a);
    stamplayers[layer].stamps.push_back(stamp);
    // The layer owns the stamp and deletes it, so the caller must not.
    return stamp;
}

// ---------------------------------------------------------------------------------------------
// Layers

TerrainLayer* Terrain::GetLayer(int32_t layer)
{
    // The range check the layer methods rely on: they test the result for null instead of the
    // index.
    return layer >= 0 && layer < LayerCount ? &layers[layer] : nullptr;
}

void Terrain::SetLayerTexture(int32_t layer, Texture* texture, int32_t index)
{
    TerrainLayer* record = GetLayer(layer);
    if (!record || index < 0 || index >= TerrainLayer::TextureSlots || record->textures[index] == texture)
        return;
    InvalidateCaches();
    if (texture)
        texture->AddRef();
    ReleaseField(record->textures[index]);
    record->textures[index] = texture;
    // Layers share alpha maps in fours: layer 6 belongs to group 1, which holds layers 4 to 7.
    const int32_t m = layer / 4;
    if (!texture)
    {
        // The slot is already empty at this point. The alpha map goes once none of the four layers
        // has a texture in slot 0, and the weights painted in it are lost.
        bool diffuse = false;
        for (int32_t i = 4 * m; i < 4 * m + 4; ++i)
            diffuse = diffuse || layers[i].textures[0];
        if (alphabuffers[m] && !diffuse)
        {
            alphamaps[m] = nullptr;
            ReleaseField(alphabuffers[m]);
        }
        return;
    }
    // The group's map exists already, with weights painted for its other layers, so it is kept.
    if (alphamaps[m])
        return;
    // Without a buffer the texture is still kept; the group just has nothing to paint.
    Buffer* buffer = Buffer::Create(resolution, resolution, 1, 0, 0);
    if (!buffer)
        return;
    Texture* map = buffer->GetColorTexture(0);
    if (!map)
    {
        buffer->Release();
        return;
    }
    alphabuffers[m] = buffer;
    alphamaps[m] = map;
    map->SetFilter(Texture::Smooth);
    // Every weight starts at 0, so nothing of the new group shows until it is painted.
    const std::vector<uint8_t> zeros(size_t(resolution) * size_t(resolution) * 4, 0);
    map->SetPixels(zeros.data());
}

Texture* Terrain::GetLayerTexture(int32_t layer, int32_t index)
{
    TerrainLayer* record = GetLayer(layer);
    if (!record || index < 0 || index >= TerrainLayer::TextureSlots)
        return nullptr;
    return record->textures[index];
}

void Terrain::SetLayerScale(int32_t layer, float x, float y)
{
    TerrainLayer* record = GetLayer(layer);
    if (!record || (record->scale.x == x && record->scale.y == y))
        return;
    // World units covered by one repeat of the textures: at 4, a terrain 1024 wide shows 256
    // repeats.
    record->scale = Vec2(x, y);
    InvalidateCaches();
}

Vec2 Terrain::GetLayerScale(int32_t layer)
{
    TerrainLayer* record = GetLayer(layer);
    return record ? record->scale : Vec2(0.0f, 0.0f);
}

void Terrain::SetLayerSlopeConstraints(int32_t layer, float low, float high, float blend)
{
    if (TerrainLayer* record = GetLayer(layer))
    {
        record->slopeconstraints = Vec3(low, high, blend);
        InvalidateCaches();
    }
}

void Terrain::SetLayerHeightConstraints(int32_t layer, float low, float high, float blend)
{
    if (TerrainLayer* record = GetLayer(layer))
    {
        // In world units. RenderClipmapLayer divides by the vertical scale while drawing, so the
        // limits stay at the same world heights when the scale changes.
        record->heightconstraints = Vec3(low, high, blend);
        InvalidateCaches();
    }
}

Vec3 Terrain::GetLayerSlopeConstraints(int32_t layer)
{
    TerrainLayer* record = GetLayer(layer);
    return record ? record->slopeconstraints : Vec3(0.0f, 0.0f, 0.0f);
}

Vec3 Terrain::GetLayerHeightConstraints(int32_t layer)
{
    TerrainLayer* record = GetLayer(layer);
    return record ? record->heightconstraints : Vec3(0.0f, 0.0f, 0.0f);
}

void Terrain::SetLayerDisplacement(int32_t layer, float displacement)
{
    if (TerrainLayer* record = GetLayer(layer))
    {
        record->displacement = displacement;
        InvalidateCaches();
    }
}

float Terrain::GetLayerDisplacement(int32_t layer)
{
    TerrainLayer* record = GetLayer(layer);
    return record ? record->displacement : 0.0f;
}

void Terrain::SetLayerTextureLookupMode(int32_t layer, int32_t mode)
{
    TerrainLayer* record = GetLayer(layer);
    if (!record || record->texturelookupmode == mode)
        return;
    // Not checked or interpreted here: the clipmap shader receives the number as it stands.
    record->texturelookupmode = mode;
    InvalidateCaches();
}

int32_t Terrain::GetLayerTextureLookupMode(int32_t layer)
{
    TerrainLayer* record = GetLayer(layer);
    return record ? record->texturelookupmode : 0;
}

void Terrain::SetLayerTextureMappingMode(int32_t layer, int32_t mode)
{
    TerrainLayer* record = GetLayer(layer);
    if (!record || record->texturemappingmode == mode)
        return;
    record->texturemappingmode = mode;
    InvalidateCaches();
}

int32_t Terrain::GetLayerTextureMappingMode(int32_t layer)
{
    TerrainLayer* record = GetLayer(layer);
    return record ? record->texturemappingmode : 0;
}

// ---------------------------------------------------------------------------------------------
// Alpha maps

void Terrain::WriteAlphaTexel(int32_t layer, int32_t x, int32_t y, const uint8_t bytes[4])
{
    // The layer is tested before the division, because -1 / 4 is 0 in C++ and a negative layer
    // would otherwise write to group 0.
    if (!GetLayer(layer) || !alphamaps[layer / 4] || x < 0 || y < 0 || x >= resolution || y >= resolution)
        return;
    alphamaps[layer / 4]->SetPixel(x, y, bytes[0], bytes[1], bytes[2], bytes[3]);
    InvalidateCaches();
}

// Clears a group's whole alpha map to one colour, but only in the channels the mask lets through,
// so the weights of the other layers survive.
void Terrain::FillAlphaMap(int32_t layer, const float color[4], const bool mask[4])
{
    if (!GetLayer(layer) || !alphabuffers[layer / 4])
        return;
    Buffer* buffer = alphabuffers[layer / 4];
    Buffer* previous = Buffer::GetCurrent();
    GraphicsDriver* driver = buffer->driver;
    const Vec4 drawingcolor = driver ? driver->color : Vec4(1.0f);
    Buffer::SetCurrent(buffer);
    // Each channel as its truncated byte, so that a fill stores what a texel write stores.
    buffer->SetColor(WeightByte(color[0]) / 255.0f, WeightByte(color[1]) / 255.0f,
                     WeightByte(color[2]) / 255.0f, WeightByte(color[3]) / 255.0f);
    buffer->SetMask(mask[0], mask[1], mask[2], mask[3]);
    buffer->Clear(Buffer::Color);
    // Opened again so that later drawing into this buffer reaches all four channels.
    buffer->SetMask(true, true, true, true);
    buffer->SetColor(drawingcolor);
    Buffer::SetCurrent(previous);
    InvalidateCaches();
}

void Terrain::SetLayerAlpha(int32_t layer, float r, float g, float b, float a)
{
    // The four values are the weights of the whole group: for layer 6 they go to layers 4, 5, 6
    // and 7.
    const float color[4] = {r, g, b, a};
    const bool mask[4] = {true, true, true, true};
    FillAlphaMap(layer, color, mask);
}

void Terrain::SetLayerAlpha(int32_t layer, int32_t x, int32_t y, float alpha)
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    // The test guards the index, as -1 % 4 is -1. Layer 6 sets bytes[2], and the weights of the
    // group's other layers at this texel become 0.
    if (GetLayer(layer))
        bytes[layer % 4] = WeightByte(alpha);
    WriteAlphaTexel(layer, x, y, bytes);
}

void Terrain::SetLayerAlpha(int32_t layer, int32_t x, int32_t y, float r, float g, float b, float a)
{
    const uint8_t bytes[4] = {WeightByte(r), WeightByte(g), WeightByte(b), WeightByte(a)};
    WriteAlphaTexel(layer, x, y, bytes);
}

void Terrain::SetLayerAlpha(int32_t layer, float alpha)
{
    const float color[4] = {alpha, alpha, alpha, alpha};
    bool mask[4] = {false, false, false, false};
    // The value is the same in all channels and the mask picks one: for layer 6 only the third is
    // written.
    if (GetLayer(layer))
        mask[layer % 4] = true;
    FillAlphaMap(layer, color, mask);
}

void Terrain::SetLayerAlpha(int32_t, int32_t, int32_t, bool) {}

bool Terrain::GetLayerAlpha(int32_t, int32_t, int32_t)
{
    return false;
}

int32_t Terrain::GetLayerAtPoint(int32_t, int32_t)
{
    return -1;
}

void Terrain::SetTextureStageDistance(float distance, float multiplier)
{
    // The clipmap pass divides by every level size: all six must be finite and above 0.
    float size = distance;
    // For 16 and 2 this checks 16, 32, 64, 128, 256 and 512. A refused pair leaves the earlier
    // values in force.
    for (int32_t k = 0; k <= 5; ++k, size *= multiplier)
        if (!(size > 0) || !std::isfinite(size))
            return;
    if (distance == texturestagedistance && multiplier == texturestagemultiplier)
        return;
    texturestagedistance = distance;
    texturestagemultiplier = multiplier;
    InvalidateCaches();
}

// ---------------------------------------------------------------------------------------------
// Clipmap shader variants

Shader* Terrain::GetClipmapShader(bool diffuse0, bool diffuse1, bool diffuse2, bool diffuse3, bool normal0,
                                  bool normal1, bool normal2, bool normal3, bool displacement0,
                                  bool displacement1, bool displacement2, bool displacement3)
{
    const bool flags[12] = {diffuse0, diffuse1, diffuse2,      diffuse3,      normal0,       normal1,
                            normal2,  normal3,  displacement0, displacement1, displacement2, displacement3};
    static const char* const kinds[3] = {"DIFFUSE", "NORMAL", "DISPLACEMENT"};
    uint32_t key = 0;
    std::string defines;
    for (int32_t i = 0; i < 12; ++i)
    {
        if (!flags[i])
            continue;
        // Bits 0 to 3 stand for diffuse, 4 to 7 for normal and 8 to 11 for displacement. diffuse0
        // with normal1 sets bits 0 and 5, so the key is 33.
        key |= 1u << i;
        defines += "#define TERRAIN_LAYER_" + std::string(kinds[i / 4]) + std::to_string(i % 4) + "\n";
    }
    auto found = layershaders.find(key);
    // A null entry is a load that failed before; it is tried again.
    if (found != layershaders.end() && found->second)
        return found->second;
    Shader* shader = Shader::Load(ClipmapShaderPath, Asset::Unmanaged, defines);
    // The map keeps the reference until ClearLayerShaders, so callers only borrow the shader.
    layershaders[key] = shader;
    return shader;
}

void Terrain::ClearLayerShaders()
{
    std::map<uint32_t, Shader*> variants;
    // The member is emptied before the first release, so it never holds a pointer to a released
    // shader.
    variants.swap(layershaders);
    for (auto& entry : variants)
        ReleaseField(entry.second);
}

// ---------------------------------------------------------------------------------------------
// Patch meshes

namespace
{

// One level's mesh under construction: each grid point becomes one vertex on first use, and
// every triangle is wound so that it faces up.
class PatchMesh
{
public:
    explicit PatchMesh(Surface* surface) : surface(surface) { indices.fill(-1); }

    void Triangle(int32_t ax, int32_t az, int32_t bx, int32_t bz, int32_t cx, int32_t cz)
    {
        // y of (b - a) x (c - a), with x and z the mesh's x and z.
        const int32_t up = (bz - az) * (cx - ax) - (bx - ax) * (cz - az);
        // From (0, 0), the points (1, 1) and (1, 0) give 1 and stay in order; (1, 0) and (1, 1)
        // give -1 and are swapped.
        if (up < 0)
            std::swap(bx, cx), std::swap(bz, cz);
        surface->AddTriangle(Vertex(ax, az), Vertex(bx, bz), Vertex(cx, cz));
    }

private:
    // 64 cells need 65 points per side.
    static constexpr int32_t Side = 65;
    Surface* surface;
    std::array<int32_t, Side * Side> indices;

    int32_t Vertex(int32_t x, int32_t z)
    {
        int32_t& index = indices[size_t(z * Side + x)];
        if (index < 0)
            index = surface->AddVertex(Vec3(float(x), 0, float(z)), Vec3(0, 0, 0), Vec2(0, 0), Vec2(0, 0),
                                       Vec4(1, 1, 1, 1));
        return index;
    }
};

} // namespace

// Level 0 is the full grid. Coarser levels thin out the inside but keep every point of the border,
// so that neighbouring patches of different levels meet in the same points and leave no cracks.
void Terrain::BuildPatchMeshes(Surface* surfaces[LevelCount])
{
    constexpr int32_t size = 64;
    {
        PatchMesh mesh(surfaces[0]);
        for (int32_t x = 0; x < size; ++x)
        {
            for (int32_t z = 0; z < size; ++z)
            {
                mesh.Triangle(x, z, x + 1, z + 1, x + 1, z);
                mesh.Triangle(x, z, x, z + 1, x + 1, z + 1);
            }
        }
    }
    for (int32_t level = 1; level < LevelCount; ++level)
    {
        PatchMesh mesh(surfaces[level]);
        // Level 2 has cells of 4, 16 per side, with centres at 2, 6 and so on up to 62.
        const int32_t s = 1 << level;
        const int32_t n = size / s;
        auto centre = [s](int32_t i) { return s / 2 + i * s; };
        // The interior: the grid of cell centres, split like level 0.
        for (int32_t i = 0; i + 1 < n; ++i)
        {
            for (int32_t j = 0; j + 1 < n; ++j)
            {
                const int32_t x0 = centre(i), z0 = centre(j), x1 = centre(i + 1), z1 = centre(j + 1);
                mesh.Triangle(x0, z0, x1, z1, x1, z0);
                mesh.Triangle(x0, z0, x0, z1, x1, z1);
            }
        }
        // The border ring, side by side: a side starts at S, runs along D and looks inward along I.
        struct Side
        {
            int32_t sx, sz, dx, dz, ix, iz;
        };
        // One set of triangles serves all four sides. On the second side, t = 5 and u = 2 is x =
        // 64 - 2 = 62, z = 5.
        const Side sides[4] = {
            {0, 0, 1, 0, 0, 1}, {64, 0, 0, 1, -1, 0}, {64, 64, -1, 0, 0, -1}, {0, 64, 0, -1, 1, 0}};
        for (const Side& side : sides)
        {
            // The point t along the side and u inward.
            auto tri = [&](int32_t t0, int32_t u0, int32_t t1, int32_t u1, int32_t t2, int32_t u2)
            {
                mesh.Triangle(side.sx + t0 * side.dx + u0 * side.ix, side.sz + t0 * side.dz + u0 * side.iz,
                              side.sx + t1 * side.dx + u1 * side.ix, side.sz + t1 * side.dz + u1 * side.iz,
                              side.sx + t2 * side.dx + u2 * side.ix, side.sz + t2 * side.dz + u2 * side.iz);
            };
            if (level == 1)
            {
                // The corner cell is split along the diagonal that cuts off the corner.
                tri(0, 0, 0, 1, 1, 0);
                tri(1, 0, 0, 1, 1, 1);
                // Each step covers border points a to a + 2 with three triangles, from 1 to 63 in
                // all. The corner triangles of this side and the next close the two ends.
                for (int32_t k = 0; k <= 30; ++k)
                {
                    const int32_t a = 2 * k + 1, b = a + 2;
                    tri(a, 0, a, 1, b, 1);
                    tri(b, 1, a + 1, 0, a, 0);
                    tri(b, 1, b, 0, a + 1, 0);
                }
                continue;
            }
            // Outer centres stand s / 2 inward, at t = s / 2 + i * s.
            const int32_t inward = s / 2;
            // Each border edge is joined to the centre of its own cell: at cells of 4, the edge
            // from 5 to 6 belongs to cell 1, with its centre at 6.
            for (int32_t t = 0; t < size; ++t)
                tri(t, 0, t + 1, 0, centre(t / s), inward);
            // Fills the gap between two neighbouring fans: centres 2 and 6 meet at border point 4.
            for (int32_t i = 0; i + 1 < n; ++i)
                tri(centre(i), inward, centre(i + 1), inward, (i + 1) * s, 0);
        }
    }
}

} // namespace Tandrevel
