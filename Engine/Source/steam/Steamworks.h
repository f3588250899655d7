#pragma once

#include <cstdint>
#include <string>

namespace Tandrevel
{

// The Steam client interface. No Steam client exists on this platform: it never
// initialises, and shutting it down is always safe.
class Steamworks
{
public:
    static bool GetInitialized();
    static void Shutdown();
    // The per-frame hook run before the callback dispatch; it does nothing.
    static void Update();
    // Dispatches the client's pending callbacks: nothing while uninitialised.
    static void RunCallbacks();
    // Adds an image file to the user's screenshot library: false while uninitialised.
    static bool AddScreenshot(const std::string& path, int32_t width, int32_t height);
};

} // namespace Tandrevel
