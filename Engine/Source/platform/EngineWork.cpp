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
    // Cleared first: what the resume destroys may be work of its own, which holds again.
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
