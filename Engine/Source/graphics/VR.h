#pragma once

namespace Tandrevel
{

class Camera;
class Window;

// The head-mounted display. No display library exists on this platform, so a session is
// never started and there is nothing to shut down.
class VR
{
public:
    // Attaches the display to the window: false, after printing why, as none is present.
    static bool Initialize(Window* window);
    static void Shutdown();
    // Starts a display frame, and draws a camera's view for both eyes; never reached while no
    // display is attached.
    static void BeginFrame();
    static void Render(Camera* camera);
};

} // namespace Tandrevel
