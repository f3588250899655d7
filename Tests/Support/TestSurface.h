#pragma once

#include "assets/Surface.h"

namespace Tandrevel
{

// The test driver's surface: draws nothing, counts its draws; its batches record what they are
// given (TestBatch).
class TestSurface : public Surface
{
public:
    int32_t draws = 0;

    TestSurface();

    Surface* Copy() override;
    void Draw(int32_t instances) override;
};

} // namespace Tandrevel
