#include "graphics/Context.h"

namespace Tandrevel
{

Context* Context::current = nullptr;

Context* Context::GetCurrent()
{
    return current;
}

Context::Context()
{
    classcode = ContextClass;
}

Context::~Context() noexcept(false)
{
    if (current == this)
        current = nullptr;
}

std::string Context::GetClassName()
{
    return "Context";
}

} // namespace Tandrevel
