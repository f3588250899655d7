#pragma once

#include "graphics/Light.h"

namespace Tandrevel
{

// A light that lights a sphere of its far range around its position.
class PointLight : public Light
{
public:
    // A light of the current driver under the parent; raises "Assert failed." without a driver.
    static PointLight* Create(Entity* parent = nullptr);

    PointLight();
    std::string GetClassName() override;
    // The occlusion-test sphere of radius far around the light.
    void BuildMesh() override;
    bool IntersectsPoint(const Vec3& point, float radius) override;
    // The boxes of the sphere.
    void UpdateAABB(int32_t flags) override;
    // Draws the casters of the pass.
    void CollectVisibleEntities() override;

protected:
    Light* CreateLike(GraphicsDriver* driver) override;
    std::vector<Entity*>* LightingList(Camera* camera) override;
};

} // namespace Tandrevel
