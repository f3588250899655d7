// The local client's leaderboards: finding, downloading and uploading scores.
#include "steam/LocalSteamClient.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// The client's descending sort method.
constexpr int32_t Descending = 2;

} // namespace

// Looks a board up by name and adds it if there is none. A board that exists keeps its stored sort
// method and display type, whatever is passed here, and is reported even when the chosen answer
// would have blocked a new one.
uint64_t LocalSteamClient::FindOrCreateLeaderboard(const std::string& name, int32_t sortmethod,
                                                   int32_t displaytype)
{
    Log("FindOrCreateLeaderboard", name, sortmethod, displaytype);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("FindOrCreateLeaderboard");
    auto found =
        std::find_if(boards.begin(), boards.end(), [&](const Board& board) { return board.name == name; });
    if (found == boards.end() && chosen.result == 1 && !chosen.nohandle)
    {
        boards.push_back({name, sortmethod, displaytype, {}});
        // Adding to the vector can move its elements, so the iterator has to be taken again.
        found = boards.end() - 1;
        Save();
    }
    LeaderboardFound answer;
    // The upper half of the handle is the start value and the lower half the board's position plus
    // one. With start 5, the second board gets 0x500000002.
    if (found != boards.end())
        answer = {(start << 32) | uint64_t(found - boards.begin() + 1), true};
    return Queue(chosen, answer);
}

// Undoes the packing above and refuses handles made under another start value. Position 0 is never
// handed out. The pointer holds until a board is added, since that can move the vector's elements.
LocalSteamClient::Board* LocalSteamClient::FindBoard(uint64_t handle)
{
    uint64_t index = handle & 0xffffffffu;
    if (!running || handle >> 32 != start || index == 0 || index > boards.size())
        return nullptr;
    return &boards[index - 1];
}

uint64_t LocalSteamClient::DownloadLeaderboardEntries(uint64_t board, int32_t request, int32_t first,
                                                      int32_t last)
{
    Log("DownloadLeaderboardEntries", board, request, first, last);
    Board* found = FindBoard(board);
    if (!found)
        return 0;
    // Taken after the board check, so an unknown board takes no answer.
    Answer chosen = TakeAnswer("DownloadLeaderboardEntries");
    std::vector<LeaderboardEntry> ranked;
    for (const auto& [user, score] : found->scores)
        ranked.push_back({user, 0, score});
    bool descending = found->sortmethod == Descending;
    // The stable sort keeps tied scores in the order the board holds them, so repeated downloads
    // of an unchanged board rank them alike.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const LeaderboardEntry& a, const LeaderboardEntry& b)
                     { return descending ? a.score > b.score : a.score < b.score; });
    std::vector<LeaderboardEntry> entries;
    for (size_t i = 0; i < ranked.size(); ++i)
    {
        // Ranks count from 1 over the whole board before the range is cut, and ties get different
        // ranks. Descending scores 80, 80, 50 rank 1, 2, 3; a range of 2 to 3 returns the second
        // 80 and the 50, still ranked 2 and 3.
        ranked[i].rank = int32_t(i + 1);
        if (ranked[i].rank >= first && ranked[i].rank <= last)
            entries.push_back(ranked[i]);
    }
    uint64_t handle = MakeHandle();
    LeaderboardScoresDownloaded answer{board, handle, int32_t(entries.size())};
    // Stored before the answer is queued, so the handle in it can already be read. The entries are
    // copies, which later uploads do not change.
    downloads[handle] = std::move(entries);
    return Queue(chosen, answer);
}

bool LocalSteamClient::GetDownloadedLeaderboardEntry(uint64_t entries, int32_t index, LeaderboardEntry& entry)
{
    Log("GetDownloadedLeaderboardEntry", entries, index);
    auto found = downloads.find(entries);
    // On failure the caller's entry is left untouched.
    if (!running || found == downloads.end() || index < 0 || size_t(index) >= found->second.size())
        return false;
    entry = found->second[size_t(index)];
    return true;
}

int32_t LocalSteamClient::GetLeaderboardEntryCount(uint64_t board)
{
    Log("GetLeaderboardEntryCount", board);
    Board* found = FindBoard(board);
    // Scores are held by user, so this counts users rather than uploads.
    return found ? int32_t(found->scores.size()) : 0;
}

uint64_t LocalSteamClient::UploadLeaderboardScore(uint64_t board, int32_t method, int32_t score)
{
    Log("UploadLeaderboardScore", board, method, score);
    Board* found = FindBoard(board);
    if (!found)
        return 0;
    Answer chosen = TakeAnswer("UploadLeaderboardScore");
    if (chosen.result == 1 && !chosen.nohandle)
    {
        auto held = found->scores.find(settings.user);
        // A first score always counts as better and an equal one does not. On a board that is not
        // descending, 85 beats a held 90, while 95 is kept only with UploadForceUpdate.
        bool better = held == found->scores.end() ||
                      (found->sortmethod == Descending ? score > held->second : score < held->second);
        if (method == UploadForceUpdate || better)
        {
            found->scores[settings.user] = score;
            Save();
        }
    }
    // Carries the score that was passed in, even when the held one stays.
    return Queue(chosen, LeaderboardScoreUploaded{true, board, score});
}

} // namespace Tandrevel
