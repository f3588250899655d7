#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Tandrevel
{

class SteamworksCallbackHandler;

// The answers the client gives to requests, one record per kind, holding what the engine reads.
// A result code of 1 is success; every record starts zeroed.
struct LeaderboardFound
{
    uint64_t board = 0; // 0: not found and not created
    bool found = false;
};

struct LeaderboardScoresDownloaded
{
    uint64_t board = 0;
    uint64_t entries = 0; // the handle to read the downloaded entries through
    int32_t count = 0;    // entries downloaded
};

struct LeaderboardScoreUploaded
{
    bool success = false;
    uint64_t board = 0;
    int32_t score = 0;
};

struct ItemDetailsReceived
{
    uint64_t item = 0;
    int32_t result = 0;
    uint64_t owner = 0;
    uint32_t created = 0;
    uint32_t updated = 0;
    uint64_t file = 0;
    uint64_t preview = 0;
    std::string filename;
    std::string title;
    std::string description;
    std::string url;
    std::string tags; // separated by ","
    uint32_t app = 0; // the consumer application, where a query gives it
};

struct ItemSubscribed
{
    int32_t result = 0;
    uint64_t item = 0;
};

struct ItemUnsubscribed
{
    int32_t result = 0;
    uint64_t item = 0;
};

struct ItemUpdateCommitted
{
    int32_t result = 0;
    uint64_t item = 0;
};

struct PublishedFileDeleted
{
    int32_t result = 0;
    uint64_t item = 0;
};

struct ItemCreated
{
    int32_t result = 0;
    uint64_t item = 0; // 0: none was created
};

struct ItemUpdateSubmitted
{
    int32_t result = 0;
    uint64_t item = 0;
};

struct FileShared
{
    int32_t result = 0;
};

struct FilePublished
{
    int32_t result = 0;
    uint64_t item = 0; // 0: none was published
};

// One page of published items' ids.
struct PublishedFilesEnumerated
{
    static constexpr int32_t MaxIDs = 50;
    int32_t result = 0;
    int32_t returned = 0; // as the client reports it
    int32_t total = 0;    // the matches on every page
    std::array<uint64_t, MaxIDs> ids{};

    // The ids the page holds: the count returned, within the page's room.
    size_t Count() const { return size_t(std::clamp(returned, 0, MaxIDs)); }
};

struct QueryCompleted
{
    uint64_t query = 0;
    int32_t result = 0;
    uint32_t returned = 0;
    uint32_t total = 0;
};

struct BrowserReady
{
    uint32_t browser = 0; // the new browser's handle
};

using SteamAnswer = std::variant<LeaderboardFound, LeaderboardScoresDownloaded, LeaderboardScoreUploaded,
                                 ItemDetailsReceived, ItemSubscribed, ItemUnsubscribed, ItemUpdateCommitted,
                                 PublishedFileDeleted, ItemCreated, ItemUpdateSubmitted, FileShared,
                                 FilePublished, PublishedFilesEnumerated, QueryCompleted, BrowserReady>;

// What the client broadcasts without a request. The callback handler registers for each kind,
// in this order; the web view's kinds carry what the web view reads.
struct BrowserClosed
{
};
// A page image: 8-bit BGRA, rows of width pixels, shared so that a queued paint copies none.
struct BrowserNeedsPaint
{
    uint32_t browser = 0;
    std::shared_ptr<const std::vector<uint8_t>> pixels;
    int32_t width = 0;
    int32_t height = 0;
};
// A load is about to start, the page's own or one asked for; the browser waits to be told whether
// it may.
struct BrowserStartRequest
{
    uint32_t browser = 0;
    std::string url;
};
struct BrowserFinishedRequest
{
};
struct BrowserSetCursor
{
    uint32_t browser = 0;
    int32_t cursor = 0;
};
struct ItemDownloaded
{
    uint32_t app = 0;
    uint64_t item = 0;
    int32_t result = 0;
};
struct ScreenshotRequested
{
};

using SteamBroadcast =
    std::variant<BrowserClosed, BrowserNeedsPaint, BrowserStartRequest, BrowserFinishedRequest,
                 BrowserSetCursor, ItemDownloaded, ScreenshotRequested>;

// One downloaded leaderboard entry.
struct LeaderboardEntry
{
    uint64_t user = 0;
    int32_t rank = 0;
    int32_t score = 0;
};

// The engine's view of the Steam client: one operation per thing the engine asks of it. Requests
// that the client answers later return a call handle (0: no call was made); their answers, and
// the broadcasts, arrive only inside RunCallbacks, each delivered once. All on the main thread.
class SteamClient
{
public:
    // What receives the answer to a request after registering for its call handle.
    class CallResult
    {
    public:
        virtual void Run(const SteamAnswer& answer, bool iofailure, uint64_t call) = 0;

    protected:
        ~CallResult() = default;
    };

    using WarningFunction = void (*)(int32_t severity, const char* text);

    virtual ~SteamClient() = default;

    virtual bool Init() = 0;
    // Drops every pending answer and every registration.
    virtual void Shutdown() = 0;
    // Delivers what is due.
    virtual void RunCallbacks() = 0;
    virtual void SetWarningHook(WarningFunction hook) = 0;
    // Unregistering what the client does not hold does nothing.
    virtual void RegisterCallResult(CallResult* result, uint64_t call) = 0;
    virtual void UnregisterCallResult(CallResult* result, uint64_t call) = 0;
    // Kind is the index of a broadcast in SteamBroadcast.
    virtual void RegisterCallback(SteamworksCallbackHandler* handler, size_t kind) = 0;
    virtual void UnregisterCallback(SteamworksCallbackHandler* handler, size_t kind) = 0;

    // The user and the cloud.
    virtual bool LoggedOn() = 0;
    virtual uint64_t GetSteamID() = 0;
    virtual bool CloudEnabledForAccount() = 0;
    virtual bool CloudEnabledForApp() = 0;

    // Utilities: the running application, and the RGBA copy of an image into a buffer of that
    // many bytes (false when the image does not fill it exactly).
    virtual uint32_t GetAppID() = 0;
    virtual bool GetImageRGBA(int32_t image, uint8_t* buffer, int32_t size) = 0;

    // Friends: true while the user's information is still being fetched; the medium (64 by 64)
    // avatar's image, 0 for none.
    virtual bool RequestUserInformation(uint64_t user, bool nameonly) = 0;
    virtual std::string GetPersonaName(uint64_t user) = 0;
    virtual int32_t GetMediumAvatar(uint64_t user) = 0;

    // Leaderboards.
    virtual uint64_t FindOrCreateLeaderboard(const std::string& name, int32_t sortmethod,
                                             int32_t displaytype) = 0;
    virtual uint64_t DownloadLeaderboardEntries(uint64_t board, int32_t request, int32_t first,
                                                int32_t last) = 0;
    virtual bool GetDownloadedLeaderboardEntry(uint64_t entries, int32_t index, LeaderboardEntry& entry) = 0;
    virtual int32_t GetLeaderboardEntryCount(uint64_t board) = 0;
    // Upload methods: keep the better of the held and the new score, or replace the held one.
    static constexpr int32_t UploadKeepBest = 1;
    static constexpr int32_t UploadForceUpdate = 2;
    virtual uint64_t UploadLeaderboardScore(uint64_t board, int32_t method, int32_t score) = 0;

    // Controllers: the connected handles go into the array, at most count of them.
    virtual bool ControllerInit() = 0;
    virtual bool ControllerShutdown() = 0;
    virtual int32_t GetConnectedControllers(uint64_t* handles, int32_t count) = 0;
    virtual void TriggerHapticPulse(uint64_t controller, int32_t pad, uint16_t duration) = 0;

    // Workshop items and the user's subscriptions; the ids go into the array, at most count of
    // them, and the number written is returned.
    virtual uint64_t RequestItemDetails(uint64_t item, uint32_t maxage) = 0;
    virtual uint64_t SubscribeItem(uint64_t item) = 0;
    virtual uint64_t UnsubscribeItem(uint64_t item) = 0;
    virtual uint32_t GetNumSubscribedItems() = 0;
    virtual uint32_t GetSubscribedItems(uint64_t* items, uint32_t count) = 0;

    // Screenshots: adds an image file to the user's library, with a thumbnail file ("": none);
    // the screenshot's handle, 0 when none was added.
    virtual uint32_t AddLibraryScreenshot(const std::string& path, const std::string& thumbnail,
                                          int32_t width, int32_t height) = 0;

    // Achievements and integer statistics by name: false for a name the client does not hold.
    virtual bool GetAchievementFlag(const std::string& name, bool& achieved) = 0;
    virtual bool SetAchievementFlag(const std::string& name) = 0;
    virtual bool GetIntStat(const std::string& name, int32_t& value) = 0;
    virtual bool SetIntStat(const std::string& name, int32_t value) = 0;

    // Packets from other users: accepting a user's session; whether a packet waits on the
    // channel, with its size; reading it into a buffer of that capacity, which gives the bytes
    // written and the sender.
    virtual bool AcceptPeerSession(uint64_t user) = 0;
    virtual bool PeekPacket(uint32_t& size, int32_t channel) = 0;
    virtual bool ReadPacket(void* buffer, uint32_t capacity, uint32_t& size, uint64_t& sender,
                            int32_t channel) = 0;

    // Updates of a published item: the update's handle (0: none), its change note, and its
    // commit, answered by ItemUpdateCommitted.
    virtual uint64_t CreateItemUpdate(uint64_t item) = 0;
    virtual bool SetUpdateNote(uint64_t update, const std::string& note) = 0;
    virtual uint64_t CommitItemUpdate(uint64_t update) = 0;
    // The changes an update makes to its item when committed: each false for an update the
    // client does not hold or a value it refuses. Visibility: 0 public, 1 friends, 2 private.
    virtual bool SetUpdateTitle(uint64_t update, const std::string& title) = 0;
    virtual bool SetUpdateDescription(uint64_t update, const std::string& description) = 0;
    virtual bool SetUpdatePreview(uint64_t update, const std::string& file) = 0;
    virtual bool SetUpdateTags(uint64_t update, const std::vector<std::string>& tags) = 0;
    virtual bool SetUpdateVisibility(uint64_t update, int32_t visibility) = 0;
    // Deletes a published item, answered by PublishedFileDeleted.
    virtual uint64_t DeletePublishedFile(uint64_t item) = 0;

    // Publishing: creates an item of the file type (0 community, 1 for sale, 5 screenshot) for the
    // application, answered by ItemCreated. An item update started for the application (handle 0:
    // none) takes the setters above, with the preview and content as local files (false for a
    // content file that is not there); its submit uploads them and applies the changes, answered
    // by ItemUpdateSubmitted, with the bytes so far and in total (false for an update the client
    // does not hold).
    virtual uint64_t CreateItem(uint32_t app, int32_t filetype) = 0;
    virtual uint64_t StartItemUpdate(uint32_t app, uint64_t item) = 0;
    virtual bool SetUpdateContent(uint64_t update, const std::string& path) = 0;
    virtual uint64_t SubmitItemUpdate(uint64_t update, const std::string& note) = 0;
    virtual bool GetItemUpdateProgress(uint64_t update, uint64_t& processed, uint64_t& total) = 0;
    // Publishing from the cloud: sharing a cloud file, answered by FileShared; publishing a cloud
    // file with a cloud preview, or a video by its provider, account and identifier, each answered
    // by FilePublished.
    virtual uint64_t FileShare(const std::string& name) = 0;
    virtual uint64_t PublishWorkshopFile(const std::string& file, const std::string& preview, uint32_t app,
                                         const std::string& title, const std::string& description,
                                         int32_t visibility, const std::vector<std::string>& tags,
                                         int32_t filetype) = 0;
    virtual uint64_t PublishVideo(int32_t provider, const std::string& account, const std::string& video,
                                  const std::string& preview, uint32_t app, const std::string& title,
                                  const std::string& description, int32_t visibility,
                                  const std::vector<std::string>& tags) = 0;

    // Queries. Pages of the published items that hold every tag and user tag asked, from an index
    // for a number of them, and of the user's own from an index, each answered by
    // PublishedFilesEnumerated. A query of a user's items by account (the user id's low 32 bits),
    // list, match type, sort order, creator and consumer application and page from 1 (handle 0:
    // none); its sending, answered by QueryCompleted; a result's details by index (false outside
    // the results); and its release.
    virtual uint64_t EnumeratePublishedWorkshopFiles(int32_t type, uint32_t start, uint32_t count,
                                                     uint32_t days, const std::vector<std::string>& tags,
                                                     const std::vector<std::string>& usertags) = 0;
    virtual uint64_t EnumerateUserPublishedFiles(uint32_t start) = 0;
    virtual uint64_t CreateQueryUserItems(uint32_t account, int32_t list, int32_t match, int32_t sort,
                                          uint32_t creator, uint32_t consumer, uint32_t page) = 0;
    virtual uint64_t SendQuery(uint64_t query) = 0;
    virtual bool GetQueryResult(uint64_t query, uint32_t index, ItemDetailsReceived& details) = 0;
    virtual bool ReleaseQuery(uint64_t query) = 0;

    // Workshop downloads: an item's state bits (ItemLegacy, ItemInstalled, ItemNeedsUpdate); a
    // download's start, answered by the ItemDownloaded broadcast; its bytes so far and in total
    // (false when the client knows of no download of it); where the installed item lies (false
    // when it is not installed): its folder, or for a legacy item its one file.
    static constexpr uint32_t ItemLegacy = 2;
    static constexpr uint32_t ItemInstalled = 4;
    static constexpr uint32_t ItemNeedsUpdate = 8;
    virtual uint32_t GetItemState(uint64_t item) = 0;
    virtual bool DownloadItem(uint64_t item, bool highpriority) = 0;
    virtual bool GetItemDownloadInfo(uint64_t item, uint64_t& downloaded, uint64_t& total) = 0;
    virtual bool GetItemInstallInfo(uint64_t item, uint64_t& size, std::string& folder,
                                    uint32_t& timestamp) = 0;

    // The user's cloud files, by name: whether one exists, its deletion, the quota's total and
    // available bytes, a file's size, and reading a whole file into a buffer of that capacity
    // (the bytes read). A write stream (handle 0: none) takes a file's bytes in chunks, and they
    // become the file when it is closed.
    virtual bool FileExists(const std::string& name) = 0;
    virtual bool FileDelete(const std::string& name) = 0;
    virtual bool GetQuota(int32_t& total, int32_t& available) = 0;
    virtual int32_t GetFileSize(const std::string& name) = 0;
    virtual int32_t FileRead(const std::string& name, void* buffer, int32_t capacity) = 0;
    virtual uint64_t FileWriteStreamOpen(const std::string& name) = 0;
    virtual bool FileWriteStreamWriteChunk(uint64_t stream, const void* bytes, int32_t size) = 0;
    virtual bool FileWriteStreamClose(uint64_t stream) = 0;

    // The HTML surface: its start and shut-down; a browser's creation with a user agent and a
    // user style sheet ("": none), answered by BrowserReady; and what is asked of a browser by its
    // handle. Every load is reported by a BrowserStartRequest broadcast and waits to be allowed or
    // refused; an allowed page is painted by BrowserNeedsPaint broadcasts. Button codes are 0 to 2.
    virtual bool HTMLInit() = 0;
    virtual bool HTMLShutdown() = 0;
    virtual uint64_t CreateBrowser(const std::string& useragent, const std::string& stylesheet) = 0;
    virtual void RemoveBrowser(uint32_t browser) = 0;
    virtual void LoadURL(uint32_t browser, const std::string& url, const std::string& postdata) = 0;
    virtual void SetBrowserSize(uint32_t browser, int32_t width, int32_t height) = 0;
    virtual void MouseMove(uint32_t browser, int32_t x, int32_t y) = 0;
    virtual void MouseWheel(uint32_t browser, int32_t delta) = 0;
    virtual void MouseDown(uint32_t browser, int32_t button) = 0;
    virtual void MouseUp(uint32_t browser, int32_t button) = 0;
    virtual void AllowStartRequest(uint32_t browser, bool allowed) = 0;
};

} // namespace Tandrevel
