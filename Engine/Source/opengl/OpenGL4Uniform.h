#pragma once

#include "opengl/OpenGL2Uniform.h"

namespace Tandrevel
{

// The OpenGL 4 uniform: SetInt also takes the shadow samplers, and the buffer and rectangle
// samplers to which the shader assigns texture units.
class OpenGL4Uniform : public OpenGL2Uniform
{
protected:
    bool AcceptsInt() override;
};

} // namespace Tandrevel
