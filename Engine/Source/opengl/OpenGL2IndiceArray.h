#pragma once

#include "graphics/IndiceArray.h"

#include <cstdint>

namespace Tandrevel
{

// An index array mirrored into an OpenGL element buffer. The upload leaves no element buffer
// bound; Enable binds it for the draw.
class OpenGL2IndiceArray : public IndiceArray
{
public:
    uint32_t buffer = 0;
    int32_t uploadedsize = 0;

    ~OpenGL2IndiceArray() override;

    IndiceArray* Copy() override;
    void Upload() override;
    void MarkDirty() override;
    void Enable(bool checked) override;
    void Disable() override;
};

} // namespace Tandrevel
