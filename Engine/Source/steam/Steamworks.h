#pragma once

#include "core/Vec2.h"
#include "steam/SteamCallResult.h"
#include "steam/SteamClient.h"
#include "steam/WorkshopItem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Tandrevel
{

class Bank;
class HTMLRenderer;
class Stream;
class Leaderboard;
class SteamworksCallbackHandler;
class Texture;

// The engine's front to the Steam client. Its statics hold the connection and are the engine's
// Steam operations; Steam starts on the first operation that needs it. Its instances are the
// short-lived objects of one blocking request: each holds one answer record and one binder per
// kind, and the operation pumps the client until the answer has been delivered.
class Steamworks
{
public:
    // Pauses between the pumps of a wait, in milliseconds.
    static constexpr int32_t LeaderboardPause = 1;
    static constexpr int32_t WorkshopPause = 10;
    static constexpr int32_t EnumerationPause = 5;
    // The result code of a request that has not been answered.
    static constexpr int32_t Unanswered = 10;
    static constexpr int32_t MaxControllers = 16;
    // Build settings: the game launcher's application, whose games keep leaderboards of their
    // own, and the Workshop item creator's.
    static constexpr uint32_t LauncherAppID = ENGINE_LAUNCHER_APP_ID;
    static constexpr uint32_t CreatorAppID = ENGINE_CREATOR_APP_ID;
    // Ids up to this name DLC packages; larger ones Workshop items.
    static constexpr uint64_t MaxDLCID = 200000000;
    // The room the client's install information has: a longer text is refused.
    static constexpr size_t InstallInfoSize = 1024;

    // A download's progress: the item and the fraction done, 0 to 1; 0 aborts the wait.
    using DownloadCallback = int32_t (*)(uint64_t item, float progress);
    // A transfer's progress, the fraction done from 0 up to but not including 1; 0 aborts it.
    using ProgressCallback = int32_t (*)(float progress);
    // Told the name of each entry an install walks.
    using InstallCallback = void (*)(const char* name);

    static bool initialized;
    // Init failed: Steam is not asked again until another client is set.
    static bool initfailed;
    static bool controllerinitialized;
    static bool htmlsurfaceinitialized;
    // Made at start-up, deleted at shut-down.
    static SteamworksCallbackHandler* callbackhandler;
    static uint64_t controllers[MaxControllers];
    static uint64_t steamid;
    // Counts the shut-downs of a started Steam: a wait ends when it changes.
    static uint64_t shutdowns;
    // The item table, by id.
    static std::map<uint64_t, WorkshopItem> WorkshopItems;
    // The web views whose browsers are ready, by browser handle.
    static std::map<uint32_t, HTMLRenderer*> browsers;

    // Per call: the done flag its handlers set, and one record and binder per kind.
    bool done = false;
    LeaderboardFound leaderboardfound;
    SteamCallResult<LeaderboardFound> leaderboardfind;
    LeaderboardScoresDownloaded scoresdownloaded;
    SteamCallResult<LeaderboardScoresDownloaded> scoresdownload;
    LeaderboardScoreUploaded scoreuploaded;
    SteamCallResult<LeaderboardScoreUploaded> scoreupload;
    ItemDetailsReceived itemdetails;
    SteamCallResult<ItemDetailsReceived> itemdetailsrequest;
    ItemSubscribed itemsubscribed;
    SteamCallResult<ItemSubscribed> subscribe;
    ItemUnsubscribed itemunsubscribed;
    SteamCallResult<ItemUnsubscribed> unsubscribe;
    ItemUpdateCommitted itemupdatecommitted;
    SteamCallResult<ItemUpdateCommitted> commitupdate;
    PublishedFileDeleted publishedfiledeleted;
    SteamCallResult<PublishedFileDeleted> deletepublishedfile;
    ItemCreated itemcreated;
    SteamCallResult<ItemCreated> createitem;
    ItemUpdateSubmitted itemupdatesubmitted;
    SteamCallResult<ItemUpdateSubmitted> submitupdate;
    FileShared fileshared;
    SteamCallResult<FileShared> sharefile;
    FilePublished filepublished;
    SteamCallResult<FilePublished> publishfile;
    PublishedFilesEnumerated filesenumerated;
    SteamCallResult<PublishedFilesEnumerated> enumeratefiles;
    QueryCompleted querycompleted;
    SteamCallResult<QueryCompleted> sendquery;

    Steamworks() = default;
    Steamworks(const Steamworks&) = delete;
    Steamworks& operator=(const Steamworks&) = delete;

    // Binds the request's call handle and pumps until its answer has been stored. The wait
    // ends at once for handle 0, and when Steam is shut down meanwhile; the record then stays
    // as it was. A progress callback is told the progress (1 without a function for it) after
    // each pause. False when the callback aborted the wait or Steam was shut down meanwhile.
    template <class Record>
    bool Await(uint64_t call, SteamCallResult<Record>& binder, int32_t pause,
               ProgressCallback callback = nullptr, const std::function<float()>& progress = nullptr)
    {
        done = false;
        binder.Set(GetClient(), call, this, &Steamworks::Store<Record>);
        return Wait(call, pause, callback, progress);
    }

    // The records by kind.
    auto Records()
    {
        return std::tie(leaderboardfound, scoresdownloaded, scoreuploaded, itemdetails, itemsubscribed,
                        itemunsubscribed, itemupdatecommitted, publishedfiledeleted, itemcreated,
                        itemupdatesubmitted, fileshared, filepublished, filesenumerated, querycompleted);
    }

    // The handler of every kind: stores the answer, then sets the done flag.
    template <class Record> void Store(const Record& record, bool)
    {
        std::get<Record&>(Records()) = record;
        done = true;
    }

    // Start-up, state and shut-down.
    static bool Initialize();
    static bool GetInitialized();
    static uint64_t GetSteamID();
    // The gate of the Workshop operations: started, logged on, the cloud enabled; false after
    // printing which failed.
    static bool CheckReady();
    static void Update();
    static void Shutdown();
    // Pumps the client while Steam is up.
    static void RunCallbacks();
    // Given to the client: severity 0 raises an engine error, 1 prints a warning.
    static void WarningHook(int32_t severity, const char* text);
    // The client that Steam runs on; null restores the absent one. A started Steam is shut down
    // first. The caller keeps the client alive while it is set.
    static void SetClient(SteamClient* client);
    static SteamClient* GetClient();

    // The user and other users, by id: 0 is none, or the own user for the avatar.
    static std::string GetUserID();
    static std::string GetUserName(std::string& id);
    static std::string GetUserName(uint64_t id);
    static Texture* GetUserAvatar(std::string& id);
    static Texture* GetUserAvatar(uint64_t id);

    // Finds or creates the board and downloads its top ten; null when it cannot. Waits.
    static Leaderboard* GetLeaderboard(const std::string& name, int32_t displaytype, int32_t sortmethod = 2);

    // The controller: the queries start it but report no input.
    static bool InitializeController();
    static int32_t GetMaxSteamControllers();
    static bool IsControllerEnabled(int32_t controller);
    static bool ButtonDown(int32_t controller, uint32_t button);
    static bool ButtonHit(int32_t controller, uint32_t button);
    static Vec2 GetPadPosition(int32_t controller, int32_t pad);
    // Duration in microseconds, 100 to 2000, for controllers 1 to 15.
    static void TriggerHapticPulse(int32_t controller, int32_t pad, int32_t duration);
    static uint64_t GetControllerBits(int32_t controller);
    static int32_t GetControllerValue(int32_t controller);

    // The folder of the Workshop item packages: "" while Steam is down or the per-user data
    // folder is unknown, as then there is none.
    static std::string GetWorkshopPath();
    // The item table in id order: the id at the index (0 outside it), and an item's package path
    // ("" for an absent item; never adds one).
    static uint64_t GetItemID(int32_t index);
    static std::string GetItemPath(uint64_t id);
    // Fetches an item's details into the record; false (the record unchanged) after printing the
    // client's code. Waits.
    static bool GetFileInfo(uint64_t id, WorkshopItem& item);
    static bool GetItemInfo(uint64_t id, WorkshopItem& item);
    // Appends the subscribed items whose details arrive.
    static bool GetSubscribedItems(std::vector<WorkshopItem>& items);
    // Refills the item table from the DLC folder and the subscriptions.
    static bool LoadWorkshopItems();
    // A DLC id reads the table (adding an empty record when absent); a Workshop id asks Steam.
    static std::string GetItemTitle(uint64_t id);
    static uint32_t GetItemTime(uint64_t id);
    static bool SubscribeWorkshopItem(uint64_t id);
    // Also deletes the item's first package in the Workshop folder.
    static bool UnsubscribeWorkshopItem(uint64_t id);
    static bool UnsubscribeAll();
    static int32_t CountWorkshopItems();
    // Downloads the item through the client, waiting, and records it in the item table with the
    // path of its package: where the client installed it, else its place in the Workshop folder.
    // False when Steam is not ready, the item is unknown or the download failed (the item is then
    // recorded all the same).
    static bool DownloadWorkshopItem(uint64_t id, DownloadCallback callback = nullptr);
    // Has the client download the item unless it is installed and up to date, then sets the path
    // to its installed package. A shut-down during the wait answers false.
    static bool DownloadItemContent(uint64_t id, std::string& path, DownloadCallback callback = nullptr);
    // Unpacks the item's recorded package into the current directory, other files before ".meta"
    // files; entries without extension are left out.
    static bool InstallWorkshopItem(uint64_t id, InstallCallback callback = nullptr);
    // Brings the installed add-ons under "AddOns" up to date from the asset packages of the
    // Workshop folder (every file when forced), then uninstalls those whose package has gone.
    static bool RefreshAddOns(bool force);
    // Deletes the files that the folder's "workshop.dat" lists (none outside the folder), the list,
    // and the folder when that leaves it empty.
    static bool UninstallPackage(const std::string& folder);
    // The user's cloud files. Writes a file from the stream's bytes (the stream back at its place
    // after success) or from memory, within the quota: an existing file is replaced only when
    // the new one fits. A failed or aborted write leaves no file.
    static bool SaveFile(Stream* stream, const std::string& name, ProgressCallback callback = nullptr);
    static bool SaveFile(const std::string& name, const void* data, int32_t size,
                         ProgressCallback callback = nullptr);
    static bool DeleteFile(const std::string& name);
    // 1 when the file exists, else 0.
    static int32_t GetFileType(const std::string& name);
    // As the client reports it; 0 while Steam is down.
    static int32_t GetFileSize(const std::string& name);
    // A stream over the bytes read, which the caller releases; null for a missing file.
    static Stream* ReadFile(const std::string& name);
    // Always empty.
    static std::vector<std::string> GetNameList();
    // A file of a Workshop item's package in the Workshop folder, found in any letter case: a
    // stream over its bytes that the caller releases, or null. Starts nothing.
    static Stream* ReadWorkshopFile(uint64_t id, const std::string& name);
    // Published items of the own user, by the item's id and owner: another user's item is
    // neither deleted nor updated, and nothing is asked. Deleting waits.
    static bool DeleteItem(const WorkshopItem& item);
    // An update's handle (0: none); its changes take effect when it is committed.
    static uint64_t RequestUpdate(const WorkshopItem& item);
    // False for handle 0, else the client's answer.
    static bool UpdateTitle(uint64_t update, const std::string& title);
    static bool UpdateDescription(uint64_t update, const std::string& description);
    static bool UpdatePreview(uint64_t update, const std::string& file);
    static bool UpdateTags(uint64_t update, const std::vector<std::string>& tags);
    static bool UpdateVisibility(uint64_t update, int32_t visibility);
    // Commits an update of a published item, first giving it the note unless that is empty. Waits.
    static bool CommitItemUpdate(uint64_t update, const std::string& note);
    // Creates an item for the application (0: the running one) and uploads the content file and
    // its title ("": the file's bare name), description, visibility, first tag and preview (the
    // content itself for a screenshot); the new item's id, or 0. An item created before a later
    // step fails stays. Waits; the callback is told 1 while the item is made, then the fraction
    // uploaded.
    static uint64_t PublishItem(const std::string& path, const std::string& title,
                                const std::string& description, const std::string& preview,
                                const std::vector<std::string>& tags, int32_t sale, ProgressCallback callback,
                                int32_t screenshot, int32_t visibility, uint64_t app);
    // Appends the items of one page of the published items (in the client's order, from the start
    // index, at most count and 50 of them) whose details arrive; false after printing the code.
    static bool EnumerateWorkshopFiles(std::vector<WorkshopItem>& items, int32_t type, uint32_t start,
                                       uint32_t count, const std::vector<std::string>& tags,
                                       const std::vector<std::string>& usertags);
    // Appends one page (from 1) of the user's items for the consumer application; false after
    // printing the code.
    static bool QueryUserItems(std::vector<WorkshopItem>& items, uint32_t app, uint32_t page);
    // One page of the ids of the user's published items, as the client answers it; the zero
    // record when Steam is not ready.
    static PublishedFilesEnumerated EnumeratePublishedFiles(uint32_t start);
    // Uploads a new content file or preview ("": unchanged) of an item with the note. Waits.
    static bool UpdateItem(uint64_t app, uint64_t item, const std::string& path, const std::string& preview,
                           const std::string& note, ProgressCallback callback = nullptr);
    // Publishing through the cloud, public, for the running application: the new item's id, or 0.
    // Each waits, telling the callback 1 after each poll. A file and its preview are uploaded as
    // "Workshop/" and their bare names (which stay after a failed publish), the title "" being
    // the file's bare name; the file is for sale when the flag is set.
    static uint64_t PublishFile(const std::string& path, const std::string& preview, const std::string& title,
                                const std::string& description, const std::vector<std::string>& tags,
                                int32_t sale, ProgressCallback callback = nullptr);
    // An image, uploaded as the first free "Screenshots/screenshot<n>.<its extension>", shared and
    // published with the first of the tags separated by ",".
    static uint64_t PublishScreenshot(const std::string& path, const std::string& title,
                                      const std::string& description, const std::string& tags,
                                      ProgressCallback callback = nullptr);
    // A video by its identifier, with the visibility given.
    static uint64_t PublishVideo(const std::string& video, const std::string& title,
                                 const std::string& description, int32_t visibility,
                                 const std::vector<std::string>& tags, ProgressCallback callback = nullptr);

    // Thin calls that start nothing: while Steam is down each answers false and asks nothing.
    // Adds an image file written by the engine to the user's screenshot library.
    static bool AddScreenshot(const std::string& path, int32_t width, int32_t height);
    static bool GetAchievement(const std::string& name);
    static bool SetAchievement(const std::string& name);
    // Adds one to the integer statistic; false, writing nothing, when it cannot be read or is at
    // the largest int.
    static bool IncrementStat(const std::string& name);
    static bool AcceptPeerSession(uint64_t user);
    // The packet waiting on channel 0 into the bank, which takes its size (no more than the bytes
    // read); false (the bank as it was) for none, a null bank, or a packet larger than a bank can
    // hold, which stays waiting.
    static bool ReceivePacket(Bank* bank);
    // Sending is not part of the engine: these answer false and send nothing.
    static bool SendPacket(uint64_t user, Bank* bank, int32_t mode);
    static bool ConnectPeer(uint64_t user);
    static bool DisconnectPeer();

private:
    static SteamClient* client;

    bool Wait(uint64_t call, int32_t pause, ProgressCallback callback,
              const std::function<float()>& progress);
    // Submits an item update and waits, telling the callback the fraction uploaded; false after
    // printing the client's code, or silently when aborted.
    static bool SubmitItemUpdate(uint64_t update, const std::string& note, ProgressCallback callback);
    // The details into the item's fields, but for its path and consumer application.
    static void CopyDetails(const ItemDetailsReceived& details, WorkshopItem& item);
    // The published item's id, or 0 after printing the client's code.
    uint64_t Published() const;
};

} // namespace Tandrevel
