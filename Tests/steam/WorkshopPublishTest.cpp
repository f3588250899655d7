/*
 * Tests publishing and updating Workshop items against a local client that records each request,
 * can be told how to answer the next one, and moves uploads on as it is pumped. A case sets up
 * answers or a stopping point, calls Steamworks, then checks the returned id, the requests, the
 * printed lines, the progress values and what the client stored. The progress callback and its
 * settings are static and shared by the tests, so they are reset in SetUp and again between cases.
 * Starting a new client keeps the stored items, which is how a test sees what survived a failure.
 */
#include "SteamFixture.h"

#include <algorithm>
#include <functional>

namespace Tandrevel
{

namespace
{

// Publishing on the local client, started, moving 4 bytes of an upload at each pump: a content
// file "mods/Big Tree.mdl" of 10 bytes and a preview "mods/tree.jpg" of 2.
class WorkshopPublishTest : public SteamFixture
{
protected:
    // One value for each callback call. Its size also serves as the call counter that stopafter is
    // compared with, so clearing it restarts the count.
    static inline std::vector<float> progress;
    // Calls count from 1, so -1 never matches and the callback goes on answering 1.
    static inline int32_t stopafter = -1; // the callback answers 0 at that call
    // Makes the stopping call shut Steam down and still answer 1, so that a failure comes from the
    // shutdown and not from the answer.
    static inline bool shutdownatstop = false;
    // Publish reads both paths at each call, so a test can point content at another file.
    std::string content = folder.Path("mods/Big Tree.mdl");
    std::string preview = folder.Path("mods/tree.jpg");

    void SetUp() override
    {
        SteamFixture::SetUp();
        progress.clear();
        stopafter = -1;
        shutdownatstop = false;
        folder.Write("mods/Big Tree.mdl", "0123456789");
        folder.Write("mods/tree.jpg", "ab");
        Start();
    }

    // Replaces the client and initializes again; items already stored are still there afterwards.
    // A test uses it both for a clean start and to look at the store with a fresh client. The
    // calls made while starting are dropped, so later checks see only their own.
    void Start()
    {
        LocalSteamClient::Settings settings;
        settings.uploadrate = 4;
        UseClient(settings);
        // A failure here leaves only Start and not the test that called it.
        ASSERT_TRUE(Steamworks::Initialize());
        TakeCalls();
    }

    // Answers 1 to go on and 0 to abort. With stopafter 3, the first two calls answer 1, and the
    // third records its value and then stops.
    static int32_t Progress(float value)
    {
        progress.push_back(value);
        if (int32_t(progress.size()) != stopafter)
            return 1;
        if (shutdownatstop)
            Steamworks::Shutdown();
        return shutdownatstop ? 1 : 0;
    }

    // The calls since the last look, without the readiness checks and progress queries.
    std::vector<std::string> Asked()
    {
        std::vector<std::string> calls;
        for (const std::string& call : TakeCalls())
            if (call != "LoggedOn" && call != "CloudEnabledForAccount" && call != "CloudEnabledForApp" &&
                call.rfind("GetItemUpdateProgress", 0) != 0 && call.rfind("RegisterCallResult", 0) != 0 &&
                call.rfind("UnregisterCallResult", 0) != 0)
                calls.push_back(call);
        return calls;
    }

