#pragma once

namespace Tandrevel
{

// The head-mounted display. No display library exists on this platform, so a session is
// never started and there is nothing to shut down.
class VR
{
public:
    static void Shutdown();
};

} // namespace Tandrevel
