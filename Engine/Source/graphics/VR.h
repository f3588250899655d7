#pragma once

#include "core/Vec3.h"
#include "graphics/HeadsetKit.h"

#include <cstdint>

namespace Tandrevel
{

class Buffer;
class Camera;
class Window;

// The head-mounted display. A display window's frames draw every camera once per eye into two
// eye buffers, and the context's Sync hands both images to the display instead of swapping.
// The display is reached through a kit; with none installed (the default) no display starts
// and every operation is without effect.
class VR
{
public:
    // Half the distance between the eyes, in world units.
    static constexpr float EyeOffset = 0.032f;
    static constexpr int32_t DistortionCaps = 171;
    static constexpr int32_t DisplayCaps = 4744;
    // The display caps bit that turns vertical sync off.
    static constexpr int32_t NoSyncCap = 4096;
    static constexpr int32_t TrackingCaps = 112;

    // 1 between BeginFrame and EndFrame, else 0.
    static int32_t framecount;
    // The kit in use (not owned), started with a display open, and what the display told.
    static HeadsetKit* kit;
    static bool started;
    static HeadsetKit::Description description;
    // Indexed by eye: the render targets, their images and the poses they were drawn from.
    static Buffer* eyebuffers[2];
    static HeadsetKit::EyeImage eyeimages[2];
    static HeadsetKit::Pose eyeposes[2];

    // Shuts a started display down, then uses the kit (null for none). The caller keeps the kit
    // alive while it is set.
    static void SetKit(HeadsetKit* newkit);
    // Starts the kit and opens display 0 once; false without a kit or when either fails.
    static bool Start();
    // Opens the display for the window with two eye buffers; false, after printing why, when
    // any step fails or the display describes eyes no buffer can be made for.
    static bool Initialize(Window* window);
    static void Shutdown();
    // Both raise an error when the frames are out of step.
    static void BeginFrame();
    // Draws the camera once per eye, each beside the tracked head on its own side; the camera's
    // pose and eye index and the current context come back whatever way it leaves.
    static void Render(Camera* camera);
    static void EndFrame(bool sync);
    // The tracked head's position and Euler angles; (0, 0, 0) while nothing is tracked.
    static Vec3 GetHeadPosition();
    static Vec3 GetHeadRotation();
    static void Recenter();
    static void HideWarning();

private:
    // The head's tracking, or false while no display is open or it tracks nothing.
    static bool ReadHead(HeadsetKit::Pose& head);
    static void ReleaseEyeBuffers();
};

} // namespace Tandrevel
