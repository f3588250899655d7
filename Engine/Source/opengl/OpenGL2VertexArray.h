#pragma once

#include "graphics/VertexArray.h"

#include <cstdint>

namespace Tandrevel
{

// A vertex array mirrored into an OpenGL array buffer. The whole block is uploaded with the static
// usage hint when the array is enabled after a change (or a change of size), or when its surface
// uploads all of its arrays.
class OpenGL2VertexArray : public VertexArray
{
public:
    // The buffer mirroring the block; 0 while none exists.
    uint32_t buffer = 0;
    // Size of the block at the last upload.
    int32_t uploadedsize = 0;

    OpenGL2VertexArray() = default;
    // Raises an error with an empty message for a type other than 2 or 8.
    OpenGL2VertexArray(int32_t location, int32_t type, int32_t components);
    ~OpenGL2VertexArray() override;

    VertexArray* Copy() override;
    void Upload() override;
    void MarkDirty() override;
    void Enable(bool checked) override;
    void Disable() override;

protected:
    // Sets the fields without the type check (the OpenGL 4 array's constructor).
    struct Unchecked
    {
    };
    OpenGL2VertexArray(Unchecked, int32_t location, int32_t type, int32_t components);
};

} // namespace Tandrevel
