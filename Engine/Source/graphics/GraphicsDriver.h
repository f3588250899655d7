#pragma once

#include "core/WalkList.h"
#include "scene/Driver.h"

#include <cstdint>

namespace Tandrevel
{

class Context;
class OcclusionQuery;
class Shader;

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
    // Every occlusion query made through the driver for an octree node, newest first; each query
    // keeps its position and leaves the list when it is deleted.
    WalkList<OcclusionQuery> occlusionqueries;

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
    // The maker of the graphics hardware: 1 AMD, 2 NVIDIA, 3 Intel, 0 unknown.
    virtual int32_t GetVendor();
    // A new occlusion query, or null when the driver makes none.
    virtual OcclusionQuery* CreateOcclusionQuery();
    // Selects the shader of the following drawing; null selects none.
    virtual void SetShader(Shader* shader);
    // Returns once the graphics hardware has finished all work handed to it.
    virtual void Finish();
};

} // namespace Tandrevel
