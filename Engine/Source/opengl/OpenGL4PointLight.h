#pragma once

#include "graphics/PointLight.h"

namespace Tandrevel
{

// The OpenGL 4 driver's point light: renders a cube of six shadow maps around it when flagged,
// whatever its rotation; a buffered light keeps its static casters' depth in a cube of its own.
class OpenGL4PointLight : public PointLight
{
public:
    void RenderShadows() override;
};

} // namespace Tandrevel
