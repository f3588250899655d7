#include "EngineError.h"
#include "FakeClock.h"
#include "HeapInUse.h"
#include "ScriptTest.h"
#include "TestDebugger.h"
#include "WireSocket.h"

#include "core/String.h"
#include "network/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scripting/CallStackText.h"
#include "scripting/RemoteDebugger.h"

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Tandrevel;

namespace
{

// The payload of a text message without its closing NUL; "" for no payload.
std::string Text(const Packet& packet)
{
    // Calling back() on an empty string is undefined, so the packet without a payload has to be
    // sorted out first.
    if (packet.payload.empty())
        return "";
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. After a
    // failure the last byte is still dropped.
    EXPECT_EQ(packet.payload.back(), '\0') << "text messages end with a NUL";
    return packet.payload.substr(0, packet.payload.size() - 1);
}

// One breakpoint of a list message, its fields in the order in which BreakpointList writes them.
struct Entry
{
    // 1 sets the breakpoint. The tests expect other values, 0 and 7 among them, to remove it.
    int32_t kind;
    std::string file;
    int32_t line;
};

// The four bytes of a number, lowest first: 1024 gives 0, 4, 0, 0.
std::string Int32(int32_t value)
{
    std::string bytes(4, '\0');
    // The cast to unsigned comes before the shift, so a negative value is shifted as its plain bit
    // pattern.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    return bytes;
}

// The payload of a breakpoint list message.
std::string BreakpointList(const std::vector<Entry>& entries)
{
    // The count goes first, then for each entry four bytes of kind, the file name with a NUL and
    // four bytes of line. A one-letter file thus takes 4 + 1 + 1 + 4 = 10 bytes, a size that the
    // test of the bounds relies on. The NUL is added as a char, because a string literal "\0"
    // would add nothing.
    std::string bytes = Int32(static_cast<int32_t>(entries.size()));
    for (const Entry& entry : entries)
        bytes += Int32(entry.kind) + entry.file + '\0' + Int32(entry.line);
    return bytes;
}

// Where a call-stack text says the running function stands: "name:line" of level 0, with "?"
// for a function without a name.
std::string StopPoint(const std::string& stack)
{
    // Callers are written before the functions they call, so the searches below start at this
    // place and cannot pick up a caller's fields.
    size_t level = stack.rfind("Level0 {\n");
    if (level == std::string::npos)
        return "none";
    size_t locals = stack.find("locals {", level);
    // 13 is the length of "currentline: ", which puts the index on the number's first digit or its
    // minus sign.
    size_t line = stack.find("currentline: ", level) + 13;
    std::string point = stack.substr(line, stack.find('\n', line) - line);
    // A function without a name has no such line, and the search may then run on into the values
    // that follow. A match beyond the start of the locals therefore counts as no name.
    size_t name = stack.find("\tname: ", level);
    if (name == std::string::npos || name > locals)
        return "?:" + point;
    // 7 is the length of the tab and "name: " together.
    name += 7;
    return stack.substr(name, stack.find('\n', name) - name) + ":" + point;
}

// Set from the debugger's conversation while the script polls it through Stopped, hence atomic.
std::atomic<bool> debuggerstopped{false};

// Lets a looping script know that the debugger has seen it stop.
int Stopped(lua_State* L)
{
    // The 1 returned below tells Lua that one result, this boolean, is on the stack.
    lua_pushboolean(L, debuggerstopped.load());
    return 1;
}

// The lines a call-stack text shows for a file's chunk, at an indent.
std::string SourceLines(const std::string& path, const std::string& indent)
{
    // The [string "..."] form is what Lua makes of a chunk name that begins with neither "=" nor
    // "@".
    return indent + "\tsource: " + path + "\n" + indent + "\tshort_src: [string \"" + path + "\"]\n";
}

// Cleans up the static state that would otherwise reach the next test: a connection left open,
// breakpoints and the step mode. Session serves the tests that need nothing between connecting,
// running one file and disconnecting; the others make those calls themselves.
class RemoteDebuggerTest : public ScriptTest
{
protected:
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, possibly with the connection still up.
        if (RemoteDebugger::connected)
            RemoteDebugger::Disconnect(1000);
        // Breakpoints outlive a connection, so disconnecting is not enough to get rid of them. A
        // test below depends on that, setting one breakpoint for two connections.
        RemoteDebugger::breakpoints.clear();
        RemoteDebugger::stepmode = RemoteDebugger::Run;
        ScriptTest::TearDown();
    }

    // Asks Lua which hook is installed instead of trusting the connection's own flag, so the tests
    // can check that the two agree.
    bool Hooked() const { return lua_gethook(Interpreter::L) == RemoteDebugger::DebugHook; }

    // Connects to the debugger, runs the script file and disconnects; what went wrong in the
    // conversation, or "".
    std::string Session(TestDebugger& debugger, const std::string& file)
    {
        // A failed connection is noted and the rest still runs, so that the conversation's own
        // error is reported as well.
        EXPECT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
        EXPECT_TRUE(Interpreter::ExecuteFile(file));
        // The goodbye comes before Finish, since a conversation may be waiting for it.
        RemoteDebugger::Disconnect(5000);
        return debugger.Finish();
    }

    // The points where the debugger saw the scripts stop.
    static std::vector<std::string> StopPoints(const TestDebugger& debugger)
    {
        // Keeps the order of arrival, so a test can compare the whole sequence of stops at once.
        std::vector<std::string> points;
        for (const Packet& packet : debugger.received)
        {
            if (packet.id == RemoteDebugger::CallStackMessage)
                points.push_back(StopPoint(Text(packet)));
        }
        return points;
    }
};

} // namespace

