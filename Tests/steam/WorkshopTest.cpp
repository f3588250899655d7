/*
 * Tests how Workshop items are named, loaded, subscribed to, removed and read. `LoadWorkshopItems`
 * fills the shared table `Steamworks::WorkshopItems`, first from DLC packages beside the program
 * and then from the user's subscriptions, whose details the client supplies. Packages of Workshop
 * items lie in a per-user folder and are found by the item id in their names. Each test lays out
 * files and client records in the fixture's folder, calls Steamworks, and checks the table, the
 * disk, the recorded calls and the printed lines. Both logs are emptied by taking them, so a test
 * takes them before the step it wants to observe.
 */
#include "SteamFixture.h"
#include "ZipBuilder.h"

#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "scripting/Interpreter.h"
#include "scripting/Sandbox.h"

#include <lua.hpp>

#include <filesystem>
#include <memory>

namespace Tandrevel
{

namespace
{

class WorkshopTest : public SteamFixture
{
protected:
    // The content is no zip archive. That is enough where only file names count, as in loading DLC
    // or deleting packages; tests that read entries use `ZipBuilder`.
    void Touch(const std::string& path) { folder.Write(path, "x"); }

    bool Exists(const std::string& path) const { return std::filesystem::exists(folder.Path(path)); }

    size_t Count(const std::string& call)
    {
        std::vector<std::string> calls = TakeCalls();
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
};

TEST_F(WorkshopTest, PackageNamesAndTheirParts)
{
    struct Case
    {
        const char* title;
        std::vector<std::string> tags;
        const char* name;
        size_t parts;
        const char* part3;
    };
    // Characters that Windows bars from file names are dropped from the title, while spaces stay.
    // The prefix is "Game" only for a tag of exactly that spelling; "game" and "Games" give
    // "Asset". Underscores in a title are kept and split like the others, so "Big_Rocks" yields
    // five parts and part 3 holds just "Big". The id is still part 1, as it comes before the
    // title.
    const Case cases[] = {
        {"My: Map/Part2?", {}, "Asset_123_456_My MapPart2.zip", 4, "My MapPart2.zip"},
        {"\\/:*?\"<>|", {"Game"}, "Game_123_456_.zip", 4, ".zip"},
        {"Rocks", {"Game", "Models"}, "Game_123_456_Rocks.zip", 4, "Rocks.zip"},
        {"Rocks", {"game"}, "Asset_123_456_Rocks.zip", 4, "Rocks.zip"},
        {"Rocks", {"Games"}, "Asset_123_456_Rocks.zip", 4, "Rocks.zip"},
        {"Big_Rocks", {}, "Asset_123_456_Big_Rocks.zip", 5, "Big"},
    };
    for (const Case& c : cases)
    {
        WorkshopItem item;
        item.id = 123;
        item.owner = 456;
        item.title = c.title;
        item.tags = c.tags;
        std::string name = item.GetPackageName();
        EXPECT_EQ(name, c.name) << c.title;
        std::vector<std::string> parts = WorkshopItem::SplitPackageName(name);
        ASSERT_EQ(parts.size(), c.parts) << c.title;
        EXPECT_EQ(parts[1], "123") << c.title;
        EXPECT_EQ(parts[3], c.part3) << c.title;
    }
    // A name with either kind of slash gives no parts at all, although the last two would
    // otherwise show 77 as their id. Callers that match packages by id therefore pass over names
    // that lead to another folder.
    for (const char* listed : {".", "..", "x_77_../y.zip", "x_77_..\\..\\y.zip"})
        EXPECT_TRUE(WorkshopItem::SplitPackageName(listed).empty()) << listed;
}

TEST_F(WorkshopTest, TheTableAnswersWithoutSteam)
{
    EXPECT_EQ(Steamworks::GetItemID(0), 0u);
    // Inserted out of order on purpose: the index of `GetItemID` follows ascending ids, so 0 gives
    // 100 and 2 gives 300. Indexes outside the table, -1 and 3 here, give 0.
    for (uint64_t id : {300u, 100u, 200u})
        Steamworks::WorkshopItems[id].id = id;
    Steamworks::WorkshopItems[200].path = "/packages/200.zip";
    EXPECT_EQ(Steamworks::GetItemID(-1), 0u);
    EXPECT_EQ(Steamworks::GetItemID(0), 100u);
    EXPECT_EQ(Steamworks::GetItemID(2), 300u);
    EXPECT_EQ(Steamworks::GetItemID(3), 0u);
    EXPECT_EQ(Steamworks::GetItemPath(200), "/packages/200.zip");
    EXPECT_EQ(Steamworks::GetItemPath(400), "");
    EXPECT_EQ(Steamworks::WorkshopItems.size(), 3u);
    // Unlike `GetItemPath`, asking for an unknown title adds a record to the table, which grows
    // from 3 to 4. An id this low is not looked up at the client.
    EXPECT_EQ(Steamworks::GetItemTitle(400), "") << "a DLC id";
    EXPECT_EQ(Steamworks::WorkshopItems.size(), 4u);

    struct Case
    {
        uint32_t created;
        uint32_t updated;
        uint32_t timestamp;
    };
    // The timestamp is the later of the two times, whichever field holds it: 5 and 9 give 9 in
    // both orders.
    for (Case c : {Case{5, 9, 9}, Case{9, 5, 9}, Case{7, 7, 7}, Case{0, 0, 0}})
    {
        WorkshopItem item;
        item.created = c.created;
        item.updated = c.updated;
        EXPECT_EQ(item.GetTimestamp(), c.timestamp);
    }
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(WorkshopTest, TheWorkshopFolderNeedsSteamAndAPerUserFolder)
{
    EXPECT_EQ(Steamworks::GetWorkshopPath(), "") << "Steam down";
    EXPECT_TRUE(TakeCalls().empty());
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(Steamworks::GetWorkshopPath(), workshop);

    // The per-user folder cannot be made: there is no Workshop folder, and nothing is deleted.
    Touch("blocked");
    Touch("data/Tandrevel/Workshop/1000/Asset_77_5_Trees.zip");
    setenv("XDG_DATA_HOME", folder.Path("blocked/data").c_str(), 1);
    EXPECT_EQ(Steamworks::GetWorkshopPath(), "");
    WriteState({Item(77, "Trees")});
    UseClient(LocalSteamClient::Settings());
    // Unsubscribing still succeeds at the client. The package written above lies in the former
    // folder, and without a Workshop folder no other place is searched for it.
    EXPECT_TRUE(Steamworks::UnsubscribeWorkshopItem(77));
    EXPECT_TRUE(Exists("data/Tandrevel/Workshop/1000/Asset_77_5_Trees.zip"));
}

TEST_F(WorkshopTest, DLCPackagesLieBesideTheProgram)
{
    // Only the first name qualifies. The second has three parts instead of four, the third has id
    // 0, and the backslash in the last makes the split return nothing.
    for (const char* name :
         {"DLC_1000_x_Forest.zip", "DLC_1001_Lake.zip", "DLC_0_x_Zero.zip", "DLC_3000_x_a\\b.zip"})
        Touch(std::string("app/DLC/") + name);
    ASSERT_TRUE(Steamworks::LoadWorkshopItems());
    ASSERT_EQ(Steamworks::WorkshopItems.size(), 1u);
    const WorkshopItem& forest = Steamworks::WorkshopItems.at(1000);
    EXPECT_EQ(forest.id, 1000u);
    EXPECT_EQ(forest.title, "Forest");
    EXPECT_EQ(forest.path, folder.Path("app/DLC/DLC_1000_x_Forest.zip"));
    EXPECT_EQ(Steamworks::GetItemTitle(1000), "Forest");

    // Without the program's folder there is no DLC folder.
    System::AppPath = "";
    ASSERT_TRUE(Steamworks::LoadWorkshopItems());
    // The Forest record of the first load is gone as well: a load empties the table before filling
    // it.
    EXPECT_TRUE(Steamworks::WorkshopItems.empty());
}

// A sandboxed script that sets System.AppPath moves no DLC folder: the packages read are those
// beside the program of the sandbox's start.
TEST_F(WorkshopTest, ASandboxedScriptMovesNoDLCFolder)
{
    // Two packages with different ids, so the one that ends up in the table tells which folder was
    // read.
    Touch("app/DLC/DLC_1000_x_Forest.zip");
    Touch("elsewhere/DLC/DLC_1001_x_Lake.zip");
    Sandbox::SetMode(true);
    Interpreter::ExecuteString("System.AppPath = '" + folder.Path("elsewhere") + "'");
    // Loads while the sandbox is still on, but checks the result only after the clean-up: a
    // failing ASSERT returns at once and would leave the mode and the Lua state to later tests.
    const bool loaded = Steamworks::LoadWorkshopItems();
    Sandbox::SetMode(false);
    if (lua_State* state = Interpreter::L)
    {
        // Cleared before the close, because `lua_close` can run finalizers and these should not
        // find a state that is being torn down.
        Interpreter::L = nullptr;
        lua_close(state);
    }
    // Proves that the script's assignment did take effect, so the next checks show that the DLC
    // folder does not follow the current value.
    EXPECT_EQ(System::AppPath, folder.Path("elsewhere"));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(Steamworks::WorkshopItems.size(), 1u);
    EXPECT_EQ(Steamworks::WorkshopItems.begin()->second.path, folder.Path("app/DLC/DLC_1000_x_Forest.zip"));
}

TEST_F(WorkshopTest, DetailsComeFromTheClient)
{
    WriteState({Item(300000077, "Trees", "Game,Models,Big Ones")});
    ASSERT_TRUE(Steamworks::Initialize());
    WorkshopItem item;
    // Two fields that `GetFileInfo` does not fill. They are set beforehand to show that they
    // survive the call.
    item.consumerapp = 9;
    item.path = "kept";
    ASSERT_TRUE(Steamworks::GetFileInfo(300000077, item));
    EXPECT_EQ(item.id, 300000077u);
    EXPECT_EQ(item.owner, 5u);
    EXPECT_EQ(item.created, 100u);
    EXPECT_EQ(item.updated, 200u);
    EXPECT_EQ(item.file, 11u);
    EXPECT_EQ(item.preview, 12u);
    EXPECT_EQ(item.filename, "file.zip");
    EXPECT_EQ(item.title, "Trees");
    EXPECT_EQ(item.description, "About it");
    EXPECT_EQ(item.url, "http://items/300000077");
    EXPECT_EQ(item.tags, (std::vector<std::string>{"Game", "Models", "Big Ones"}));
    EXPECT_EQ(item.consumerapp, 9u);
    EXPECT_EQ(item.path, "kept");
    EXPECT_EQ(pauses, std::vector<uint32_t>{10});

    TakeLines();
    EXPECT_FALSE(Steamworks::GetFileInfo(300000078, item));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: GetFileInfo failed. (9)"});
    // A failed request leaves the caller's item as it was.
    EXPECT_EQ(item.title, "Trees");

    TakeCalls();
    // The boundary between the two kinds of id: 200000000 is answered with 0 without a call, and
    // 200000001 is the first that goes to the client.
    EXPECT_EQ(Steamworks::GetItemTime(200000000), 0u);
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Steamworks::GetItemTime(200000001), 0u);
    EXPECT_EQ(TakeCalls().front(), "RequestItemDetails 200000001 1410065407");
    EXPECT_EQ(Steamworks::GetItemTime(300000077), 200u);
    EXPECT_EQ(Steamworks::GetItemTitle(300000077), "Trees");
    EXPECT_EQ(Steamworks::GetItemTitle(300000078), "");

    // No call made: the wait ends, and the code is still unanswered.
    client->AnswerNext("RequestItemDetails", {1, false, 0, true});
    TakeLines();
    EXPECT_FALSE(Steamworks::GetFileInfo(300000077, item));
    // The answer was given result 1, yet 10 is printed: the code starts out as 10 and only a
    // completed call replaces it.
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: GetFileInfo failed. (10)"});
}

TEST_F(WorkshopTest, LoadingFillsTheTableFromDLCAndSubscriptions)
{
    Touch("app/DLC/DLC_1000_x_Forest.zip");
    // Shares its id with a subscribed item, to show which record wins.
    Touch("app/DLC/DLC_300000077_x_Shadowed.zip");
    WriteState({Item(300000077, "Trees", "Game,Models"),
                Item(300000078, "Rocks"),
                Item(300000079, "Gone"),
                {"subscription", "300000078"},
                {"subscription", "300000077"},
                {"subscription", "300000080"}});
    // Subscription 300000080 has no item record, so its details fail with 9 and it is left out,
    // but the load as a whole succeeds. 300000079 exists without a subscription and is not loaded.
    // That leaves 1000, 300000077 and 300000078.
    ASSERT_TRUE(Steamworks::LoadWorkshopItems());
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: GetFileInfo failed. (9)"})
        << "unknown subscription";
    ASSERT_EQ(Steamworks::WorkshopItems.size(), 3u);
    const WorkshopItem& trees = Steamworks::WorkshopItems.at(300000077);
    EXPECT_EQ(trees.title, "Trees") << "the subscribed record replaces the DLC one";
    // The whole record is replaced, so the path of the DLC package does not carry over.
    EXPECT_EQ(trees.path, "");
    EXPECT_EQ(trees.tags, (std::vector<std::string>{"Game", "Models"}));
    EXPECT_EQ(Steamworks::WorkshopItems.at(1000).title, "Forest");

    // One item is already in the list; the two known subscriptions make it three.
    std::vector<WorkshopItem> items(1);
    ASSERT_TRUE(Steamworks::GetSubscribedItems(items));
    EXPECT_EQ(items.size(), 3u) << "appended";

    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the cases must not capture anything.
        void (*change)(LocalSteamClient::Settings&);
        std::vector<std::string> lines;
        bool logoffafterchecks = false;
    };
    const Case cases[] = {
        {"logged off", [](auto& s) { s.loggedon = false; }, {"Could not connect to Steam servers."}},
        {"account", [](auto& s) { s.cloudforaccount = false; }, {"Error: Steam cloud disabled for account."}},
        {"application", [](auto& s) { s.cloudforapp = false; }, {"Error: Steam cloud disabled for app."}},
        // The user logs off between the loader's own checks and the listing's.
        {"listing",
         [](auto&) {},
         {"Warning: Could not connect to Steam servers.", "Error: Failed to retrieve subscribed files."},
         true},
    };
    for (const Case& c : cases)
    {
        LocalSteamClient::Settings settings;
        c.change(settings);
        UseClient(settings);
        if (c.logoffafterchecks)
        {
            // The empty answer lets the loader's own check pass as usual, and the second, result
            // 0, meets the listing's check. In the other order the loader would stop early with
            // the first case's message.
            client->AnswerNext("LoggedOn", {});
            client->AnswerNext("LoggedOn", {.result = 0});
        }
        TakeLines();
        EXPECT_FALSE(Steamworks::LoadWorkshopItems()) << c.name;
        EXPECT_EQ(TakeLines(), c.lines) << c.name;
        // DLC is read before the connection and cloud checks, so a failure there still leaves 1000
        // and 300000077. The latter is "Shadowed" again, since no subscription replaced it.
        EXPECT_EQ(Steamworks::WorkshopItems.size(), 2u) << c.name << ": the DLC records stay";
        EXPECT_EQ(Steamworks::WorkshopItems.at(300000077).title, "Shadowed") << c.name;
    }

