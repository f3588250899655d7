#pragma once

#include "core/Vec3.h"

#include <cstdint>

namespace Tandrevel
{

class Camera;
class Window;

// The head-mounted display. No display library exists on this platform, so a session is
// never started and there is nothing to shut down. The frame counter ties a display frame's
// begin to its end: Context::Sync ends an open frame in place of its buffer swap.
class VR
{
public:
    // 1 between BeginFrame and EndFrame, else 0.
    static int32_t framecount;

    // Attaches the display to the window: false, after printing why, as none is present.
    static bool Initialize(Window* window);
    static void Shutdown();
    // Both raise an error when the frames are out of step.
    static void BeginFrame();
    // Draws a camera's view for both eyes of the display frame.
    static void Render(Camera* camera);
    static void EndFrame(bool sync);
    // The head's pose, (0, 0, 0) while no display is active; recentring and the display's health
    // warning need one too.
    static void Recenter();
    static void HideWarning();
    static Vec3 GetHeadPosition();
    // Euler angles in degrees.
    static Vec3 GetHeadRotation();
};

} // namespace Tandrevel