TEST_F(RemoteDebuggerTest, ConnectsGracefullyAndHooksTheScriptsOnlyWhileConnected)
{
    // Declared before the debugger, whose conversation holds a reference to it, so that it is
    // destroyed after the debugger.
    std::atomic<bool> goon{false};
    // Three connections are accepted, for the three ways of ending one below: a goodbye that is
    // answered, a reset of the interpreter and a goodbye that is not answered.
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            d.WaitForDisconnect();
            d.Accept();
            d.WaitForDisconnect();
            d.Accept();
            // Holds still: the engine's goodbye goes unanswered.
            TestDebugger::Hold(goon);
        });
    EXPECT_TRUE(RemoteDebugger::Disconnect(0)) << "not connected: true at once";
    EXPECT_FALSE(Hooked());

    EXPECT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    EXPECT_TRUE(RemoteDebugger::IsConnected());
    EXPECT_TRUE(Hooked());
    EXPECT_TRUE(RemoteDebugger::Disconnect(5000));
    EXPECT_FALSE(RemoteDebugger::IsConnected());
    EXPECT_FALSE(Hooked());

    // A reset ends the connection with the state it watched.
    EXPECT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 0));
    Interpreter::Reset();
    EXPECT_FALSE(RemoteDebugger::IsConnected());
    EXPECT_FALSE(Hooked());

    // A goodbye that goes unanswered ends the connection at once after the time-out.
    EXPECT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    // The result is false because the debugger is in Hold and never answers, yet the connection
    // and the hook must be gone just as after a graceful end.
    EXPECT_FALSE(RemoteDebugger::Disconnect(50));
    EXPECT_FALSE(RemoteDebugger::IsConnected());
    EXPECT_FALSE(Hooked());
    // The conversation sits in Hold until this is set, so it has to come before Finish asks for
    // the outcome.
    goon = true;
    EXPECT_EQ(debugger.Finish(), "");
    // Connecting and disconnecting alone send the debugger no message.
    EXPECT_TRUE(debugger.received.empty());
}

TEST_F(RemoteDebuggerTest, ConnectGivesUpAfterItsTimeOut)
{
    std::atomic<bool> goon{false};
    // A host that never answers.
    TestDebugger silent([&](TestDebugger&) { TestDebugger::Hold(goon); });
    EXPECT_FALSE(RemoteDebugger::Connect("127.0.0.1", silent.Port(), 100));
    EXPECT_FALSE(RemoteDebugger::IsConnected());
    EXPECT_FALSE(Hooked());
    // Lets the conversation end before the debugger goes out of scope.
    goon = true;
}

TEST_F(RemoteDebuggerTest, ARefusalEndsTheWaitWhateverTheTimeOut)
{
    // In a process of its own, which the alarm ends should a wait without limit never end.
    EXPECT_EXIT(
        {
            alarm(30);
            // A host that answers every connection request with a goodbye.
            WireSocket host("127.0.0.1");
            std::atomic<bool> done{false};
            std::thread refusing(
                [&]
                {
                    // Each call gets a short wait of its own, so the loop looks at done again soon
                    // and the join below can finish. Refusing has to go on for as long as the
                    // engine dials: three times from here and once from a script.
                    while (!done)
                        host.RefuseConnection(10);
                });
            for (int timeout : {0, -1, 60000})
            {
                // The outcome is printed because this runs in a child process, whose standard
                // error is what EXPECT_EXIT compares. A failed EXPECT in here would not reach the
                // parent's result.
                const bool connected = RemoteDebugger::Connect("127.0.0.1", host.Port(), timeout);
                std::fprintf(stderr, "time-out %d: %s\n", timeout, connected ? "connected" : "refused");
            }
            // A script outside the sandbox, which may dial a debugger.
            Sandbox::SetMode(false);
            Interpreter::Reset();
            Interpreter::ExecuteString("connected = Interpreter:Connect('127.0.0.1', " +
                                       std::to_string(host.Port()) + ", 0)");
            std::fprintf(stderr, "script: %s\n", Eval("connected").c_str());
            std::fprintf(stderr, "still connected: %s\n", RemoteDebugger::IsConnected() ? "yes" : "no");
            done = true;
            refusing.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "time-out 0: refused\n"
        "time-out -1: refused\n"
        "time-out 60000: refused\n"
        "script: false\n"
        "still connected: no\n");
}

TEST_F(RemoteDebuggerTest, APortOutOfRangeIsAnErrorAndLeavesTheConnectionStanding)
{
    const std::string error = "Error: Port 70000 is outside 0 to 65535.";
    // From a script outside the sandbox, the engine error ends the process.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Sandbox::SetMode(false);
            Interpreter::Reset();
            Interpreter::ExecuteString("Interpreter:Connect('127.0.0.1', 70000, 100)");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), error);

    TestDebugger debugger(
        [](TestDebugger& d)
        {
            d.Accept();
            d.WaitForDisconnect();
        });
    ASSERT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    // One port below the range and two above it. 105656 is 65536 + 40120, so a port cut to 16 bits
    // before the check would pass as 40120.
    for (const int port : {-1, 70000, 105656})
    {
        // EngineError returns the message, so the process goes on here, unlike in the script's
        // case above.
        EXPECT_EQ(EngineError([&] { RemoteDebugger::Connect("127.0.0.1", port, 100); }),
                  "Error: Port " + std::to_string(port) + " is outside 0 to 65535.");
    }
    // The port has to be checked before Connect touches the connection it already has. The
    // debugger accepts once and then waits for the goodbye below, so an earlier hang-up would show
    // here.
    EXPECT_TRUE(RemoteDebugger::IsConnected());
    EXPECT_TRUE(Hooked());
    EXPECT_TRUE(RemoteDebugger::Disconnect(5000));
    EXPECT_EQ(debugger.Finish(), "");
}

