#pragma once

namespace Tandrevel
{

// The Steam client interface. No Steam client exists on this platform: it never
// initialises, and shutting it down is always safe.
class Steamworks
{
public:
    static bool GetInitialized();
    static void Shutdown();
};

} // namespace Tandrevel
