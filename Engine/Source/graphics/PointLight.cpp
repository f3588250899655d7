/*
 * Gives a light a spherical volume with the far range as its radius, which the occlusion mesh, the
 * point test and the boxes share. Creation updates the boxes before the octree node and attaches
 * the parent last. The driver supplies the concrete light, for creation and for copies alike.
 */
#include "graphics/PointLight.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

PointLight* PointLight::Create(Entity* parent)
{
    Entity::CheckNesting(parent, 1);
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    Debug::Assert(driver != nullptr);
    PointLight* light = driver->CreatePointLight();
    if (!light)
        return nullptr;
    light->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
    light->UpdateOctreeNode(false);
    if (parent)
        light->SetParent(parent, true);
    return light;
}

PointLight::PointLight()
{
    classcode = PointLightClass;
    range = Vec2(0.02f, 5.0f);
    shadowoffsets[0] = Vec2(0.0f, 0.98f);
    SetUpVolume();
}

std::string PointLight::GetClassName()
{
    return "PointLight";
}

void PointLight::BuildMesh()
{
    Surface* sphere = RemakeMesh();
    if (!sphere)
        return;
    // At the default far range of 5 the factor is 10, which takes the radius from 0.5 to 5.
    Model::AddSphere(sphere, 16);
    // The builder's radius is 0.5.
    for (int32_t v = 0, n = sphere->CountVertices(); v < n; ++v)
        sphere->SetVertexPosition(v, sphere->GetVertexPosition(v) * (2 * range.y));
}

bool PointLight::IntersectsPoint(const Vec3& point, float radius)
{
    return GetPosition(true).DistanceToPoint(point) < range.y + radius;
}

void PointLight::UpdateAABB(int32_t flags)
{
    const float r = range.y;
    if (flags & LocalAABB)
        localaabb = AABB(Vec3(-r, -r, -r), Vec3(r, r, r));
    if (flags & GlobalAABB)
    {
        // The box comes from the position and the radius alone, so the light's rotation and scale
        // do not change its size.
        InvalidateRecursiveAABB();
        const Vec3 p = GetPosition(true);
        globalaabb = AABB(p - r, p + r);
    }
    if (flags & RecursiveAABB)
        Entity::UpdateAABB(RecursiveAABB);
}

Light* PointLight::CreateLike(GraphicsDriver* driver)
{
    return driver->CreatePointLight();
}

std::vector<Entity*>* PointLight::LightingList(Camera* camera)
{
    return &camera->visiblepointlights;
}

void PointLight::CollectVisibleEntities()
{
    DrawCasters(false);
}

} // namespace Tandrevel
