/*
 * Makes a light that shines over the world from one direction through the current graphics driver,
 * giving it its own depth range, shadow map size and stage offsets. It also picks the camera that
 * the shadow render works from.
 */
#include "graphics/DirectionalLight.h"

#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

DirectionalLight* DirectionalLight::Create(Entity* parent)
{
    // Runs before the driver makes the light, so a refusal here leaves no light behind.
    Entity::CheckNesting(parent, 1);
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    DirectionalLight* light = driver ? driver->CreateDirectionalLight() : nullptr;
    if (!light)
        return nullptr;
    if (parent)
        light->SetParent(parent, false);
    light->UpdateOctreeNode(false);
    return light;
}

DirectionalLight::DirectionalLight()
{
    classcode = DirectionalLightClass;
    range = Vec2(-150.0f, 150.0f);
    shadowmapsize = 2048;
    shadowoffsets[0] = Vec2(0.1f, 1.0f);
    shadowoffsets[1] = Vec2(0.2f, 1.0f);
    shadowoffsets[2] = Vec2(0.5f, 1.0f);
    shadowoffsets[3] = Vec2(0.75f, 1.0f);
    occlusionculling = false;
}

std::string DirectionalLight::GetClassName()
{
    return "DirectionalLight";
}

Light* DirectionalLight::CreateLike(GraphicsDriver* driver)
{
    return driver->CreateDirectionalLight();
}

void DirectionalLight::UpdateTransform()
{
    Entity::UpdateTransform();
}

Camera* DirectionalLight::GetViewer()
{
    return shadowcamera ? shadowcamera : this;
}

} // namespace Tandrevel
