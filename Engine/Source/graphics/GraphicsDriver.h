#pragma once

#include "scene/Driver.h"

namespace Tandrevel
{

class Context;

// The drawing back end. One driver is current at a time; the first GetCurrent makes it. This
// base holds what does not depend on the graphics interface (the current pointer, the
// background context and, through Driver, the asset map of textures, materials, shaders,
// fonts, models, components and prefabs); the OpenGL driver builds on it.
class GraphicsDriver : public Driver
{
public:
    static GraphicsDriver* current;

    // The context the driver makes for its own use when it starts; null when none was made.
    Context* backgroundcontext = nullptr;

    // The current driver, made when there is none.
    static GraphicsDriver* GetCurrent();

    // A new driver becomes the current one.
    GraphicsDriver();
    // Destroying the current driver leaves no current driver.
    ~GraphicsDriver() noexcept(false) override;

    std::string GetClassName() override;
};

} // namespace Tandrevel
