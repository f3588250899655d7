#pragma once

#include "assets/Surface.h"

#include <cstdint>

namespace Tandrevel
{

// The OpenGL 2 driver's surface: draws its primitive with the arrays that Enable bound. Quads
// (four-vertex patches) need the OpenGL 4 surface.
class OpenGL2Surface : public Surface
{
public:
    // With two OpenGL 2 batches.
    OpenGL2Surface();

    Surface* Copy() override;
    void Draw(int32_t instances) override;

protected:
    // The GL primitive of the surface's type, with the point or patch size it needs set;
    // "Invalid draw mode." for a type the surface cannot draw.
    virtual uint32_t Primitive();
    // Whether there is anything to draw: positions, and indices when an index array exists.
    bool HasGeometry();
    // glDrawElements or glDrawArrays, instanced when instances is above 0.
    void Submit(uint32_t primitive, int32_t instances);
};

} // namespace Tandrevel
