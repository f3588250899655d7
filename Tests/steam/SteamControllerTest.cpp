/*
 * Checks the controller functions of Steamworks through the calls the local client records. The
 * first query or pulse starts Steam and the controller interface if that hasn't been done, and a
 * failed start is tried again at the next use. Pulses are passed on when controller and duration
 * are in range, while the state queries answer with false or zero even for a connected controller.
 */
#include "SteamFixture.h"

namespace Tandrevel
{

namespace
{

using SteamControllerTest = SteamFixture;

TEST_F(SteamControllerTest, PulsesReachTheClientOnlyInRange)
{
    struct Case
    {
        int32_t controller;
        int32_t pad;
        int32_t duration;
        const char* sent; // nullptr: nothing
    };
    // Both ends of each range are tried: controllers 1 to 15 and durations 100 to 2000 are sent,
    // and one step outside sends nothing.
    const Case cases[] = {
        {1, 0, 99, nullptr},
        {1, 0, 100, "TriggerHapticPulse 1 0 100"},
        {15, 1, 2000, "TriggerHapticPulse 15 1 2000"},
        {1, 0, 2001, nullptr},
        {0, 0, 500, nullptr},
        {16, 0, 500, nullptr},
        {-1, 0, 500, nullptr},
    };
    for (const Case& c : cases)
    {
        Steamworks::TriggerHapticPulse(c.controller, c.pad, c.duration);
        std::vector<std::string> sent;
        for (const std::string& call : TakeCalls())
        {
            // The first pulse can also record the calls of a start, so just the pulses are
            // compared.
            if (call.rfind("TriggerHapticPulse", 0) == 0)
                sent.push_back(call);
        }
        EXPECT_EQ(sent, c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{})
            << c.controller << " " << c.duration;
    }
}

TEST_F(SteamControllerTest, QueriesStartTheControllerAndReportNothing)
{
    LocalSteamClient::Settings settings;
    settings.controllers = 3;
    UseClient(settings);
    EXPECT_FALSE(Steamworks::ButtonDown(1, 1));
    EXPECT_TRUE(Steamworks::GetInitialized());
    EXPECT_TRUE(Steamworks::controllerinitialized);
    std::vector<std::string> calls = TakeCalls();
    // Only the last two calls are compared, because the start of Steam comes before them.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"ControllerInit", "GetConnectedControllers 16"}));
    // Three connected controllers fill the first three places and the next stays 0.
    EXPECT_EQ(std::vector<uint64_t>(Steamworks::controllers, Steamworks::controllers + 4),
              (std::vector<uint64_t>{1, 2, 3, 0}));
    // The values lie at and just beyond the edges of controllers and buttons. Controller 1 is
    // connected, yet it reads as idle and not enabled like the rest.
    for (int32_t controller : {0, 1, 15, 16})
    {
        for (uint32_t button : {0u, 1u, 64u, 65u})
        {
            EXPECT_FALSE(Steamworks::ButtonDown(controller, button));
            EXPECT_FALSE(Steamworks::ButtonHit(controller, button));
        }
        Vec2 position = Steamworks::GetPadPosition(controller, controller);
        EXPECT_EQ(position.x, 0.0f);
        EXPECT_EQ(position.y, 0.0f);
        EXPECT_EQ(Steamworks::GetControllerBits(controller), 0u);
        EXPECT_EQ(Steamworks::GetControllerValue(controller), 0);
        EXPECT_FALSE(Steamworks::IsControllerEnabled(controller));
    }
    EXPECT_EQ(Steamworks::GetMaxSteamControllers(), 16);
    EXPECT_TRUE(TakeCalls().empty()) << "started once";
}

TEST_F(SteamControllerTest, AFailedStartIsAskedAgain)
{
    client->failcontroller = true;
    EXPECT_FALSE(Steamworks::InitializeController());
    EXPECT_FALSE(Steamworks::ButtonHit(1, 1));
    Steamworks::TriggerHapticPulse(1, 0, 500);
    std::vector<std::string> calls = TakeCalls();
    // The explicit start, the button query and the pulse each try once, which makes three. The
    // pulse is in range, but without a controller it isn't sent.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ControllerInit"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "TriggerHapticPulse 1 0 500"), 0);
    client->failcontroller = false;
    EXPECT_TRUE(Steamworks::InitializeController());
    Steamworks::Shutdown();
    // The successful start recorded two calls, ControllerInit and GetConnectedControllers, so the
    // shutdown's first call is at index 2.
    EXPECT_EQ(TakeCalls()[2], "ControllerShutdown");
}

} // namespace

} // namespace Tandrevel
