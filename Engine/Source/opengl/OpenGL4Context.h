#pragma once

#include "opengl/OpenGL2Context.h"

#include <cstdint>

namespace Tandrevel
{

// The OpenGL 4 window context: it keeps one vertex array object bound for its whole life, and
// binds the driver's two uniform buffers at points 0 and 1, which belong to each context.
class OpenGL4Context : public OpenGL2Context
{
public:
    uint32_t vertexarray = 0;

    // Deletes the vertex array object with this context current: its name means something only
    // there.
    ~OpenGL4Context() noexcept(false) override;

    void Prepare() override;
};

} // namespace Tandrevel
