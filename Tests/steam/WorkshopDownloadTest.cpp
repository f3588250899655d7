/*
 * Runs Steamworks::DownloadWorkshopItem against the local client and checks its result, the
 * printed lines, the progress values and the path recorded in Steamworks::WorkshopItems. A
 * download first asks for the item's details, then starts the transfer and polls: pump, progress
 * callback, pause. The record appears once the details are known, at first with the package path,
 * and gets the installed file's path when the item is in place. Start sets up a new client and
 * empty folders, so cases must change the client after calling it.
 */
#include "SteamFixture.h"

#include "steam/SteamworksCallbackHandler.h"

#include <filesystem>
#include <functional>

namespace Tandrevel
{

namespace
{

namespace fs = std::filesystem;

// The number also stands as text in the folder names, the package name and the expected lines
// below, which must be changed along with it.
constexpr uint64_t Rocks = 300000001;

// Item Rocks on a client that moves 1,000 bytes at each pump; the details request takes the first
// pump, the download's wait the next ones. The progress callback records what
// it is given and answers as the test chooses.
class WorkshopDownloadTest : public SteamFixture
{
protected:
    // The download takes a plain function pointer, which cannot carry the test object, so what the
    // callback records and answers is static. It therefore outlives a test and is reset in SetUp.
    static inline std::vector<float> progress;
    static inline std::function<int32_t()> answer;
    // The path an item is recorded with until its installed file is known; failed downloads leave
    // it in place.
    std::string packagepath = workshop + "/Asset_300000001_5_Rocks.zip";

    void SetUp() override
    {
        SteamFixture::SetUp();
        progress.clear();
        answer = [] { return 1; };
        Start({});
    }

    // A new client over the table with Rocks in these state bits and this content.
    void Start(const std::vector<std::pair<std::string, std::string>>& content, uint32_t state = 0)
    {
        // The old client is let go before the folders it works in are deleted. The records are
        // cleared too, since they belong to Steamworks and would carry over from the case before.
        Steamworks::SetClient(nullptr);
        Steamworks::WorkshopItems.clear();
        fs::remove_all(folder.Path("client/content"));
        fs::remove_all(folder.Path("client/installed"));
        WriteState({Item(Rocks, "Rocks"), {"itemstate", std::to_string(Rocks), std::to_string(state)}});
        LocalSteamClient::Settings settings;
        // Bytes per pump: content of 2,500 bytes takes three pumps, 1,000 and 1,000 and 500.
        settings.downloadrate = 1000;
        UseClient(settings);
        // Made even when there is no content, so that an item without files is one with an empty
        // folder.
        fs::create_directories(client->GetContentFolder(Rocks));
        for (const auto& [name, bytes] : content)
            folder.Write("client/content/300000001/" + name, bytes);
        // The pauses are cleared here, but the progress values and the answer are not; a test that
        // calls this again resets those itself.
        pauses.clear();
    }

    // A static member function converts to the plain pointer the download expects. The returned
    // number decides whether the wait goes on: 0 stops it, 1 continues.
    static int32_t Progress(uint64_t item, float value)
    {
        EXPECT_EQ(item, Rocks);
        progress.push_back(value);
        return answer();
    }

