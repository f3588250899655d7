/*
 * Checks the life cycle of Steamworks: starting, shutting down, replacing the client, the
 * readiness check and the handling of client warnings. The tests compare the client's call log in
 * full or at one end, so they pin down the order of calls as well as the answers. The start state
 * is static and shared: a failed start is remembered until SetClient is called. The last test runs
 * a large table of operations twice, with no client and with one that cannot start, and expects
 * the same answers and printed lines both times.
 */
#include "EngineError.h"
#include "SteamFixture.h"

#include "assets/Texture.h"
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "steam/HTMLRenderer.h"
#include "steam/Leaderboard.h"
#include "steam/SteamworksCallbackHandler.h"

#include <filesystem>
#include <functional>

namespace Tandrevel
{

namespace
{

using SteamworksStartTest = SteamFixture;

// What a successful start asks of the client, in order. Tests compare the whole list, so a step
// added to the start or a further callback has to be added here too.
const std::vector<std::string> StartCalls = {
    "Init",
    "SetWarningHook",
    "GetSteamID",
    "RegisterCallback 0",
    "RegisterCallback 1",
    "RegisterCallback 2",
    "RegisterCallback 3",
    "RegisterCallback 4",
    "RegisterCallback 5",
    "RegisterCallback 6",
};

TEST_F(SteamworksStartTest, StartsOnceAndShutsDownInOrder)
{
    // Asking for the id does not start Steam; until a start it is 0, or "0" as text.
    EXPECT_EQ(Steamworks::GetSteamID(), 0u);
    EXPECT_EQ(Steamworks::GetUserID(), "0");
    Steamworks::Shutdown();
    EXPECT_TRUE(TakeCalls().empty()) << "nothing started, nothing asked";

    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(TakeCalls(), StartCalls);
    EXPECT_TRUE(Steamworks::GetInitialized());
    EXPECT_NE(Steamworks::callbackhandler, nullptr);
    EXPECT_EQ(Steamworks::GetSteamID(), 76000001u);
    EXPECT_EQ(Steamworks::GetUserID(), "76000001");
    // Starting again while running answers true without touching the client.
    EXPECT_TRUE(Steamworks::Initialize());
    EXPECT_TRUE(TakeCalls().empty()) << "a second start asks nothing";

    ASSERT_TRUE(Steamworks::InitializeController());
    // Drops the calls of the controller start, leaving only the shut-down in the log.
    TakeCalls();
    Steamworks::Shutdown();
    // The controller goes down before the client, and the callbacks are unregistered last, in the
    // reverse of the order in which they were registered.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"ControllerShutdown", "Shutdown", "UnregisterCallback 6",
                                                     "UnregisterCallback 5", "UnregisterCallback 4",
                                                     "UnregisterCallback 3", "UnregisterCallback 2",
                                                     "UnregisterCallback 1", "UnregisterCallback 0"}));
    EXPECT_FALSE(Steamworks::GetInitialized());
    // The shut-down must clear the controller flag and the handler too, or the next start would
    // begin with state from the old session.
    EXPECT_FALSE(Steamworks::controllerinitialized);
    EXPECT_EQ(Steamworks::callbackhandler, nullptr);
    EXPECT_EQ(Steamworks::GetSteamID(), 0u);
    EXPECT_EQ(Steamworks::GetUserID(), "0");

    // A new start makes a new handler.
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(TakeCalls(), StartCalls);
    EXPECT_NE(Steamworks::callbackhandler, nullptr);
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(SteamworksStartTest, AFailedStartIsNotRetriedUntilAnotherClientIsSet)
{
    // The failure is set on the client itself, so the start gets as far as Init and no further.
    client->failinit = true;
    EXPECT_FALSE(Steamworks::Initialize());
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Init"});
    EXPECT_TRUE(Steamworks::initfailed);
    // The remembered failure answers this and the start after Shutdown, so Init stays the only
    // call the client ever saw.
    EXPECT_FALSE(Steamworks::Initialize());
    Steamworks::Shutdown();
    EXPECT_FALSE(Steamworks::Initialize());
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(Steamworks::initfailed) << "a shut-down keeps the failure";

    client->failinit = false;
    // The same client is set again: it is the call to SetClient that clears the failure, not a
    // different pointer.
    Steamworks::SetClient(client.get());
    EXPECT_FALSE(Steamworks::initfailed);
    EXPECT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(TakeCalls(), StartCalls);
    EXPECT_TRUE(TakeLines().empty()) << "a failed start prints nothing";

    // Setting a client shuts down the one that runs.
    Steamworks::SetClient(client.get());
    EXPECT_FALSE(Steamworks::GetInitialized());
    // No controller was started this time, so the client's own Shutdown comes first in the log.
    EXPECT_EQ(TakeCalls().front(), "Shutdown");
}

