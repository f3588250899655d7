/*
 * Runs the achievement, statistic, screenshot, packet and item update calls of Steamworks against
 * a local client that logs what it is asked and can be told to refuse its next call. A typical
 * check arranges the client's state, empties the log with TakeCalls, makes one Steamworks call and
 * compares the answer, the logged calls and the printed lines. Table cases mostly share one
 * running client, so a case can depend on what earlier ones wrote. UseClient followed by a new
 * start shows which results outlive a client.
 */
#include "SteamFixture.h"

#include "core/Bank.h"

#include <functional>

namespace Tandrevel
{

namespace
{

// Adds helpers that turn a bank into a string and back, so a test can compare the whole contents
// of a bank in one expectation.
class SteamStatsTest : public SteamFixture
{
protected:
    static std::string Bytes(Bank* bank)
    {
        // The explicit length keeps zero bytes inside the data. A bank without a buffer is read as
        // "", since a std::string must not be built from a null pointer.
        return std::string(bank->buffer ? bank->buffer : "", size_t(bank->size));
    }

    // The caller owns the returned bank and must Release it.
    static Bank* MakeBank(const std::string& bytes)
    {
        Bank* bank = Bank::Create(int32_t(bytes.size()));
        // An empty string gives a bank of size 0 and skips the copy, as there is nothing to poke.
        if (!bytes.empty())
            bank->PokeData(0, bytes.data(), int32_t(bytes.size()));
        return bank;
    }
};

// While Steam is down the thin calls answer false and ask the client nothing, and the bank is
// left as it was.
TEST_F(SteamStatsTest, NothingIsAskedWhileSteamIsDown)
{
    // Everything the calls below need is in place: a won achievement, a statistic, an existing
    // image and a waiting packet. Only the missing start can make them answer false.
    WriteState({{"achievement", "Won", "1"}, {"stat", "Kills", "5"}});
    folder.Write("shot.tga", "image");
    client->QueuePacket(42, {1, 2, 3});
    Bank* bank = MakeBank("abc");
    // Drops whatever the preparation logged, so the check for an empty log covers the Steamworks
    // calls alone.
    TakeCalls();
    EXPECT_FALSE(Steamworks::AddScreenshot(folder.Path("shot.tga"), 4, 4));
    EXPECT_FALSE(Steamworks::GetAchievement("Won"));
    EXPECT_FALSE(Steamworks::SetAchievement("Won"));
    EXPECT_FALSE(Steamworks::IncrementStat("Kills"));
    EXPECT_FALSE(Steamworks::AcceptPeerSession(42));
    EXPECT_FALSE(Steamworks::ReceivePacket(bank));
    EXPECT_EQ(Bytes(bank), "abc");
    EXPECT_TRUE(TakeCalls().empty());
    // None of the calls above may start Steam as a side effect.
    EXPECT_FALSE(Steamworks::GetInitialized());
    bank->Release();
}

TEST_F(SteamStatsTest, AchievementsAndStatistics)
{
    // Full and Low sit at the two ends of a 32-bit int, to test the increment at its limits.
    WriteState({{"achievement", "Won", "0"},
                {"achievement", "Done", "1"},
                {"stat", "Kills", "5"},
                {"stat", "Full", "2147483647"},
                {"stat", "Low", "-2147483648"}});
    ASSERT_TRUE(Steamworks::Initialize());
    struct Case
    {
        const char* name;
        // A function rather than a stored result, so that a case can arm a refusal immediately
        // before its own call.
        std::function<bool()> run;
        bool result;
        std::vector<std::string> writes; // the setters asked
    };
    // The order matters: "set and read" needs the write of "set", and Kills goes from 5 to 6 and
    // then to 7 across the cases. Full cannot grow past 2147483647, so it answers false without
    // asking a setter, while Low moves from -2147483648 to -2147483647.
    const Case cases[] = {
        {"achieved", [] { return Steamworks::GetAchievement("Done"); }, true, {}},
        {"not achieved", [] { return Steamworks::GetAchievement("Won"); }, false, {}},
        {"unknown achievement", [] { return Steamworks::GetAchievement("Nope"); }, false, {}},
        {"set", [] { return Steamworks::SetAchievement("Won"); }, true, {"SetAchievementFlag Won"}},
        {"set and read", [] { return Steamworks::GetAchievement("Won"); }, true, {}},
        {"set unknown",
         [] { return Steamworks::SetAchievement("Nope"); },
         false,
         {"SetAchievementFlag Nope"}},
        {"incremented", [] { return Steamworks::IncrementStat("Kills"); }, true, {"SetIntStat Kills 6"}},
        {"from the lowest",
         [] { return Steamworks::IncrementStat("Low"); },
         true,
         {"SetIntStat Low -2147483647"}},
        {"unknown statistic", [] { return Steamworks::IncrementStat("Nope"); }, false, {}},
        {"at the largest int", [] { return Steamworks::IncrementStat("Full"); }, false, {}},
        {"read refused",
         [&]
         {
             // With the read refused there is no value to add to, so no setter is asked and Kills
             // stays at 6.
             client->AnswerNext("GetIntStat", {.result = 0});
             return Steamworks::IncrementStat("Kills");
         },
         false,
         {}},
        {"write refused",
         [&]
         {
             // The setter is asked for 7 but refused, so the stored value stays 6 and the next
             // case asks for 7 once more.
             client->AnswerNext("SetIntStat", {.result = 0});
             return Steamworks::IncrementStat("Kills");
         },
         false,
         {"SetIntStat Kills 7"}},
        {"incremented again",
         [] { return Steamworks::IncrementStat("Kills"); },
         true,
         {"SetIntStat Kills 7"}},
    };
    for (const Case& c : cases)
    {
        TakeCalls();
        EXPECT_EQ(c.run(), c.result) << c.name;
        std::vector<std::string> writes;
        // Finding "Set" at position 0 is a prefix test. Reads are left out, so the table lists
        // only attempted writes.
        for (const std::string& call : TakeCalls())
            if (call.rfind("Set", 0) == 0)
                writes.push_back(call);
        EXPECT_EQ(writes, c.writes) << c.name;
    }
    // Refusals and unknown names are reported by the answer alone; nothing is printed.
    EXPECT_TRUE(TakeLines().empty());

    // Kept in the client's tables.
    UseClient(LocalSteamClient::Settings());
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_TRUE(Steamworks::GetAchievement("Won"));
    EXPECT_TRUE(Steamworks::IncrementStat("Kills"));
    // The last accepted write was 7, so the new client must read 7 and write 8.
    EXPECT_EQ(TakeCalls().back(), "SetIntStat Kills 8");
}

TEST_F(SteamStatsTest, ScreenshotsJoinTheLibrary)
{
    folder.Write("shot.tga", "image bytes");
    ASSERT_TRUE(Steamworks::Initialize());
    TakeCalls();
    EXPECT_TRUE(Steamworks::AddScreenshot(folder.Path("shot.tga"), 320, 200));
    // The two spaces before 320 enclose the empty thumbnail argument.
    EXPECT_EQ(TakeCalls(),
              std::vector<std::string>{"AddLibraryScreenshot " + folder.Path("shot.tga") + "  320 200"})
        << "no thumbnail";
    ASSERT_EQ(client->GetScreenshots().size(), 1u);
    EXPECT_EQ(client->GetScreenshots()[0].width, 320);
    EXPECT_EQ(client->GetScreenshots()[0].height, 200);
    // The client's file must hold the image's bytes, not merely its name.
    EXPECT_EQ(folder.Read("client/" + client->GetScreenshots()[0].file), "image bytes");

    EXPECT_FALSE(Steamworks::AddScreenshot(folder.Path("missing.tga"), 320, 200));
    EXPECT_FALSE(Steamworks::AddScreenshot(folder.Path("client"), 320, 200)) << "a folder";
    client->AnswerNext("AddLibraryScreenshot", {.result = 0});
    EXPECT_FALSE(Steamworks::AddScreenshot(folder.Path("shot.tga"), 320, 200));
    // A missing file, a folder and a refusal by the client each leave the library with the one
    // earlier screenshot.
    EXPECT_EQ(client->GetScreenshots().size(), 1u);

    UseClient(LocalSteamClient::Settings());
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(client->GetScreenshots().size(), 1u) << "kept in the tables";
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(SteamStatsTest, PacketsComeIntoTheBank)
{
    ASSERT_TRUE(Steamworks::Initialize());
    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
        // The size the client announces: -1 stands for the packet's real size, and -2 is this
        // table's mark for queueing no packet.
        int64_t reported;
        const char* bank; // null: no bank
        bool result;
        std::string after;
    };
    // The bank ends up with the smaller of the announced and the real size: 5 bytes announced as 3
    // give "hel", 2 bytes announced as 4 give "hi". An empty packet still counts as received and
    // empties the bank. 1 << 31 is 2147483648, one more than an int32_t size can hold, so the
    // packet is refused and the bank keeps "abc".
    const Case cases[] = {
        {"none waiting", {}, -2, "abc", false, "abc"},
        {"five bytes", {'h', 'e', 'l', 'l', 'o'}, -1, "abc", true, "hello"},
        {"empty packet", {}, -1, "abc", true, ""},
        {"into an empty bank", {'x', 'y'}, -1, "", true, "xy"},
        {"reported short", {'h', 'e', 'l', 'l', 'o'}, 3, "", true, "hel"},
        {"reported long", {'h', 'i'}, 4, "", true, "hi"},
        {"larger than a bank", {'x'}, int64_t(1) << 31, "abc", false, "abc"},
    };
    for (const Case& c : cases)
    {
        // A new client for each case keeps a packet that was not taken from reaching the next one.
        UseClient(LocalSteamClient::Settings());
        ASSERT_TRUE(Steamworks::Initialize());
        if (c.reported != -2)
            client->QueuePacket(42, c.packet, c.reported);
        Bank* bank = MakeBank(c.bank);
        EXPECT_EQ(Steamworks::ReceivePacket(bank), c.result) << c.name;
        EXPECT_EQ(Bytes(bank), c.after) << c.name;
        bank->Release();
    }

    // A null bank takes nothing: the packet waits for the next bank.
    UseClient(LocalSteamClient::Settings());
    ASSERT_TRUE(Steamworks::Initialize());
    client->QueuePacket(42, {'o', 'k'});
    EXPECT_FALSE(Steamworks::ReceivePacket(nullptr));
    Bank* bank = Bank::Create();
    EXPECT_TRUE(Steamworks::ReceivePacket(bank));
    EXPECT_EQ(Bytes(bank), "ok");
    // The first receive used up the packet, and a receive that finds none leaves "ok" in the bank.
    EXPECT_FALSE(Steamworks::ReceivePacket(bank)) << "each packet once";
    EXPECT_EQ(Bytes(bank), "ok");
    bank->Release();

    EXPECT_TRUE(Steamworks::AcceptPeerSession(42));
    EXPECT_EQ(client->GetPeerSessions(), std::set<uint64_t>{42});
    client->AnswerNext("AcceptPeerSession", {.result = 0});
    EXPECT_FALSE(Steamworks::AcceptPeerSession(43));
    EXPECT_TRUE(TakeLines().empty());
}

// Sending is not built: every send answers false, leaves its bank and starts nothing.
TEST_F(SteamStatsTest, SendsAnswerFalse)
{
    Bank* bank = MakeBank("abc");
    Bank* empty = Bank::Create();
    // Steam is never started here, and the last checks make sure that a send does not start it
    // either.
    EXPECT_FALSE(Steamworks::ConnectPeer(42));
    EXPECT_FALSE(Steamworks::SendPacket(42, bank, 1));
    EXPECT_FALSE(Steamworks::SendPacket(42, empty, 0));
    EXPECT_FALSE(Steamworks::SendPacket(42, nullptr, 0));
    EXPECT_FALSE(Steamworks::DisconnectPeer());
    EXPECT_EQ(Bytes(bank), "abc");
    EXPECT_FALSE(Steamworks::GetInitialized());
    EXPECT_TRUE(TakeCalls().empty());
    bank->Release();
    empty->Release();
}

TEST_F(SteamStatsTest, CommittingAnUpdate)
{
    WriteState({{"item", "300000077", "76000001", "0", "0", "0", "0", "", "Trees", "", "", ""}});
    ASSERT_TRUE(Steamworks::Initialize());
    // Asks the client directly, not Steamworks. It looks up the current client at each call, so it
    // also works after UseClient below.
    auto update = [&] { return client->CreateItemUpdate(300000077); };
    struct Case
    {
        const char* name;
        std::function<uint64_t()> handle;
        const char* note;
        bool result;
        std::vector<std::string> calls; // after the readiness checks
    };
    // Update handles and call results draw from one counter that starts at 4294967297 (2^32 + 1).
    // The first case uses 297 and 298 at its end, the second 299 and 300. Handle 0 is turned away
    // before the commit and uses no number, the unknown handle uses 301 for its call result, and
    // the last case 302 and 303. Adding or moving a case shifts these numbers.
    const Case cases[] = {
        {"no note", update, "", true, {"CommitItemUpdate 4294967297", "RegisterCallResult 4294967298"}},
        {"a note",
         update,
         "Fixed",
         true,
         {"SetUpdateNote 4294967299 Fixed", "CommitItemUpdate 4294967299", "RegisterCallResult 4294967300"}},
        {"handle 0", [] { return uint64_t(0); }, "Fixed", false, {}},
        {"unknown handle",
         [] { return uint64_t(12345); },
         "",
         false,
         {"CommitItemUpdate 12345", "RegisterCallResult 4294967301"}},
        {"refused",
         [&]
         {
             // The answer is tied to the call's name, so creating the update on the next line does
             // not use it up.
             client->AnswerNext("CommitItemUpdate", {.result = 2});
             return update();
         },
         "",
         false,
         {"CommitItemUpdate 4294967302", "RegisterCallResult 4294967303"}},
    };
    for (const Case& c : cases)
    {
        uint64_t handle = c.handle();
        // Cleared after the handle is made, so that creating the update does not appear among the
        // commit's calls.
        TakeCalls();
        pauses.clear();
        EXPECT_EQ(Steamworks::CommitItemUpdate(handle, c.note), c.result) << c.name;
        std::vector<std::string> calls;
        for (const std::string& call : TakeCalls())
            if (call != "LoggedOn" && call != "CloudEnabledForAccount" && call != "CloudEnabledForApp")
                calls.push_back(call);
        EXPECT_EQ(calls, c.calls) << c.name;
        // A commit that reaches the client waits for its result with a single pause of 10, even
        // when it fails; handle 0 does not wait.
        EXPECT_EQ(pauses, c.calls.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{10}) << c.name;
    }
    EXPECT_TRUE(TakeLines().empty());

    LocalSteamClient::Settings settings;
    settings.loggedon = false;
    UseClient(settings);
    // The new client has not been started: the commit starts it by itself, then stops at the
    // log-on check with one warning.
    EXPECT_FALSE(Steamworks::CommitItemUpdate(update(), "Fixed"));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Warning: Could not connect to Steam servers."});
}

} // namespace

} // namespace Tandrevel
