#include "scripting/DeferredError.h"

#include "platform/System.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>

#include <exception>
#include <stdexcept>

namespace Tandrevel
{

namespace
{

struct PendingStep
{
    void* data;
    void (*call)(void*);
    bool begun;
};

// Runs under lua_cpcall, and so through the wrapper of every C function, which turns an engine
// error into a Lua error with its text.
int CallStep(lua_State* L)
{
    PendingStep& step = *static_cast<PendingStep*>(lua_touserdata(L, 1));
    step.begun = true;
    step.call(step.data);
    return 0;
}

} // namespace

DeferredError::DeferredError() : exceptions(std::uncaught_exceptions()) {}

void DeferredError::RunStep(void* data, void (*call)(void*))
{
    if (lua_State* state = Interpreter::RunningState())
    {
        PendingStep step{data, call, false};
        if (lua_cpcall(state, CallStep, &step) != 0)
        {
            const char* text = lua_tostring(state, -1);
            Keep(text ? text : "(error object is not a string)");
            lua_pop(state, 1);
        }
        // The protected call itself allocates, and a collection step's finalizer may raise there
        // before the step begins: the step runs all the same.
        if (step.begun)
            return;
    }
    // Without a Lua state (or after such a failure) only an engine error is caught.
    try
    {
        call(data);
    }
    catch (const std::exception& error)
    {
        Keep(error.what());
    }
}

void DeferredError::Keep(const std::string& text)
{
    if (kept)
        return;
    kept = true;
    message = text;
}

void DeferredError::Raise()
{
    if (!kept)
        return;
    kept = false;
    if (std::uncaught_exceptions() > exceptions)
    {
        System::Print(message);
        return;
    }
    throw std::runtime_error(message);
}

} // namespace Tandrevel
