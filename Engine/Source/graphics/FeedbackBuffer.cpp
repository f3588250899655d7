/*
 * Gives feedback buffers their class name; capturing and binding stay pure virtual.
 */
#include "graphics/FeedbackBuffer.h"

namespace Tandrevel
{

std::string FeedbackBuffer::GetClassName()
{
    return "FeedbackBuffer";
}

} // namespace Tandrevel
