#pragma once

#include "graphics/SpotLight.h"

namespace Tandrevel
{

// The OpenGL 4 driver's spot light. It lights unshadowed until it renders shadow maps.
class OpenGL4SpotLight : public SpotLight
{
};

} // namespace Tandrevel
