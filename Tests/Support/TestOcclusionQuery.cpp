#include "TestOcclusionQuery.h"

namespace Tandrevel
{

void TestOcclusionQuery::MarkVisible()
{
    markedvisible = true;
    OcclusionQuery::MarkVisible();
}

} // namespace Tandrevel