    std::string Installed(const std::string& name = "") const
    {
        return client->GetInstallFolder(Rocks) + (name.empty() ? "" : "/" + name);
    }
};

TEST_F(WorkshopDownloadTest, FailuresAndWhatIsRecorded)
{
    const std::string downloading = "Downloading Workshop item \"300000001\".";
    const std::string failed = "Error: Failed to download Workshop item.";
    const std::string refused = "Error: GetItemInstallInfo() failed.";
    const std::vector<std::pair<std::string, std::string>> files = {{"a.zip", "a"}};
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> content;
        std::function<void()> prepare;
        bool result;
        std::vector<std::string> lines;
        std::optional<std::string> path; // none: no record
    };
    // The rows follow the download's own order. Failures up to the details leave no record, and
    // later ones leave the package path. Once the item is installed the result is true even if its
    // folder cannot be listed. An install text of 1,023 bytes is accepted and one of 1,024 is
    // refused. In the last row "..\x" would sort first but is passed over, and B.zip is taken
    // before c.zip.
    const Case cases[] = {
        {"Steam does not start", files, [&] { client->failinit = true; }, false, {}, std::nullopt},
        {"Steam not ready",
         files,
         [&] { client->AnswerNext("LoggedOn", {2}); },
         false,
         {"Warning: Could not connect to Steam servers."},
         std::nullopt},
        {"details not available",
         files,
         [&] { client->AnswerNext("RequestItemDetails", {9}); },
         false,
         {"Error: GetFileInfo failed. (9)", "Error: File ID not found in subscribed files."},
         std::nullopt},
        {"download refused",
         files,
         [&] { client->AnswerNext("DownloadItem", {2}); },
         false,
         {"Error: SteamUGC::DownloadItem() failed.", failed},
         packagepath},
        {"callback says stop",
         files,
         [&] { answer = [] { return 0; }; },
         false,
         {downloading, failed},
         packagepath},
        {"not installed after the download",
         files,
         [&]
         {
             // The transfer is held, so the state never becomes installed, while pump 2 brings a
             // result for this very item. The wait ends on that result and the state is then
             // looked at separately.
             client->holddownloads = true;
             client->RunAtPump(2, [&] { client->Broadcast(ItemDownloaded{1000, Rocks, 2}); });
         },
         false,
         {downloading, "Error: Item state says it's not downloaded.", failed},
         packagepath},
        {"install information refused",
         files,
         [&] { client->AnswerNext("GetItemInstallInfo", {2}); },
         false,
         {downloading, refused, failed},
         packagepath},
        {"install information of 1024 bytes",
         files,
         [&] { client->installtexts[Rocks] = std::string(1024, 'a'); },
         false,
         {downloading, refused, failed},
         packagepath},
        {"install information of 1023 bytes",
         files,
         [&] { client->installtexts[Rocks] = "/" + std::string(1022, 'a'); },
         true,
         {downloading, "Error: Failed to read directory \"/" + std::string(1022, 'a') + "\"."},
         packagepath},
        {"install folder empty",
         {},
         [] {},
         true,
         {downloading, "Error: No files found in directory \"" + Installed() + "\"."},
         packagepath},
        {"install folder of names that lead out",
         {{"..\\x", "x"}},
         [] {},
         true,
         {downloading, "Error: No files found in directory \"" + Installed() + "\"."},
         packagepath},
        {"several files",
         {{"..\\x", "x"}, {"c.zip", "c"}, {"B.zip", "b"}},
         [] {},
         true,
         {downloading},
         Installed("B.zip")},
    };
    for (const Case& c : cases)
    {
        // Start must come before prepare: it replaces the client, and the lambdas reach the client
        // through the fixture, so they change the one made here. The answer is set back because
        // the row that stops the download leaves it at 0.
        Start(c.content);
        answer = [] { return 1; };
        c.prepare();
        TakeLines();
        EXPECT_EQ(Steamworks::DownloadWorkshopItem(Rocks, &Progress), c.result) << c.name;
        EXPECT_EQ(TakeLines(), c.lines) << c.name;
        auto found = Steamworks::WorkshopItems.find(Rocks);
        // Whether a record exists is checked apart from its path, since no record and a record
        // with the package path are different outcomes. ASSERT protects the look at found below.
        ASSERT_EQ(found != Steamworks::WorkshopItems.end(), c.path.has_value()) << c.name;
        if (c.path)
        {
            EXPECT_EQ(found->second.path, *c.path) << c.name;
            EXPECT_EQ(found->second.title, "Rocks") << c.name;
        }
    }
}

TEST_F(WorkshopDownloadTest, ProgressComesFromTheClientOncePerPoll)
{
    struct Case
    {
        const char* name;
        size_t bytes;
        int64_t reportedtotal;
        std::vector<float> progress;
    };
    // At 1,000 bytes per pump, 2,500 bytes give 1000/2500 = 0.4, then 0.8, then 1. A reported
    // total of 0 must not be divided by, so the value stays 0 for the same three polls. With -1
    // the client reports the real size.
    const Case cases[] = {
        {"2,500 bytes", 2500, -1, {0.4f, 0.8f, 1.0f}},
        {"a total of 0", 2500, 0, {0, 0, 0}},
        {"no bytes", 0, -1, {0}},
    };
    for (const Case& c : cases)
    {
        Start({{"a.zip", std::string(c.bytes, 'a')}});
        client->downloadtotal = c.reportedtotal;
        EXPECT_TRUE(Steamworks::DownloadWorkshopItem(Rocks, &Progress)) << c.name;
        // The floats are compared exactly, which works because 1000.0f / 2500.0f rounds to the
        // same number as the literal 0.4f.
        EXPECT_EQ(progress, c.progress) << c.name;
        // One for the details, then one per poll.
        EXPECT_EQ(pauses, std::vector<uint32_t>(c.progress.size() + 1, 10)) << c.name;
        EXPECT_EQ(Steamworks::GetItemPath(Rocks), Installed("a.zip")) << c.name;
        EXPECT_EQ(folder.Read("client/installed/300000001/a.zip"), std::string(c.bytes, 'a')) << c.name;
        // Start keeps the recorded values, so without this the next row would see them in front of
        // its own.
        progress.clear();
    }

    // Stopping at once: one poll, and no pause after it.
    Start({{"a.zip", "a"}});
    answer = [] { return 0; };
    EXPECT_FALSE(Steamworks::DownloadWorkshopItem(Rocks, &Progress));
    EXPECT_EQ(progress.size(), 1u);
    // The one pause belongs to the details request.
    EXPECT_EQ(pauses.size(), 1u);

    // Another item's result does not end the wait; without a callback the wait goes on as well.
    Start({{"a.zip", "a"}});
    // The other item's success arrives at pump 2 and the hold is lifted at pump 4. Five pauses are
    // one for the details and four polls, so the wait outlasted the foreign result. The answer is
    // still 0 from above, which does no harm as no callback is passed.
    client->holddownloads = true;
    client->RunAtPump(2, [&] { client->Broadcast(ItemDownloaded{1000, Rocks + 1, 1}); });
    client->RunAtPump(4, [&] { client->holddownloads = false; });
    EXPECT_TRUE(Steamworks::DownloadWorkshopItem(Rocks, nullptr));
    EXPECT_EQ(pauses.size(), 5u);
    EXPECT_EQ(Steamworks::GetItemPath(Rocks), Installed("a.zip"));
}

TEST_F(WorkshopDownloadTest, InstalledItemsAndLegacyItems)
{
    // Installed and up to date: nothing downloaded, nothing printed.
    Start({{"a.zip", "new"}}, SteamClient::ItemInstalled);
    // Written after Start, which deletes the installed folder. The installed file is b.zip and the
    // one on offer is a.zip, so the recorded name tells whether anything was downloaded.
    folder.Write("client/installed/300000001/b.zip", "old");
    TakeLines();
    EXPECT_TRUE(Steamworks::DownloadWorkshopItem(Rocks, &Progress));
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(Steamworks::GetItemPath(Rocks), Installed("b.zip"));
    for (const std::string& call : TakeCalls())
        EXPECT_NE(call.rfind("DownloadItem", 0), 0u) << call;

    // Needing an update, it is downloaded again.
    Start({{"a.zip", "new"}}, SteamClient::ItemInstalled | SteamClient::ItemNeedsUpdate);
    folder.Write("client/installed/300000001/b.zip", "old");
    EXPECT_TRUE(Steamworks::DownloadWorkshopItem(Rocks, nullptr));
    EXPECT_EQ(Steamworks::GetItemPath(Rocks), Installed("a.zip"));

    // A legacy item records the client's text as it is, without listing it.
    Start({{"file.zip", "legacy"}}, SteamClient::ItemLegacy);
    EXPECT_TRUE(Steamworks::DownloadWorkshopItem(Rocks, nullptr));
    EXPECT_EQ(Steamworks::GetItemPath(Rocks), Installed("file.zip"));
    Start({{"file.zip", "legacy"}}, SteamClient::ItemLegacy);
    // Nothing exists at this path. A folder listing would print that it failed to read the
    // directory, so the single line expected below shows that none was tried.
    client->installtexts[Rocks] = "/no/such/file.zip";
    TakeLines();
    EXPECT_TRUE(Steamworks::DownloadWorkshopItem(Rocks, nullptr));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Downloading Workshop item \"300000001\"."});
    EXPECT_EQ(Steamworks::GetItemPath(Rocks), "/no/such/file.zip");

    // Without a per-user folder there is no Workshop folder: nothing is recorded at the root.
    Start({{"a.zip", "a"}});
    // A plain file stands where a directory would be needed, so "blocked/data" cannot be created.
    folder.Write("blocked", "x");
    setenv("XDG_DATA_HOME", folder.Path("blocked/data").c_str(), 1);
    // The download is refused so that the record keeps its first path, the one built from the
    // Workshop folder, which is empty here.
    client->AnswerNext("DownloadItem", {2});
    EXPECT_FALSE(Steamworks::DownloadWorkshopItem(Rocks, nullptr));
    EXPECT_EQ(Steamworks::GetItemPath(Rocks), "");
    // The item is still recorded; it is its path that is empty.
    EXPECT_EQ(Steamworks::WorkshopItems.count(Rocks), 1u);
}

