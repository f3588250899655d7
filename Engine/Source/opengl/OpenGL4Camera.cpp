#include "opengl/OpenGL4Camera.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/ConvexHull.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Context.h"
#include "graphics/Decal.h"
#include "graphics/DirectionalLight.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/WaterPlane.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Material.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "opengl/Uniform.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Tandrevel
{

namespace
{

// Surface 0 of a built model, with a reference of its own; the model goes.
Surface* TakeSurface(Model* model)
{
    if (!model)
        return nullptr;
    Surface* surface = model->CountSurfaces() > 0 ? model->GetSurface(0) : nullptr;
    if (surface)
        surface->AddRef();
    model->Release();
    return surface;
}

template <typename Cache> void ReleaseShaders(Cache& cache)
{
    for (Shader*& shader : cache)
        Object::ReleaseField(shader);
}

// The world's light quality as a cache index: 0, 1, or 2 for any other value.
int32_t QualityIndex(int32_t quality)
{
    return quality == 0 || quality == 1 ? quality : 2;
}

// Shadow-filter taps by light quality.
int32_t Kernel(int32_t quality)
{
    const int32_t kernels[3] = {2, 3, 5};
    return kernels[QualityIndex(quality)];
}

// The light's finished shadow map, bound for a shadowed variant.
void BindShadowMap(Light* light, bool shadow)
{
    if (!shadow || !light->dynamicshadowmaps[0])
        return;
    if (Texture* map = light->dynamicshadowmaps[0]->GetDepthTexture())
        map->Bind(5);
}

// The light's colours and range, as every light pass gives them.
void SetLightColors(Shader* shader, Light* light)
{
    shader->SetVec4("lightcolor", light->color[0] * light->intensity[0]);
    shader->SetVec4("lightspecular", light->color[1] * light->intensity[1]);
    shader->SetVec2("lightrange", light->range);
}

// The edge of a point or spot light's shadow map: the dynamic map's, else the static one's.
void SetShadowMapSize(Shader* shader, Light* light)
{
    Buffer* map = light->dynamicshadowmaps[0] ? light->dynamicshadowmaps[0] : light->staticshadowmaps[0];
    if (map)
        shader->SetFloat("shadowmapsize", float(map->GetHeight()));
}

// A row scaled to the given length, its fourth component 0.
Vec4 Scaled(const Vec4& row, float length)
{
    Vec3 axis = row.xyz().Normalize();
    return Vec4(axis * length, 0.0f);
}

// Whether the shader's G-buffer samplers (units 5 and 6), where it declares them, are of the
// G-buffer's kind: a plain 2D sampler reading a multisample texture, or the reverse, reads
// nothing defined.
bool SamplesGBufferKind(Shader* shader, bool multisampled)
{
    const GLenum wanted = multisampled ? GL_SAMPLER_2D_MULTISAMPLE : GL_SAMPLER_2D;
    for (int32_t unit : {5, 6})
        if (Uniform* sampler = shader->textureslots[unit]; sampler && sampler->type != wanted)
            return false;
    return true;
}

// Entities made while it lives join the given world; the world current before is current again
// on every way out. The water's plane and reflection camera belong to the camera's world, which
// a world's render does not make current.
class JoinWorld
{
public:
    explicit JoinWorld(World* world) : previous(World::GetCurrent()) { World::SetCurrent(world); }
    ~JoinWorld() { World::SetCurrent(previous); }
    JoinWorld(const JoinWorld&) = delete;
    JoinWorld& operator=(const JoinWorld&) = delete;

private:
    World* previous;
};

bool Finite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The cube map a sky box shows: the texture itself, or a material's texture 0; null for anything
// else, which a cube-map sampler would read as whatever its unit held.
Texture* SkyCubemap(Object* skybox)
{
    Texture* texture = dynamic_cast<Texture*>(skybox);
    if (auto* material = dynamic_cast<Material*>(skybox))
        texture = material->GetTexture(0);
    return texture && texture->GetTarget() == Texture::Cubemap ? texture : nullptr;
}

} // namespace

OpenGL4Camera::OpenGL4Camera()
{
    bfntexture = Texture::Load("Materials/Common/bfn.tex");
    if (!bfntexture)
        System::Print("Error: Required texture \"Materials/Common/bfn.tex\" is missing.");
    else if (bfntexture->target != Texture::Cubemap)
        System::Print("Error: BFN texture must be a cubemap.");

    spheresurface = TakeSurface(Model::Sphere(32));
    decalboxsurface = TakeSurface(Model::Box());
    conesurface = TakeSurface(Model::Cone(32));
    for (Surface* surface : {spheresurface, decalboxsurface})
        if (surface)
            surface->FlipNormals();
    if (conesurface)
    {
        conesurface->Translate(0.0f, -0.5f, 0.0f);
        conesurface->Rotate(-90.0f, 0.0f, 0.0f);
        conesurface->FlipNormals();
    }

    // A camera made in a world sees it as the scene file set it up.
    if (world)
    {
        for (size_t i = 0; i < world->posteffects.size(); ++i)
            AddPostEffect(world->posteffects[i],
                          i < world->posteffectitems.size() ? world->posteffectitems[i] : 0);
        if (!world->skybox.empty())
            SetSkybox(world->skybox, world->skyboxitem);
    }

    skyboxsurface = TakeSurface(Model::Box(1.0f, 1.0f, 1.0f));
    if (skyboxsurface)
        skyboxsurface->FlipNormals();
    skyboxmaterial = Material::Create();
    if (skyboxmaterial)
        skyboxmaterial->SetDepthMaskMode(false);
}

OpenGL4Camera::~OpenGL4Camera() noexcept(false)
{
    ReleaseField(skyboxsurface);
    ReleaseField(skyboxmaterial);
    ReleaseField(bfntexture);
    for (Surface** surface : {&decalboxsurface, &spheresurface, &conesurface})
        ReleaseField(*surface);
    ReleaseShaders(ambientshaders);
    for (auto* cache : {&directionalshaders, &pointshaders, &spotshaders})
        for (auto& samples : *cache)
            for (auto& qualities : samples)
                ReleaseShaders(qualities);
}

void OpenGL4Camera::DrawFrame(Buffer* target, Entity* entity)
{
    const int32_t width = target->GetWidth(), height = target->GetHeight();
    UpdateBuffers(width, height);
    Buffer* view = gbuffer ? gbuffer : target;
    view->Enable();
    UpdateFrustum();
    if (bfntexture && bfntexture->target == Texture::Cubemap)
        bfntexture->Bind(15);
    OpenGL::CheckError();
    waterframe = world && world->watermode && !ownercamera;
    if (!graphicsdriver || !graphicsdriver->currentcontext)
        return;
    DrawView(target, view, entity == nullptr);
}

void OpenGL4Camera::DrawView(Buffer* target, Buffer* view, bool collect)
{
    Context* context = graphicsdriver->currentcontext;
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    context->SetBlendMode(Blend::Solid);
    current = this;
    OpenGL::CheckError();
    TestWater();
    current = this;
    if (collect)
    {
        CallHooks(PreRenderHook);
        OpenGL::CheckError();
        if (eyeindex != 2)
            CollectVisibleEntities();
    }

    current = this;
    OpenGL::CheckError();
    // The batches read the view of the camera's last frame as the previous one.
    const Mat4 last = lastviewmatrix;
    ApplyProjection(view);
    previousprojectioncameramatrix = hasview ? last : projectioncameramatrix;
    lastviewmatrix = projectioncameramatrix;
    hasview = true;
    OpenGL::CheckError();

    const GLbitfield mask = BeginDepth();
    if (gbuffer)
    {
        // Normals and specular always start at 0, so every pixel nothing draws stays unlit.
        static const GLenum extra[2] = {GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        static const GLenum all[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        glDrawBuffers(2, extra);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawBuffers(1, all);
        glClearColor(clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w);
        if (mask)
            glClear(mask);
        glDrawBuffers(3, all);
    }
    else if (mask)
    {
        glClearColor(clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w);
        glClear(mask);
    }
    OpenGL::CheckError();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    DrawBackground();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);

    cameramatrix = mat.Inverse();
    ApplyDrawMode(drawmode);
    // The vegetation culls before the batches, so that its passes run while they draw, and
    // reads its counts after them. A hidden terrain's vegetation is neither culled nor drawn.
    Terrain* terrain = world && world->terrain && !world->terrain->Hidden() ? world->terrain : nullptr;
    if (terrain)
        for (size_t i = 0; i < terrain->vegetationlayers.size(); ++i)
            terrain->vegetationlayers[i]->Cull(this);
    DrawBatches();
    if (terrain)
        for (size_t i = 0; i < terrain->vegetationlayers.size(); ++i)
            terrain->vegetationlayers[i]->Draw(this);
    if (eyeindex == 0 && debugnavigation)
    {
        DrawNavigationDebug();
        DrawBatches();
    }
    if (projectionmode == Perspective && !islight && skybox)
        DrawSkybox();
    OpenGL::CheckError();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    graphicsdriver->SetShader(nullptr);

    if (occlusionculling)
        RunOcclusionQueries();
    else if (!querylists[0].empty() || !querylists[1].empty())
        Debug::Error("Occlusion queries are being used when they are disabled.");

    // A reflection draws no decals; after them the lighting reads the copy's normals.
    Buffer* source = gbuffer && !reflection && DrawDecals() ? auxbuffer : gbuffer;
    if (lightingmode == 1 && !islight && gbuffer)
        DrawLighting(source->GetColorTexture(0), source->GetColorTexture(1), source->GetColorTexture(2),
                     gbuffer->GetDepthTexture(), target);
    Buffer* after = Buffer::GetCurrent();
    if (debugentityboxes && world)
    {
        // Under the projection of the buffer they land in, so they line up with the image.
        ApplyProjection(after);
        for (Entity* other : world->entities)
            DrawBox(other->GetAABB(GlobalAABB), 1);
    }
    // The water reads the lit image and its depth, so it is drawn into a copy of them.
    const bool scenewater = waterframe && world->shaderquality > 0;
    // An effect added after UpdateBuffers (by a hook) has no buffer yet (with water, no second
    // one): the frame hands off as one without effects, which run from the next frame.
    const bool effects = gbuffer && !posteffects.empty() && posteffectbuffers[0] &&
                         (!scenewater || posteffectbuffers[1]);
    int32_t effectsource = 0;
    if (!effects)
    {
        if (after != target)
        {
            target->Enable();
            if (scenewater)
                after->Blit(target, Buffer::Depth | Buffer::Color0);
        }
    }
    else if (scenewater)
    {
        Buffer* copy = after == posteffectbuffers[1] ? posteffectbuffers[0] : posteffectbuffers[1];
        copy->Enable();
        after->Blit(copy, Buffer::Depth | Buffer::Color);
    }
    else
        posteffectbuffers[0]->Enable();

    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    current = this;
    // A hook may have switched the water off meanwhile, releasing what it draws with.
    if (waterframe && world->watermode && texturemode == 1 && lightingmode == 1 && !islight)
    {
        Buffer* into = Buffer::GetCurrent();
        if (!scenewater || (into != after && after))
        {
            ApplyProjection(into);
            DrawWater(scenewater ? after : nullptr);
            if (scenewater && effects)
                effectsource = into == posteffectbuffers[1] ? 1 : 0;
        }
    }
    ApplyProjection(Buffer::GetCurrent());
    if (collect)
        DrawSortedEntities();
    else
        Debug::Error("This should not happen!");
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    OpenGL::CheckError();
    CallHooks(PostRenderHook);
    OpenGL::CheckError();

    const float width = float(target->GetWidth()), height = float(target->GetHeight());
    graphicsdriver->projectionmatrix.MakeOrtho(0, width, 0, height, -1, 1);
    if (effects)
        RenderPostEffects(target, effectsource);
    current = nullptr;
    HandOver(target);
}

std::string OpenGL4Camera::LightingDefines(int32_t kind, int32_t samples, int32_t quality, bool shadow)
{
    std::string defines = "#define SAMPLES " + std::to_string(samples);
    if (kind != AmbientLighting)
        defines += "\n#define KERNEL " + std::to_string(Kernel(quality));
    if (kind == DirectionalLighting)
        defines += "\n#define SHADOWSTAGES " + std::to_string(OpenGL4DirectionalLight::StageCount(quality));
    defines += "\n";
    if (shadow && kind != AmbientLighting)
        defines += "#define USESHADOW\n";
    return defines;
}

Shader* OpenGL4Camera::GetLightingShader(int32_t kind, bool shadow)
{
    static const char* const paths[4] = {
        "Shaders/Lighting/ambientlight.shader", "Shaders/Lighting/directionallight.shader",
        "Shaders/Lighting/pointlight.shader", "Shaders/Lighting/spotlight.shader"};
    int32_t samples = GetMultisampleMode();
    // Modes 0 and 1 share index 1, and with it the variant made first.
    int32_t index = std::clamp(int32_t(Math::Log2(float(samples))) + 1, 1, 6);
    int32_t quality = world ? world->lightquality : 0;
    int32_t q = QualityIndex(quality);
    Shader** entry = &ambientshaders[index];
    if (kind == DirectionalLighting)
        entry = &directionalshaders[index][shadow][q];
    else if (kind == PointLighting)
        entry = &pointshaders[index][shadow][q];
    else if (kind == SpotLighting)
        entry = &spotshaders[index][shadow][q];
    // A failed load leaves the entry empty; asked again, the driver answers without reading the file.
    if (!*entry)
        *entry = Shader::Load(paths[kind], 0, LightingDefines(kind, samples, quality, shadow), 0);
    return *entry;
}

void OpenGL4Camera::DrawLighting(Texture* diffuse, Texture* normal, Texture* specular, Texture* depth,
                                 Buffer* output)
{
    World* scene = world;
    GraphicsDriver* graphics = graphicsdriver;
    if (!scene || !graphics)
        return;
    // With post effects (or water reading it) the lit image is their source.
    if (gbuffer && posteffectbuffers[0] && (!posteffects.empty() || (waterframe && scene->shaderquality > 0)))
        output = posteffectbuffers[0];
    if (!output)
        return;
    float width = float(output->GetWidth());
    float height = float(output->GetHeight());
    if (!(width >= 1.0f && height >= 1.0f))
        return;
    int32_t stages = OpenGL4DirectionalLight::StageCount(scene->lightquality);
    std::vector<DirectionalLight*> directionals = GetDirectionalLights(scene);

    // A reflection and the second eye use the shadow maps as they are.
    if (eyeindex != 2 && !reflection)
    {
        for (auto* lights : {&visiblespotlights, &visiblepointlights})
            for (Entity* entity : *lights)
            {
                auto* light = static_cast<Light*>(entity);
                int32_t mode = light->shadowmode;
                if (mode != 0 && ((light->redraw[2] && (mode & Light::Dynamic)) ||
                                  (light->redraw[1] && (mode & Light::Static))))
                {
                    light->RenderShadows();
                    ++scene->statistics[World::ShadowsRendered];
                }
            }
        for (DirectionalLight* light : directionals)
            if (light->shadowmode != 0)
            {
                light->Render(this);
                ++scene->statistics[World::ShadowsRendered];
            }
    }

    const Mat4 projection = graphics->projectionmatrix;
    const Mat4 projectioncamera = graphics->projectioncameramatrix;
    auto restore = [&]
    {
        graphics->projectionmatrix = projectionmatrix = projection;
        graphics->projectioncameramatrix = projectioncameramatrix = projectioncamera;
    };
    Camera::current = nullptr;
    output->Enable();
    projectionmatrix = graphics->projectionmatrix;
    Texture* const inputs[4] = {depth, diffuse, normal, specular};
    for (int32_t unit = 0; unit < 4; ++unit)
        if (inputs[unit])
            inputs[unit]->Bind(unit);

    // The full-output passes write the G-buffer's depth into the output, whatever it held, and the
    // rectangles add no blending of their own.
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    graphics->SetBlendMode(Blend::Solid);
    const Mat3 camerarotation(mat);
    bool blended = false;
    for (DirectionalLight* light : directionals)
    {
        if (light->Hidden())
            continue;
        // The first light carries the ambient term; the rest add to it.
        bool first = !blended;
        if (first)
            glDisable(GL_BLEND);
        else
        {
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
        }
        bool shadow = UsesShadowVariant(light);
        Shader* shader = GetLightingShader(DirectionalLighting, shadow);
        // A light whose variant failed still counts as the first: no ambient pass follows.
        blended = true;
        if (!shader)
            continue;
        ++scene->statistics[World::LightsDrawn];
        BindShadowMap(light, shadow);
        graphics->SetShader(shader);
        shader->SetVec4("ambientlight", first ? scene->ambientlight : Vec4(0.0f));
        Vec3 positions[4];
        for (int32_t stage = 0; stage < stages; ++stage)
        {
            Mat3 r(light->mat);
            float scale = light->stagescales[stage];
            r.rows[0] = r.rows[0] * scale;
            r.rows[1] = r.rows[1] * -scale;
            r.rows[2] = r.rows[2].Normalize();
            shader->SetMat3("lightnormalmatrix" + std::to_string(stage), r.Inverse() * camerarotation);
            positions[stage] = Transform::Point(light->stagepositions[stage], nullptr, this);
        }
        // Each stage's tile of the shadow map: its corner and its size, in texture coordinates.
        const float twostages[8] = {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        const float fourtiles[8] = {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f};
        shader->SetVec2("shadowstagepositon", stages == 2 ? twostages : fourtiles, 4);
        shader->SetVec2("shadowstagescale", stages == 2 ? Vec2(0.5f, 1.0f) : Vec2(0.5f, 0.5f));
        shader->SetFloat("camerazoom", zoom);
        shader->SetInt("cameraprojectionmode", projectionmode);
        float offsets[8];
        float places[12];
        for (int32_t stage = 0; stage < stages; ++stage)
        {
            offsets[stage * 2] = light->shadowoffsets[stage].x;
            offsets[stage * 2 + 1] = light->shadowoffsets[stage].y;
            places[stage * 3] = positions[stage].x;
            places[stage * 3 + 1] = positions[stage].y;
            places[stage * 3 + 2] = positions[stage].z;
        }
        shader->SetVec2("lightshadowmapoffset", offsets, stages);
        shader->SetVec3("lightposition", places, stages);
        shader->SetFloat("shadowstagerange", light->stageranges, 4);
        shader->SetVec2("camerarange", range);
        SetLightColors(shader, light);
        if (Buffer* map = light->dynamicshadowmaps[0])
            shader->SetVec2("shadowmapsize", Vec2(float(map->GetWidth()), float(map->GetHeight())));
        shader->SetVec3("lightdirection", Transform::Normal(0.0f, 0.0f, 1.0f, light, this));
        graphics->DrawRect(0.0f, 0.0f, width, height, 0);
        glDepthMask(GL_FALSE);
    }
    if (!blended)
        if (Shader* shader = GetLightingShader(AmbientLighting, false))
        {
            graphics->SetShader(shader);
            shader->SetVec4("ambientlight", scene->ambientlight);
            glDepthMask(GL_TRUE);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_ALWAYS);
            graphics->DrawRect(0.0f, 0.0f, width, height, 0);
            graphics->SetShader(nullptr);
            glDepthMask(GL_FALSE);
        }

    Camera::current = this;
    restore();
    // The volumes light only what lies inside them: their inner faces, behind the lit surface.
    glDepthMask(GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_GEQUAL);
    // The volumes are placed in the output, whose rows may run the other way from the G-buffer's.
    ApplyProjection(output);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    DrawLightVolumes(PointLighting, spheresurface, visiblepointlights);
    DrawLightVolumes(SpotLighting, conesurface, visiblespotlights);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    // The second eye lights with the first eye's lists.
    if (eyeindex != 1)
        ClearVisibleLights();
    graphics->SetShader(nullptr);
    restore();
    OpenGL::CheckError();
}

bool OpenGL4Camera::UsesShadowVariant(Light* light)
{
    // A reflection draws no shadows, and a light without its map (not rendered yet, or its render
    // failed) lights unshadowed rather than through whatever unit 5 holds.
    return !reflection && (light->shadowmode & (Light::Dynamic | Light::Static)) != 0 &&
           light->dynamicshadowmaps[0];
}

void OpenGL4Camera::DrawLightVolumes(int32_t kind, Surface* volume, const std::vector<Entity*>& lights)
{
    if (!volume)
        return;
    World* scene = world;
    GraphicsDriver* graphics = graphicsdriver;
    const Mat3 camerarotation(mat);
    volume->Enable(0, 0);
    for (Entity* entity : lights)
    {
        auto* light = static_cast<Light*>(entity);
        if (light->Hidden())
            continue;
        ++scene->statistics[World::LightsDrawn];
        bool shadow = UsesShadowVariant(light);
        Shader* shader = GetLightingShader(kind, shadow);
        if (!shader)
            continue;
        BindShadowMap(light, shadow);
        graphics->SetShader(shader);
        Vec3 position = light->GetPosition(true);
        shader->SetVec3("lightglobalposition", position);
        shader->SetVec3("lightposition", Transform::Point(position, nullptr, this));
        SetLightColors(shader, light);
        if (kind == SpotLighting)
        {
            shader->SetVec3("lightdirection", Transform::Normal(0.0f, 0.0f, 1.0f, light, this));
            float outer = light->coneangles.x;
            float inner = light->coneangles.y;
            shader->SetVec2("lightconeanglescos", Vec2(Math::Cos(outer), Math::Cos(inner)));
            shader->SetVec2("lightconeangles", Vec2(Math::Radians(outer), Math::Radians(inner)));
            shader->SetFloat("shadowsoftness", light->shadowsoftness);
        }
        SetShadowMapSize(shader, light);
        if (kind == SpotLighting)
        {
            // The unit cone stretched over the lit volume.
            float far = light->range.y;
            float radius = Math::Tan(light->coneangles.x) * far * 2.0f;
            Mat4 placement = light->mat;
            placement.rows[0] = Scaled(light->mat.rows[0], radius);
            placement.rows[1] = Scaled(light->mat.rows[1], radius);
            placement.rows[2] = Scaled(light->mat.rows[2], far);
            shader->SetMat4("entitymatrix", placement);
            shader->SetVec2("lightshadowmapoffset", light->shadowoffsets[0]);
            Mat4 cone = light->mat;
            float spread = -Math::Tan(light->coneangles.x);
            cone.rows[0] = cone.rows[0] * spread;
            cone.rows[1] = cone.rows[1] * spread;
            shader->SetMat3("lightnormalmatrix", Mat3(cone.Inverse() * mat));
            // The light's matrix is a projection: the affine inverse would drop its w column.
            shader->SetMat4("lightprojectioncamerainversematrix",
                            light->projectioncameramatrix.FullInverse() * projectioncameramatrix);
        }
        else
        {
            shader->SetMat3("lightnormalmatrix", camerarotation);
            shader->SetVec2("lightshadowmapoffset", light->shadowoffsets[0]);
        }
        volume->Draw(0);
    }
    volume->Disable();
}

void OpenGL4Camera::SetSkybox(Object* object)
{
    Camera::SetSkybox(object);
    if (skyboxmaterial && skyboxmaterial->GetTexture(0) != skybox)
        skyboxmaterial->SetTexture(nullptr, 0);
    if (skyboxsurface && skyboxsurface->GetMaterial() != skyboxmaterial &&
        skyboxsurface->GetMaterial() != skybox)
        skyboxsurface->SetMaterial(nullptr);
}

bool OpenGL4Camera::PrepareDecalBuffer()
{
    Texture* albedo = gbuffer->GetColorTexture(0);
    if (auxbuffer)
    {
        Texture* normals = auxbuffer->GetColorTexture(1);
        // A G-buffer a script swapped in has textures of its own, which the copy must share.
        if (auxbuffer->GetWidth() != gbuffer->GetWidth() || auxbuffer->GetHeight() != gbuffer->GetHeight() ||
            !normals || normals->GetMultisampleMode() != multisamplemode || auxbuffer->GetColorTexture(0) != albedo ||
            auxbuffer->GetColorTexture(2) != gbuffer->GetColorTexture(2))
            ReleaseField(auxbuffer);
    }
    if (auxbuffer)
        return true;
    Buffer* previous = Buffer::GetCurrent();
    Buffer* made = Buffer::Create(64, 64, 1, 0, 0);
    bool whole = made && albedo && made->SetColorTexture(albedo, 0, 0, 0);
    Texture* normals =
        whole ? Texture::Create(made->GetWidth(), made->GetHeight(), Texture::RGBA, 0, 1, multisamplemode) : nullptr;
    if (normals)
    {
        normals->SetClampMode(true, true, true);
        normals->SetFilter(Texture::Pixel);
        whole = made->SetColorTexture(normals, 1, 0, 0);
        normals->Release();
    }
    else
        whole = false;
    whole = whole && made->SetColorTexture(gbuffer->GetColorTexture(2), 2, 0, 0);
    if (whole && gbuffer->GetColorTexture(3))
        whole = made->SetColorTexture(gbuffer->GetColorTexture(3), 3, 0, 0);
    if (Buffer::GetCurrent() != previous)
        previous->Enable();
    if (!whole)
    {
        if (made)
            made->Release();
        return false;
    }
    auxbuffer = made;
    return true;
}

bool OpenGL4Camera::DrawDecals()
{
    current = this;
    bool drawn = false;
    Material* enabled = nullptr;
    Shader* program = nullptr;
    // Every way out: the material's state undone, the G-buffer current with full masks and no
    // blending, and the list emptied (the second eye draws the first eye's).
    auto finish = [&]
    {
        if (eyeindex != 1)
            ClearVisibleDecals();
        if (enabled)
            enabled->Disable();
        if (!drawn)
            return;
        decalboxsurface->Disable();
        gbuffer->Enable();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (GLuint i = 0; i < 3; ++i)
        {
            glDisablei(GL_BLEND, i);
            glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    };
    try
    {
        if (gbuffer && decalboxsurface && graphicsdriver)
        {
            // The list holds its references while it is walked: nothing here runs scripts.
            const std::vector<Entity*> decals = visibledecals;
            for (Entity* entity : decals)
            {
                auto* decal = static_cast<Decal*>(entity);
                Material* material = decal->GetMaterial();
                // Without a material's own shader the box would draw itself over the scene.
                if (decal->Hidden() || !material || !material->GetShader(0))
                    continue;
                // Decals of one material in a row draw under one enabling of it: its program,
                // textures and the pass's state stay as the first of them left them.
                if (material != enabled)
                {
                    Shader* shader = static_cast<OpenGL2Material*>(material)->ChooseShader(graphicsdriver, 0);
                    Texture* depth = gbuffer->GetDepthTexture();
                    if (!shader || !SamplesGBufferKind(shader, OpenGL2Texture::IsMultisampled(depth)))
                        continue;
                    if (!drawn)
                    {
                        if (!PrepareDecalBuffer())
                            break;
                        drawn = true;
                        decalboxsurface->Enable(0, 0);
                        gbuffer->Blit(auxbuffer, Buffer::Color1);
                        auxbuffer->Enable();
                        ApplyProjection(auxbuffer);
                    }
                    if (enabled)
                    {
                        Material* previous = enabled;
                        enabled = nullptr;
                        previous->Disable();
                    }
                    material->Enable(0, 0);
                    enabled = material;
                    program = Shader::GetCurrent();
                    // As for models: a material without texture 0 draws white, not what unit 0
                    // held.
                    if (!material->GetTexture(0))
                        if (Texture* white = graphicsdriver->GetWhiteTexture())
                            white->Bind(0);
                    depth->Bind(5);
                    gbuffer->GetColorTexture(1)->Bind(6);
                    glDepthMask(GL_FALSE);
                    glDisable(GL_DEPTH_TEST);
                    glEnable(GL_CULL_FACE);
                    glDepthFunc(GL_GEQUAL);
                    // A blended decal writes albedo, normals and specular, keeping the receiver
                    // bits in the normals' alpha; any other only albedo.
                    static const GLenum targets[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                                      GL_COLOR_ATTACHMENT2};
                    const bool blended = material->GetBlendMode() == Blend::Alpha;
                    glDrawBuffers(blended ? 3 : 1, targets);
                    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, blended ? GL_FALSE : GL_TRUE);
                }
                if (program)
                    program->SetInt("RenderMode", decal->ReceiverBits());
                // Record 0 of the instance block: the matrix with the colour as its fourth column.
                const Vec4 color = decal->GetColor(0);
                const float colors[4] = {color.x, color.y, color.z, color.w - (decal->highlight ? 10.0f : 0.0f)};
                float record[16];
                for (int32_t row = 0; row < 4; ++row)
                {
                    const Vec4& axis = decal->mat.rows[row];
                    record[row * 4] = axis.x;
                    record[row * 4 + 1] = axis.y;
                    record[row * 4 + 2] = axis.z;
                    record[row * 4 + 3] = colors[row];
                }
                const GLuint block = static_cast<OpenGL4GraphicsDriver*>(graphicsdriver)->uniformbuffers[1];
                glBindBuffer(GL_UNIFORM_BUFFER, block);
                glBindBufferBase(GL_UNIFORM_BUFFER, 1, block);
                glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(record), record);
                decalboxsurface->Draw(0);
                OpenGL::CheckError();
            }
        }
    }
    catch (...)
    {
        finish();
        throw;
    }
    finish();
    return drawn;
}

void OpenGL4Camera::DrawSkybox()
{
    if (!skybox || !skyboxsurface || !skyboxsurface->batches[0])
        return;
    if (auto* texture = dynamic_cast<Texture*>(skybox))
    {
        // A texture that is no cube map would sample whichever cube map unit 0 held last.
        if (texture->GetTarget() != Texture::Cubemap || !skyboxmaterial)
            return;
        skyboxmaterial->SetTexture(texture, 0);
        if (!skyboxmaterial->GetShader(0))
            if (Shader* shader = Shader::Load("Shaders/Editor/skybox.shader"))
            {
                skyboxmaterial->SetShader(shader, 0);
                shader->Release();
            }
        skyboxsurface->SetMaterial(skyboxmaterial);
    }
    else if (auto* material = dynamic_cast<Material*>(skybox))
        skyboxsurface->SetMaterial(material);
    else
        return;
    // Around the camera, its corners just inside the far range.
    float size = range.y * std::sqrt(3.0f) / 2.0f * 0.98f;
    Mat4 matrix;
    matrix.rows[0] = Vec4(size, 0.0f, 0.0f, 0.0f);
    matrix.rows[1] = Vec4(0.0f, size, 0.0f, 0.0f);
    matrix.rows[2] = Vec4(0.0f, 0.0f, size, 0.0f);
    matrix.rows[3] = mat.rows[3];
    skyboxsurface->batches[0]->DrawInstance(this, matrix, Vec4(1.0f), nullptr);
}

void OpenGL4Camera::TestWater()
{
    if (!waterframe)
        return;
    World* scene = world;
    const float height = scene->waterheight;
    const Vec3 position = GetPosition(true);
    bool visible = false;
    // Water the frustum lies wholly above or below of is not in view; nor is any at a height or
    // seen from a place that is not finite.
    if (texturemode == 1 && lightingmode == 1 && !islight && std::isfinite(height) && Finite(position) &&
        frustum && frustum->IntersectsPlane(Plane(0.0f, 1.0f, 0.0f, -height), 0.0f))
    {
        if (!waterplane)
        {
            JoinWorld join(scene);
            waterplane = new WaterPlane;
            waterplane->camera = this;
        }
        visible = !occlusionculling || !waterplane->TestOcclusion(this, false);
        if (visible && scene->shaderquality > 0 && position.y > height)
            RenderWaterReflection();
    }
    waterframe = visible;
}

void OpenGL4Camera::RenderWaterReflection()
{
    World* scene = world;
    GraphicsDriver* graphics = graphicsdriver;
    Buffer* cur = Buffer::GetCurrent();
    if (!scene || !graphics || !cur)
        return;
    const float height = scene->waterheight;
    const Vec3 position = GetPosition(true);
    if (!std::isfinite(height) || !Finite(position) || !(position.y > height))
        return;

    Camera* const previouscamera = current;
    const Mat4 projection = graphics->projectionmatrix;
    const int32_t lightquality = scene->lightquality;
    const float tessellation = scene->tessellationquality;
    // A script run by the reflection may release the camera or the buffer: each is read again.
    auto restore = [&]
    {
        scene->lightquality = lightquality;
        scene->tessellationquality = tessellation;
        graphics->clipplanes[0] = Vec4(0.0f);
        if (reflectioncamera)
            reflectioncamera->projectionmode = 0;
        if (Buffer::GetCurrent() != cur)
            cur->Enable();
        graphics->projectionmatrix = projection;
        current = previouscamera;
    };
    try
    {
        graphics->clipplanes[0] = Vec4(0.0f, -1.0f, 0.0f, height);
        if (!reflectioncamera)
        {
            JoinWorld join(scene);
            Camera* mirror = Camera::Create(nullptr);
            if (!mirror)
            {
                restore();
                return;
            }
            reflectioncamera = mirror;
            mirror->ownercamera = this;
            mirror->reflection = true;
            // The owner runs the world's effects over the whole frame, the reflection's included.
            mirror->ClearPostEffects();
        }
        Camera* mirror = reflectioncamera;
        mirror->editorview = editorview;
        mirror->SetProjectionMode(projectionmode);
        mirror->SetZoom(zoom);
        mirror->SetRange(range.x, range.y);
        const Vec3 rotation = GetRotation(true);
        mirror->SetRotation(-rotation.x, rotation.y, -rotation.z, true);
        mirror->SetPosition(position.x, height - (position.y - height), position.z, true);
        mirror->SetScale(1.0f, -1.0f, 1.0f);
        mirror->SetSkybox(skybox);
        mirror->SetClearColor(clearcolor);
        mirror->clearmode = clearmode;

        const int32_t halfwidth = std::max(1, cur->GetWidth() / 2), halfheight = std::max(1, cur->GetHeight() / 2);
        if (reflectionbuffer && (reflectionbuffer->GetWidth() != halfwidth ||
                                 reflectionbuffer->GetHeight() != halfheight || scene->shaderquality <= 0))
            ReleaseField(reflectionbuffer);
        if (scene->shaderquality > 0)
        {
            if (!reflectionbuffer)
            {
                reflectionbuffer = Buffer::Create(halfwidth, halfheight, 1, 1, 0);
                if (Texture* color = reflectionbuffer ? reflectionbuffer->GetColorTexture(0) : nullptr)
                    color->SetFilter(Texture::Smooth);
            }
            if (reflectionbuffer)
            {
                reflectionbuffer->Enable();
                // Written into the fields, not through the setters, which would mark every
                // shadow for redrawing twice a frame.
                scene->lightquality = 0;
                scene->tessellationquality = 0.0f;
                mirror->Render(nullptr);
            }
        }
    }
    catch (...)
    {
        restore();
        throw;
    }
    restore();
}

int32_t OpenGL4Camera::WaterFrame(double milliseconds, float& blend)
{
    const double frames = milliseconds / 1000.0 * 6.0;
    const double whole = std::floor(frames);
    blend = float(frames - whole);
    if (!std::isfinite(frames))
    {
        blend = 0.0f;
        return 0;
    }
    const double frame = whole - 64.0 * std::floor(whole / 64.0);
    return std::clamp(int32_t(frame), 0, 63);
}

void OpenGL4Camera::DrawWater(Buffer* scene)
{
    World* owner = world;
    Surface* surface = GetWaterSurface();
    if (!owner || !surface || !surface->batches[0])
        return;
    const float height = owner->waterheight;
    const Vec3 position = GetPosition(true);
    if (!std::isfinite(height) || !Finite(position))
        return;
    const bool above = position.y > height;
    Material* material = above ? owner->watermaterial : owner->underwatermaterial;
    // Without its shader the water would draw through the default model shader.
    Shader* shader = material ? material->GetShader(0) : nullptr;
    if (!shader)
        return;
    surface->SetMaterial(material);
    const bool reflected = owner->shaderquality > 0;
    if (above && reflected)
        material->SetTexture(reflectionbuffer ? reflectionbuffer->GetColorTexture(0) : nullptr, 0);
    material->SetColor(owner->watercolor, Material::Diffuse);
    if (reflected)
    {
        material->SetTexture(scene ? scene->GetColorTexture(0) : nullptr, 3);
        material->SetTexture(scene ? scene->GetDepthTexture() : nullptr, 4);
    }
    else
    {
        shader->SetVec4("camerabackgroundcolor", clearcolor);
        Texture* sky = SkyCubemap(skybox);
        shader->SetFloat("skybox", sky ? 1.0f : 0.0f);
        if (sky)
            material->SetTexture(sky, 0);
    }
    float blend = 0.0f;
    const int32_t frame = WaterFrame(double(Time::GetCurrent()), blend);
    material->SetTexture(owner->watertextures[frame], 1);
    material->SetTexture(owner->watertextures[(frame + 1) % 64], 2);
    shader->SetFloat("blend", blend);
    const Plane plane = Transform::Plane(0.0f, -1.0f, 0.0f, height, nullptr, this);
    shader->SetVec4("camerawaterplane", Vec4(plane.a, plane.b, plane.c, plane.d));
    surface->batches[0]->DrawInstance(this, WaterPlane::Placement(position, height, range.y), Vec4(1.0f), nullptr);
    graphicsdriver->SetShader(nullptr);
}

} // namespace Tandrevel
