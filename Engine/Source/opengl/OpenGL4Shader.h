#pragma once

#include "opengl/OpenGL2Shader.h"

#include <cstdint>

namespace Tandrevel
{

// The engine's shader class: the OpenGL 4 reader knows all five stages and stops at the first
// that fails to compile; linking also binds the fragment outputs "fragData0" to "fragData7", the
// bone attributes and, for a path holding "Frustum", the transform feedback output; the
// "bonematrices" and "instancematrices" blocks are connected to the driver's two uniform
// buffers; and more sampler types get texture units.
class OpenGL4Shader : public OpenGL2Shader
{
public:
    bool Reload(int32_t flags) override;
    Asset* Copy() override;
    void InitializeUniforms() override;
    void BindAttributes() override;

protected:
    bool TakesTextureUnit(uint32_t type) override;
};

} // namespace Tandrevel
