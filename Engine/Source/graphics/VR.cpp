#include "graphics/VR.h"

#include "platform/System.h"

namespace Tandrevel
{

bool VR::Initialize(Window*)
{
    System::Print("Error: No head-mounted display is present.");
    return false;
}

void VR::Shutdown() {}

void VR::BeginFrame() {}

void VR::Render(Camera*) {}

} // namespace Tandrevel