TEST_F(RemoteDebuggerTest, TheScriptAPIConnectsAndDisconnects)
{
    // With the sandbox on, the same calls give false, as the next test shows.
    Sandbox::SetMode(false);
    TestDebugger debugger(
        [](TestDebugger& d)
        {
            d.Accept();
            d.WaitForDisconnect();
        });
    // One chunk makes all three calls while connected and keeps their results in globals, which
    // stay readable after the connection has ended. Connect gives two results, the outcome and the
    // host.
    Interpreter::ExecuteString(
        "ok, host = Interpreter:Connect('127.0.0.1', " + std::to_string(debugger.Port()) +
        ", 5000) connected = Interpreter:IsConnected() left = Interpreter:Disconnect()");
    EXPECT_EQ(Eval("ok"), "true");
    EXPECT_EQ(Eval("host"), "127.0.0.1");
    EXPECT_EQ(Eval("connected"), "true");
    EXPECT_EQ(Eval("left"), "true");
    EXPECT_FALSE(RemoteDebugger::IsConnected());
    EXPECT_EQ(debugger.Finish(), "");
}

// A sandboxed script can neither dial a host of its choosing, which would receive every global it
// made with each call stack, nor hang up the debugger that the user's settings connected: each
// call gives false and nothing reaches the network. The engine's own connection is not refused.
TEST_F(RemoteDebuggerTest, TheSandboxRefusesScriptsTheDebuggersConnection)
{
    // The script's host takes any connection; the user's waits for the engine's goodbye.
    TestDebugger chosen([](TestDebugger&) {});
    TestDebugger user(
        [](TestDebugger& d)
        {
            d.Accept();
            d.WaitForDisconnect();
        });
    const std::string dial = "Interpreter:Connect('127.0.0.1', " + std::to_string(chosen.Port()) + ", 2000)";
    // A call and the results it must give, each turned to text and joined with blanks.
    struct Case
    {
        std::string call;
        const char* results;
    };
    const std::vector<Case> cases = {
        {dial, "false 127.0.0.1"},
        {"Interpreter:Connect()", "false"},
        {"Interpreter:Disconnect()", "false"},
        {"Interpreter:Disconnect(0)", "false"},
    };
    const auto results = [](const std::string& call)
    {
        // select('#', ...) counts nil results too, so a surplus nil would show up as "false nil"
        // and fail the comparison. The inner parentheses cut select's list down to its first
        // value.
        return Eval("(function(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) "
                    "end return table.concat(t, ' ') end)(" +
                    call + ")");
    };
    for (const Case& c : cases)
        EXPECT_EQ(results(c.call), c.results) << c.call;
    EXPECT_FALSE(RemoteDebugger::IsConnected());

    ASSERT_TRUE(RemoteDebugger::Connect("127.0.0.1", user.Port(), 5000));
    // The same calls again, now with a connection that a script could harm. It is checked after
    // each call, which pins a loss on the call that caused it.
    for (const Case& c : cases)
    {
        EXPECT_EQ(results(c.call), c.results) << c.call << " while connected";
        EXPECT_TRUE(RemoteDebugger::IsConnected()) << c.call;
    }
    // Asking about the connection is still allowed in the sandbox; the script sees the user's
    // connection.
    EXPECT_EQ(Eval("Interpreter:IsConnected()"), "true");
    EXPECT_TRUE(RemoteDebugger::Disconnect(5000));
    EXPECT_EQ(user.Finish(), "");
    EXPECT_EQ(chosen.Finish(), "");
    EXPECT_TRUE(user.received.empty());
    EXPECT_TRUE(chosen.received.empty());
}

TEST_F(RemoteDebuggerTest, ABreakpointListSetsAndRemovesBreakpoints)
{
    TestDebugger debugger(
        [](TestDebugger& d)
        {
            d.Accept();
            // Names are stored in lower case with forward slashes, as the expected lines below
            // show. The last entry removes a breakpoint that was never set, which does no harm and
            // still prints its line.
            d.Send(RemoteDebugger::BreakpointsMessage, BreakpointList({{1, "C:\\Game\\Scripts\\Main.lua", 9},
                                                                       {1, "c:/game/other.lua", 9},
                                                                       {7, "gone.lua", 3}}));
            // A list holds changes, not the whole set: an empty one prints nothing and leaves the
            // two breakpoints above standing.
            d.Send(RemoteDebugger::BreakpointsMessage, BreakpointList({}));
            d.Send(RemoteDebugger::BreakpointsMessage, BreakpointList({{0, "c:/game/other.lua", 9}}));
            // No payload at all is an empty list.
            d.Send(RemoteDebugger::BreakpointsMessage);
            // A list that ends early stops there: the count promises three entries, the last has no line.
            d.Send(RemoteDebugger::BreakpointsMessage, Int32(3) + Int32(1) + "short.lua" + '\0' + Int32(4) +
                                                           Int32(1) + "cut.lua" + '\0' + "\x02\x00");
            // Ends the wait in PollDebugger(true) below, which handles the lists on the way.
            d.Send(RemoteDebugger::ContinueMessage);
        });
    ASSERT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    // Drops what was printed up to now, so that the comparison sees the poll's lines alone.
    lines.lines.clear();
    RemoteDebugger::PollDebugger(true);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "Setting breakpoint c:/game/scripts/main.lua (9)",
                               "Setting breakpoint c:/game/other.lua (9)",
                               "Removing breakpoint gone.lua (3)",
                               "Removing breakpoint c:/game/other.lua (9)",
                               "Setting breakpoint short.lua (4)",
                               "Setting breakpoint cut.lua (0)",
                           }));
    // The map goes from a line to the files with a breakpoint there. The entry for cut.lua has one
    // byte where its line should be, because the literal "\x02\x00" ends at its NUL when added to
    // a string. The number is then read as 0, not as 2, and the breakpoint is kept.
    EXPECT_EQ(RemoteDebugger::breakpoints,
              (std::map<int, std::set<std::string>>{
                  {0, {"cut.lua"}}, {4, {"short.lua"}}, {9, {"c:/game/scripts/main.lua"}}}));
    // Line 9 counts from 0: it is Lua's line 10, in any spelling of the path.
    EXPECT_TRUE(RemoteDebugger::HasBreakpoint("C:\\GAME\\scripts/main.LUA", 10));
    EXPECT_FALSE(RemoteDebugger::HasBreakpoint("c:/game/scripts/main.lua", 9));
    EXPECT_FALSE(RemoteDebugger::HasBreakpoint("c:/game/other.lua", 10));
    RemoteDebugger::Disconnect(5000);
    EXPECT_EQ(debugger.Finish(), "");
}

