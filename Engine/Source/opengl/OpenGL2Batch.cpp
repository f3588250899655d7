/*
 * Draws the instances of a batch one by one, lighting them in the same draw when the shader,
 * camera and feature level call for it. Draw starts with Begin, which picks the material and
 * enables it with the surface, then gives each instance its matrix and light arrays as uniforms
 * before a plain surface draw, and ends with Disable. The light slots are shared: directional
 * lights fill the first ones once per batch, and the nearest point and spot lights take what is
 * left, chosen anew for each instance.
 */
#include "opengl/OpenGL2Batch.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/Uniform.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace Tandrevel
{

namespace
{

// Forward lighting reaches this version code and no further: above it the camera lights.
constexpr int32_t ForwardLightingBelow = 400;
// Directional and near lights share these slots: one directional light leaves three for the near
// ones.
constexpr int32_t ForwardLightCount = 4;

// The six light arrays of one instance's forward lighting, in the camera's space. An entry with
// position w 0 is a directional light; cone cosines (1, 0) are no cone.
struct ForwardLights
{
    float range[ForwardLightCount];
    float cone[ForwardLightCount * 2];
    float direction[ForwardLightCount * 3];
    float position[ForwardLightCount * 4];
    float color[ForwardLightCount * 4];
    float specular[ForwardLightCount * 4];
    // The shader's arrays, in the order above; any may be missing.
    Uniform* uniforms[6] = {};

    // Entries from the first on back to no light.
    void Reset(int32_t first)
    {
        // Draw passes 0 once, then the number of directional lights for each instance. The
        // directional entries so last the whole batch while the previous instance's near lights
        // are wiped.
        for (int32_t i = first; i < ForwardLightCount; ++i)
        {
            range[i] = 0.0f;
            cone[i * 2] = 1.0f;
            cone[i * 2 + 1] = 0.0f;
            std::fill_n(direction + i * 3, 3, 0.0f);
            std::fill_n(position + i * 4, 4, 0.0f);
            std::fill_n(color + i * 4, 4, 0.0f);
            std::fill_n(specular + i * 4, 4, 0.0f);
        }
    }

    // Entry i from the light as the camera sees it; a directional light has no place or cone.
    void Set(int32_t i, Light* light, Camera* camera, bool directional)
    {
        const Vec3 axis = Transform::Vector(light->mat.rows[2].xyz(), nullptr, camera);
        std::copy_n(&axis.x, 3, direction + i * 3);
        range[i] = light->range.y;
        // A directional entry keeps the position and cone that Reset left, so the slot must have
        // been reset before it is set.
        if (!directional)
        {
            const Vec3 place = Transform::Point(light->GetPosition(true), nullptr, camera);
            // The w of 1 marks a light with a place, against the 0 of a directional one.
            const float at[4] = {place.x, place.y, place.z, 1.0f};
            std::copy_n(at, 4, position + i * 4);
            cone[i * 2] = Math::Cos(light->coneangles.x);
            cone[i * 2 + 1] = Math::Cos(light->coneangles.y);
        }
        const Vec4 diffuse = light->color[0] * light->intensity[0];
        std::copy_n(&diffuse.x, 4, color + i * 4);
        const Vec4& shine = light->color[1];
        const float strength = light->intensity[1];
        // The intensity scales the first three components; w passes through as it is.
        const float highlight[4] = {shine.x * strength, shine.y * strength, shine.z * strength, shine.w};
        std::copy_n(highlight, 4, specular + i * 4);
    }

    // The indices follow the names array in Draw, so the two orders must stay the same. All four
    // entries are sent, which makes unused slots reach the shader as no light.
    void Upload()
    {
        if (uniforms[0])
            uniforms[0]->SetFloat(range, ForwardLightCount);
        if (uniforms[1])
            uniforms[1]->SetVec2(cone, ForwardLightCount);
        if (uniforms[2])
            uniforms[2]->SetVec3(direction, ForwardLightCount);
        if (uniforms[3])
            uniforms[3]->SetVec4(position, ForwardLightCount);
        if (uniforms[4])
            uniforms[4]->SetVec4(color, ForwardLightCount);
        if (uniforms[5])
            uniforms[5]->SetVec4(specular, ForwardLightCount);
    }
};

// A point or spot light that touches an instance, and how far it is from it.
struct NearLight
{
    Light* light;
    float distance;
};

// Travels through the octree walk's untyped pointer: the point to measure distances from and the
// list that NoteNearLight appends to.
struct NearLightSearch
{
    Vec3 place;
    std::vector<NearLight>* found;
};

void NoteNearLight(Entity* entity, void* extra)
{
    const int32_t kind = entity->GetClass();
    // The class test must come before the cast to Light below. It also keeps out directional
    // lights, which Draw places separately.
    if ((kind != Object::PointLightClass && kind != Object::SpotLightClass) || entity->Hidden())
        return;
    auto* search = static_cast<NearLightSearch*>(extra);
    search->found->push_back(
        {static_cast<Light*>(entity), (entity->GetPosition(true) - search->place).Length()});
}

} // namespace

int32_t OpenGL2Batch::GetPass(Camera* camera)
{
    // No camera counts as pass 0.
    return camera && camera->islight ? 1 : 0;
}

void OpenGL2Batch::Enable(Camera* camera, Material* material, bool defaulted, int32_t pass)
{
    surface->Enable(0, pass);
    if (defaulted)
        material->Enable(0, pass);
    // A material mode above 0 wins, then the camera's, then 4 without a camera. Begin has turned
    // away a material mode of 0, so a negative one is what defers to the camera.
    int32_t mode = camera ? camera->drawmode : 4;
    if (material->drawmode > 0)
        mode = material->drawmode;
    OpenGL2Camera::ApplyDrawMode(mode);
}

void OpenGL2Batch::Disable(Material* material)
{
    surface->Disable();
    material->Disable();
    OpenGL::CheckError();
}

void OpenGL2Batch::SetEntityMatrix(Shader* shader, int32_t index)
{
    // The index is widened before the multiplication, so a large one cannot overflow 32 bits. It
    // must be below count, or the read leaves the instance data.
    if (Uniform* uniform = shader->builtins[Shader::EntityMatrix])
        uniform->SetMat4(instancedata.data() + size_t(index) * RecordFloats, 1);
}

void OpenGL2Batch::Count(int32_t& counter, int64_t amount)
{
    // Unsigned addition makes the wrap well defined: 2147483647 plus 1 becomes -2147483648.
    counter = int32_t(uint32_t(counter) + uint32_t(uint64_t(amount)));
}

Material* OpenGL2Batch::Begin(Camera* camera, int32_t first, bool shadowtest)
{
    // A batch with nothing from first on has no record to draw: it draws and counts nothing.
    if (count <= first || first < 0)
        return nullptr;
    int32_t pass = GetPass(camera);
    OpenGL::CheckError();
    bool defaulted = !surface->material;
    Material* material = defaulted ? surface->driver->GetDefaultMaterial() : surface->material;
    // Each reason to skip is tested before Enable, so after a null result the caller has nothing
    // to disable.
    if (!material || (shadowtest && pass == 1 && !material->GetShadowMode()) || material->drawmode == 0)
        return nullptr;
    Enable(camera, material, defaulted, pass);
    return material;
}

void OpenGL2Batch::Draw(Camera* camera, int32_t first)
{
    Material* material = Begin(camera, first, false);
    if (!material)
        return;
    // Read after Begin, since enabling the material can change the current shader. With no shader
    // the instances are still drawn, without matrix or lights.
    Shader* shader = Shader::GetCurrent();
    if (camera)
        Count(camera->polygonsdrawn, int64_t(surface->CountTriangles()) * count);
    World* world = camera ? camera->world : nullptr;
    // The level test is strict, so a feature level of 400 is not lit here.
    const bool lit = world && shader && camera->rendermode == 3 && shader->GetUniform("lightposition") &&
                     surface->driver->featurelevel < ForwardLightingBelow;
    ForwardLights lights;
    int32_t directional = 0;
    std::vector<NearLight> near;
    if (lit)
    {
        const char* const names[6] = {"lightrange",     "lightingconeanglescos",
                                      "lightdirection", "lightposition",
                                      "lightcolor",     "lightspecular"};
        for (int32_t i = 0; i < 6; ++i)
            lights.uniforms[i] = shader->GetUniform(names[i]);
        // Directional lights do not depend on the instance, so they are set up once, before the
        // loop.
        lights.Reset(0);
        for (DirectionalLight* light : OpenGL2Camera::GetDirectionalLights(world))
        {
            // A fifth visible directional light is dropped; hidden ones use up no slot.
            if (directional == ForwardLightCount)
                break;
            if (!light->Hidden())
                lights.Set(directional++, light, camera, true);
        }
    }
    for (int32_t j = first; j < count; ++j)
    {
        // The entity list may be shorter than the batch. An instance past its end has a matrix but
        // no near lights.
        Entity* entity = size_t(j) < entities.size() ? entities[j] : nullptr;
        if (lit)
        {
            lights.Reset(directional);
            if (entity && world->octree)
            {
                // The nearest point and spot lights whose boxes meet the instance's, in the
                // walk's order where distances tie.
                near.clear();
                NearLightSearch search{entity->GetPosition(true), &near};
                world->octree->ForEachLightInAABBDo(entity->GetAABB(Entity::GlobalAABB), NoteNearLight,
                                                    &search);
                std::stable_sort(near.begin(), near.end(),
                                 [](const NearLight& a, const NearLight& b)
                                 { return a.distance < b.distance; });
                // With one directional light and five near ones, slots 1 to 3 take the three
                // closest and the other two are left out.
                int32_t slot = directional;
                for (size_t k = 0; k < near.size() && slot < ForwardLightCount; ++k)
                    lights.Set(slot++, near[k].light, camera, false);
            }
            // Sent even for an instance without near lights, or it would be lit by those of the
            // instance before.
            lights.Upload();
        }
        if (shader)
            SetEntityMatrix(shader, j);
        OpenGL::CheckError();
        surface->Draw(0);
        OpenGL::CheckError();
    }
    OpenGL::CheckError();
    Disable(material);
}

} // namespace Tandrevel