    uint64_t Publish(const std::string& title, const std::vector<std::string>& tags, int32_t sale = 0,
                     int32_t screenshot = 0, int32_t visibility = 0, uint64_t app = 0)
    {
        return Steamworks::PublishItem(content, title, "Leafy", preview, tags, sale, &Progress, screenshot,
                                       visibility, app);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the caller gets whatever is in the item.
    WorkshopItem Info(uint64_t id)
    {
        WorkshopItem item;
        EXPECT_TRUE(Steamworks::GetItemInfo(id, item)) << id;
        return item;
    }
};

TEST_F(WorkshopPublishTest, PublishingCreatesAndUploadsAnItem)
{
    uint64_t id = Publish("Oak", {"Models"}, 0, 0, 1, 0);
    ASSERT_EQ(id, 200000001u) << "the first id above the DLC ids";
    // The update handle as the client prints it. Its low half is 2 here, after the create call,
    // and 4 for the second update in UpdatingAnItem, after a create, an update and a submit.
    std::string update = std::to_string((uint64_t(1) << 32) | 2);
    EXPECT_EQ(Asked(),
              (std::vector<std::string>{
                  "GetAppID", "CreateItem 1000 0", "StartItemUpdate 1000 200000001",
                  "SetUpdateTitle " + update + " Oak", "SetUpdateDescription " + update + " Leafy",
                  "SetUpdateVisibility " + update + " 1", "SetUpdateTags " + update + " 1 Models",
                  "SetUpdateContent " + update + " " + content, "SetUpdatePreview " + update + " " + preview,
                  "SubmitItemUpdate " + update + " "}));
    // One poll while the item is made, then 12 bytes at 4 a pump.
    EXPECT_EQ(progress, (std::vector<float>{1, 4.0f / 12, 8.0f / 12, 1}));
    // One pause for each progress call, each of the same length.
    EXPECT_EQ(pauses, std::vector<uint32_t>(4, Steamworks::WorkshopPause));
    EXPECT_TRUE(TakeLines().empty());

    WorkshopItem item = Info(id);
    EXPECT_EQ(item.title, "Oak");
    EXPECT_EQ(item.description, "Leafy");
    EXPECT_EQ(item.owner, 76000001u);
    EXPECT_EQ(item.filename, "Big Tree.mdl");
    EXPECT_EQ(item.tags, std::vector<std::string>{"Models"});
    EXPECT_EQ(folder.Read("client/content/200000001/Big Tree.mdl"), "0123456789");
    LocalSteamClient::Listing listing = client->GetListing(id);
    EXPECT_EQ(listing.visibility, 1);
    EXPECT_EQ(listing.preview, preview);
    // The application was passed as 0, which PublishItem replaces with the running one, 1000.
    EXPECT_EQ(listing.app, 1000u);
    EXPECT_EQ(listing.type, 0);

    // The store keeps counting after a new start, above every item it holds.
    Start();
    EXPECT_EQ(Publish("Elm", {}), 200000002u);
    // Replaces the whole store with one item, 300000077. The next id is one above the highest
    // held, 300000078, and not 200000003.
    WriteState({Item(300000077, "Held")});
    Start();
    EXPECT_EQ(Publish("Ash", {}), 300000078u);
}

// Shows what PublishItem makes of its arguments before sending them: each row gives the arguments
// first and then what the client must hold.
TEST_F(WorkshopPublishTest, WhatAPublishSends)
{
    struct Case
    {
        const char* name;
        std::string title;
        std::vector<std::string> tags;
        int32_t sale;
        int32_t screenshot;
        uint64_t app;
        std::string wantedtitle;
        std::vector<std::string> wantedtags;
        int32_t type;
        uint32_t wantedapp;
        // True if the content file is also expected as the preview, in place of the preview path
        // passed in.
        bool previewiscontent;
    };
    const Case cases[] = {
        {"an empty title", "", {}, 0, 0, 0, "Big Tree", {}, 0, 1000, false},
        {"three tags", "T", {"a", "b", "c"}, 0, 0, 0, "T", {"a"}, 0, 1000, false},
        {"for sale", "T", {}, 1, 0, 0, "T", {}, 1, 1000, false},
        {"a screenshot for sale", "T", {}, 1, 1, 0, "T", {}, 5, 1000, true},
        {"another application", "T", {}, 0, 0, 77, "T", {}, 0, 77, false},
        {"the low 32 bits", "T", {}, 0, 0, (uint64_t(3) << 32) | 78, "T", {}, 0, 78, false},
    };
    for (const Case& c : cases)
    {
        uint64_t id = Publish(c.title, c.tags, c.sale, c.screenshot, 0, c.app);
        // Ends the test here, since an id of 0 has no item to look up.
        ASSERT_NE(id, 0u) << c.name;
        WorkshopItem item = Info(id);
        EXPECT_EQ(item.title, c.wantedtitle) << c.name;
        EXPECT_EQ(item.tags, c.wantedtags) << c.name;
        LocalSteamClient::Listing listing = client->GetListing(id);
        EXPECT_EQ(listing.type, c.type) << c.name;
        EXPECT_EQ(listing.app, c.wantedapp) << c.name;
        EXPECT_EQ(listing.preview, c.previewiscontent ? content : preview) << c.name;
        EXPECT_TRUE(TakeLines().empty()) << c.name;
    }
}

// Breaks one step at a time. Only a refused creation leaves no item; a failure at any later step
// leaves one without a title, because the fields take effect with the submit.
TEST_F(WorkshopPublishTest, FailedPublishes)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> lines;
        bool created; // the item was made before the failure, and stays
    };
    auto refuse = [&](const char* request, int32_t code = 2)
    { return [=, this] { client->AnswerNext(request, {code}); }; };
    const Case cases[] = {
        {"creation refused", refuse("CreateItem"), {"Error: m_CreateItemResult = 2"}, false},
        {"creation gives no call",
         [&] { client->AnswerNext("CreateItem", {.nohandle = true}); },
         {"Error: m_CreateItemResult = 10"},
         false},
        {"aborted while the item is made", [] { stopafter = 1; }, {}, true},
        {"no update", refuse("StartItemUpdate"), {}, true},
        {"title refused", refuse("SetUpdateTitle"), {}, true},
        {"description refused", refuse("SetUpdateDescription"), {}, true},
        {"visibility refused", refuse("SetUpdateVisibility"), {}, true},
        {"tags refused", refuse("SetUpdateTags"), {}, true},
        {"content refused", refuse("SetUpdateContent"), {}, true},
        {"preview refused", refuse("SetUpdatePreview"), {}, true},
        {"submit refused", refuse("SubmitItemUpdate", 15), {"Error: m_SubmitItemUpdateResult = 15"}, true},
        {"aborted while uploading", [] { stopafter = 3; }, {}, true},
        {"shut down while uploading", [] { stopafter = 2, shutdownatstop = true; }, {}, true},
    };
    for (const Case& c : cases)
    {
        Start();
        // A listing with application 0 means that the store has no such item, so the previous case
        // left nothing behind.
        uint64_t before = client->GetListing(200000001).app;
        ASSERT_EQ(before, 0u);
        c.arrange();
        EXPECT_EQ(Publish("T", {}), 0u) << c.name;
        EXPECT_EQ(TakeLines(), c.lines) << c.name;
        // Needed before the lookup, as the case may have shut Steam down. The new client reads the
        // store, so an item found here was really kept.
        Start();
        WorkshopItem item;
        EXPECT_EQ(Steamworks::GetFileInfo(200000001, item), c.created) << c.name;
        EXPECT_EQ(item.title, "") << c.name << ": nothing was submitted";
        // The lookup of an item that was never made may print, and that must not count against the
        // next case.
        TakeLines();
        // A clean store for the next case.
        WriteState({});
        progress.clear();
        stopafter = -1;
        shutdownatstop = false;
    }

