#include "graphics/VR.h"

#include "core/Debug.h"
#include "graphics/Camera.h"
#include "platform/System.h"

namespace Tandrevel
{

int32_t VR::framecount = 0;

bool VR::Initialize(Window*)
{
    System::Print("Error: No head-mounted display is present.");
    return false;
}

void VR::Shutdown() {}

void VR::Render(Camera* camera)
{
    // Both eyes come with the display library; until then the camera draws its own view.
    camera->Render(nullptr);
}

void VR::BeginFrame()
{
    if (framecount != 0)
        Debug::Error("VR frame count out of sync.");
    framecount = 1;
}

void VR::EndFrame(bool)
{
    if (framecount != 1)
        Debug::Error("VR frame count out of sync.");
    framecount = 0;
}

void VR::Recenter() {}

void VR::HideWarning() {}

Vec3 VR::GetHeadPosition()
{
    return Vec3();
}

Vec3 VR::GetHeadRotation()
{
    return Vec3();
}

} // namespace Tandrevel
