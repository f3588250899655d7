/*
 * Starts the client's controller support on demand and answers the engine's controller calls.
 * Button, pad, bit and value queries go through InitializeController, which also starts Steam when
 * needed, and then report neutral values. Haptic pulses are passed on to the client once their
 * arguments are in range.
 */
#include "steam/Steamworks.h"

namespace Tandrevel
{

namespace
{

constexpr int32_t LastController = 15;
constexpr int32_t ShortestPulse = 100;
constexpr int32_t LongestPulse = 2000;

} // namespace

bool Steamworks::InitializeController()
{
    if (controllerinitialized)
        return true;
    if (!Initialize())
        return false;
    controllerinitialized = client->ControllerInit();
    if (controllerinitialized)
    {
        // This runs only in the call that starts the controller, because later calls return early
        // on the flag.
        client->GetConnectedControllers(controllers, MaxControllers);
        Update();
    }
    return controllerinitialized;
}

int32_t Steamworks::GetMaxSteamControllers()
{
    return MaxControllers;
}

bool Steamworks::IsControllerEnabled(int32_t)
{
    return false;
}

// The queries start the controller but report no input, whatever the controller and button.
bool Steamworks::ButtonDown(int32_t, uint32_t)
{
    InitializeController();
    return false;
}

bool Steamworks::ButtonHit(int32_t controller, uint32_t button)
{
    return ButtonDown(controller, button);
}

Vec2 Steamworks::GetPadPosition(int32_t, int32_t)
{
    InitializeController();
    return Vec2(0, 0);
}

void Steamworks::TriggerHapticPulse(int32_t controller, int32_t pad, int32_t duration)
{
    // Both ranges are inclusive and a value outside them is dropped, not clamped: 99 or 2001 sends
    // nothing. The upper limit also lets duration fit the uint16_t cast below.
    if (!InitializeController() || controller < 1 || controller > LastController ||
        duration < ShortestPulse || duration > LongestPulse)
        return;
    client->TriggerHapticPulse(uint64_t(int64_t(controller)), pad, uint16_t(duration));
}

uint64_t Steamworks::GetControllerBits(int32_t)
{
    InitializeController();
    return 0;
}

int32_t Steamworks::GetControllerValue(int32_t)
{
    InitializeController();
    return 0;
}

} // namespace Tandrevel
