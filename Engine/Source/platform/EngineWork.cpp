#include "platform/EngineWork.h"

#include "platform/System.h"

namespace Tandrevel
{

void EngineWork::Hold()
{
    holding = true;
    System::GCSuspend();
}

void EngineWork::EndHold()
{
    // Cleared first: the collection that the resume runs may hold again (see System::CollectGarbage).
    holding = false;
    System::GCResume();
}

void EngineWork::LeaveQuietly() noexcept
{
    try
    {
        Leave();
    }
    catch (...)
    {
    }
}

} // namespace Tandrevel
