/*
 * Gives each surface two test batches at construction and counts draws, one per call whatever the
 * instance count.
 */
#include "TestSurface.h"

#include "TestBatch.h"

namespace Tandrevel
{

TestSurface::TestSurface()
{
    SetBatches(new TestBatch, new TestBatch);
}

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
