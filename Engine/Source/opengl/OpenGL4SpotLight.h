#pragma once

#include "graphics/SpotLight.h"

namespace Tandrevel
{

// The OpenGL 4 driver's spot light: renders its cone's shadow map when flagged, a buffered light
// keeping its static casters' depth in a map of its own.
class OpenGL4SpotLight : public SpotLight
{
public:
    void RenderShadows() override;
};

} // namespace Tandrevel
