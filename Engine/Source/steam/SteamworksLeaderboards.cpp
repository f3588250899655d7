/*
 * Looks up Steam users and fetches leaderboards for the engine. The string overloads turn an id
 * into a number and hand it to the numeric ones. GetLeaderboard makes two client calls in a row,
 * first for the board and then for its entries, and waits for each through a local Steamworks
 * object that receives the answers. Its result is a new Leaderboard, or null when a step fails.
 */
#include "steam/Steamworks.h"

#include "assets/Texture.h"
#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "steam/Leaderboard.h"

#include <algorithm>
#include <array>

namespace Tandrevel
{

namespace
{

constexpr int32_t AvatarSize = 64;
// 64 * 64 pixels of 4 bytes each make 16384 bytes.
constexpr int32_t AvatarBytes = AvatarSize * AvatarSize * 4;
constexpr int32_t GlobalEntries = 0;

} // namespace

std::string Steamworks::GetUserID()
{
    return String::UInt64ToString(GetSteamID());
}

std::string Steamworks::GetUserName(std::string& id)
{
    return GetUserName(String::UInt64(id));
}

std::string Steamworks::GetUserName(uint64_t id)
{
    // The client answers true while it is still fetching the user's data, so the name is empty for
    // now and a later call can succeed.
    if (!initialized || client->RequestUserInformation(id, true))
        return "";
    return client->GetPersonaName(id);
}

Texture* Steamworks::GetUserAvatar(std::string& id)
{
    return GetUserAvatar(String::UInt64(id));
}

Texture* Steamworks::GetUserAvatar(uint64_t id)
{
    if (!Initialize() || client->RequestUserInformation(id, false))
        return nullptr;
    // Id 0 stands for the current user.
    if (id == 0)
        id = GetSteamID();
    int32_t image = client->GetMediumAvatar(id);
    if (image == 0)
        return nullptr;
    // The client fills exactly this many bytes: an image of another size is refused.
    std::array<uint8_t, AvatarBytes> pixels;
    if (!client->GetImageRGBA(image, pixels.data(), AvatarBytes))
        return nullptr;
    Texture* texture = Texture::Create(AvatarSize, AvatarSize, Texture::RGBA, 0, 1, 0);
    if (texture)
        texture->SetPixels(pixels.data(), 0, 0, 0);
    return texture;
}

Leaderboard* Steamworks::GetLeaderboard(const std::string& name, int32_t displaytype, int32_t sortmethod)
{
    if (!Initialize())
        return nullptr;
    std::string board = name;
    // Games run by the launcher share its app id, so the game's folder name keeps their boards
    // apart: board "Score" for a game in the folder "Pong" becomes "Score:Pong".
    if (client->GetAppID() == LauncherAppID)
    {
        std::string game = System::GetProperty("game", "");
        std::string folder = game.empty() ? "" : FileSystem::StripDir(FileSystem::ExtractDir(game));
        if (!folder.empty())
            board += ":" + folder;
    }
    Steamworks steam;
    // The client takes the sort method before the display type, the reverse of this method's
    // parameters.
    steam.Await(client->FindOrCreateLeaderboard(board, sortmethod, displaytype), steam.leaderboardfind,
                LeaderboardPause);
    // Steam may have gone down during the wait, so initialized is tested again before the client
    // is used.
    if (!initialized || steam.leaderboardfound.board == 0)
        return nullptr;
    steam.Await(client->DownloadLeaderboardEntries(steam.leaderboardfound.board, GlobalEntries, 1,
                                                   Leaderboard::MaxEntries),
                steam.scoresdownload, LeaderboardPause);
    const LeaderboardScoresDownloaded& downloaded = steam.scoresdownloaded;
    if (!initialized || downloaded.board == 0)
        return nullptr;
    Leaderboard* leaderboard = new Leaderboard;
    // The smaller count bounds the loop, so a larger reported count cannot write past the score
    // and user slots. An entry the client fails to give leaves its slot as it was, and later
    // entries keep their positions.
    for (int32_t i = 0; i < std::min(Leaderboard::MaxEntries, downloaded.count); ++i)
    {
        LeaderboardEntry entry;
        if (client->GetDownloadedLeaderboardEntry(downloaded.entries, i, entry))
        {
            leaderboard->scores[i] = entry.score;
            leaderboard->users[i] = entry.user;
        }
    }
    leaderboard->handle = downloaded.board;
    return leaderboard;
}

} // namespace Tandrevel
