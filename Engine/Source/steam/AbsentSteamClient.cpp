/*
 * Answers the whole Steam interface with constants: actions do nothing, and questions get false, 0
 * or an empty string. No method stores anything or touches its arguments, so the outcome does not
 * depend on the order or number of calls. Output references and buffers keep what the caller put
 * in them, which means the returned value must be checked before they are read.
 */
#include "steam/AbsentSteamClient.h"

namespace Tandrevel
{

// Fails at once and has no side effects, so trying again gives the same answer.
bool AbsentSteamClient::Init()
{
    return false;
}

// Init acquires nothing, so there is nothing to give back, whether or not it was called.
void AbsentSteamClient::Shutdown() {}

// Registrations are dropped, so there is nobody to deliver to and a call per frame costs next to
// nothing.
void AbsentSteamClient::RunCallbacks() {}

void AbsentSteamClient::SetWarningHook(WarningFunction) {}

// The pointer is not kept, so the result object may be destroyed at any time as far as this client
// is concerned. It also means no completion arrives: code that waits for one must first check that
// it got a call.
void AbsentSteamClient::RegisterCallResult(CallResult*, uint64_t) {}

void AbsentSteamClient::UnregisterCallResult(CallResult*, uint64_t) {}

void AbsentSteamClient::RegisterCallback(SteamworksCallbackHandler*, size_t) {}

// Nothing was recorded by RegisterCallback, so removing a handler twice, or one that was not
// registered, has no effect.
void AbsentSteamClient::UnregisterCallback(SteamworksCallbackHandler*, size_t) {}

bool AbsentSteamClient::LoggedOn()
{
    return false;
}

uint64_t AbsentSteamClient::GetSteamID()
{
    return 0;
}

bool AbsentSteamClient::CloudEnabledForAccount()
{
    return false;
}

bool AbsentSteamClient::CloudEnabledForApp()
{
    return false;
}

uint32_t AbsentSteamClient::GetAppID()
{
    return 0;
}

// The buffer is left as it was; after false its bytes are not an image.
bool AbsentSteamClient::GetImageRGBA(int32_t, uint8_t*, int32_t)
{
    return false;
}

bool AbsentSteamClient::RequestUserInformation(uint64_t, bool)
{
    return false;
}

// An empty string, not a null pointer, so the result can be used as a string without a test.
std::string AbsentSteamClient::GetPersonaName(uint64_t)
{
    return "";
}

int32_t AbsentSteamClient::GetMediumAvatar(uint64_t)
{
    return 0;
}

uint64_t AbsentSteamClient::FindOrCreateLeaderboard(const std::string&, int32_t, int32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::DownloadLeaderboardEntries(uint64_t, int32_t, int32_t, int32_t)
{
    return 0;
}

// The entry is not filled in. A loop bounded by GetLeaderboardEntryCount gets 0 and does not reach
// this call.
bool AbsentSteamClient::GetDownloadedLeaderboardEntry(uint64_t, int32_t, LeaderboardEntry&)
{
    return false;
}

int32_t AbsentSteamClient::GetLeaderboardEntryCount(uint64_t)
{
    return 0;
}

// The score is dropped, not queued for a later session.
uint64_t AbsentSteamClient::UploadLeaderboardScore(uint64_t, int32_t, int32_t)
{
    return 0;
}

bool AbsentSteamClient::ControllerInit()
{
    return false;
}

bool AbsentSteamClient::ControllerShutdown()
{
    return false;
}

// No handle is written, so only the first 0 elements of the array, that is none, may be read.
int32_t AbsentSteamClient::GetConnectedControllers(uint64_t*, int32_t)
{
    return 0;
}

void AbsentSteamClient::TriggerHapticPulse(uint64_t, int32_t, uint16_t) {}

uint64_t AbsentSteamClient::RequestItemDetails(uint64_t, uint32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::SubscribeItem(uint64_t)
{
    return 0;
}

uint64_t AbsentSteamClient::UnsubscribeItem(uint64_t)
{
    return 0;
}

uint32_t AbsentSteamClient::GetNumSubscribedItems()
{
    return 0;
}

// Agrees with GetNumSubscribedItems: a caller that sizes its array by that count passes 0 and gets
// 0 back.
uint32_t AbsentSteamClient::GetSubscribedItems(uint64_t*, uint32_t)
{
    return 0;
}

uint32_t AbsentSteamClient::AddLibraryScreenshot(const std::string&, const std::string&, int32_t, int32_t)
{
    return 0;
}

// The false says that the question failed, not that the achievement is locked; the flag itself is
// not written.
bool AbsentSteamClient::GetAchievementFlag(const std::string&, bool&)
{
    return false;
}

bool AbsentSteamClient::SetAchievementFlag(const std::string&)
{
    return false;
}

// The value is not written, so a default set beforehand survives: a variable holding 5 still holds
// 5 after the call.
bool AbsentSteamClient::GetIntStat(const std::string&, int32_t&)
{
    return false;
}

// The number is not remembered, so GetIntStat for the same name still fails afterwards.
bool AbsentSteamClient::SetIntStat(const std::string&, int32_t)
{
    return false;
}

bool AbsentSteamClient::AcceptPeerSession(uint64_t)
{
    return false;
}

// A loop that reads while a packet is waiting ends on its first test, with the size unset.
bool AbsentSteamClient::PeekPacket(uint32_t&, int32_t)
{
    return false;
}

bool AbsentSteamClient::ReadPacket(void*, uint32_t, uint32_t&, uint64_t&, int32_t)
{
    return false;
}

uint64_t AbsentSteamClient::CreateItemUpdate(uint64_t)
{
    return 0;
}

bool AbsentSteamClient::SetUpdateNote(uint64_t, const std::string&)
{
    return false;
}

uint64_t AbsentSteamClient::CommitItemUpdate(uint64_t)
{
    return 0;
}

uint32_t AbsentSteamClient::GetItemState(uint64_t)
{
    return 0;
}

bool AbsentSteamClient::DownloadItem(uint64_t, bool)
{
    return false;
}

// Neither count is written. A progress computed as downloaded / total after false would work on
// the caller's own values, possibly dividing by zero.
bool AbsentSteamClient::GetItemDownloadInfo(uint64_t, uint64_t&, uint64_t&)
{
    return false;
}

bool AbsentSteamClient::GetItemInstallInfo(uint64_t, uint64_t&, std::string&, uint32_t&)
{
    return false;
}

bool AbsentSteamClient::FileExists(const std::string&)
{
    return false;
}

bool AbsentSteamClient::FileDelete(const std::string&)
{
    return false;
}

bool AbsentSteamClient::GetQuota(int32_t&, int32_t&)
{
    return false;
}

// An empty file would also give 0, so the size alone does not tell whether a file exists;
// FileExists does.
int32_t AbsentSteamClient::GetFileSize(const std::string&)
{
    return 0;
}

// Zero bytes read, and the buffer is not cleared: it must not be treated as text or data.
int32_t AbsentSteamClient::FileRead(const std::string&, void*, int32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::FileWriteStreamOpen(const std::string&)
{
    return 0;
}

// The bytes are discarded, and false lets a caller stop after the first chunk.
bool AbsentSteamClient::FileWriteStreamWriteChunk(uint64_t, const void*, int32_t)
{
    return false;
}

bool AbsentSteamClient::FileWriteStreamClose(uint64_t)
{
    return false;
}

bool AbsentSteamClient::SetUpdateTitle(uint64_t, const std::string&)
{
    return false;
}

bool AbsentSteamClient::SetUpdateDescription(uint64_t, const std::string&)
{
    return false;
}

bool AbsentSteamClient::SetUpdatePreview(uint64_t, const std::string&)
{
    return false;
}

bool AbsentSteamClient::SetUpdateTags(uint64_t, const std::vector<std::string>&)
{
    return false;
}

bool AbsentSteamClient::SetUpdateVisibility(uint64_t, int32_t)
{
    return false;
}

uint64_t AbsentSteamClient::DeletePublishedFile(uint64_t)
{
    return 0;
}

uint64_t AbsentSteamClient::CreateItem(uint32_t, int32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::StartItemUpdate(uint32_t, uint64_t)
{
    return 0;
}

bool AbsentSteamClient::SetUpdateContent(uint64_t, const std::string&)
{
    return false;
}

uint64_t AbsentSteamClient::SubmitItemUpdate(uint64_t, const std::string&)
{
    return 0;
}

// Both counts stay unwritten, as in GetItemDownloadInfo.
bool AbsentSteamClient::GetItemUpdateProgress(uint64_t, uint64_t&, uint64_t&)
{
    return false;
}

uint64_t AbsentSteamClient::FileShare(const std::string&)
{
    return 0;
}

uint64_t AbsentSteamClient::EnumeratePublishedWorkshopFiles(int32_t, uint32_t, uint32_t, uint32_t,
                                                            const std::vector<std::string>&,
                                                            const std::vector<std::string>&)
{
    return 0;
}

uint64_t AbsentSteamClient::EnumerateUserPublishedFiles(uint32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::CreateQueryUserItems(uint32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                                 uint32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::SendQuery(uint64_t)
{
    return 0;
}

// The details are not filled in, whatever the index.
bool AbsentSteamClient::GetQueryResult(uint64_t, uint32_t, ItemDetailsReceived&)
{
    return false;
}

bool AbsentSteamClient::ReleaseQuery(uint64_t)
{
    return false;
}

uint64_t AbsentSteamClient::PublishWorkshopFile(const std::string&, const std::string&, uint32_t,
                                                const std::string&, const std::string&, int32_t,
                                                const std::vector<std::string>&, int32_t)
{
    return 0;
}

uint64_t AbsentSteamClient::PublishVideo(int32_t, const std::string&, const std::string&, const std::string&,
                                         uint32_t, const std::string&, const std::string&, int32_t,
                                         const std::vector<std::string>&)
{
    return 0;
}

bool AbsentSteamClient::HTMLInit()
{
    return false;
}

bool AbsentSteamClient::HTMLShutdown()
{
    return false;
}

// No browser comes into being, so the void browser methods below have nothing to act on and ignore
// the number they are given.
uint64_t AbsentSteamClient::CreateBrowser(const std::string&, const std::string&)
{
    return 0;
}

void AbsentSteamClient::RemoveBrowser(uint32_t) {}

void AbsentSteamClient::LoadURL(uint32_t, const std::string&, const std::string&) {}

void AbsentSteamClient::SetBrowserSize(uint32_t, int32_t, int32_t) {}

void AbsentSteamClient::MouseMove(uint32_t, int32_t, int32_t) {}

void AbsentSteamClient::MouseWheel(uint32_t, int32_t) {}

void AbsentSteamClient::MouseDown(uint32_t, int32_t) {}

void AbsentSteamClient::MouseUp(uint32_t, int32_t) {}

void AbsentSteamClient::AllowStartRequest(uint32_t, bool) {}

} // namespace Tandrevel
