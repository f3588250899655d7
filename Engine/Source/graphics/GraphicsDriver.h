#pragma once

#include "scene/Driver.h"

#include <cstdint>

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
    // The blend mode of 2D drawing (a Blend constant).
    int32_t blendmode = 0;

    // The current driver, made when there is none.
    static GraphicsDriver* GetCurrent();
    // Stores the driver (or none) as the current one; no reference is taken or dropped.
    static void SetCurrent(GraphicsDriver* driver);

    // A new driver becomes the current one.
    GraphicsDriver();
    // Destroying the current driver leaves no current driver.
    ~GraphicsDriver() noexcept(false) override;

    std::string GetClassName() override;
    virtual void SetBlendMode(int32_t mode);
};

} // namespace Tandrevel
