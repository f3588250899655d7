#pragma once

#include "graphics/DirectionalLight.h"

namespace Tandrevel
{

// The OpenGL 4 driver's directional light. It lights unshadowed until it renders shadow maps.
class OpenGL4DirectionalLight : public DirectionalLight
{
};

} // namespace Tandrevel
