#include "platform/GCSuspendScope.h"

#include "platform/System.h"

#include <exception>

namespace Tandrevel
{

GCSuspendScope::GCSuspendScope() : exceptions(std::uncaught_exceptions())
{
    System::GCSuspend();
}

GCSuspendScope::~GCSuspendScope() noexcept(false)
{
    if (std::uncaught_exceptions() == exceptions)
    {
        System::GCResume();
        return;
    }
    // Unwinding: a second exception would end the process. Debug::Error has already
    // printed the error, so it is only kept from propagating.
    try
    {
        System::GCResume();
    }
    catch (...)
    {
    }
}

} // namespace Tandrevel
