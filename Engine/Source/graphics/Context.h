#pragma once

#include "core/Object.h"

namespace Tandrevel
{

class Window;

// A window's drawing context.
class Context : public Object
{
public:
    // The context drawing goes to; null when none is.
    static Context* current;
    // The window the context draws into; null for a context without one.
    Window* window = nullptr;
    // Set on the context of a head-mounted display.
    bool display = false;

    static Context* GetCurrent();

    Context();
    // Destroying the current context leaves none current.
    ~Context() noexcept(false) override;
    std::string GetClassName() override;
};

} // namespace Tandrevel
