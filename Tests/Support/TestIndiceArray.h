#pragma once

#include "graphics/IndiceArray.h"

namespace Tandrevel
{

// The test driver's index array: keeps its block and dirty flag, uploads nothing and records
// each request in the driver's call list.
class TestIndiceArray : public IndiceArray
{
public:
    IndiceArray* Copy() override;
    void Upload() override;
    void MarkDirty() override;
    void Enable(bool checked) override;
    void Disable() override;

private:
    void Record(const char* what);
};

} // namespace Tandrevel
