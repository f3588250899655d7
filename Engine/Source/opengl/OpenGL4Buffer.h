#pragma once

#include "opengl/OpenGL2Buffer.h"

namespace Tandrevel
{

// The OpenGL 4 driver's render target; the OpenGL 2 buffer does all the work.
class OpenGL4Buffer : public OpenGL2Buffer
{
};

} // namespace Tandrevel
