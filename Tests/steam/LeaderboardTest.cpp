/*
 * Checks how Steamworks finds a leaderboard, holds its first ten entries and uploads scores.
 * Tables written as the local client's state give known ranks, and the recorded requests show what
 * was asked. GetLeaderboard starts Steam when needed, then makes two requests in order, find or
 * create and download; if one fails there is no board. The caller releases the board, whose handle
 * is good just for the start of Steam that gave it.
 */
#include "SteamFixture.h"

#include "platform/System.h"
#include "steam/Leaderboard.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

class LeaderboardTest : public SteamFixture
{
protected:
    // A board of 25 entries: user 100 + i scores i * 10.
    void WriteBoards()
    {
        // A board row holds the name, the sort method and the display type. Sort method 2 puts the
        // highest score first, 1 the lowest.
        std::vector<std::vector<std::string>> records = {
            {"board", "Hiscore", "2", "1"}, {"board", "Fastest", "1", "3"}, {"board", "Empty", "2", "1"}};
        for (int32_t i = 0; i < 25; ++i)
        {
            // A score row holds the board, the user id and the score, so the last user, 124, has
            // the highest score, 240.
            records.push_back({"score", "Hiscore", std::to_string(100 + i), std::to_string(i * 10)});
            records.push_back({"score", "Fastest", std::to_string(100 + i), std::to_string(i * 10)});
        }
        // A tie, ranked by user id.
        records.push_back({"score", "Fastest", "99", "0"});
        WriteState(records);
    }

    // Keeps the leaderboard requests and drops other calls, such as those of a start. The record
    // is emptied, so a second call returns just what came later.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> requests;
        for (const std::string& call : TakeCalls())
        {
            if (call.rfind("FindOrCreate", 0) == 0 || call.rfind("Download", 0) == 0 ||
                call.rfind("Upload", 0) == 0)
                requests.push_back(call);
        }
        return requests;
    }
};

TEST_F(LeaderboardTest, TheTopTenAreHeldAndRankedByTheSortMethod)
{
    WriteBoards();
    // Without a third argument the sort method is 2, as the recorded request shows.
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "FindOrCreateLeaderboard Hiscore 2 1") << "name, sort method, display type";
    // The last two numbers are the first and last rank asked for.
    EXPECT_EQ(requests[1], "DownloadLeaderboardEntries " + std::to_string(board->handle) + " 0 1 10");
    EXPECT_EQ(board->GetClassName(), "Leaderboard");
    EXPECT_EQ(board->GetRefCount(), 1);
    // The count covers the whole board, although ten entries are held.
    EXPECT_EQ(board->CountEntries(), 25);
    EXPECT_EQ(board->GetEntryScore(0), 240) << "descending";
    EXPECT_EQ(board->GetEntryUserID(0), "124");
    // Index 9 is the last entry held: i = 15, so user 115 with 150. Index 10 reads as 0 even
    // though the board has 25 entries.
    EXPECT_EQ(board->GetEntryScore(9), 150);
    EXPECT_EQ(board->GetEntrySteamID(9), 115u);
    EXPECT_EQ(board->GetEntryScore(10), 0);
    EXPECT_EQ(board->GetEntryUserID(-1), "0");
    board->Release();

    Leaderboard* fastest = Steamworks::GetLeaderboard("Fastest", 3, 1);
    ASSERT_NE(fastest, nullptr);
    EXPECT_EQ(Requests()[0], "FindOrCreateLeaderboard Fastest 1 3");
    EXPECT_EQ(fastest->GetEntryUserID(0), "99") << "ascending, ties by user id";
    // Users 99 and 100 both have 0, so the lower id comes first and the score of 10 moves to index
    // 2.
    EXPECT_EQ(fastest->GetEntryUserID(1), "100");
    EXPECT_EQ(fastest->GetEntryScore(2), 10);
    fastest->Release();

    // "Empty" is in no table here and "Created" isn't either; both must come back as boards
    // without entries.
    for (const char* name : {"Empty", "Created"})
    {
        Leaderboard* empty = Steamworks::GetLeaderboard(name, 1);
        ASSERT_NE(empty, nullptr) << name;
        EXPECT_EQ(empty->CountEntries(), 0) << name;
        for (int32_t index : {-1, 0, 9, 10})
        {
            EXPECT_EQ(empty->GetEntryScore(index), 0) << name << index;
            EXPECT_EQ(empty->GetEntryUserID(index), "0") << name << index;
        }
        empty->Release();
    }
}

