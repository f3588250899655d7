#pragma once

#include "scene/Pivot.h"

namespace Tandrevel
{

class Camera;

// The stand-in a camera queries to learn whether any of the world's water shows: a hidden pivot
// whose occlusion shape is a square twice the camera's view distance wide at the water height,
// around the camera. The water itself has no entity; this one is never drawn.
class WaterPlane : public Pivot
{
public:
    // The camera that holds the plane (no reference); null once that camera is gone.
    Camera* camera = nullptr;

    WaterPlane();
    // Its camera forgets it.
    ~WaterPlane() noexcept(false) override;
    // A plane of 32 by 32 cells with every triangle also wound the other way, so a camera below
    // the water sees faces too.
    void BuildMesh() override;
    // The camera never stands inside the plane, so its query always runs.
    bool IntersectsPoint(const Vec3& point, float radius) override;
    // The unit plane scaled to twice the camera's far range, at the water height below or above
    // the camera; the entity's matrix without a camera.
    Mat4 GetDrawMatrix() override;
    // The unit square spread twice the far range wide at the water height, centred under or over
    // the position.
    static Mat4 Placement(const Vec3& position, float height, float far);
};

} // namespace Tandrevel
