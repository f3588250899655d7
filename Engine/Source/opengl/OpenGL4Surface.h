#pragma once

#include "opengl/OpenGL2Surface.h"

namespace Tandrevel
{

// The OpenGL 4 driver's surface: draws instanced, and as patches under a tessellation control
// stage (quads always), only while an engine shader and its program are current.
class OpenGL4Surface : public OpenGL2Surface
{
public:
    // With two OpenGL 4 batches in place of the OpenGL 2 ones.
    OpenGL4Surface();

    Surface* Copy() override;
    void Draw(int32_t instances) override;

protected:
    uint32_t Primitive() override;
};

} // namespace Tandrevel