TEST_F(SteamworksStartTest, CheckReadyStopsAtTheFirstFailingStep)
{
    struct Case
    {
        const char* name;
        std::function<void(LocalSteamClient::Settings&)> change;
        bool failinit;
        // The line expected in the output, or null when the check should succeed.
        const char* line;
        // The last call logged, which shows how far the check went before it stopped.
        const char* lastcall;
    };
    // The steps run in the order start, log-on, account, application. With both cloud settings off
    // only the account is reported and the application is not asked about. The ready case ends on
    // the same call as the application case, so only the answer and the missing line tell them
    // apart.
    const Case cases[] = {
        {"start fails", [](auto&) {}, true, "Error: Failed to initialize Steamworks.", "Init"},
        {"logged off", [](auto& s) { s.loggedon = false; }, false,
         "Warning: Could not connect to Steam servers.", "LoggedOn"},
        {"account", [](auto& s) { s.cloudforaccount = false; }, false,
         "Warning: Steam cloud disabled for account.", "CloudEnabledForAccount"},
        {"account and application",
         [](auto& s)
         {
             s.cloudforaccount = false;
             s.cloudforapp = false;
         },
         false, "Warning: Steam cloud disabled for account.", "CloudEnabledForAccount"},
        {"application", [](auto& s) { s.cloudforapp = false; }, false,
         "Warning: Steam cloud disabled for application.", "CloudEnabledForApp"},
        {"ready", [](auto&) {}, false, nullptr, "CloudEnabledForApp"},
    };
    for (const Case& c : cases)
    {
        LocalSteamClient::Settings settings;
        c.change(settings);
        // Each case needs a client that has not started, since the check begins with the start and
        // a remembered failure would spoil the next case.
        UseClient(settings);
        client->failinit = c.failinit;
        TakeLines();
        // Only the ready case has no line, so a null line also means that true is expected.
        EXPECT_EQ(Steamworks::CheckReady(), c.line == nullptr) << c.name;
        std::vector<std::string> expected;
        if (c.line)
            expected.push_back(c.line);
        EXPECT_EQ(TakeLines(), expected) << c.name;
        EXPECT_EQ(TakeCalls().back(), c.lastcall) << c.name;
    }
}

TEST_F(SteamworksStartTest, ClientWarningsRaisePrintOrAreIgnored)
{
    // An ASSERT, because the next line goes through the handler, which exists only after a
    // successful start.
    ASSERT_TRUE(Steamworks::Initialize());
    Steamworks::callbackhandler->downloaditem = 77;
    client->Warn(0, "The client broke.");
    // Queued behind the warning and naming the same item as downloaditem, so its delivery can be
    // seen when that field returns to 0.
    client->Broadcast(ItemDownloaded{1000, 77, 1});
    // Severity 0 is raised as an error out of the pump, which ends that pump before the download
    // message is handled.
    EXPECT_EQ(EngineError([] { Steamworks::RunCallbacks(); }), "Error: The client broke.");
    EXPECT_EQ(Steamworks::callbackhandler->downloaditem, 77u) << "the rest waits for the next pump";
    Steamworks::RunCallbacks();
    EXPECT_EQ(Steamworks::callbackhandler->downloaditem, 0u);
    // An error raised from a warning does not shut Steam down.
    EXPECT_TRUE(Steamworks::GetInitialized());

    TakeLines();
    client->Warn(1, "Slow network.");
    client->Warn(2, "Chatter.");
    Steamworks::RunCallbacks();
    // Severity 1 is printed with the prefix "Warning: ", and severity 2 leaves no trace.
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Warning: Slow network."});
}