    UseClient(LocalSteamClient::Settings());
    // When Steam cannot be started the load returns false without a line, unlike
    // `SubscribeWorkshopItem`, which prints one.
    client->failinit = true;
    EXPECT_FALSE(Steamworks::LoadWorkshopItems());
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(WorkshopTest, NoSubscriptionsLeaveTheListAsItWas)
{
    std::vector<WorkshopItem> items(2);
    // Having no subscriptions is a success, not an error.
    EXPECT_TRUE(Steamworks::GetSubscribedItems(items));
    EXPECT_EQ(items.size(), 2u);
}

// Subscriptions that shrink between the count and the fill.
class ShrinkingClient : public LocalSteamClient
{
public:
    using LocalSteamClient::LocalSteamClient;
    // Fills one id fewer than there is room for, as if the user had unsubscribed in between.
    // `count` must be at least 1: it is unsigned, and 0 - 1 would wrap around.
    uint32_t GetSubscribedItems(uint64_t* items, uint32_t count) override
    {
        return LocalSteamClient::GetSubscribedItems(items, count - 1);
    }
};

TEST_F(WorkshopTest, OnlyTheFilledIDsAreAskedFor)
{
    WriteState({Item(300000077, "Trees"),
                Item(300000078, "Rocks"),
                {"subscription", "300000077"},
                {"subscription", "300000078"}});
    // Opened over the same folder as the fixture's client, so it sees the records just written.
    ShrinkingClient shrinking(folder.Path("client"), LocalSteamClient::Settings());
    Steamworks::SetClient(&shrinking);
    std::vector<WorkshopItem> items;
    EXPECT_TRUE(Steamworks::GetSubscribedItems(items));
    ASSERT_EQ(items.size(), 1u);
    // Room is made for two ids and one is filled. Walking the room instead of the returned number
    // would ask for the empty slot, id 0. `UnsubscribeAll` is held to the same rule below.
    EXPECT_EQ(std::count(shrinking.calls.begin(), shrinking.calls.end(), "RequestItemDetails 0 1410065407"),
              0);
    EXPECT_TRUE(Steamworks::UnsubscribeAll());
    EXPECT_EQ(std::count(shrinking.calls.begin(), shrinking.calls.end(), "UnsubscribeItem 0"), 0);
    // `shrinking` ends with this test, so Steamworks must be handed back the fixture's client
    // before it is destroyed.
    Steamworks::SetClient(client.get());
}

TEST_F(WorkshopTest, SubscribingStoresTheItem)
{
    WriteState({Item(300000077, "Trees")});
    ASSERT_TRUE(Steamworks::SubscribeWorkshopItem(300000077));
    EXPECT_EQ(Steamworks::WorkshopItems.at(300000077).title, "Trees");
    // One pause for the subscription and one for fetching the details that go into the table.
    EXPECT_EQ(pauses, (std::vector<uint32_t>{10, 10}));
    TakeLines();

    struct Case
    {
        uint64_t id;
        LocalSteamClient::Answer answer;
        const char* line;
    };
    // The empty answer leaves the reply to the client, which gives 9 for an id it does not know.
    // An answered 10 and a call that was not made print the same line, as 10 is also the code that
    // stands until an answer arrives.
    const Case cases[] = {
        {300000078, {}, "Error: RemoteStorageSubscribePublishedFileResult = 9"},
        {300000077, {10}, "Error: RemoteStorageSubscribePublishedFileResult = 10"},
        {300000077, {1, false, 0, true}, "Error: RemoteStorageSubscribePublishedFileResult = 10"},
        {300000077, {2, true}, "Error: RemoteStorageSubscribePublishedFileResult = 2"},
    };
    for (const Case& c : cases)
    {
        client->AnswerNext("SubscribeItem", c.answer);
        EXPECT_FALSE(Steamworks::SubscribeWorkshopItem(c.id)) << c.line;
        // Exactly one line: after a failed subscription the details are not requested, so no
        // second error follows.
        EXPECT_EQ(TakeLines(), std::vector<std::string>{c.line});
    }
    client->failinit = true;
    UseClient(LocalSteamClient::Settings());
    client->failinit = true;
    // Subscribing starts Steam itself when it is down, and reports when that fails.
    EXPECT_FALSE(Steamworks::SubscribeWorkshopItem(300000077));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: Failed to initialize Steamworks."});
}

TEST_F(WorkshopTest, UnsubscribingDeletesTheItemsFirstPackage)
{
    WriteState({Item(77, "Trees"),
                Item(78, "Rocks"),
                {"subscription", "77"},
                {"subscription", "78"},
                {"subscription", "79"}});
    // The first name splits into no parts because of its backslashes, so it neither matches 77 nor
    // leads to `data/notes.txt`. 770 shows that the id is compared whole and not as a prefix. Two
    // packages carry id 77, and one call deletes only the first, that of owner 5.
    for (const char* name : {"a_77_..\\..\\..\\notes.txt", "Asset_770_5_Trees.zip", "Asset_77_5_Trees.zip",
                             "Asset_77_6_More.zip", "Asset_78_5_Rocks.zip"})
        Touch(std::string("data/Tandrevel/Workshop/1000/") + name);
    Touch("data/notes.txt");
    ASSERT_TRUE(Steamworks::UnsubscribeWorkshopItem(77));
    EXPECT_FALSE(Exists("data/Tandrevel/Workshop/1000/Asset_77_5_Trees.zip"));
    EXPECT_TRUE(Exists("data/Tandrevel/Workshop/1000/Asset_77_6_More.zip"));
    EXPECT_TRUE(Exists("data/Tandrevel/Workshop/1000/Asset_770_5_Trees.zip"));
    EXPECT_TRUE(Exists("data/notes.txt"));

    TakeLines();
    // One failure makes the result false but does not stop the others: 78 is still unsubscribed
    // and its package deleted.
    EXPECT_FALSE(Steamworks::UnsubscribeAll()) << "79 is unknown";
    EXPECT_EQ(TakeLines(),
              std::vector<std::string>{"Error: RemoteStorageUnsubscribePublishedFileResult = 9"});
    EXPECT_FALSE(Exists("data/Tandrevel/Workshop/1000/Asset_78_5_Rocks.zip"));
    EXPECT_TRUE(Exists("data/Tandrevel/Workshop/1000/Asset_77_6_More.zip")) << "77 was no longer subscribed";

    WriteState({Item(77, "Trees"), {"subscription", "77"}});
    // A fresh client leaves Steam down. `UnsubscribeAll` does not start it, whereas
    // `UnsubscribeWorkshopItem` above did, so here it returns false without a call and without
    // touching the folder.
    UseClient(LocalSteamClient::Settings());
    EXPECT_FALSE(Steamworks::UnsubscribeAll()) << "Steam down";
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(Exists("data/Tandrevel/Workshop/1000/Asset_77_6_More.zip"));
}

TEST_F(WorkshopTest, ItemFilesAreReadFromTheirPackage)
{
    // Returns the entry's bytes, or "null" when no stream came back, so that one table of strings
    // covers both. The smart pointer's deleter releases the stream on either path.
    auto read = [](uint64_t id, const std::string& name) -> std::string
    {
        std::unique_ptr<Stream, Object::Releaser> stream(Steamworks::ReadWorkshopFile(id, name));
        if (!stream)
            return "null";
        std::string bytes(size_t(stream->GetSize()), '\0');
        stream->Read(bytes.data(), stream->GetSize());
        return bytes;
    };
    // A package may be named by the bare id, without prefix or extension.
    ZipBuilder().Add("Models/Tree.MDL", "tree").Write(workshop + "/300000001");
    EXPECT_EQ(read(300000001, "Models/Tree.MDL"), "null") << "Steam down: no Workshop folder";
    EXPECT_TRUE(TakeCalls().empty());

    ASSERT_TRUE(Steamworks::Initialize());
    ZipBuilder().Add("a.txt", "rule").Write(workshop + "/Asset_300000002_5_Rocks.zip");
    // Item 300000003 has a package under each kind of name with different content, to show that
    // the bare name is tried first.
    ZipBuilder().Add("a.txt", "bare").Write(workshop + "/300000003");
    ZipBuilder().Add("a.txt", "rule").Write(workshop + "/Asset_300000003_5_Rocks.zip");
    struct Case
    {
        uint64_t id;
        const char* name;
        const char* bytes;
    };
    // Entry names match without regard to case. A folder entry, an empty name and an item without
    // a package all give no stream.
    const Case cases[] = {
        {300000001, "Models/Tree.MDL", "tree"}, {300000001, "MODELS/tree.mdl", "tree"},
        {300000001, "Models/", "null"},         {300000001, "", "null"},
        {300000002, "A.TXT", "rule"},           {300000003, "a.txt", "bare"},
        {300000004, "a.txt", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.id, c.name), c.bytes) << c.id << " " << c.name;
    // A missing package or entry is reported by the null stream alone, with no line printed.
    EXPECT_TRUE(TakeLines().empty());

    // Without a per-user folder nothing is opened.
    Touch("blocked");
    setenv("XDG_DATA_HOME", folder.Path("blocked/data").c_str(), 1);
    // Steam is still up and the package is still in the former folder, so the null comes from the
    // missing per-user folder alone.
    EXPECT_EQ(read(300000001, "Models/Tree.MDL"), "null");
}

} // namespace

} // namespace Tandrevel
