#pragma once

#include "steam/SteamClient.h"

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Tandrevel
{

// A Steam client that runs in the process, without threads or network, on tables kept in a
// folder: for the tests, and for running every Steam path without the real client. A program
// picks it with Steamworks::SetClient.
//
// The tables live in the text file "steam.txt" in the folder, read at every start and rewritten
// whole (through a temporary file and a rename) when they change. One record a line, its fields
// separated by tabs, "\t", "\n" and "\\" escaped in texts:
//   user <id> <persona name> <avatar file> <avatar width> <avatar height>
//   board <name> <sort method> <display type>
//   score <board name> <user id> <score>
//   item <id> <owner> <created> <updated> <file> <preview> <file name> <title> <description> <url> <tags>
//   subscription <id>
//   achievement <name> <0 or 1>
//   stat <name> <value>
//   screenshot <file> <width> <height>
//   itemstate <id> <state bits>
//   listing <id> <visibility> <preview file> <consumer application> <file type>
// An avatar file holds raw RGBA bytes, width by height (no avatar: an empty name). A line that
// cannot be read, a number that does not fit, a file name that is not one name inside the folder
// and an avatar whose file does not hold exactly its bytes make a record that is skipped. The
// screenshot library keeps a copy of each image added, "screenshot<handle>" in the folder, the
// handles counting from 1 in the order of the records.
//
// A Workshop item's content is the folder "content/<id>" in the folder. A download moves the
// settings' number of bytes of it at each pump; at its end the content is copied into the item's
// install folder "installed/<id>", the item is installed and up to date, and its ItemDownloaded
// result is delivered in that pump. A legacy item's install information is the file of its
// record's file name in that folder.
//
// Cloud files are the files under "cloud" in the folder, within the settings' quota: a name with
// an empty, "." or ".." component, starting at the root or passing through a link is refused. A
// write stream's bytes become the file when the stream is closed.
//
// Every answer and broadcast is delivered at the next pump. Leaderboards rank descending for
// sort method 2 and ascending otherwise, ties by user id; an upload keeps the better score with
// method 1 and forces it with method 2. A request about an item the tables do not hold is
// answered NoSuchItem, and so is the commit of an update the client does not hold. A committed
// update changes its item's title, description, tags, visibility and preview file as it was told.
//
// Created and published items join the one store of items, with ids counting up from above the largest the
// store holds and never at or below 200,000,000, owned by the user. A submitted update moves the settings'
// number of bytes of its content and preview files at each pump; in the pump that moves the last it makes the
// content file the item's content (its file name the item's), applies the changes as a commit does, and its
// answer is delivered. Queries give their pages in ascending id order, 50 ids a page; a query of a user's
// items takes those of the consumer application (the one an item was created or published for) owned by
// the account. Packets wait on channel 0 only, and a read takes the first whole (what does not fit
// the buffer is lost). Handles given before a shut-down are not held after it.
//
// The HTML surface's browsers have handles counting from 1 in each start. Every load, the engine's
// own included, is reported as a start request, and the page is loaded only when it is allowed. An
// allowed page, or a resize of a loaded one, is painted at the next pump as PagePixels of the
// browser's size; a side not above 0 or above MaxPageSide paints nothing.
class LocalSteamClient : public SteamClient
{
public:
    static constexpr int32_t NoSuchItem = 9;
    // The answer to a publish with a visibility other than 0 to 2.
    static constexpr int32_t InvalidValue = 8;
    static constexpr const char* StateFile = "steam.txt";

    struct Settings
    {
        uint64_t user = 76000001;
        bool loggedon = true;
        bool cloudforaccount = true;
        bool cloudforapp = true;
        uint32_t app = 1000;
        int32_t controllers = 1;         // connected, with handles 1, 2, ...
        uint64_t downloadrate = 1 << 20; // bytes a download moves at each pump
        int32_t cloudquota = 100 << 20;  // bytes, the cloud files' total
        uint64_t uploadrate = 1 << 20;   // bytes a submitted update moves at each pump
    };

    // How one request is answered, in place of the usual way.
    struct Answer
    {
        int32_t result = 1;     // other than 1: the request failed with this code
        bool iofailure = false; // the answer carries the I/O-failure flag
        int32_t pumps = 0;      // the answer comes this many pumps late
        bool nohandle = false;  // the request gives call handle 0 and no answer
    };

    // The test controls. Every call the engine makes, in order, with its arguments ("Init",
    // "UploadLeaderboardScore 4294967297 1 50"); the pumps do not count.
    std::vector<std::string> calls;
    // Off: the calls are not recorded (for measuring the engine rather than the record).
    bool recording = true;
    int32_t pumps = 0;
    bool failinit = false;
    bool failcontroller = false;
    // Downloads move nothing while held.
    bool holddownloads = false;
    // The total a download reports (-1: its content's bytes).
    int64_t downloadtotal = -1;
    // The count an enumeration's page reports, in place of its ids' count.
    std::optional<int32_t> enumeratedcount;
    // Submitted updates move nothing while held; the total they report (-1: their files' bytes).
    bool holdsubmits = false;
    int64_t uploadtotal = -1;
    // The install information's text for an item, in place of its own.
    std::map<uint64_t, std::string> installtexts;
    // The size reported for a cloud file, in place of its own.
    std::map<std::string, int32_t> reportedsizes;

    LocalSteamClient(const std::string& folder, const Settings& settings);
    // Writes still open leave no file behind.
    ~LocalSteamClient() override;

    // The next request of that name (the name in calls) is answered so; a later one of the same
    // name takes the next answer chosen for it. A yes-or-no query (LoggedOn, the cloud flags)
    // answers no for a result other than 1.
    void AnswerNext(const std::string& request, const Answer& answer);
    void Broadcast(const SteamBroadcast& broadcast);
    void Warn(int32_t severity, const std::string& text);
    // Runs the function inside the pump that many pumps from now (1: the next).
    void RunAtPump(int32_t pump, std::function<void()> function);
    // A packet from another user waits on channel 0; its size is reported as given (-1: its
    // bytes' count).
    void QueuePacket(uint64_t sender, const std::vector<uint8_t>& bytes, int64_t reportedsize = -1);
    // The screenshot library: each image's copy, width and height.
    struct Screenshot
    {
        std::string file;
        int32_t width = 0;
        int32_t height = 0;
    };
    const std::vector<Screenshot>& GetScreenshots() const;
    const std::set<uint64_t>& GetPeerSessions() const;
    // What the tables hold of a published item besides its details.
    struct Listing
    {
        int32_t visibility = 0;
        std::string preview;
        uint32_t app = 0; // the consumer application, of items created here
        int32_t type = 0; // the file type
    };
    Listing GetListing(uint64_t item) const;
    // Where the client keeps an item's content and installs it.
    std::string GetContentFolder(uint64_t item) const;
    std::string GetInstallFolder(uint64_t item) const;
    // The path of a cloud file; "" for a refused name.
    std::string GetCloudPath(const std::string& name) const;
    // The largest side of a page the HTML surface paints.
    static constexpr int32_t MaxPageSide = 4096;
    // The image painted of an address: BGRA, width by height, each byte a fixed function of the
    // address and the pixel.
    static std::vector<uint8_t> PagePixels(const std::string& url, int32_t width, int32_t height);
    // A link followed in the browser's page: its load is reported as a start request.
    void ClickLink(uint32_t browser, const std::string& url);
    // The address the browser shows; "" before its first page, or for a browser the client does
    // not hold.
    std::string GetPage(uint32_t browser) const;

    bool Init() override;
    void Shutdown() override;
    void RunCallbacks() override;
    void SetWarningHook(WarningFunction hook) override;
    void RegisterCallResult(CallResult* result, uint64_t call) override;
    void UnregisterCallResult(CallResult* result, uint64_t call) override;
    void RegisterCallback(SteamworksCallbackHandler* handler, size_t kind) override;
    void UnregisterCallback(SteamworksCallbackHandler* handler, size_t kind) override;
    bool LoggedOn() override;
    uint64_t GetSteamID() override;
    bool CloudEnabledForAccount() override;
    bool CloudEnabledForApp() override;
    uint32_t GetAppID() override;
    bool GetImageRGBA(int32_t image, uint8_t* buffer, int32_t size) override;
    bool RequestUserInformation(uint64_t user, bool nameonly) override;
    std::string GetPersonaName(uint64_t user) override;
    int32_t GetMediumAvatar(uint64_t user) override;
    uint64_t FindOrCreateLeaderboard(const std::string& name, int32_t sortmethod,
                                     int32_t displaytype) override;
    uint64_t DownloadLeaderboardEntries(uint64_t board, int32_t request, int32_t first,
                                        int32_t last) override;
    bool GetDownloadedLeaderboardEntry(uint64_t entries, int32_t index, LeaderboardEntry& entry) override;
    int32_t GetLeaderboardEntryCount(uint64_t board) override;
    uint64_t UploadLeaderboardScore(uint64_t board, int32_t method, int32_t score) override;
    bool ControllerInit() override;
    bool ControllerShutdown() override;
    int32_t GetConnectedControllers(uint64_t* handles, int32_t count) override;
    void TriggerHapticPulse(uint64_t controller, int32_t pad, uint16_t duration) override;
    uint64_t RequestItemDetails(uint64_t item, uint32_t maxage) override;
    uint64_t SubscribeItem(uint64_t item) override;
    uint64_t UnsubscribeItem(uint64_t item) override;
    uint32_t GetNumSubscribedItems() override;
    uint32_t GetSubscribedItems(uint64_t* items, uint32_t count) override;
    uint32_t AddLibraryScreenshot(const std::string& path, const std::string& thumbnail, int32_t width,
                                  int32_t height) override;
    bool GetAchievementFlag(const std::string& name, bool& achieved) override;
    bool SetAchievementFlag(const std::string& name) override;
    bool GetIntStat(const std::string& name, int32_t& value) override;
    bool SetIntStat(const std::string& name, int32_t value) override;
    bool AcceptPeerSession(uint64_t user) override;
    bool PeekPacket(uint32_t& size, int32_t channel) override;
    bool ReadPacket(void* buffer, uint32_t capacity, uint32_t& size, uint64_t& sender,
                    int32_t channel) override;
    uint64_t CreateItemUpdate(uint64_t item) override;
    bool SetUpdateNote(uint64_t update, const std::string& note) override;
    uint64_t CommitItemUpdate(uint64_t update) override;
    bool SetUpdateTitle(uint64_t update, const std::string& title) override;
    bool SetUpdateDescription(uint64_t update, const std::string& description) override;
    bool SetUpdatePreview(uint64_t update, const std::string& file) override;
    bool SetUpdateTags(uint64_t update, const std::vector<std::string>& tags) override;
    bool SetUpdateVisibility(uint64_t update, int32_t visibility) override;
    uint64_t DeletePublishedFile(uint64_t item) override;
    uint64_t CreateItem(uint32_t app, int32_t filetype) override;
    uint64_t StartItemUpdate(uint32_t app, uint64_t item) override;
    bool SetUpdateContent(uint64_t update, const std::string& path) override;
    uint64_t SubmitItemUpdate(uint64_t update, const std::string& note) override;
    bool GetItemUpdateProgress(uint64_t update, uint64_t& processed, uint64_t& total) override;
    uint64_t FileShare(const std::string& name) override;
    uint64_t PublishWorkshopFile(const std::string& file, const std::string& preview, uint32_t app,
                                 const std::string& title, const std::string& description, int32_t visibility,
                                 const std::vector<std::string>& tags, int32_t filetype) override;
    uint64_t PublishVideo(int32_t provider, const std::string& account, const std::string& video,
                          const std::string& preview, uint32_t app, const std::string& title,
                          const std::string& description, int32_t visibility,
                          const std::vector<std::string>& tags) override;
    uint64_t EnumeratePublishedWorkshopFiles(int32_t type, uint32_t start, uint32_t count, uint32_t days,
                                             const std::vector<std::string>& tags,
                                             const std::vector<std::string>& usertags) override;
    uint64_t EnumerateUserPublishedFiles(uint32_t start) override;
    uint64_t CreateQueryUserItems(uint32_t account, int32_t list, int32_t match, int32_t sort,
                                  uint32_t creator, uint32_t consumer, uint32_t page) override;
    uint64_t SendQuery(uint64_t query) override;
    bool GetQueryResult(uint64_t query, uint32_t index, ItemDetailsReceived& details) override;
    bool ReleaseQuery(uint64_t query) override;
    uint32_t GetItemState(uint64_t item) override;
    bool DownloadItem(uint64_t item, bool highpriority) override;
    bool GetItemDownloadInfo(uint64_t item, uint64_t& downloaded, uint64_t& total) override;
    bool GetItemInstallInfo(uint64_t item, uint64_t& size, std::string& folder, uint32_t& timestamp) override;
    bool FileExists(const std::string& name) override;
    bool FileDelete(const std::string& name) override;
    bool GetQuota(int32_t& total, int32_t& available) override;
    int32_t GetFileSize(const std::string& name) override;
    int32_t FileRead(const std::string& name, void* buffer, int32_t capacity) override;
    uint64_t FileWriteStreamOpen(const std::string& name) override;
    bool FileWriteStreamWriteChunk(uint64_t stream, const void* bytes, int32_t size) override;
    bool FileWriteStreamClose(uint64_t stream) override;
    bool HTMLInit() override;
    bool HTMLShutdown() override;
    uint64_t CreateBrowser(const std::string& useragent, const std::string& stylesheet) override;
    void RemoveBrowser(uint32_t browser) override;
    void LoadURL(uint32_t browser, const std::string& url, const std::string& postdata) override;
    void SetBrowserSize(uint32_t browser, int32_t width, int32_t height) override;
    void MouseMove(uint32_t browser, int32_t x, int32_t y) override;
    void MouseWheel(uint32_t browser, int32_t delta) override;
    void MouseDown(uint32_t browser, int32_t button) override;
    void MouseUp(uint32_t browser, int32_t button) override;
    void AllowStartRequest(uint32_t browser, bool allowed) override;

private:
    struct User
    {
        std::string name;
        std::string avatarfile;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint8_t> avatar; // RGBA
        int32_t image = 0;           // its image handle; 0: no avatar
    };
    struct Board
    {
        std::string name;
        int32_t sortmethod = 0;
        int32_t displaytype = 0;
        std::map<uint64_t, int32_t> scores; // by user
    };
    struct Warning
    {
        int32_t severity = 0;
        std::string text;
    };
    struct Delivery
    {
        uint64_t call = 0;
        SteamAnswer answer;
        bool iofailure = false;
    };
    struct Fetch
    {
        uint64_t user = 0;
    };
    struct Packet
    {
        uint64_t sender = 0;
        std::vector<uint8_t> bytes;
        int64_t reportedsize = -1;
    };
    struct Update
    {
        uint64_t item = 0;
        std::string note;
        std::optional<std::string> title;
        std::optional<std::string> description;
        std::optional<std::string> preview;
        std::optional<std::vector<std::string>> tags;
        std::optional<int32_t> visibility;
        std::optional<std::string> content; // a local file
    };
    struct Transfer
    {
        uint64_t done = 0;
        uint64_t total = 0;
        bool finished = false;
    };
    struct Submit
    {
        uint64_t call = 0;
        Update changes;
        Transfer transfer;
        bool iofailure = false;
        int32_t late = 0; // pumps its answer comes after the upload
    };
    // An open cloud write: its bytes go to a file of the client's own as they come, not into
    // memory, since a cloud file can be as large as the quota; the close moves that file into the cloud.
    struct WriteStream
    {
        std::string name;
        std::string pending;
        std::ofstream file;
    };
    // Removes a write's file; false, as the write failed.
    static bool DropPending(WriteStream& written);
    // Removes the files of writes that no open write holds: those a process that ended mid-write
    // left in the streams folder.
    void ClearStreams();
    struct Browser
    {
        int32_t width = 0;
        int32_t height = 0;
        std::string page;                     // shown
        std::optional<std::string> requested; // waiting to be allowed or refused
        bool paint = false;                   // at the next pump
    };
    struct Pending
    {
        int32_t due = 0;
        std::variant<Delivery, SteamBroadcast, Warning, Fetch, std::function<void()>> what;
    };

    std::string folder;
    Settings settings;
    bool running = false;
    // Handles carry the start they were given in, so none outlives its start.
    uint64_t start = 0;
    uint64_t nextcall = 0;
    WarningFunction hook = nullptr;
    std::map<uint64_t, User> users;
    std::vector<uint64_t> images; // the user of each image handle, from 1
    // Users whose information has been fetched, and those asked for.
    std::set<uint64_t> fetched;
    std::set<uint64_t> fetching;
    std::vector<Board> boards;
    std::map<uint64_t, ItemDetailsReceived> items;
    std::vector<uint64_t> subscriptions;
    std::map<uint64_t, std::vector<LeaderboardEntry>> downloads;
    std::map<std::string, bool> achievements;
    std::map<std::string, int32_t> stats;
    std::vector<Screenshot> screenshots;
    std::deque<Packet> packets;
    std::set<uint64_t> sessions;
    std::map<uint64_t, Update> updates;
    std::map<uint64_t, uint32_t> states;
    std::map<uint64_t, Listing> listings;
    std::map<uint64_t, Transfer> transfers; // by item; finished ones stay until the shut-down
    std::map<uint64_t, WriteStream> writestreams;
    std::map<uint64_t, Submit> submits; // by update; finished ones stay until the shut-down
    struct Query
    {
        std::vector<uint64_t> page;
        uint32_t total = 0;
    };
    std::map<uint64_t, Query> queries;
    bool surface = false;
    uint32_t nextbrowser = 0;
    std::map<uint32_t, Browser> browsers;
    std::vector<Pending> queue;
    std::vector<std::pair<uint64_t, CallResult*>> callresults;
    std::vector<std::pair<size_t, SteamworksCallbackHandler*>> callbacks;
    std::vector<std::pair<std::string, Answer>> answers;

    void Load();
    bool ReadRecord(const std::vector<std::string>& fields);
    void Save() const;
    template <class... Arguments> void Log(const char* name, const Arguments&... arguments);
    // How the test wants the request of that name answered (the usual way when it chose nothing).
    Answer TakeAnswer(const char* name);
    // A yes-or-no query: no while the client is down or when the test chose a result other than 1.
    bool Affirm(const char* name);
    template <class Entry>
    void Enrol(const char* name, std::vector<Entry>& list, const Entry& entry, bool add);
    // Queues the answer as chosen; the call handle, or 0 when no call is made.
    uint64_t Queue(const Answer& chosen, SteamAnswer answer);
    uint64_t MakeHandle();
    // Sets a change of the update when the client holds it and the test lets the setter pass.
    template <class Value>
    bool Change(const char* name, uint64_t update, std::optional<Value> Update::*field, const Value& value);
    Board* FindBoard(uint64_t handle);
    void Deliver(Pending& pending);
    // Moves every running download on, finishing those that are complete.
    void MoveDownloads();
    void FinishDownload(uint64_t item);
    // Moves every submitted update on, applying those whose files have all moved.
    void MoveSubmits();
    // The page of the ids from the start, at most count and 50 of them.
    PublishedFilesEnumerated Page(const std::vector<uint64_t>& ids, uint32_t start, uint32_t count) const;
    // A new item of the user in the store, above every id held.
    uint64_t AddItem(uint32_t app, int32_t filetype);
    // Applies an update's changes to its item; false when the store does not hold the item.
    bool ApplyUpdate(const Update& changes);
    // The browser of a surface call the test lets pass; null for one the surface does not hold.
    Browser* FindBrowser(const char* name, uint32_t browser);
    void RequestLoad(uint32_t handle, Browser& browser, const std::string& url);
    // Queues the paints due in this pump.
    void PaintBrowsers(int32_t now);
};

template <class... Arguments> void LocalSteamClient::Log(const char* name, const Arguments&... arguments)
{
    if (!recording)
        return;
    std::ostringstream line;
    line << name;
    ((line << ' ' << arguments), ...);
    calls.push_back(line.str());
}

} // namespace Tandrevel
