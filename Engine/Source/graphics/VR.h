#pragma once

namespace Tandrevel
{

class Window;

// The head-mounted display. No display library exists on this platform, so a session is
// never started and there is nothing to shut down.
class VR
{
public:
    // Attaches the display to the window: false, after printing why, as none is present.
    static bool Initialize(Window* window);
    static void Shutdown();
};

} // namespace Tandrevel
