#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

struct lua_State;
struct lua_Debug;

namespace Tandrevel
{

class Bank;
class Client;

// The engine's side of a remote script debugger: a network client the interpreter replaces with
// every Lua state, breakpoints, stepping, and the call stack sent on every stop. It is heard only
// while scripts run (a Lua hook polls it, installed only while a debugger is connected) and while
// they are stopped. Static members only; main thread only. The script table Interpreter reaches
// Connect, Disconnect and IsConnected through the interpreter's members of those names.
class RemoteDebugger
{
public:
    // What stops the scripts next besides a breakpoint.
    enum StepMode
    {
        Run = 0,
        NextLine = 1,
        NextReturn = 2,
        NextCall = 3
    };

    // Messages of the protocol (the transport itself reports -1 and -2).
    static constexpr int32_t CallStackMessage = -101;
    static constexpr int32_t ErrorMessage = -108;
    static constexpr int32_t PauseMessage = -112;
    static constexpr int32_t BreakpointsMessage = -111;
    static constexpr int32_t StepOutMessage = -107;
    static constexpr int32_t StepInMessage = -106;
    static constexpr int32_t StepMessage = -105;
    static constexpr int32_t ContinueMessage = -104;

    // Breakpoints kept at most, entries read of one list at most, and the longest file name a
    // breakpoint may have (the longest path Linux takes): far past what a person sets, so that a
    // debugger's lists cannot grow the engine or hold the scripts stopped without end. What
    // passes them is left out with one line for the list or file.
    static constexpr int32_t MaxBreakpoints = 1024;
    static constexpr size_t MaxBreakpointFile = 4096;

    // The transport, replaced with every Lua state (see ReplaceClient).
    static Client* client;
    static bool connected;
    static int stepmode;
    static int lastpolltime;
    // 0-based line to the files (lower case, "/" separators) with a breakpoint on it. Breakpoints
    // and the step mode outlive states and connections.
    static std::map<int, std::set<std::string>> breakpoints;

    // Ends the connection without a goodbye and makes a fresh client: the interpreter's reset
    // calls it, since a connection watches one Lua state.
    static void ReplaceClient();
    // Waits for the debugger's answer up to timeout milliseconds, without limit for 0 or less;
    // a refusal ends the wait at once. False when the attempt could not start, was refused or
    // timed out. A port outside 0 to 65535 is an engine error, and the connection standing stays.
    static bool Connect(const std::string& host, int port, int timeout);
    static bool Disconnect(int timeout);
    static bool IsConnected();
    // False, with the line that says so, when the bounds leave the breakpoint out.
    static bool SetBreakpoint(const std::string& file, int line);
    // True when the breakpoint was there.
    static bool RemoveBreakpoint(const std::string& file, int line);
    static bool HasBreakpoint(const std::string& file, int lualine);
    static bool LoadBreakpoints(const std::string& path);
    static void DebugHook(lua_State* state, lua_Debug* record);
    // Handles the debugger's messages; with wait, until it lets the scripts go on. A pause sends
    // the call stack of state (null: the running script's).
    static void PollDebugger(bool wait, lua_State* state = nullptr);
    // Debug::Stop and Debug::Error inside a script call: with a debugger connected, send the
    // call stack (and the error) and wait until the debugger lets the scripts go on. Without a
    // connection a stop does nothing.
    static void StopInDebugger();
    static void StopInDebugger(const std::string& error);

private:
    static void Stop(lua_State* state);
    static void Send(int32_t id, const std::string& text);
    static void ApplyBreakpoints(Bank* list);
    // Sets the breakpoint unless its file name is too long, or it is new and held, the number of
    // breakpoints, is at the bound; held counts it. False when it is left out.
    static bool SetWithin(const std::string& file, int line, size_t& held);
    static size_t CountBreakpoints();
    static void SetHook(bool on);
    static void EndConnection();

    // Waiting polls in progress: each pause received while stopped nests one more.
    static int waitdepth;
};

} // namespace Tandrevel