TEST_F(RemoteDebuggerTest, BreakpointsLoadFromAFileOfLinePairs)
{
    // A file name, then a line of numbers separated by commas. The carriage return after 12 must
    // not spoil the number. A name followed by an empty line, or by the end of the file, sets
    // nothing.
    folder.Write("breakpoints.txt", "Scripts\\Main.lua\n3,12\r\nlib.lua\n\nlonely.lua");
    EXPECT_TRUE(RemoteDebugger::LoadBreakpoints("breakpoints.txt"));
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Setting breakpoint scripts/main.lua (3)",
                                                     "Setting breakpoint scripts/main.lua (12)"}));
    EXPECT_EQ(RemoteDebugger::breakpoints,
              (std::map<int, std::set<std::string>>{{3, {"scripts/main.lua"}}, {12, {"scripts/main.lua"}}}));
    EXPECT_FALSE(RemoteDebugger::LoadBreakpoints("absent.txt"));
    // Removal accepts another spelling of the path, just as setting does.
    RemoteDebugger::RemoveBreakpoint("SCRIPTS/main.lua", 3);
    RemoteDebugger::RemoveBreakpoint("scripts/main.lua", 5);
    EXPECT_EQ(lines.lines.back(), "Removing breakpoint scripts/main.lua (5)");
    EXPECT_EQ(RemoteDebugger::breakpoints,
              (std::map<int, std::set<std::string>>{{12, {"scripts/main.lua"}}}));
}

// Four lists of 256 KiB from a debugger, 104,856 breakpoints of one-letter files: the engine keeps
// the first 1,024, prints a line for each of those and one for each list's rest, and grows by a
// fraction of the 15.9 MB the whole lists took. A file name may be as long as a path, and no
// longer, from a list, a breakpoints file or the engine's own call; the file is bounded as lists are.
TEST_F(RemoteDebuggerTest, BreakpointsAreBoundedInCountAndName)
{
    // 262,144 / 10 gives 26,214 entries. At 10 bytes each, with 4 for the count, a list is exactly
    // 256 KiB long.
    constexpr int32_t PerList = 256 * 1024 / 10;
    std::vector<std::string> lists;
    for (int32_t list = 0; list < 4; ++list)
    {
        std::vector<Entry> entries;
        // The line numbers run on from list to list, so no entry repeats an earlier one and each
        // would need room of its own.
        for (int32_t i = 0; i < PerList; ++i)
            entries.push_back({1, "a", list * PerList + i});
        lists.push_back(BreakpointList(entries));
    }
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            for (const std::string& list : lists)
                d.Send(RemoteDebugger::BreakpointsMessage, list);
            d.Send(RemoteDebugger::ContinueMessage);
        });
    ASSERT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    lines.lines.clear();
    // Taken after the lists are built, so that their own memory is not part of the difference.
    const size_t before = HeapInUse();
    RemoteDebugger::PollDebugger(true);
    // Signed, because the heap may also shrink, and an unsigned difference would then wrap to a
    // huge number.
    const int64_t grown = int64_t(HeapInUse()) - int64_t(before);
    RemoteDebugger::Disconnect(5000);
    EXPECT_EQ(debugger.Finish(), "");
    EXPECT_LT(grown, 1 << 20);
    const auto leftout = [](int32_t count)
    {
        return "Warning: " + std::to_string(count) +
               " breakpoints were left out: at most 1024 are kept, as many read from one list, in files "
               "named "
               "in at most 4096 bytes.";
    };
    // 1,024 lines for the breakpoints kept and one warning for each of the four lists.
    ASSERT_EQ(lines.lines.size(), size_t(RemoteDebugger::MaxBreakpoints + 4));
    EXPECT_EQ(lines.lines[1023], "Setting breakpoint a (1023)");
    // The first list fills the room and leaves out 26,214 - 1,024 = 25,190. The other three are
    // left out whole.
    EXPECT_EQ(std::vector<std::string>(lines.lines.begin() + 1024, lines.lines.end()),
              (std::vector<std::string>{leftout(PerList - 1024), leftout(PerList), leftout(PerList),
                                        leftout(PerList)}));
    ASSERT_EQ(RemoteDebugger::breakpoints.size(), 1024u);
    EXPECT_EQ(RemoteDebugger::breakpoints.rbegin()->first, 1023);

    // At the bound a breakpoint already there is set again and one removed makes room.
    lines.lines.clear();
    EXPECT_TRUE(RemoteDebugger::SetBreakpoint("A", 5));
    // A new breakpoint at the bound is refused with a warning of its own.
    EXPECT_FALSE(RemoteDebugger::SetBreakpoint("a", 2000));
    EXPECT_TRUE(RemoteDebugger::RemoveBreakpoint("a", 7));
    EXPECT_TRUE(RemoteDebugger::SetBreakpoint("a", 2000));
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"Setting breakpoint a (5)", leftout(1), "Removing breakpoint a (7)",
                                        "Setting breakpoint a (2000)"}));

    RemoteDebugger::breakpoints.clear();
    lines.lines.clear();
    const std::string longest(RemoteDebugger::MaxBreakpointFile, 'x');
    EXPECT_TRUE(RemoteDebugger::SetBreakpoint(longest, 1));
    // Refused for its name, one byte too long; there is plenty of room left.
    EXPECT_FALSE(RemoteDebugger::SetBreakpoint(longest + "x", 2));
    std::string numbers = "0";
    // The numbers 0 to 1999, 2,000 breakpoints for a.lua. The name after them in the file is one
    // byte too long.
    for (int32_t line = 1; line < 2000; ++line)
        numbers += "," + std::to_string(line);
    folder.Write("many.txt", "a.lua\n" + numbers + "\n" + longest + "y\n3\n");
    EXPECT_TRUE(RemoteDebugger::LoadBreakpoints("many.txt"));
    // Two lines from the calls above, then 1,023 breakpoints from the file, since one place is
    // already taken, and a single warning for the file's rest.
    ASSERT_EQ(lines.lines.size(), size_t(2 + 1023 + 1));
    EXPECT_EQ(lines.lines[1], leftout(1));
    // 2,000 - 1,023 = 977 numbers of a.lua found no room, and the one under the overlong name
    // makes 978.
    EXPECT_EQ(lines.lines.back(), leftout(2000 - 1023 + 1));
    size_t held = 0;
    for (const auto& [line, files] : RemoteDebugger::breakpoints)
        held += files.size();
    EXPECT_EQ(held, 1024u);
}