TEST_F(SteamworksStartTest, WithoutAClientEveryOperationFailsQuietly)
{
    struct Case
    {
        const char* name;
        std::function<std::string()> run;
        std::string result;
        // The lines this one operation prints. Operations that go through the readiness check
        // print its error; the others fail without a word.
        std::vector<std::string> lines;
    };
    // Turns an answer into text, so that operations returning booleans, numbers, strings and
    // pointers fit one table.
    auto text = [](bool value) { return std::string(value ? "true" : "false"); };
    // Both passes use this table, so a case must leave nothing behind that changes a later case or
    // the second pass. An operation belongs here with its neutral answer: false, 0, an empty
    // string or a null pointer. A few do not depend on the client and keep their normal answer,
    // such as 16 for GetMaxSteamControllers and true for RefreshAddOns.
    const Case cases[] = {
        {"Initialize", [&] { return text(Steamworks::Initialize()); }, "false", {}},
        {"GetInitialized", [&] { return text(Steamworks::GetInitialized()); }, "false", {}},
        {"CheckReady",
         [&] { return text(Steamworks::CheckReady()); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"GetUserID", [] { return Steamworks::GetUserID(); }, "0", {}},
        {"GetUserName",
         []
         {
             // A named string is used because the call takes its id by reference.
             std::string id = "0";
             return Steamworks::GetUserName(id);
         },
         "",
         {}},
        {"GetUserAvatar",
         [&]
         {
             std::string id = "0";
             return text(Steamworks::GetUserAvatar(id) != nullptr);
         },
         "false",
         {}},
        {"GetLeaderboard",
         [&] { return text(Steamworks::GetLeaderboard("Hiscore", 1) != nullptr); },
         "false",
         {}},
        {"InitializeController", [&] { return text(Steamworks::InitializeController()); }, "false", {}},
        {"ButtonDown", [&] { return text(Steamworks::ButtonDown(1, 1)); }, "false", {}},
        {"ButtonHit", [&] { return text(Steamworks::ButtonHit(1, 1)); }, "false", {}},
        {"GetPadPosition",
         []
         {
             Vec2 position = Steamworks::GetPadPosition(1, 0);
             // std::to_string writes a floating-point zero with six decimals, hence "0.000000" in
             // the expected text.
             return std::to_string(position.x) + " " + std::to_string(position.y);
         },
         "0.000000 0.000000",
         {}},
        {"TriggerHapticPulse",
         []
         {
             Steamworks::TriggerHapticPulse(1, 0, 500);
             return std::string();
         },
         "",
         {}},
        {"GetControllerBits", [] { return std::to_string(Steamworks::GetControllerBits(1)); }, "0", {}},
        {"GetControllerValue", [] { return std::to_string(Steamworks::GetControllerValue(1)); }, "0", {}},
        {"IsControllerEnabled", [&] { return text(Steamworks::IsControllerEnabled(1)); }, "false", {}},
        {"GetMaxSteamControllers",
         [] { return std::to_string(Steamworks::GetMaxSteamControllers()); },
         "16",
         {}},
        {"AddScreenshot", [&] { return text(Steamworks::AddScreenshot("shot.tga", 4, 4)); }, "false", {}},
        {"GetAchievement", [&] { return text(Steamworks::GetAchievement("Won")); }, "false", {}},
        {"SetAchievement", [&] { return text(Steamworks::SetAchievement("Won")); }, "false", {}},
        {"IncrementStat", [&] { return text(Steamworks::IncrementStat("Kills")); }, "false", {}},
        {"AcceptPeerSession", [&] { return text(Steamworks::AcceptPeerSession(42)); }, "false", {}},
        {"ReceivePacket",
         [&]
         {
             // The size is part of the result, to show that a failed receive does not resize the
             // bank.
             Bank* bank = Bank::Create(2);
             bool received = Steamworks::ReceivePacket(bank);
             std::string result = text(received) + " " + std::to_string(bank->GetSize());
             bank->Release();
             return result;
         },
         "false 2",
         {}},
        {"ConnectPeer", [&] { return text(Steamworks::ConnectPeer(42)); }, "false", {}},
        {"SendPacket", [&] { return text(Steamworks::SendPacket(42, nullptr, 1)); }, "false", {}},
        {"DisconnectPeer", [&] { return text(Steamworks::DisconnectPeer()); }, "false", {}},
        {"CountWorkshopItems", [] { return std::to_string(Steamworks::CountWorkshopItems()); }, "0", {}},
        {"CommitItemUpdate",
         [&] { return text(Steamworks::CommitItemUpdate(4294967297, "Fixed")); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"GetWorkshopPath", [] { return Steamworks::GetWorkshopPath(); }, "", {}},
        {"LoadWorkshopItems", [&] { return text(Steamworks::LoadWorkshopItems()); }, "false", {}},
        {"GetFileInfo",
         [&]
         {
             WorkshopItem item;
             return text(Steamworks::GetFileInfo(300000001, item));
         },
         "false",
         {}},
        {"GetItemInfo",
         [&]
         {
             WorkshopItem item;
             return text(Steamworks::GetItemInfo(300000001, item));
         },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"GetSubscribedItems",
         [&]
         {
             std::vector<WorkshopItem> items;
             return text(Steamworks::GetSubscribedItems(items));
         },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"GetItemTitle", [] { return Steamworks::GetItemTitle(300000001); }, "", {}},
        {"GetItemTime", [] { return std::to_string(Steamworks::GetItemTime(300000001)); }, "0", {}},
        {"SubscribeWorkshopItem",
         [&] { return text(Steamworks::SubscribeWorkshopItem(300000001)); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"UnsubscribeWorkshopItem",
         [&] { return text(Steamworks::UnsubscribeWorkshopItem(300000001)); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"UnsubscribeAll", [&] { return text(Steamworks::UnsubscribeAll()); }, "false", {}},
        {"DownloadWorkshopItem",
         [&] { return text(Steamworks::DownloadWorkshopItem(300000001, nullptr)); },
         "false",
         {}},
        {"InstallWorkshopItem",
         [&]
         {
             bool installed = Steamworks::InstallWorkshopItem(300000001, nullptr);
             // It adds the id it was given as an empty record.
             Steamworks::WorkshopItems.clear();
             return text(installed);
         },
         "false",
         {}},
        {"RefreshAddOns", [&] { return text(Steamworks::RefreshAddOns(true)); }, "true", {}},
        {"UninstallPackage",
         [&]
         {
             // Uninstalling works on local files and needs no client, so it succeeds here. The
             // package is written inside the case because the call deletes it and the second pass
             // needs it again.
             folder.Write("AddOns/T/workshop.dat", "installedfiles {\na.mdl\n}\n");
             folder.Write("AddOns/T/a.mdl", "a");
             bool uninstalled = Steamworks::UninstallPackage(folder.Path("AddOns/T"));
             // The second word tells whether the folder still exists, so "true false" means that
             // it was uninstalled and is gone.
             return text(uninstalled) + " " + text(std::filesystem::exists(folder.Path("AddOns/T")));
         },
         "true false",
         {"Uninstalling Workshop package \"T\"..."}},
        {"SaveFile from a stream",
         [&]
         {
             BankStream* stream = BankStream::Create(Bank::Create(4), true);
             bool saved = Steamworks::SaveFile(stream, "a.sav", nullptr);
             // SaveFile leaves the stream to its caller, who releases it even after a failed save.
             stream->Release();
             return text(saved);
         },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"SaveFile from memory",
         [&] { return text(Steamworks::SaveFile("a.sav", "abc", 3, nullptr)); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"DeleteFile",
         [&] { return text(Steamworks::DeleteFile("a.sav")); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"cloud GetFileType",
         [] { return std::to_string(Steamworks::GetFileType("a.sav")); },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"cloud GetFileSize", [] { return std::to_string(Steamworks::GetFileSize("a.sav")); }, "0", {}},
        {"cloud ReadFile",
         [&] { return text(Steamworks::ReadFile("a.sav") != nullptr); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"GetNameList",
         [] { return std::to_string(Steamworks::GetNameList().size()); },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"ReadWorkshopFile",
         [&] { return text(Steamworks::ReadWorkshopFile(300000001, "a.txt") != nullptr); },
         "false",
         {}},
        {"DeleteItem",
         [&]
         {
             WorkshopItem item;
             return text(Steamworks::DeleteItem(item));
         },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"RequestUpdate",
         []
         {
             WorkshopItem item;
             return std::to_string(Steamworks::RequestUpdate(item));
         },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"update setters",
         [&]
         {
             // Each setter answers false, so the || chain goes on to the next and all five run,
             // which gives five error lines. If one answered true, the rest would be skipped and
             // lines would be missing.
             return text(Steamworks::UpdateTitle(1, "T") || Steamworks::UpdateDescription(1, "D") ||
                         Steamworks::UpdatePreview(1, "p.jpg") || Steamworks::UpdateTags(1, {"a"}) ||
                         Steamworks::UpdateVisibility(1, 0));
         },
         "false", std::vector<std::string>(5, "Error: Failed to initialize Steamworks.")},
        {"PublishItem",
         [] {
             return std::to_string(Steamworks::PublishItem("a.mdl", "A", "", "", {"a"}, 0, nullptr, 0, 0, 0));
         },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"UpdateItem",
         [&] { return text(Steamworks::UpdateItem(0, 300000001, "a.mdl", "", "", nullptr)); },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"PublishFile",
         [] { return std::to_string(Steamworks::PublishFile("a.mdl", "a.jpg", "A", "", {"a"}, 0, nullptr)); },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"PublishScreenshot",
         [] { return std::to_string(Steamworks::PublishScreenshot("a.tga", "A", "", "a", nullptr)); },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"PublishVideo",
         [] { return std::to_string(Steamworks::PublishVideo("v", "A", "", 0, {"a"}, nullptr)); },
         "0",
         {"Error: Failed to initialize Steamworks."}},
        {"EnumerateWorkshopFiles",
         [&]
         {
             std::vector<WorkshopItem> items;
             return text(Steamworks::EnumerateWorkshopFiles(items, 0, 0, 50, {}, {}));
         },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"QueryUserItems",
         [&]
         {
             std::vector<WorkshopItem> items;
             return text(Steamworks::QueryUserItems(items, 1000, 1));
         },
         "false",
         {"Error: Failed to initialize Steamworks."}},
        {"EnumeratePublishedFiles",
         []
         {
             // The page comes back by value, so failure shows as a zero result and a zero count
             // instead of a null pointer.
             PublishedFilesEnumerated page = Steamworks::EnumeratePublishedFiles(0);
             return std::to_string(page.result) + " " + std::to_string(page.returned);
         },
         "0 0",
         {"Error: Failed to initialize Steamworks."}},
        {"GetItemID", [] { return std::to_string(Steamworks::GetItemID(0)); }, "0", {}},
        {"GetItemPath", [] { return Steamworks::GetItemPath(300000001); }, "", {}},
        {"GetFileType", [] { return std::to_string(FileSystem::GetFileType("tree.tex", 77)); }, "0", {}},
        {"FindWorkshopFile",
         [&]
         {
             std::string path = "tree.tex";
             uint64_t item = 0;
             return text(FileSystem::FindWorkshopFile(path, item));
         },
         "false",
         {}},
        {"ReadAssetFile",
         [&] { return text(FileSystem::ReadAssetFile("tree.tex", 77) != nullptr); },
         "false",
         {}},
        {"HTMLRenderer::Create",
         [&] { return text(HTMLRenderer::Create("http://start/", 64, 64) != nullptr); },
         "false",
         {}},
        {"RunCallbacks",
         []
         {
             // Pumping without a running client must do nothing: no error is raised and no line is
             // printed.
             Steamworks::Update();
             Steamworks::RunCallbacks();
             return std::string();
         },
         "",
         {}},
        {"Shutdown",
         []
         {
             // Shutting down something that never started is allowed and silent.
             Steamworks::Shutdown();
             return std::string();
         },
         "",
         {}},
    };
    // Once on the absent client, and once on a client whose start fails, which tells what was
    // asked of it.
    for (bool absent : {true, false})
    {
        if (absent)
            Steamworks::SetClient(nullptr);
        else
        {
            // Setting the client also clears any failure remembered from the first pass, so this
            // pass makes a start attempt of its own.
            Steamworks::SetClient(client.get());
            client->failinit = true;
            // Empties the log so that the count of Init calls below belongs to this pass alone.
            TakeCalls();
        }
        for (const Case& c : cases)
        {
            // Cleared for each case, so a line is charged to the operation that printed it.
            TakeLines();
            std::string result;
            // EngineError gives "" when nothing was raised. The expected "Error:" lines are
            // therefore printed text, unlike the severity 0 warning above, which is raised.
            EXPECT_EQ(EngineError([&] { result = c.run(); }), "") << c.name;
            EXPECT_EQ(result, c.result) << c.name;
            EXPECT_EQ(TakeLines(), c.lines) << c.name;
        }
        if (!absent)
        {
            // The first operation tries the start and fails; every later one relies on the
            // remembered failure. Even the operations that need Steam, run one after another, add
            // no second Init.
            EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Init"});
        }
        // A failing operation must give up before it waits for a result, so no pause may be
        // recorded.
        EXPECT_TRUE(pauses.empty());
    }
}

} // namespace

} // namespace Tandrevel
