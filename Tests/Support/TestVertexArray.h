#pragma once

#include "graphics/VertexArray.h"

namespace Tandrevel
{

// The test driver's vertex array: keeps its block and dirty flag, uploads nothing and records
// each request in the driver's call list.
class TestVertexArray : public VertexArray
{
public:
    using VertexArray::VertexArray;

    VertexArray* Copy() override;
    void Upload() override;
    void MarkDirty() override;
    void Enable(bool checked) override;
    void Disable() override;

private:
    void Record(const char* what);
};

} // namespace Tandrevel