TEST_F(RemoteDebuggerTest, ABreakpointStopsBeforeItsLineAndSendsTheCallStack)
{
    folder.Write("stop.lua", "function f(a)\n"
                             "  local b = a * 2\n"
                             "  return b\n"
                             "end\n"
                             "f(21)\n"
                             "after = true\n");
    std::string path = folder.Path("stop.lua");
    // The debugger names the file in its own spelling.
    std::string spelled = String::Upper(path);
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            d.Send(RemoteDebugger::BreakpointsMessage, BreakpointList({{1, spelled, 2}}));
            d.Send(RemoteDebugger::ContinueMessage);
            d.Expect(RemoteDebugger::CallStackMessage);
            d.Send(RemoteDebugger::ContinueMessage);
        });
    ASSERT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    // Reads the breakpoint list before the script starts and waits for the first continue message.
    // Without this wait the short script could be over before the breakpoint arrived. The second
    // continue message ends the stop itself.
    RemoteDebugger::PollDebugger(true);
    EXPECT_TRUE(Interpreter::ExecuteFile("stop.lua"));
    EXPECT_EQ(Eval("after"), "true");
    RemoteDebugger::Disconnect(5000);
    EXPECT_EQ(debugger.Finish(), "");
    ASSERT_EQ(debugger.received.size(), 1u);
    // The whole text, to pin its form. The main chunk is the outer level and the running function
    // is nested in it. Of the globals DEBUG alone appears: f exists by now but is a function, and
    // after is not set yet. The NUL at the end is added on its own, as a literal would not bring
    // it along.
    EXPECT_EQ(debugger.received[0].payload, "Level1 {\n" + SourceLines(path, "") +
                                                "\tlinedefined: 0\n"
                                                "\tlastlinedefined: 7\n"
                                                "\twhat: main\n"
                                                "\tcurrentline: 5\n"
                                                "\tnups: 0\n"
                                                "\tlocals {\n"
                                                "\t}\n"
                                                "\tLevel0 {\n" +
                                                SourceLines(path, "\t") +
                                                "\t\tlinedefined: 1\n"
                                                "\t\tlastlinedefined: 4\n"
                                                "\t\twhat: Lua\n"
                                                "\t\tcurrentline: 3\n"
                                                "\t\tname: f\n"
                                                "\t\tnamewhat: global\n"
                                                "\t\tnups: 0\n"
                                                "\t\tlocals {\n"
                                                "\t\t\ta=21\n"
                                                "\t\t\tb=42\n"
                                                "\t\t}\n"
                                                "\t}\n"
                                                "\n\tGlobals {\n\tDEBUG=true\n\t}}" +
                                                std::string(1, '\0'));
}

