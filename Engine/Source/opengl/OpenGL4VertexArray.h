#pragma once

#include "opengl/OpenGL2VertexArray.h"

namespace Tandrevel
{

// The OpenGL 4 driver's vertex array: the same mirror, whose type is checked at upload only.
class OpenGL4VertexArray : public OpenGL2VertexArray
{
public:
    OpenGL4VertexArray() = default;
    OpenGL4VertexArray(int32_t location, int32_t type, int32_t components);
};

} // namespace Tandrevel
