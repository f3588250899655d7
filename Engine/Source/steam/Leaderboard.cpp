/*
 * Reads the held entries of a leaderboard and posts scores to it, checking each index against the
 * client's current entry count, so that with Steam down the getters give 0 whatever the arrays
 * still hold.
 */
#include "steam/Leaderboard.h"

#include "core/String.h"
#include "steam/Steamworks.h"

#include <algorithm>

namespace Tandrevel
{

std::string Leaderboard::GetClassName()
{
    return "Leaderboard";
}

int32_t Leaderboard::CountEntries()
{
    if (!Steamworks::GetInitialized())
        return 0;
    return Steamworks::GetClient()->GetLeaderboardEntryCount(handle);
}

int32_t Leaderboard::GetEntryScore(int32_t index)
{
    // A board of 25 entries allows indexes 0 to 9, one of 3 entries allows 0 to 2.
    if (index < 0 || index >= std::min(CountEntries(), MaxEntries))
        return 0;
    return scores[index];
}

uint64_t Leaderboard::GetEntrySteamID(int32_t index)
{
    if (index < 0 || index >= std::min(CountEntries(), MaxEntries))
        return 0;
    return users[index];
}

std::string Leaderboard::GetEntryUserID(int32_t index)
{
    return String::UInt64ToString(GetEntrySteamID(index));
}

bool Leaderboard::SetScore(int32_t score, bool force)
{
    if (!Steamworks::GetInitialized())
        return false;
    uint64_t call = Steamworks::GetClient()->UploadLeaderboardScore(
        handle, force ? SteamClient::UploadForceUpdate : SteamClient::UploadKeepBest, score);
    Steamworks steam;
    steam.Await(call, steam.scoreupload, Steamworks::LeaderboardPause);
    return steam.scoreuploaded.success;
}

} // namespace Tandrevel