TEST_F(RemoteDebuggerTest, StepsStopAtTheNextLineReturnOrCall)
{
    folder.Write("steps.lua", "function inner()\n"
                              "  return 1\n"
                              "end\n"
                              "function outer()\n"
                              "  local a = inner()\n"
                              "  local b = inner()\n"
                              "  return a + b\n"
                              "end\n"
                              "outer()\n");
    std::string path = folder.Path("steps.lua");
    RemoteDebugger::SetBreakpoint(path, 4);
    // Going on without stepping activates the game's window; the steps before leave it alone.
    Window* window = Window::Create("Game", 0, 0, 320, 240, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            for (int32_t step :
                 {RemoteDebugger::StepOutMessage, RemoteDebugger::StepMessage, RemoteDebugger::StepInMessage,
                  RemoteDebugger::StepMessage, RemoteDebugger::StepMessage, RemoteDebugger::ContinueMessage})
            {
                d.Expect(RemoteDebugger::CallStackMessage);
                d.Send(step);
            }
        });
    EXPECT_EQ(Session(debugger, "steps.lua"), "");
    // The return stop is the return of the function called from the stopped line.
    EXPECT_EQ(StopPoints(debugger),
              (std::vector<std::string>{"outer:5", "inner:2", "outer:6", "inner:1", "inner:2", "outer:7"}));
    // The continue message must also clear the last step, or the next line would stop again.
    EXPECT_EQ(RemoteDebugger::stepmode, RemoteDebugger::Run);
    EXPECT_EQ(Window::GetCurrent(), window);
    window->Release();
}

TEST_F(RemoteDebuggerTest, APauseIsReadWhileTheScriptsRunAndNestsWhileTheyAreStopped)
{
    lua_register(Interpreter::L, "stopped", Stopped);
    // The flag is global to the tests, so an earlier run may have left it true, which would end
    // the loop before a pause is read.
    debuggerstopped = false;
    folder.Write("loop.lua", "while not stopped() do\nend\ndone = true\n");
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            // No breakpoint is set here: the message has to be noticed by the hook while the loop
            // runs.
            d.Send(RemoteDebugger::PauseMessage);
            d.Expect(RemoteDebugger::CallStackMessage);
            // Set only once the first call stack has arrived, so the loop cannot end before the
            // pause has been read.
            debuggerstopped = true;
            // Every pause while stopped sends the call stack again and nests one more wait, up to 16.
            for (int i = 0; i < 20; ++i)
            {
                d.Send(RemoteDebugger::PauseMessage);
                d.Expect(RemoteDebugger::CallStackMessage);
            }
            // One continue message ends one wait. The first pause and the twenty after it would
            // make 21 waits, but they stop nesting at 16, so 16 messages set the script free.
            for (int i = 0; i < 16; ++i)
                d.Send(RemoteDebugger::ContinueMessage);
        });
    EXPECT_EQ(Session(debugger, "loop.lua"), "");
    EXPECT_EQ(Eval("done"), "true");
    std::vector<std::string> points = StopPoints(debugger);
    // One call stack for the first pause and twenty for those sent while stopped.
    ASSERT_EQ(points.size(), 21u);
    // The poll runs on whichever hook event comes due: the loop's line or the call into stopped().
    EXPECT_TRUE(points[0] == "?:1" || points[0] == "stopped:-1") << points[0];
}

TEST_F(RemoteDebuggerTest, TheDebuggerLeavingWhileStoppedLetsTheScriptsGoOn)
{
    folder.Write("leave.lua", "first = 1\nsecond = 2\n");
    RemoteDebugger::SetBreakpoint(folder.Path("leave.lua"), 1);
    // Also from inside a nested wait.
    for (int pauses : {0, 1})
    {
        TestDebugger debugger(
            [&](TestDebugger& d)
            {
                d.Accept();
                d.Expect(RemoteDebugger::CallStackMessage);
                for (int i = 0; i < pauses; ++i)
                {
                    d.Send(RemoteDebugger::PauseMessage);
                    d.Expect(RemoteDebugger::CallStackMessage);
                }
                // Leaves with no continue message, so losing the connection has to be enough to
                // end the waits, nested or not.
                d.Leave();
            });
        // Clears what the round before left, so that the value seen below must come from this
        // round's script.
        Interpreter::ExecuteString("second = nil");
        EXPECT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
        EXPECT_TRUE(Interpreter::ExecuteFile("leave.lua"));
        EXPECT_EQ(Eval("second"), "2") << pauses;
        EXPECT_FALSE(RemoteDebugger::IsConnected());
        EXPECT_FALSE(Hooked());
        EXPECT_EQ(debugger.Finish(), "");
    }
}

TEST_F(RemoteDebuggerTest, PacketsWithTheTransportsIdsDoNotPassForItsEvents)
{
    TestDebugger debugger(
        [](TestDebugger& d)
        {
            d.Accept();
            // Neither ends the connection nor the wait: a goodbye and a greeting sent as messages.
            d.Send(Message::Disconnected);
            d.Send(Message::Connected, std::string("x") + '\0');
            d.Send(Message::Disconnected, std::string("y") + '\0');
            // The answer to this pause proves that the connection and the wait outlived the three
            // messages above.
            d.Send(RemoteDebugger::PauseMessage);
            d.Expect(RemoteDebugger::CallStackMessage);
            // Two are needed: the pause nested a wait inside the one that PollDebugger(true) had
            // begun, and each message ends one of them.
            d.Send(RemoteDebugger::ContinueMessage);
            d.Send(RemoteDebugger::ContinueMessage);
        });
    ASSERT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 5000));
    RemoteDebugger::PollDebugger(true);
    EXPECT_TRUE(RemoteDebugger::IsConnected());
    EXPECT_TRUE(Hooked());
    RemoteDebugger::Disconnect(5000);
    EXPECT_EQ(debugger.Finish(), "");
}

