/*
 * Shapes a light as a cone with its apex at the origin, opening along local z. The radius at any
 * depth is the tangent of the outer angle times that depth, and the mesh, the point test and the
 * local box all rest on this. Changing the angles therefore has to refresh the view, the shadow
 * maps, the boxes and the mesh together.
 */
#include "graphics/SpotLight.h"

#include "assets/Surface.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/GraphicsDriver.h"

#include <cmath>

namespace Tandrevel
{

SpotLight* SpotLight::Create(Entity* parent)
{
    Entity::CheckNesting(parent, 1);
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    if (!driver)
        return nullptr;
    SpotLight* light = driver->CreateSpotLight();
    if (!light)
        return nullptr;
    if (parent)
        light->SetParent(parent, false);
    light->UpdateAABB(LocalAABB | GlobalAABB);
    light->UpdateOctreeNode(false);
    return light;
}

SpotLight::SpotLight()
{
    classcode = SpotLightClass;
    range = Vec2(0.02f, 10.0f);
    shadowoffsets[0] = Vec2(0.01f, 0.98f);
    coneangles = Vec2(45.0f, 35.0f);
    // The outer angle is measured from the axis, so the view is twice as wide: 45 degrees gives
    // 90.
    SetFOV(2 * coneangles.x);
    SetUpVolume();
}

std::string SpotLight::GetClassName()
{
    return "SpotLight";
}

void SpotLight::BuildMesh()
{
    Surface* cone = RemakeMesh();
    if (!cone)
        return;
    const float c = Math::Tan(coneangles.x) * range.y;
    cone->AddVertex(Vec3());
    // Vertex 0 is the apex and step i adds rim vertex i + 1. Each step from 1 joins the new vertex
    // to the previous one, the last closes the ring from 16 to 1, and steps from 2 fan the far cap
    // out from vertex 1.
    for (int32_t i = 0; i < 16; ++i)
    {
        const float a = static_cast<float>(i) / 16 * 360;
        cone->AddVertex(Vec3(Math::Cos(a) * c, Math::Sin(a) * c, range.y));
        if (i >= 1)
            cone->AddTriangle(0, i + 1, i);
        if (i == 15)
            cone->AddTriangle(0, 1, 16);
        if (i >= 2)
            cone->AddTriangle(1, i, i + 1);
    }
}

bool SpotLight::IntersectsPoint(const Vec3& point, float radius)
{
    const Vec3 p = Transform::Point(point, nullptr, this);
    if (p.z > range.y + radius || p.z < range.x - radius)
        return false;
    // At 45 degrees and depth 4 the cone is 4 wide from the axis, so a point 5 away still counts
    // with radius 1.
    return std::sqrt(p.x * p.x + p.y * p.y) <= Math::Tan(coneangles.x) * p.z + radius;
}

void SpotLight::UpdateAABB(int32_t flags)
{
    if (flags & LocalAABB)
    {
        const float r = Math::Tan(coneangles.x) * range.y;
        localaabb = AABB(Vec3(-r, -r, 0), Vec3(r, r, range.y));
    }
    if (flags & ~LocalAABB)
        Entity::UpdateAABB(flags & ~LocalAABB);
}

Light* SpotLight::CreateLike(GraphicsDriver* driver)
{
    return driver->CreateSpotLight();
}

std::vector<Entity*>* SpotLight::LightingList(Camera* camera)
{
    return &camera->visiblespotlights;
}

void SpotLight::CollectVisibleEntities()
{
    Debug::Assert(!Hidden());
    DrawCasters(true);
}

void SpotLight::SetConeAngles(float outer, float inner)
{
    if (outer == coneangles.x && inner == coneangles.y)
        return;
    // The new angles are stored first, because the cone check and the box update below read them.
    frustumstale = true;
    coneangles = Vec2(outer, inner);
    // The casters are collected with the cone's frustum; a cone no map can show keeps the last one.
    if (HasShadowCone())
        SetFOV(2 * outer);
    RedrawShadows();
    UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
    UpdateOctreeNode(false);
    meshstale = true;
}

bool SpotLight::HasShadowCone()
{
    return coneangles.x > 0.0f && coneangles.x < 90.0f;
}

Vec2 SpotLight::GetConeAngles()
{
    return coneangles;
}

} // namespace Tandrevel
