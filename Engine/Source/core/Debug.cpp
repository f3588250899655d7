#include "core/Debug.h"

#include "platform/System.h"

#include <stdexcept>

namespace Tandrevel
{

void Debug::Error(const std::string& message)
{
    System::CallHooks(System::ErrorHook, message);
    System::Print("Error: " + message);
    System::Print(message);
    throw std::runtime_error("Error: " + message);
}

void Debug::Assert(bool condition, const std::string& message)
{
    if (!condition)
        Error(message);
}

void Debug::Stop()
{
    // Stops happen only inside a script call; until the script runtime runs one, there is
    // nothing to pause.
}

} // namespace Tandrevel
