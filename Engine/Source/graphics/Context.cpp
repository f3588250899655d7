#include "graphics/Context.h"

namespace Tandrevel
{

Context::Context()
{
    classcode = ContextClass;
}

std::string Context::GetClassName()
{
    return "Context";
}

} // namespace Tandrevel
