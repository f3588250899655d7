#pragma once

#include "graphics/PointLight.h"

namespace Tandrevel
{

// The OpenGL 4 driver's point light. It lights unshadowed until it renders shadow maps.
class OpenGL4PointLight : public PointLight
{
};

} // namespace Tandrevel