    // A visibility the client does not know and a content file that is not there are refused.
    for (int32_t visibility : {-1, 3})
        EXPECT_EQ(Publish("T", {}, 0, 0, visibility), 0u) << visibility;
    // The member belongs to this test's own fixture object, so it need not be set back.
    content = folder.Path("mods/none.mdl");
    EXPECT_EQ(Publish("T", {}), 0u);
    EXPECT_TRUE(TakeLines().empty());
}

// Covers changes to an existing item. UpdateItem sends only what it is given: an empty path leaves
// out that request, and the title stays as published.
TEST_F(WorkshopPublishTest, UpdatingAnItem)
{
    uint64_t id = Publish("Oak", {"Models"});
    ASSERT_NE(id, 0u);
    TakeCalls();
    progress.clear();
    pauses.clear();

    // Both paths empty: only the note is submitted, for the application as given.
    EXPECT_TRUE(Steamworks::UpdateItem(0, id, "", "", "Nothing new", &Progress));
    std::string update = std::to_string((uint64_t(1) << 32) | 4);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"StartItemUpdate 0 200000001",
                                                 "SubmitItemUpdate " + update + " Nothing new"}));
    // With a total of 0 the progress is 0, so there is no division by zero. The callback is still
    // called once for the wait.
    EXPECT_EQ(progress, std::vector<float>{0}) << "no bytes to move: no total";

    // New content and preview; the upload's total reported as 0 gives progress 0.
    folder.Write("mods/Pine.mdl", "pine");
    client->uploadtotal = 0;
    progress.clear();
    EXPECT_TRUE(Steamworks::UpdateItem(1000, id, folder.Path("mods/Pine.mdl"), preview, "Pines", &Progress));
    // 4 bytes of content and 2 of preview take two pumps at 4 bytes each, hence two calls, both 0
    // because of the forced total.
    EXPECT_EQ(progress, (std::vector<float>{0, 0}));
    WorkshopItem item = Info(id);
    EXPECT_EQ(item.title, "Oak") << "unchanged";
    EXPECT_EQ(item.filename, "Pine.mdl");
    EXPECT_EQ(folder.Read("client/content/200000001/Pine.mdl"), "pine");
    // The new content replaces the old as a whole; the earlier file does not stay beside it.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("client/content/200000001/Big Tree.mdl")));
    EXPECT_TRUE(TakeLines().empty());

    // Failures.
    client->AnswerNext("StartItemUpdate", {2});
    EXPECT_FALSE(Steamworks::UpdateItem(1000, id, "", "", "", nullptr));
    EXPECT_FALSE(Steamworks::UpdateItem(1000, id, folder.Path("mods/none.mdl"), "", "", nullptr));
    client->AnswerNext("SetUpdatePreview", {2});
    EXPECT_FALSE(Steamworks::UpdateItem(1000, id, "", preview, "", nullptr));
    EXPECT_TRUE(TakeLines().empty());
    // An unknown item is noticed only at the submit, which gives the first line below, result 9.
    // The refusals before it print nothing.
    EXPECT_FALSE(Steamworks::UpdateItem(1000, 300000099, "", "", "", nullptr));
    client->AnswerNext("SubmitItemUpdate", {.result = 8, .pumps = 2});
    EXPECT_FALSE(Steamworks::UpdateItem(1000, id, "", "", "", nullptr));
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Error: m_SubmitItemUpdateResult = 9",
                                                     "Error: m_SubmitItemUpdateResult = 8"}));
    // Held open, the submit waits until the upload moves on.
    client->holdsubmits = true;
    // The hold has to be lifted from inside a pump, because UpdateItem does not return while the
    // submit is waiting.
    client->RunAtPump(5, [&] { client->holdsubmits = false; });
    progress.clear();
    EXPECT_TRUE(Steamworks::UpdateItem(1000, id, content, "", "", &Progress));
    EXPECT_EQ(progress.size(), 8u) << "four pumps held, then three that move the bytes";
}

