#pragma once

#include "core/Object.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// The top entries of a Steam leaderboard as of its download, and the way to post a score to it.
// Made by Steamworks::GetLeaderboard, owned by the caller. Its board handle is only good while
// the Steam start that gave it lasts: after a shut-down it asks nothing.
class Leaderboard : public Object
{
public:
    static constexpr int32_t MaxEntries = 10;

    uint64_t handle = 0;
    // Ranks 1 to 10 at indexes 0 to 9; a slot whose entry could not be read holds 0 and user 0.
    int32_t scores[MaxEntries] = {};
    uint64_t users[MaxEntries] = {};

    std::string GetClassName() override;

    // Every entry of the board as of the last download; 0 while Steam is down.
    int32_t CountEntries();
    // 0 outside the held entries.
    int32_t GetEntryScore(int32_t index);
    uint64_t GetEntrySteamID(int32_t index);
    std::string GetEntryUserID(int32_t index);
    // The name the script API's generated entry calls (its registered name is GetEntryUserID).
    std::string GetEntryUserID_(int32_t index) { return GetEntryUserID(index); }
    // Uploads the score, keeping a better one unless forced; the client's success. Waits.
    bool SetScore(int32_t score, bool force = false);
};

} // namespace Tandrevel
