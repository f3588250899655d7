#pragma once

#include "graphics/OcclusionQuery.h"

namespace Tandrevel
{

// An occlusion record whose state and result the test sets; it counts the calls made on it.
class TestOcclusionQuery : public OcclusionQuery
{
public:
    int32_t state = Idle;
    int32_t samples = 100;
    int32_t resets = 0;
    int32_t begins = 0;
    int32_t ends = 0;

    void SetState(int32_t value) { state = value; }
    void SetResult(int32_t value) { samples = value; }
    void Reset() override;
    void Begin() override;
    void End() override;
    int32_t GetResult() override;
    int32_t GetState() override;
};

} // namespace Tandrevel
