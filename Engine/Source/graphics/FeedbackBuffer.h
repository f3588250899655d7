#pragma once

#include "core/Object.h"

#include <cstdint>

namespace Tandrevel
{

class GraphicsDriver;

// A graphics buffer of unsigned 32-bit records that one draw at a time captures its
// transform-feedback output into, and that instanced draws then read back as one integer
// attribute per instance. Made by the graphics driver; the records never reach the processor.
class FeedbackBuffer : public Object
{
public:
    // Records the buffer holds; a capture that keeps more fills it and drops the rest.
    int32_t capacity = 0;
    GraphicsDriver* driver = nullptr;

    std::string GetClassName() override;

    // Points drawn between the two calls are written into the buffer from its start.
    virtual void BeginCapture() = 0;
    virtual void EndCapture() = 0;
    // Feeds the records to the attribute location, one per drawn instance, and takes them away again.
    virtual void BindAttribute(int32_t location) = 0;
    virtual void UnbindAttribute(int32_t location) = 0;
    // The graphics interface's name of the buffer.
    virtual uint32_t GetName() = 0;
};

} // namespace Tandrevel