TEST_F(RemoteDebuggerTest, TheGameClockStandsStillWhileTheScriptsAreStopped)
{
    FakeClock clock;
    Time::Update();
    folder.Write("clock.lua", "a = 1\nb = 2\n");
    // Stops the script before "b = 2".
    RemoteDebugger::SetBreakpoint(folder.Path("clock.lua"), 1);
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            d.Expect(RemoteDebugger::CallStackMessage);
            // Five seconds pass while the scripts are stopped.
            FakeClock::now += 5000;
            d.Send(RemoteDebugger::ContinueMessage);
        });
    EXPECT_TRUE(RemoteDebugger::Connect("127.0.0.1", debugger.Port(), 0));
    EXPECT_TRUE(Interpreter::ExecuteFile("clock.lua"));
    // The clock must be running again once the scripts have gone on.
    EXPECT_FALSE(Time::IsPaused());
    FakeClock::now += 16;
    Time::Update();
    // The fake clock moved by 5,000 + 16, but the 5,000 fell into the stop, so 16 is all that the
    // game sees.
    EXPECT_EQ(Time::GetCurrent(), 16);

    // A clock paused before the stop stays paused; a poll that finds nothing leaves it alone.
    Time::Pause();
    RemoteDebugger::PollDebugger(false);
    EXPECT_TRUE(Time::IsPaused());
    Time::Resume();
    RemoteDebugger::PollDebugger(false);
    EXPECT_FALSE(Time::IsPaused());

    RemoteDebugger::Disconnect(0);
    EXPECT_EQ(debugger.Finish(), "");
}

TEST_F(RemoteDebuggerTest, ALoopCompiledBeforeTheDebuggerConnectedStillStops)
{
    folder.Write("spin.lua", "function spin(n)\n"
                             "  local hits = 0\n"
                             "  for i = 1, n do\n"
                             "    if i > 1 then\n"
                             "      hits = hits + 1\n"
                             "    end\n"
                             "  end\n"
                             "  return hits\n"
                             "end\n");
    // Defines spin without running its loop. The file is kept apart from the one that calls it, so
    // that the session does not compile the function afresh.
    ASSERT_TRUE(Interpreter::ExecuteFile("spin.lua"));
    // Hot enough to be compiled: from then on the loop runs as machine code, past any hook.
    Interpreter::ExecuteString("spin(100000)");
    folder.Write("run.lua", "result = spin(3)\n");
    RemoteDebugger::SetBreakpoint(folder.Path("spin.lua"), 4);
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            d.Expect(RemoteDebugger::CallStackMessage);
            d.Send(RemoteDebugger::ContinueMessage);
            d.Expect(RemoteDebugger::CallStackMessage);
            d.Send(RemoteDebugger::ContinueMessage);
        });
    EXPECT_EQ(Session(debugger, "run.lua"), "");
    // With n = 3 the condition holds for i = 2 and i = 3, which makes two stops and a result of 2.
    // A loop still running as machine code would give the same result with no stops.
    EXPECT_EQ(StopPoints(debugger), (std::vector<std::string>{"spin:5", "spin:5"}));
    EXPECT_EQ(Eval("result"), "2");
}

TEST_F(RemoteDebuggerTest, AStopInACoroutineSendsTheCoroutinesCallStack)
{
    folder.Write("co.lua", "co = coroutine.create(function(x)\n"
                           "  local y = x + 1\n"
                           "  coroutine.yield(y)\n"
                           "end)\n"
                           "coroutine.resume(co, 1)\n");
    RemoteDebugger::SetBreakpoint(folder.Path("co.lua"), 2);
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            d.Expect(RemoteDebugger::CallStackMessage);
            d.Send(RemoteDebugger::ContinueMessage);
        });
    EXPECT_EQ(Session(debugger, "co.lua"), "");
    ASSERT_EQ(debugger.received.size(), 1u);
    std::string stack = Text(debugger.received[0]);
    // The coroutine's function was never called by a name, so it shows as "?".
    EXPECT_EQ(StopPoint(stack), "?:3");
    // A coroutine has a call stack of its own in Lua. The main chunk that resumed it is not on
    // that stack, so there is no second level.
    EXPECT_EQ(stack.find("Level1"), std::string::npos) << stack;
    EXPECT_NE(stack.find("\t\tx=1\n\t\ty=2\n"), std::string::npos) << stack;
}

TEST_F(RemoteDebuggerTest, DebugStopSendsTheCallStackAndWaits)
{
    folder.Write("pause.lua", "function pause()\n"
                              "  Debug:Stop()\n"
                              "  resumed = true\n"
                              "end\n"
                              "pause()\n");
    TestDebugger debugger(
        [&](TestDebugger& d)
        {
            d.Accept();
            // No breakpoint and no pause message is involved; the script's own call brings about
            // this stop.
            d.Expect(RemoteDebugger::CallStackMessage);
            d.Send(RemoteDebugger::ContinueMessage);
        });
    EXPECT_EQ(Session(debugger, "pause.lua"), "");
    EXPECT_EQ(Eval("resumed"), "true");
    ASSERT_EQ(debugger.received.size(), 1u);
    std::string stack = Text(debugger.received[0]);
    // The name is looked for in the whole text, not at level 0, so the check does not depend on
    // the level at which pause stands.
    EXPECT_NE(stack.find("\tname: pause\n"), std::string::npos) << stack;
}

