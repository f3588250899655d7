#pragma once

#include "graphics/Light.h"

namespace Tandrevel
{

// A light that lights the whole world from one direction, its shadow map split into stages.
class DirectionalLight : public Light
{
public:
    // The shadow map's stages.
    static constexpr int32_t StageCount = 4;
    // Stage ranges, written and read by the shadow rendering with the rest of the stage data.
    float stageranges[StageCount] = {6.0f, 15.0f, 30.0f, 80.0f};
    float stagescales[StageCount] = {};
    Mat4 stagematrices[StageCount];
    Mat4 shadowmatrices[StageCount];
    Vec3 stagepositions[StageCount];
    // The camera the shadow render views the world for; while there is none, the light is its
    // own viewer. Reads null once that camera is destroyed.
    Camera* shadowcamera = nullptr;

    // A light of the current driver under the parent; null without a driver.
    static DirectionalLight* Create(Entity* parent = nullptr);

    DirectionalLight();
    std::string GetClassName() override;
    // Neither the frustum nor the shadows follow a move.
    void UpdateTransform() override;
    Camera* GetViewer() override;

protected:
    Light* CreateLike(GraphicsDriver* driver) override;
};

} // namespace Tandrevel
