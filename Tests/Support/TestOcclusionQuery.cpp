/*
 * Steps a query through its states by plain assignment, with End leaving it Waiting until Reset or
 * the test moves it on.
 */
#include "TestOcclusionQuery.h"

namespace Tandrevel
{

void TestOcclusionQuery::Reset()
{
    ++resets;
    // An idle query stays idle here.
    if (state != Idle)
        state = ResultReady;
    samples = 1000;
}

void TestOcclusionQuery::Begin()
{
    ++begins;
    state = Active;
}

void TestOcclusionQuery::End()
{
    ++ends;
    state = Waiting;
}

int32_t TestOcclusionQuery::GetResult()
{
    return samples;
}

int32_t TestOcclusionQuery::GetState()
{
    return state;
}

} // namespace Tandrevel