TEST_F(LeaderboardTest, LaunchedGamesKeepBoardsOfTheirOwn)
{
    struct Case
    {
        const char* game;
        const char* board;
    };
    // Under the launcher's application id, the folder holding the game file is added to the
    // board's name. An empty path or a bare file name has no folder, so the name stays plain.
    const Case cases[] = {
        {"/games/MyGame/game.zip", "Hiscore:MyGame"},
        {"", "Hiscore"},
        {"game.zip", "Hiscore"},
    };
    LocalSteamClient::Settings launcher;
    launcher.app = Steamworks::LauncherAppID;
    UseClient(launcher);
    for (const Case& c : cases)
    {
        System::SetProperty("game", c.game);
        Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
        ASSERT_NE(board, nullptr) << c.game;
        EXPECT_EQ(Requests()[0], std::string("FindOrCreateLeaderboard ") + c.board + " 2 1") << c.game;
        board->Release();
    }
    // Under the default application id the same game path must leave the name alone.
    UseClient(LocalSteamClient::Settings());
    System::SetProperty("game", "/games/MyGame/game.zip");
    Steamworks::GetLeaderboard("Hiscore", 1)->Release();
    EXPECT_EQ(Requests()[0], "FindOrCreateLeaderboard Hiscore 2 1") << "another application";
    // The property is set on System and not on the fixture, so it is put back for the tests that
    // follow.
    System::SetProperty("game", "");
}

TEST_F(LeaderboardTest, FailedRequestsGiveNoBoard)
{
    WriteBoards();
    client->AnswerNext("FindOrCreateLeaderboard", {2});
    EXPECT_EQ(Steamworks::GetLeaderboard("Hiscore", 1), nullptr);
    client->AnswerNext("DownloadLeaderboardEntries", {2});
    EXPECT_EQ(Steamworks::GetLeaderboard("Hiscore", 1), nullptr);
    // Here the client makes no call at all, where the two answers above are failing results.
    client->AnswerNext("DownloadLeaderboardEntries", {1, false, 0, true});
    EXPECT_EQ(Steamworks::GetLeaderboard("Hiscore", 1), nullptr);
}

TEST_F(LeaderboardTest, ScoresKeepTheBestUnlessForced)
{
    WriteBoards();
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    TakeCalls();
    EXPECT_TRUE(board->SetScore(500));
    // The number before the score is the upload method: 1 keeps the better score, and 2, used when
    // forced, replaces it.
    EXPECT_EQ(Requests(),
              std::vector<std::string>{"UploadLeaderboardScore " + std::to_string(board->handle) + " 1 500"});
    // Succeeds although 400 doesn't beat 500: the upload worked, the table just keeps the better
    // score.
    EXPECT_TRUE(board->SetScore(400));
    // A new board downloads the entries again, so it shows what the client stored.
    Leaderboard* again = Steamworks::GetLeaderboard("Hiscore", 1);
    EXPECT_EQ(again->GetEntryScore(0), 500) << "the better score stays";
    EXPECT_EQ(again->GetEntryUserID(0), "76000001");
    again->Release();
    TakeCalls();
    EXPECT_TRUE(board->SetScore(5, true));
    EXPECT_EQ(Requests(),
              std::vector<std::string>{"UploadLeaderboardScore " + std::to_string(board->handle) + " 2 5"});
    again = Steamworks::GetLeaderboard("Hiscore", 1);
    // The 25 written entries plus one for the local user, whose second score replaced the first.
    // At 5 that user no longer leads.
    EXPECT_EQ(again->CountEntries(), 26);
    EXPECT_NE(again->GetEntryUserID(0), "76000001");
    again->Release();

    client->AnswerNext("UploadLeaderboardScore", {2});
    EXPECT_FALSE(board->SetScore(1000)) << "refused";

    // The tables outlive the client's start.
    UseClient(LocalSteamClient::Settings());
    again = Steamworks::GetLeaderboard("Hiscore", 1);
    EXPECT_EQ(again->CountEntries(), 26);
    again->Release();

    // Kept past a shut-down, the board asks nothing.
    Steamworks::Shutdown();
    TakeCalls();
    // Entries downloaded earlier read as 0 too, not just the values that need the client.
    EXPECT_EQ(board->CountEntries(), 0);
    EXPECT_FALSE(board->SetScore(10));
    EXPECT_EQ(board->GetEntryScore(0), 0);
    EXPECT_EQ(board->GetEntrySteamID(0), 0u);
    EXPECT_TRUE(TakeCalls().empty());
    // A handle from an earlier start is not held by the next one.
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(board->CountEntries(), 0);
    EXPECT_FALSE(board->SetScore(10));
    board->Release();
}

} // namespace

} // namespace Tandrevel
