#pragma once

#include "graphics/FeedbackBuffer.h"

#include <cstdint>

namespace Tandrevel
{

// A feedback buffer on one GL buffer object (GL_DYNAMIC_COPY), shared by every context of the
// driver: it captures points as transform-feedback binding 0 and feeds them back as an
// unsigned integer attribute with divisor 1.
class OpenGL4FeedbackBuffer : public FeedbackBuffer
{
public:
    uint32_t id = 0;

    // Makes the buffer object in the GL-current context.
    OpenGL4FeedbackBuffer(GraphicsDriver* driver, int32_t capacity);
    // Deletes it in whichever of the driver's contexts is GL-current, else in the background one.
    ~OpenGL4FeedbackBuffer() noexcept(false) override;

    void BeginCapture() override;
    void EndCapture() override;
    void BindAttribute(int32_t location) override;
    void UnbindAttribute(int32_t location) override;
    uint32_t GetName() override;
};

} // namespace Tandrevel
