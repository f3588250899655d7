#pragma once

#include <string>

namespace Tandrevel
{

// Lets work that must be finished whatever happens on the way (an entity's destruction) run
// steps that may raise: script code, or what script code releases. An error a step raises, a Lua
// error or an engine error, is kept instead of leaving the work half done, and the first one kept
// is raised again by Raise once the work is done, as an engine error with the same text: a script
// that made the call gets it as a Lua error, and outside scripts it is the engine's error.
class DeferredError
{
public:
    DeferredError();
    DeferredError(const DeferredError&) = delete;
    DeferredError& operator=(const DeferredError&) = delete;

    template <class Step> void Run(Step&& step)
    {
        RunStep(&step, [](void* data) { (*static_cast<Step*>(data))(); });
    }
    // Raises the first error kept, if any. While another error unwinds through the caller, a second
    // would end the process: the text is then printed only.
    void Raise();

private:
    // Lua errors are caught by a protected call on the running Lua state, never by C++: a C++
    // handler cannot hold one while it runs code that may catch another.
    void RunStep(void* data, void (*call)(void*));
    void Keep(const std::string& text);

    std::string message;
    bool kept = false;
    int exceptions;
};

} // namespace Tandrevel
