#pragma once

#include "graphics/Light.h"

namespace Tandrevel
{

// A light that lights a cone along its Z axis, out to its far range.
class SpotLight : public Light
{
public:
    // A light of the current driver under the parent; null without a driver.
    static SpotLight* Create(Entity* parent = nullptr);

    SpotLight();
    std::string GetClassName() override;
    // The occlusion test's cone: the apex and 16 points around the far end.
    void BuildMesh() override;
    bool IntersectsPoint(const Vec3& point, float radius) override;
    // The local box holds the cone.
    void UpdateAABB(int32_t flags) override;
    // Draws the casters of the pass.
    void CollectVisibleEntities() override;

    virtual void SetConeAngles(float outer, float inner);
    virtual Vec2 GetConeAngles();
    // Whether the outer angle lies within (0, 90) degrees, where a shadow map can show the cone.
    bool HasShadowCone();

protected:
    Light* CreateLike(GraphicsDriver* driver) override;
    std::vector<Entity*>* LightingList(Camera* camera) override;
};

} // namespace Tandrevel
