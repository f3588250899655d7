#include "TestSurface.h"

namespace Tandrevel
{

Surface* TestSurface::Copy()
{
    auto* copy = new TestSurface;
    CopyTo(copy);
    return copy;
}

void TestSurface::Draw(int32_t)
{
    ++draws;
}

} // namespace Tandrevel
