#pragma once

#include "core/Vec3.h"

#include <cstdint>

namespace Tandrevel
{

// What a hand-held device would report: its acceleration and screen orientation. A desktop
// has neither sensor, so both are stored values only.
class Device
{
public:
    // Orientations.
    static constexpr int32_t Landscape = 0;
    static constexpr int32_t Portrait = 1;

    // (0, 0, 0): nothing measures it here.
    static Vec3 GetAcceleration();
    static int32_t GetOrientation();
    static void SetOrientation(int32_t orientation);

private:
    static Vec3 acceleration;
    static int32_t orientation;
};

} // namespace Tandrevel
