/*
 * Runs a head-mounted display through the installed kit: Start opens it, Initialize ties it to a
 * window and makes one render target per eye, and a frame then goes through BeginFrame, Render and
 * EndFrame in that order. Render fills the eye buffers and notes the pose each was drawn from;
 * EndFrame hands those poses and images to the kit. The state is static, so one display is served
 * at a time, and the started flag decides whether a frame reaches the kit at all.
 */
#include "graphics/VR.h"

#include "core/Debug.h"
#include "core/Math.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "platform/System.h"
#include "platform/Window.h"

namespace Tandrevel
{

int32_t VR::framecount = 0;
HeadsetKit* VR::kit = nullptr;
bool VR::started = false;
HeadsetKit::Description VR::description;
Buffer* VR::eyebuffers[2] = {};
HeadsetKit::EyeImage VR::eyeimages[2];
HeadsetKit::Pose VR::eyeposes[2];

void VR::SetKit(HeadsetKit* newkit)
{
    // Must come before the pointer changes: Shutdown closes the display through the kit that
    // opened it.
    Shutdown();
    kit = newkit;
}

bool VR::Start()
{
    if (!kit)
        return false;
    // Repeated calls succeed without opening the display again, which lets Initialize call this
    // every time.
    if (started)
        return true;
    if (!kit->Start())
        return false;
    if (!kit->OpenDisplay(0, description))
        return false;
    started = true;
    GraphicsDriver::GetCurrent();
    return true;
}

// Works on a half-made pair too: an empty slot is skipped, and a released one is nulled so that a
// second call releases nothing twice. The images are reset because they refer to the textures of
// the buffers just released.
void VR::ReleaseEyeBuffers()
{
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        if (eyebuffers[eye])
            eyebuffers[eye]->Release();
        eyebuffers[eye] = nullptr;
        eyeimages[eye] = HeadsetKit::EyeImage();
    }
}

bool VR::Initialize(Window* window)
{
    auto refuse = []
    {
        System::Print("Error: No head-mounted display is present.");
        return false;
    };
    // Start fails without a kit, so the kit is only dereferenced when there is one.
    if (!Start() || !kit->AttachToWindow(window))
        return refuse();
    kit->ConfigureRendering(window, iVec2(window->GetWidth(), window->GetHeight()), 1, DistortionCaps);
    kit->SetEnabledCaps(DisplayCaps);
    iVec2 sizes[2];
    for (int32_t eye = 0; eye < 2; ++eye)
        sizes[eye] = kit->GetEyeSize(eye);
    // Eye buffers index by the render order, and each needs a size a texture can have.
    const int32_t* order = description.eyeorder;
    // A pair such as 0, 0 would draw one eye twice and the other never.
    if (!((order[0] == 0 && order[1] == 1) || (order[0] == 1 && order[1] == 0)))
        return refuse();
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    // Without a driver the limit is 0, so every size of 1 or more exceeds it and the loop below
    // refuses.
    const int32_t limit = driver ? driver->maxtexturesize : 0;
    for (const iVec2& size : sizes)
        if (size.x < 1 || size.y < 1 || size.x > limit || size.y > limit)
            return refuse();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        if (eyebuffers[eye])
            eyebuffers[eye]->Release();
        eyeimages[eye] = HeadsetKit::EyeImage();
        // With depth, so that near geometry hides far geometry in each eye.
        eyebuffers[eye] = Buffer::Create(sizes[eye].x, sizes[eye].y, 1, 1, 0);
        // If the second eye fails, the first is dropped as well: Render needs both and draws
        // nothing with one.
        if (!eyebuffers[eye])
        {
            ReleaseEyeBuffers();
            return refuse();
        }
        eyeimages[eye].texture = eyebuffers[eye]->GetColorTexture(0);
        eyeimages[eye].viewport = iVec4(0, 0, sizes[eye].x, sizes[eye].y);
    }
    kit->ConfigureTracking(TrackingCaps, 0);
    return true;
}

void VR::Shutdown()
{
    if (!started)
        return;
    // Cleared first, so a further call returns at once. The display closes before the eye buffers
    // go, and the kit stops last because closing the display still needs it.
    started = false;
    kit->CloseDisplay();
    ReleaseEyeBuffers();
    kit->Shutdown();
}

