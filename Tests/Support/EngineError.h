#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace Tandrevel
{

// The message of the engine error that the call raises, or "" when it raises none.
inline std::string EngineError(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "";
}

} // namespace Tandrevel