// The pending download lives in the callback handler, which a shut-down deletes.
TEST_F(WorkshopDownloadTest, AShutDownInTheCallbackEndsTheWait)
{
    // The second round starts Steam again inside the callback. There is a handler again by the
    // time the callback returns, but it knows nothing of this download, so the wait must end just
    // as in the first round.
    for (bool restart : {false, true})
    {
        // 5,000 bytes need five pumps, so the shut-down at the first poll falls well before the
        // end.
        Start({{"a.zip", std::string(5000, 'a')}});
        answer = [restart]
        {
            Steamworks::Shutdown();
            if (restart)
                Steamworks::Initialize();
            // Answers to go on, so the false result comes from the shut-down and not from the
            // callback.
            return 1;
        };
        TakeLines();
        EXPECT_FALSE(Steamworks::DownloadWorkshopItem(Rocks, &Progress)) << restart;
        EXPECT_EQ(progress.size(), 1u) << restart;
        EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Downloading Workshop item \"300000001\".",
                                                         "Error: Failed to download Workshop item."}))
            << restart;
        EXPECT_EQ(Steamworks::GetItemPath(Rocks), packagepath) << restart;
        progress.clear();
    }

    // And one inside the pump.
    Start({{"a.zip", std::string(5000, 'a')}});
    // Pump 1 serves the details, pump 2 is the first poll, and pump 3 shuts Steam down from
    // within. The two pauses follow the first two pumps; none follows the third.
    client->RunAtPump(3, [] { Steamworks::Shutdown(); });
    EXPECT_FALSE(Steamworks::DownloadWorkshopItem(Rocks, nullptr));
    EXPECT_EQ(pauses.size(), 2u);
}

} // namespace

} // namespace Tandrevel