void VR::BeginFrame()
{
    if (framecount != 0)
        Debug::Error("VR frame count out of sync.");
    // The count moves even with no display open, so the pairing of the two calls is checked there
    // too.
    framecount = 1;
    if (started)
        kit->BeginFrame(0);
}

void VR::EndFrame(bool sync)
{
    if (framecount != 1)
        Debug::Error("VR frame count out of sync.");
    framecount = 0;
    if (!started)
        return;
    // The caps are written only when the sync bit differs from what is asked. Starting from
    // DisplayCaps, 4744, a synced frame clears 4096 and leaves 648; the next synced frame changes
    // nothing.
    const int32_t caps = kit->GetEnabledCaps();
    if (sync && (caps & NoSyncCap))
        kit->SetEnabledCaps(caps & ~NoSyncCap);
    else if (!sync && !(caps & NoSyncCap))
        kit->SetEnabledCaps(caps | NoSyncCap);
    kit->EndFrame(eyeposes, eyeimages);
}

void VR::Render(Camera* camera)
{
    if (!started || !eyebuffers[0] || !eyebuffers[1])
        return;
    // Taken before an eye buffer is enabled, so that restore can make this context the target
    // again.
    Context* context = Context::GetCurrent();
    const Vec3 position = camera->GetPosition();
    const Vec3 angles = camera->GetRotation();
    auto restore = [&]
    {
        camera->eyeindex = 0;
        camera->SetPosition(position);
        camera->SetRotation(angles);
        if (context)
            context->Enable();
    };
    try
    {
        // The display gives half the field in radians: 0.8 is about 45.8 degrees and yields a
        // field of about 91.7.
        camera->SetFOV(2.0f * Math::Degrees(description.verticalangle));
        // The head moves the camera along its heading with the pitch left out.
        camera->SetRotation(Vec3(0.0f, angles.y, angles.z));
        camera->Move(GetHeadPosition(), true);
        // The full angles return before the turn, so the head's rotation is added to the camera's
        // own, pitch included.
        camera->SetRotation(angles);
        camera->Turn(GetHeadRotation());
        const Vec3 head = camera->GetPosition();
        for (int32_t i = 0; i < 2; ++i)
        {
            const int32_t eye = description.eyeorder[i];
            // Counts by drawing order, not by eye: with the order 1, 0, eye 1 is drawn with index
            // 1 and eye 0 with index 2. Outside this loop it is 0.
            camera->eyeindex = i + 1;
            eyeposes[eye] = kit->GetEyePose(eye);
            // Each eye on its own side, whatever the order they are drawn in.
            camera->SetPosition(head);
            camera->Move(Vec3(eye == 0 ? -EyeOffset : EyeOffset, 0.0f, 0.0f), true);
            eyebuffers[eye]->Enable();
            camera->Render(nullptr);
        }
    }
    catch (...)
    {
        // A second failure while restoring is swallowed, so the caller gets the exception that
        // broke the drawing.
        try
        {
            restore();
        }
        catch (...)
        {
        }
        throw;
    }
    restore();
}

bool VR::ReadHead(HeadsetKit::Pose& head)
{
    if (!started)
        return false;
    const HeadsetKit::Tracking tracking = kit->GetTracking();
    // Either of the two low bits is enough: a status of 1, 2 or 3 passes, 4 does not. The output
    // is left untouched on failure.
    if (!(tracking.status & 3))
        return false;
    head = tracking.head;
    return true;
}

Vec3 VR::GetHeadPosition()
{
    HeadsetKit::Pose head;
    if (!ReadHead(head))
        return Vec3(0.0f);
    // The depth axis is flipped from the display's to the engine's: (0.1, 1.6, -0.3) becomes (0.1,
    // 1.6, 0.3).
    return Vec3(head.position.x, head.position.y, -head.position.z);
}

Vec3 VR::GetHeadRotation()
{
    HeadsetKit::Pose head;
    if (!ReadHead(head))
        return Vec3(0.0f);
    const Quat& q = head.rotation;
    return Vec3(Quat(q.x, q.y, -q.z, q.w));
}

void VR::Recenter()
{
    if (started)
        kit->Recenter();
}

void VR::HideWarning()
{
    if (started)
        kit->HideWarning();
}

} // namespace Tandrevel
