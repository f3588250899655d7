#pragma once

#include "opengl/OpenGL2IndiceArray.h"

namespace Tandrevel
{

// The OpenGL 4 driver's index array; it behaves as the OpenGL 2 one.
class OpenGL4IndiceArray : public OpenGL2IndiceArray
{
};

} // namespace Tandrevel
