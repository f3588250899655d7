#pragma once

#include "graphics/OcclusionQuery.h"

namespace Tandrevel
{

// An occlusion query whose state and result the test sets.
class TestOcclusionQuery : public OcclusionQuery
{
public:
    bool markedvisible = false;

    void SetState(int32_t value) { state = value; }
    void SetResult(int32_t value) { samples = value; }
    void MarkVisible() override;
};

} // namespace Tandrevel
