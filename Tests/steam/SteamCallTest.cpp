/*
 * Checks how Steamworks waits for the answers of asynchronous Steam calls. A wait binds a call's
 * handle to a result binder, then pauses and pumps callbacks until the answer is stored or can no
 * longer come. The fixture records the pauses and the client counts its pumps, so the length of a
 * wait is compared exactly. Queued answers make a call late, failed or never made, and an action
 * run at a pump changes Steam in the middle of a wait.
 */
#include "SteamFixture.h"

#include "steam/Leaderboard.h"
#include "steam/SteamworksCallbackHandler.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

class SteamCallTest : public SteamFixture
{
protected:
    // The table is written before the start, and the calls made by the start are dropped so that a
    // test sees its own.
    void SetUp() override
    {
        SteamFixture::SetUp();
        WriteState({{"board", "Hiscore", "2", "1"}, {"score", "Hiscore", "5", "300"}});
        ASSERT_TRUE(Steamworks::Initialize());
        TakeCalls();
    }

    // Looks without emptying the record, so several calls can be checked in turn.
    bool Called(const std::string& call) const
    {
        return std::find(client->calls.begin(), client->calls.end(), call) != client->calls.end();
    }

    // Waits for a find call with an instance of its own and returns the board's handle. The call
    // must already have been made.
    static uint64_t Found(uint64_t call)
    {
        Steamworks steam;
        steam.Await(call, steam.leaderboardfind, Steamworks::LeaderboardPause);
        return steam.leaderboardfound.board;
    }
};

TEST_F(SteamCallTest, AnAnswerArrivesAtThePumpAfterOnePausePerKind)
{
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    // One pause for the find and one for the download, with a pump after each.
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(client->pumps, 2);
    pauses.clear();
    EXPECT_TRUE(board->SetScore(400));
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1}));
    board->Release();
}

TEST_F(SteamCallTest, ALateAnswerIsWaitedFor)
{
    // The third value holds the answer back for three more pumps: four pauses for the find plus
    // one for the download make five.
    client->AnswerNext("FindOrCreateLeaderboard", {1, false, 3, false});
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    board->Release();
}

TEST_F(SteamCallTest, AnIOFailureStillCompletesTheWait)
{
    // The second value reports an I/O failure while the result itself stays good. The result
    // decides, so the board still gets its entry and the upload succeeds.
    client->AnswerNext("FindOrCreateLeaderboard", {1, true});
    client->AnswerNext("DownloadLeaderboardEntries", {1, true});
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->GetEntryScore(0), 300);
    client->AnswerNext("UploadLeaderboardScore", {1, true});
    EXPECT_TRUE(board->SetScore(500));
    board->Release();
}

TEST_F(SteamCallTest, RebindingOrDestroyingABinderUnregistersIt)
{
    // Called on the client directly, so nothing waits and both answers are still due at the next
    // pump.
    uint64_t first = client->FindOrCreateLeaderboard("First", 2, 1);
    uint64_t second = client->FindOrCreateLeaderboard("Second", 2, 1);
    uint64_t secondboard = 0;
    {
        Steamworks steam;
        steam.leaderboardfind.Set(client.get(), first, &steam, &Steamworks::Store<LeaderboardFound>);
        // Binding the second call must first drop the first, or the first answer would be stored
        // in the same field.
        steam.leaderboardfind.Set(client.get(), second, &steam, &Steamworks::Store<LeaderboardFound>);
        EXPECT_TRUE(Called("UnregisterCallResult " + std::to_string(first)));
        Steamworks::RunCallbacks();
        EXPECT_TRUE(steam.done);
        EXPECT_FALSE(steam.leaderboardfind.IsActive());
        secondboard = steam.leaderboardfound.board;
    }
    // Asking for the same name again gives the same handle, which proves that the stored answer
    // was the second call's.
    EXPECT_EQ(secondboard, Found(client->FindOrCreateLeaderboard("Second", 2, 1)));

    // Destroyed before its answer: the answer reaches nobody.
    uint64_t late = client->FindOrCreateLeaderboard("Late", 2, 1);
    {
        Steamworks steam;
        steam.leaderboardfind.Set(client.get(), late, &steam, &Steamworks::Store<LeaderboardFound>);
    }
    EXPECT_TRUE(Called("UnregisterCallResult " + std::to_string(late)));
    // The answer is due in this pump, after the instance it was bound to is gone; without the
    // unregistering it would be written into a dead object.
    Steamworks::RunCallbacks();
}

TEST_F(SteamCallTest, ADownloadResultClearsOnlyThePendingItem)
{
    SteamworksCallbackHandler* handler = Steamworks::callbackhandler;
    handler->downloaditem = 77;
    // Item 78 isn't the pending one, and a broadcast of another kind must not touch the field
    // either. Both arrive at the pump, not when they are sent.
    client->Broadcast(ItemDownloaded{1000, 78, 1});
    client->Broadcast(ScreenshotRequested{});
    Steamworks::RunCallbacks();
    EXPECT_EQ(handler->downloaditem, 77u);
    client->Broadcast(ItemDownloaded{1000, 77, 1});
    Steamworks::RunCallbacks();
    EXPECT_EQ(handler->downloaditem, 0u);
}

TEST_F(SteamCallTest, WaitsThatCouldNeverEndEnd)
{
    // No call made: no wait, the operation's failure.
    client->AnswerNext("FindOrCreateLeaderboard", {1, false, 0, true});
    EXPECT_EQ(Steamworks::GetLeaderboard("Hiscore", 1), nullptr);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(client->pumps, 0);
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    client->AnswerNext("UploadLeaderboardScore", {1, false, 0, true});
    EXPECT_FALSE(board->SetScore(1000));

    // Shut down inside the wait's pump, and shut down and started again.
    for (bool restart : {false, true})
    {
        // The action runs inside the next pump, which is the one the find is waiting in.
        client->RunAtPump(1,
                          [restart]
                          {
                              Steamworks::Shutdown();
                              if (restart)
                                  Steamworks::Initialize();
                          });
        // Starting again doesn't save the wait: its call belonged to the earlier start, so there
        // is no board either way.
        EXPECT_EQ(Steamworks::GetLeaderboard("Hiscore", 1), nullptr) << restart;
        EXPECT_EQ(Steamworks::GetInitialized(), restart);
    }
    board->Release();
}

TEST_F(SteamCallTest, AnotherCallsAnswerIsDeliveredInsideAWait)
{
    Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(board, nullptr);
    Steamworks::callbackhandler->downloaditem = 77;
    client->Broadcast(ItemDownloaded{1000, 77, 1});
    bool uploaded = false;
    // A wait started inside another's pump delivers what is due and leaves the outer one sound.
    client->RunAtPump(1, [&] { uploaded = board->SetScore(900); });
    Leaderboard* again = Steamworks::GetLeaderboard("Hiscore", 1);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(uploaded);
    EXPECT_EQ(Steamworks::callbackhandler->downloaditem, 0u);
    again->Release();
    board->Release();
}

} // namespace

} // namespace Tandrevel
