/*
 * Holds the engine's one connection to the Steam client in static state, and the wait beneath the
 * blocking requests. Initialize starts the client on demand, RunCallbacks pumps it, and Shutdown
 * undoes the start so that a later Initialize can begin again. For a request, Await registers a
 * binder and enters Wait, whose pumping lets the client run that binder; the handler then sets the
 * done flag that ends the loop.
 */
#include "steam/Steamworks.h"

#include "core/Debug.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "steam/AbsentSteamClient.h"
#include "steam/HTMLRenderer.h"
#include "steam/SteamworksCallbackHandler.h"

namespace Tandrevel
{

namespace
{

AbsentSteamClient absentclient;

} // namespace

bool Steamworks::initialized = false;
bool Steamworks::initfailed = false;
bool Steamworks::controllerinitialized = false;
bool Steamworks::htmlsurfaceinitialized = false;
SteamworksCallbackHandler* Steamworks::callbackhandler = nullptr;
uint64_t Steamworks::controllers[MaxControllers] = {};
uint64_t Steamworks::steamid = 0;
uint64_t Steamworks::shutdowns = 0;
std::map<uint64_t, WorkshopItem> Steamworks::WorkshopItems;
std::map<uint32_t, HTMLRenderer*> Steamworks::browsers;
SteamClient* Steamworks::client = &absentclient;

bool Steamworks::Initialize()
{
    if (initialized)
        return true;
    if (initfailed)
        return false;
    // A failure is remembered, so later calls return false without asking the client again until
    // SetClient clears the flag.
    if (!client->Init())
    {
        initfailed = true;
        return false;
    }
    client->SetWarningHook(&WarningHook);
    steamid = client->GetSteamID();
    callbackhandler = new SteamworksCallbackHandler(client);
    initialized = true;
    return true;
}

bool Steamworks::GetInitialized()
{
    return initialized;
}

uint64_t Steamworks::GetSteamID()
{
    // The stored id outlives a shut-down, hence the test.
    return initialized ? steamid : 0;
}

bool Steamworks::CheckReady()
{
    if (!Initialize())
    {
        System::Print("Error: Failed to initialize Steamworks.");
        return false;
    }
    // Asked afresh on each call, since login and cloud settings can change while Steam is up.
    if (!client->LoggedOn())
    {
        System::Print("Warning: Could not connect to Steam servers.");
        return false;
    }
    if (!client->CloudEnabledForAccount())
    {
        System::Print("Warning: Steam cloud disabled for account.");
        return false;
    }
    if (!client->CloudEnabledForApp())
    {
        System::Print("Warning: Steam cloud disabled for application.");
        return false;
    }
    return true;
}

void Steamworks::Update() {}

void Steamworks::Shutdown()
{
    // The controller and the HTML surface close first, while the client they belong to is still
    // started.
    if (controllerinitialized)
    {
        client->ControllerShutdown();
        controllerinitialized = false;
    }
    if (htmlsurfaceinitialized)
    {
        client->HTMLShutdown();
        htmlsurfaceinitialized = false;
    }
    // The browsers went with the surface. Their renderers hold none, so a handle that a later
    // start gives again cannot reach them, and they ask nothing when released.
    for (const auto& [handle, renderer] : browsers)
        renderer->browser = 0;
    browsers.clear();
    if (initialized)
    {
        client->Shutdown();
        initialized = false;
        ++shutdowns;
    }
    // Deleted only after the client's shut-down has dropped its registrations, so the client keeps
    // no pointer to a freed handler.
    delete callbackhandler;
    callbackhandler = nullptr;
}

void Steamworks::RunCallbacks()
{
    if (initialized)
        client->RunCallbacks();
}

void Steamworks::WarningHook(int32_t severity, const char* text)
{
    if (severity == 0)
        Debug::Error(text);
    if (severity == 1)
        System::Print(std::string("Warning: ") + text);
}

void Steamworks::SetClient(SteamClient* newclient)
{
    // Must precede the swap, so that the old client receives the shut-down calls.
    Shutdown();
    initfailed = false;
    client = newclient ? newclient : &absentclient;
}

SteamClient* Steamworks::GetClient()
{
    return client;
}

bool Steamworks::Wait(uint64_t call, int32_t pause, ProgressCallback callback,
                      const std::function<float()>& progress)
{
    // No answer would ever end the loop. True therefore doesn't prove an answer came; callers must
    // read the record.
    if (call == 0)
        return true;
    // A shut-down in the pump or the callback (even one followed by a new start) took the
    // registration with it: nothing can answer any more.
    uint64_t start = shutdowns;
    // With start at 2, a shut-down and restart inside a callback leaves initialized true but the
    // count at 3, which still ends the wait.
    auto down = [&] { return shutdowns != start || !initialized; };
    while (!done)
    {
        RunCallbacks();
        if (down())
            return false;
        Time::Delay(pause);
        // Also runs once after the answer has arrived, so returning 0 then still yields false.
        if (callback && (callback(progress ? progress() : 1.0f) == 0 || down()))
            return false;
    }
    return true;
}

} // namespace Tandrevel