// PublishFile first copies content and preview into the cloud folder "Workshop" and then publishes
// them by their cloud names. PublishVideo uploads nothing and sends only the reference.
TEST_F(WorkshopPublishTest, PublishingAFileThroughTheCloud)
{
    uint64_t id = Steamworks::PublishFile(content, preview, "", "Leafy", {"a", "b"}, 1, &Progress);
    ASSERT_EQ(id, 200000001u);
    EXPECT_EQ(folder.Read("client/cloud/Workshop/Big Tree.mdl"), "0123456789");
    EXPECT_EQ(folder.Read("client/cloud/Workshop/tree.jpg"), "ab");
    std::vector<std::string> asked = Asked();
    EXPECT_EQ(asked.back(),
              "PublishWorkshopFile Workshop/Big Tree.mdl Workshop/tree.jpg 1000 Big Tree Leafy 0 2 a,b 1");
    // Each upload's one chunk, then one poll of the publish.
    EXPECT_EQ(progress, (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Data uploaded, closing handle...", "Handle closed.",
                                                     "Data uploaded, closing handle...", "Handle closed."}));
    WorkshopItem item = Info(id);
    EXPECT_EQ(item.title, "Big Tree") << "the bare name without extension";
    EXPECT_EQ(item.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(item.owner, 76000001u);
    // The listing holds the cloud name here, while PublishItem leaves the local path.
    EXPECT_EQ(client->GetListing(id).preview, "Workshop/tree.jpg");
    EXPECT_EQ(client->GetListing(id).type, 1);
    EXPECT_EQ(folder.Read("client/content/200000001/Big Tree.mdl"), "0123456789");

    // Videos are published by reference, with the whole tag list; the store keeps counting.
    progress.clear();
    EXPECT_EQ(Steamworks::PublishVideo("v1d30", "Trailer", "Watch", 2, {"x", "y"}, &Progress), 200000002u);
    // The double spaces are empty arguments on either side of the video's id.
    EXPECT_EQ(Asked().back(), "PublishVideo 0  v1d30  1000 Trailer Watch 2 2 x,y");
    // With no upload there are no chunk calls, only the one poll of the publish.
    EXPECT_EQ(progress, std::vector<float>{1});
    EXPECT_EQ(client->GetListing(200000002).visibility, 2);
    EXPECT_EQ(Info(200000002).tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(TakeLines().empty());
}

// Each case publishes from its own function, so prepared answers and stopping points are set right
// before the call. What was uploaded before a failure stays in the cloud.
TEST_F(WorkshopPublishTest, FailedFilePublishes)
{
    struct Case
    {
        const char* name;
        std::function<uint64_t()> publish;
        std::vector<std::string> lines;
        std::vector<std::string> cloud; // what the cloud holds afterwards
    };
    auto file = [&](const std::string& path, const std::string& image)
    { return [=] { return Steamworks::PublishFile(path, image, "T", "", {}, 0, &Progress); }; };
    const std::vector<std::string> uploaded = {"Data uploaded, closing handle...", "Handle closed."};
    const Case cases[] = {
        // The stream that opened is released all the same (the leak check sees it).
        {"no preview", file(content, folder.Path("mods/none.jpg")), {}, {}},
        {"no file", file(folder.Path("mods/none.mdl"), preview), {}, {}},
        {"the preview's upload fails",
         [&]
         {
             // The answers are used in turn: the content's stream opens with 1, and the preview's
             // is refused with 2. So only the content is in the cloud.
             client->AnswerNext("FileWriteStreamOpen", {1});
             client->AnswerNext("FileWriteStreamOpen", {2});
             return file(content, preview)();
         },
         {"Data uploaded, closing handle...", "Handle closed.", "Error: File write chunk failed."},
         {"Big Tree.mdl"}},
        {"the publish refused",
         [&]
         {
             client->AnswerNext("PublishWorkshopFile", {2});
             return file(content, preview)();
         },
         {uploaded[0], uploaded[1], uploaded[0], uploaded[1], "Error: RemoteStoragePublishFileResult = 2"},
         {"Big Tree.mdl", "tree.jpg"}},
        {"aborted while publishing",
         [&]
         {
             // Calls 1 and 2 come from the two uploads, so the third is the poll of the publish
             // and both files are already stored.
             stopafter = 3;
             return file(content, preview)();
         },
         {uploaded[0], uploaded[1], uploaded[0], uploaded[1]},
         {"Big Tree.mdl", "tree.jpg"}},
        {"a video refused",
         [&]
         {
             client->AnswerNext("PublishVideo", {.result = 2, .pumps = 1});
             return Steamworks::PublishVideo("v", "T", "", 0, {}, &Progress);
         },
         {"Error: RemoteStoragePublishFileResult = 2"},
         {}},
        {"a video aborted",
         [&]
         {
             // A video has no upload, so its first call is already the poll.
             stopafter = 1;
             return Steamworks::PublishVideo("v", "T", "", 0, {}, &Progress);
         },
         {},
         {}},
    };
    for (const Case& c : cases)
    {
        // Emptied for each case, so that the files listed below come from this one.
        std::filesystem::remove_all(folder.Path("client/cloud"));
        progress.clear();
        EXPECT_EQ(c.publish(), 0u) << c.name;
        EXPECT_EQ(TakeLines(), c.lines) << c.name;
        std::vector<std::string> cloud;
        // Iterating over a folder that does not exist would throw, and a case that uploads nothing
        // may leave none.
        if (std::filesystem::exists(folder.Path("client/cloud/Workshop")))
            for (const auto& entry :
                 std::filesystem::directory_iterator(folder.Path("client/cloud/Workshop")))
                cloud.push_back(entry.path().filename().string());
        // A directory is read in no fixed order, so the names are sorted to match the expected
        // lists.
        std::sort(cloud.begin(), cloud.end());
        EXPECT_EQ(cloud, c.cloud) << c.name;
        // Left set, it would stop the next case too, as progress starts again from empty.
        stopafter = -1;
    }
}

// A screenshot is stored under the lowest free number for its extension, shared, and then
// published with the same cloud name as file and preview.
TEST_F(WorkshopPublishTest, PublishingAScreenshot)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> taken; // screenshots in the cloud before
        std::string tags;
        std::string stored;
        std::vector<std::string> wantedtags;
    };
    const Case cases[] = {
        {"1 and 2 taken", {"screenshot1.tga", "screenshot2.tga"}, "a,b", "screenshot3.tga", {"a"}},
        {"only 2 taken", {"screenshot2.tga"}, "", "screenshot1.tga", {}},
        {"another extension", {"screenshot1.png"}, "a", "screenshot1.tga", {"a"}},
    };
    folder.Write("shot.tga", "pixels");
    for (const Case& c : cases)
    {
        std::filesystem::remove_all(folder.Path("client/cloud"));
        for (const std::string& name : c.taken)
            folder.Write("client/cloud/Screenshots/" + name, "old");
        progress.clear();
        TakeCalls();
        uint64_t id =
            Steamworks::PublishScreenshot(folder.Path("shot.tga"), "Dawn", "Early", c.tags, &Progress);
        ASSERT_NE(id, 0u) << c.name;
        std::string name = "Screenshots/" + c.stored;
        EXPECT_EQ(folder.Read("client/cloud/" + name), "pixels") << c.name;
        std::vector<std::string> asked = Asked();
        // Guards the index below: with fewer than three calls, size() - 3 would wrap around to a
        // huge value.
        ASSERT_GE(asked.size(), 3u);
        EXPECT_EQ(asked[asked.size() - 3], "FileShare " + name) << c.name;
        // The first letter is enough to stand for the first tag, as the tags in the table are
        // single letters; "a,b" gives the count 1 and "a".
        EXPECT_EQ(asked.back(), "PublishWorkshopFile " + name + " " + name + " 1000 Dawn Early 0 " +
                                    std::to_string(c.wantedtags.size()) + " " + c.tags.substr(0, 1) + " 5")
            << c.name;
        // The upload's chunk, the one call after it, then a poll of each wait.
        EXPECT_EQ(progress, (std::vector<float>{0, 1, 1, 1})) << c.name;
        EXPECT_EQ(Info(id).tags, c.wantedtags) << c.name;
        EXPECT_EQ(client->GetListing(id).type, 5) << c.name;
        TakeLines();
    }

    // Failures: no image, a refused upload, a refused share; the callback's answer after the
    // upload does not count.
    EXPECT_EQ(Steamworks::PublishScreenshot(folder.Path("none.tga"), "", "", "", nullptr), 0u);
    EXPECT_TRUE(TakeLines().empty());
    client->AnswerNext("FileWriteStreamOpen", {2});
    EXPECT_EQ(Steamworks::PublishScreenshot(folder.Path("shot.tga"), "", "", "", nullptr), 0u);
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: File write chunk failed."});
    // The upload has succeeded by now, so its lines come before the error of the share.
    client->AnswerNext("FileShare", {3});
    EXPECT_EQ(Steamworks::PublishScreenshot(folder.Path("shot.tga"), "", "", "", nullptr), 0u);
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Data uploaded, closing handle...", "Handle closed.",
                                                     "Error: RemoteStorageFileShareResult = 3"}));
    // Of the four calls listed above, the second follows the upload and its 0 is ignored, so the
    // publish succeeds. The third is the wait for the share, where a 0 aborts.
    stopafter = 2;
    progress.clear();
    EXPECT_NE(Steamworks::PublishScreenshot(folder.Path("shot.tga"), "", "", "", &Progress), 0u);
    stopafter = 3;
    progress.clear();
    EXPECT_EQ(Steamworks::PublishScreenshot(folder.Path("shot.tga"), "", "", "", &Progress), 0u);
}

} // namespace

} // namespace Tandrevel
