#pragma once

#include "graphics/Camera.h"

#include <cstdint>

namespace Tandrevel
{

// The base of the spot, point and directional lights: a camera that draws no frame of its own
// and renders shadow maps from its view.
class Light : public Camera
{
public:
    // Shadow-mode bits, shared with the entities' shadow modes. Scripts may change them, so code
    // reads them when it needs them.
    static int32_t Static;
    static int32_t Dynamic;
    static int32_t Buffered;
};

} // namespace Tandrevel
