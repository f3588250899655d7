/*
 * Declares a Steam client that needs no Steam library: it overrides the calls for users,
 * leaderboards, controllers, workshop items, stored files, peer packets and browsers, and reaches
 * none of those services. Callers work through the SteamClient interface and start with Init,
 * whose false tells them to go no further. The class adds no fields, so its objects carry no state
 * of their own. Each method is marked override, so a signature changed in SteamClient stops the
 * build here until it is changed to match.
 */
#pragma once

#include "steam/SteamClient.h"

namespace Tandrevel
{

// The client where there is none, as on this platform: it never starts, so Steam never does,
// and the engine's operations stop before asking anything else. Those answer false, 0 or nothing.
class AbsentSteamClient : public SteamClient
{
public:
    // The one answer the rest hangs on: returning true here would let the engine go on to calls
    // that do no work.
    bool Init() override;
    void Shutdown() override;
    void RunCallbacks() override;
    // The hook is not kept, so it gets no warnings from this client.
    void SetWarningHook(WarningFunction hook) override;
    // The four registration methods take raw pointers but keep none, so they put no demand on the
    // lifetime of what is passed.
    void RegisterCallResult(CallResult* result, uint64_t call) override;
    void UnregisterCallResult(CallResult* result, uint64_t call) override;
    void RegisterCallback(SteamworksCallbackHandler* handler, size_t kind) override;
    void UnregisterCallback(SteamworksCallbackHandler* handler, size_t kind) override;
    // Goes together with GetSteamID: not logged on, and 0 for the user.
    bool LoggedOn() override;
    uint64_t GetSteamID() override;
    // Both cloud questions answer false, which matches the file methods further down, where
    // nothing can be stored or found.
    bool CloudEnabledForAccount() override;
    bool CloudEnabledForApp() override;
    uint32_t GetAppID() override;
    bool GetImageRGBA(int32_t image, uint8_t* buffer, int32_t size) override;
    // False here means that no request was made, so no later notice about the user should be
    // expected.
    bool RequestUserInformation(uint64_t user, bool nameonly) override;
    std::string GetPersonaName(uint64_t user) override;
    int32_t GetMediumAvatar(uint64_t user) override;
    // The methods that start a leaderboard operation return 0 for the call. Passing that 0 on to
    // RegisterCallResult is harmless but brings no result.
    uint64_t FindOrCreateLeaderboard(const std::string& name, int32_t sortmethod,
                                     int32_t displaytype) override;
    uint64_t DownloadLeaderboardEntries(uint64_t board, int32_t request, int32_t first,
                                        int32_t last) override;
    // The entry is an output only on true; here it keeps its old contents.
    bool GetDownloadedLeaderboardEntry(uint64_t entries, int32_t index, LeaderboardEntry& entry) override;
    int32_t GetLeaderboardEntryCount(uint64_t board) override;
    uint64_t UploadLeaderboardScore(uint64_t board, int32_t method, int32_t score) override;
    // Starting and stopping controllers both report false, so a false from ControllerShutdown does
    // not mean that something is still running.
    bool ControllerInit() override;
    bool ControllerShutdown() override;
    // The count is the capacity of the handles array; as the result is 0, the array may even be
    // empty.
    int32_t GetConnectedControllers(uint64_t* handles, int32_t count) override;
    void TriggerHapticPulse(uint64_t controller, int32_t pad, uint16_t duration) override;
    uint64_t RequestItemDetails(uint64_t item, uint32_t maxage) override;
    uint64_t SubscribeItem(uint64_t item) override;
    uint64_t UnsubscribeItem(uint64_t item) override;
    // Count and list agree at 0, so code that walks the subscribed items does no passes.
    uint32_t GetNumSubscribedItems() override;
    uint32_t GetSubscribedItems(uint64_t* items, uint32_t count) override;
    // Gives 0 in place of a screenshot number; the image files at the two paths are not opened.
    uint32_t AddLibraryScreenshot(const std::string& path, const std::string& thumbnail, int32_t width,
                                  int32_t height) override;
    // The two getters report success separately from the value, so false must not be read as a
    // locked achievement or a statistic of zero.
    bool GetAchievementFlag(const std::string& name, bool& achieved) override;
    bool SetAchievementFlag(const std::string& name) override;
    bool GetIntStat(const std::string& name, int32_t& value) override;
    bool SetIntStat(const std::string& name, int32_t value) override;
    bool AcceptPeerSession(uint64_t user) override;
    // Size is an output only on true. A caller that allocates a buffer from it must test the
    // result first.
    bool PeekPacket(uint32_t& size, int32_t channel) override;
    bool ReadPacket(void* buffer, uint32_t capacity, uint32_t& size, uint64_t& sender,
                    int32_t channel) override;
    // The item update methods form a sequence of create, set and commit or submit. Each step here
    // fails by itself, without checking the update number, so a sequence begun with 0 changes
    // nothing at any step.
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
    // Processed and total are written on neither path, so a progress bar needs values of its own
    // when this gives false.
    bool GetItemUpdateProgress(uint64_t update, uint64_t& processed, uint64_t& total) override;
    uint64_t FileShare(const std::string& name) override;
    // The publishing calls do not read the named files or keep the texts; 0 is the whole outcome.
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
    // The query methods build on each other: create, send, read the results, release. Here the
    // first gives 0 and the others ignore the number, so releasing a query that was not created
    // does no harm.
    uint64_t CreateQueryUserItems(uint32_t account, int32_t list, int32_t match, int32_t sort,
                                  uint32_t creator, uint32_t consumer, uint32_t page) override;
    uint64_t SendQuery(uint64_t query) override;
    bool GetQueryResult(uint64_t query, uint32_t index, ItemDetailsReceived& details) override;
    bool ReleaseQuery(uint64_t query) override;
    // No bit is set in the 0, so a test for any state of the item fails.
    uint32_t GetItemState(uint64_t item) override;
    bool DownloadItem(uint64_t item, bool highpriority) override;
    bool GetItemDownloadInfo(uint64_t item, uint64_t& downloaded, uint64_t& total) override;
    // Size, folder and timestamp all stay as the caller left them, so folder must not be used as a
    // path after false.
    bool GetItemInstallInfo(uint64_t item, uint64_t& size, std::string& folder, uint32_t& timestamp) override;
    // The file methods are consistent with an empty store: nothing exists, nothing can be deleted,
    // sizes and reads are 0.
    bool FileExists(const std::string& name) override;
    bool FileDelete(const std::string& name) override;
    bool GetQuota(int32_t& total, int32_t& available) override;
    int32_t GetFileSize(const std::string& name) override;
    int32_t FileRead(const std::string& name, void* buffer, int32_t capacity) override;
    uint64_t FileWriteStreamOpen(const std::string& name) override;
    // Does not read the bytes, so their pointer and size are not checked either.
    bool FileWriteStreamWriteChunk(uint64_t stream, const void* bytes, int32_t size) override;
    bool FileWriteStreamClose(uint64_t stream) override;
    bool HTMLInit() override;
    bool HTMLShutdown() override;
    // Gives 0 for the call that would make a browser; the methods below return nothing, so they
    // cannot report that their browser is not there.
    uint64_t CreateBrowser(const std::string& useragent, const std::string& stylesheet) override;
    void RemoveBrowser(uint32_t browser) override;
    void LoadURL(uint32_t browser, const std::string& url, const std::string& postdata) override;
    void SetBrowserSize(uint32_t browser, int32_t width, int32_t height) override;
    void MouseMove(uint32_t browser, int32_t x, int32_t y) override;
    void MouseWheel(uint32_t browser, int32_t delta) override;
    void MouseDown(uint32_t browser, int32_t button) override;
    void MouseUp(uint32_t browser, int32_t button) override;
    // Since no page is loaded by LoadURL, there is no request waiting for this answer.
    void AllowStartRequest(uint32_t browser, bool allowed) override;
};

} // namespace Tandrevel