TEST_F(RemoteDebuggerTest, AnEngineErrorInAScriptCallStopsInTheDebuggerThenEndsTheProcess)
{
    EXPECT_EXIT(
        {
            PrintToStandardError();
            System::SetCallback(2,
                                [](const char* message) -> const char*
                                {
                                    // Printed so that the pattern below can place the callback
                                    // after the debugger's part of the conversation.
                                    std::fprintf(stderr, "error callback: %s\n", message);
                                    return nullptr;
                                });
            // Made here, in the process that ends.
            auto* debugger = new TestDebugger(
                [](TestDebugger& d)
                {
                    d.Accept();
                    // The call stack has to come before the error's message. Both are awaited
                    // before the continue message, so the process cannot end until the debugger
                    // has seen them.
                    std::string stack = Text(d.Expect(RemoteDebugger::CallStackMessage));
                    std::string error = Text(d.Expect(RemoteDebugger::ErrorMessage));
                    std::fprintf(stderr, "debugger stopped %s with the error %s\n",
                                 stack.find("\tname: fail\n") != std::string::npos ? "in fail" : "elsewhere",
                                 error.c_str());
                    d.Send(RemoteDebugger::ContinueMessage);
                });
            RemoteDebugger::Connect("127.0.0.1", debugger->Port(), 5000);
            Interpreter::ExecuteString("function fail()\nDebug:Error('broken')\nend\nfail()");
        },
        ::testing::ExitedWithCode(1),
        "Error: broken\n.*debugger stopped in fail with the error broken\n.*error callback: broken\n");
}

// However wide, deep or long the scripts' values and calls, a stop sends a call stack that fits in
// one message, whole in its form (every brace closed) and marked where it was cut; the running
// function's own locals are there.
TEST_F(RemoteDebuggerTest, ACallStackOfAnySizeIsSentWithinItsBoundsAndMarkedWhereItWasCut)
{
    std::string manylocals = "function many()\n  local t = {}\n  for i = 1, 150 do t[i] = t end\n  local ";
    for (int i = 1; i <= 40; ++i)
        manylocals += (i > 1 ? ", a" : "a") + std::to_string(i);
    manylocals += " = t";
    // Starts at 2 because " = t" has already given a1 its value.
    for (int i = 2; i <= 40; ++i)
        manylocals += ", t";
    manylocals += "\n  return a1\nend\nmany()\n";
    // A script with its breakpoint, counted from 0, and the stop expected from it, counted from 1.
    // The marks may stand anywhere in the text, while local must be found within level 0 or after
    // it.
    struct Case
    {
        const char* name;
        std::string script;
        int line;
        const char* stop;
        std::vector<std::string> marks;
        const char* local;
    };
    // In the second script the "+ 0" keeps the inner call from being a tail call, so the callers
    // stay on the stack. The breakpoint is on the line reached with n = 0, when the calls are
    // nested deepest.
    const std::vector<Case> cases = {
        {"a 150-entry table of itself, three levels",
         "local t = {}\nfor i = 1, 150 do t[i] = t end\nwide = t\nlocal after = 1\n", 3, "?:4",
         {"...=\"more entries not sent\"}"}, "\t\tt={1={1={1={},2={}"},
        {"3,000 nested calls",
         "function down(n)\n  if n > 0 then return down(n - 1) + 0 end\n  return n\nend\ndown(3000)\n", 2, "down:3",
         {"levels not sent)\n", "\twhat: tail\n"}, "\t\tn=0\n"},
        {"a string of 2 MiB",
         "local s = string.rep('x', 2 * 1024 * 1024)\nlocal after = 1\n", 1, "?:2",
         {"x... (2097152 bytes)\"\n"}, "\t\ts=\"xxxx"},
        {"40 locals of a 150-entry table", manylocals, 4, "many:5",
         {"...=\"more locals not sent\"\n"}, "\t\tt={"},
        {"3,000 globals of 1,000 bytes",
         "for i = 1, 3000 do _G['g' .. i] = string.rep('y', 1000) end\nlocal after = 1\n", 1, "?:2",
         {"\t...=\"more globals not sent\"\n"}, "\t}\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        folder.Write("big.lua", c.script);
        // The cases share one file name, so the breakpoint of the case before would stop this
        // script as well.
        RemoteDebugger::breakpoints.clear();
        RemoteDebugger::SetBreakpoint(folder.Path("big.lua"), c.line);
        TestDebugger debugger(
            [](TestDebugger& d)
            {
                d.Accept();
                d.Expect(RemoteDebugger::CallStackMessage);
                d.Send(RemoteDebugger::ContinueMessage);
            });
        EXPECT_EQ(Session(debugger, "big.lua"), "");
        // Not an ASSERT, which would end the test and skip the cases that remain.
        if (debugger.received.size() != 1u)
        {
            ADD_FAILURE() << debugger.received.size() << " call stacks arrived";
            continue;
        }
        const std::string& payload = debugger.received[0].payload;
        // The bound applies to the text; the extra byte is its closing NUL.
        EXPECT_LE(payload.size(), CallStackText::LargestText + 1);
        const std::string stack = Text(debugger.received[0]);
        EXPECT_EQ(StopPoint(stack), c.stop);
        // No string in these scripts contains a brace, so the braces counted belong to the text's
        // form, and an unequal count means a cut left one open.
        EXPECT_EQ(std::count(stack.begin(), stack.end(), '{'), std::count(stack.begin(), stack.end(), '}'));
        // The last two braces close the globals and the outermost level, so the ending is whole
        // even when the globals were cut.
        EXPECT_EQ(stack.substr(stack.size() - 3), "\t}}");
        for (const std::string& mark : c.marks)
            EXPECT_NE(stack.find(mark), std::string::npos) << mark;
        // The running function's locals come first to the room.
        EXPECT_NE(stack.find(c.local, stack.rfind("Level0 {\n")), std::string::npos) << c.local;
    }
}
