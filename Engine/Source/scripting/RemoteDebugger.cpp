#include "scripting/RemoteDebugger.h"

#include "core/String.h"
#include "network/Address.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkDriver.h"
#include "platform/BankStream.h"
#include "platform/ConfinedFolders.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>

#include <algorithm>
#include <memory>

namespace Tandrevel
{

Client* RemoteDebugger::client = nullptr;
bool RemoteDebugger::connected = false;
int RemoteDebugger::stepmode = RemoteDebugger::Run;
int RemoteDebugger::lastpolltime = 0;
std::map<int, std::set<std::string>> RemoteDebugger::breakpoints;
int RemoteDebugger::waitdepth = 0;

namespace
{

// Every debugger message goes out like this; the client sends reliably on its channel 0 anyway.
constexpr int32_t DebuggerChannel = 3;
constexpr int32_t DebuggerFlags = 1;
// How often a running script looks for debugger messages.
constexpr uint32_t PollInterval = 200;
// Pauses received while stopped nest waits up to here; beyond, a pause only re-sends the stack.
constexpr int MaxWaitDepth = 16;

// Milliseconds since a time of the wrapping millisecond clock.
uint32_t Since(int then)
{
    return static_cast<uint32_t>(Time::Millisecs()) - static_cast<uint32_t>(then);
}

// A breakpoint list that ends early reads its missing integers as 0.
int32_t ReadListInt(Stream* stream)
{
    if (stream->GetSize() - stream->GetPos() < 4)
    {
        stream->Seek(stream->GetSize());
        return 0;
    }
    return stream->ReadInt();
}

std::string BreakpointFile(const std::string& file)
{
    std::string normal = file;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return String::Lower(normal);
}

// One line for a list or file, however many of its breakpoints the bounds left out.
void ReportLeftOut(int32_t count)
{
    if (count > 0)
        System::Print("Warning: " + String(count) + " breakpoints were left out: at most " +
                      String(RemoteDebugger::MaxBreakpoints) +
                      " are kept, as many read from one list, in files named in at most " +
                      String(int32_t(RemoteDebugger::MaxBreakpointFile)) + " bytes.");
}

} // namespace

void RemoteDebugger::ReplaceClient()
{
    delete client;
    client = nullptr;
    connected = false;
    client = NetworkDriver::GetCurrent()->CreateClient();
}

bool RemoteDebugger::Connect(const std::string& host, int port, int timeout)
{
    // A port out of range is refused before the connection standing is touched.
    const Address address(host, port);
    lastpolltime = Time::Millisecs();
    Interpreter::RunPendingWork();
    // The client drops its previous connection before it connects again.
    EndConnection();
    if (!client->Connect(address))
        return false;
    int start = Time::Millisecs();
    while (true)
    {
        std::unique_ptr<Message> message(client->Update(0));
        if (message && message->id == Message::Connected)
        {
            connected = true;
            SetHook(true);
            return true;
        }
        // The host refused: nothing more can come, whatever the time-out.
        if (message && message->id == Message::Disconnected)
            return false;
        // The attempt goes on; a later Connect starts anew.
        if (timeout > 0 && Since(start) > static_cast<uint32_t>(timeout))
            return false;
        Time::Delay(1);
    }
}

bool RemoteDebugger::Disconnect(int timeout)
{
    if (!connected)
        return true;
    client->Disconnect(false);
    int start = Time::Millisecs();
    while (true)
    {
        std::unique_ptr<Message> message(client->Update(0));
        if (message && message->id == Message::Disconnected)
        {
            EndConnection();
            return true;
        }
        if (timeout > 0 && Since(start) > static_cast<uint32_t>(timeout))
        {
            client->Disconnect(true);
            EndConnection();
            return false;
        }
        Time::Delay(1);
    }
}

bool RemoteDebugger::IsConnected()
{
    return connected;
}

void RemoteDebugger::SetHook(bool on)
{
    if (!Interpreter::L)
        return;
    if (!on)
    {
        lua_sethook(Interpreter::L, nullptr, 0, 0);
        return;
    }
    // Hooked code runs in the interpreter only; compiled loops would run past their breakpoints.
    luaJIT_setmode(Interpreter::L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
    lua_sethook(Interpreter::L, DebugHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
}

void RemoteDebugger::EndConnection()
{
    connected = false;
    // Without a debugger the hook has nothing to do, and it keeps the JIT off.
    SetHook(false);
}

size_t RemoteDebugger::CountBreakpoints()
{
    size_t count = 0;
    for (const auto& [line, files] : breakpoints)
        count += files.size();
    return count;
}

bool RemoteDebugger::SetWithin(const std::string& file, int line, size_t& held)
{
    if (file.size() > MaxBreakpointFile)
        return false;
    std::string normal = BreakpointFile(file);
    auto entry = breakpoints.find(line);
    const bool known = entry != breakpoints.end() && entry->second.count(normal) > 0;
    if (!known && held >= size_t(MaxBreakpoints))
        return false;
    System::Print("Setting breakpoint " + normal + " (" + String(line) + ")");
    if (!known)
    {
        breakpoints[line].insert(normal);
        ++held;
    }
    return true;
}

bool RemoteDebugger::SetBreakpoint(const std::string& file, int line)
{
    size_t held = CountBreakpoints();
    const bool set = SetWithin(file, line, held);
    ReportLeftOut(set ? 0 : 1);
    return set;
}

bool RemoteDebugger::RemoveBreakpoint(const std::string& file, int line)
{
    std::string normal = BreakpointFile(file);
    System::Print("Removing breakpoint " + normal + " (" + String(line) + ")");
    auto entry = breakpoints.find(line);
    if (entry == breakpoints.end() || entry->second.erase(normal) == 0)
        return false;
    if (entry->second.empty())
        breakpoints.erase(entry);
    return true;
}

bool RemoteDebugger::HasBreakpoint(const std::string& file, int lualine)
{
    auto entry = breakpoints.find(lualine - 1);
    return entry != breakpoints.end() && entry->second.count(BreakpointFile(file)) > 0;
}

bool RemoteDebugger::LoadBreakpoints(const std::string& path)
{
    // The file that the command line or the settings name is read wherever it lies, sandbox or not.
    Stream* stream = nullptr;
    {
        ConfinedFolders::EngineRead own;
        stream = FileSystem::ReadFile(path);
    }
    if (!stream)
        return false;
    size_t held = CountBreakpoints();
    int32_t leftout = 0;
    while (!stream->EOF())
    {
        std::string file = stream->ReadLine();
        // A path without its line of numbers sets nothing.
        if (stream->EOF())
            break;
        for (const std::string& item : String::Split(stream->ReadLine(), ","))
            leftout += !SetWithin(file, String::Int(item), held);
    }
    stream->Release();
    ReportLeftOut(leftout);
    return true;
}

void RemoteDebugger::ApplyBreakpoints(Bank* list)
{
    // No payload is an empty list; reading stops where the payload ends.
    if (!list)
        return;
    BankStream* stream = BankStream::Create(list, false);
    int32_t count = ReadListInt(stream);
    size_t held = CountBreakpoints();
    int32_t leftout = 0;
    for (int32_t i = 0; i < count && !stream->EOF(); ++i)
    {
        int32_t kind = ReadListInt(stream);
        std::string file = stream->ReadString();
        int32_t line = ReadListInt(stream);
        // Each entry applied prints a line: past the bound the rest of the list is only counted.
        if (i >= MaxBreakpoints || file.size() > MaxBreakpointFile)
            ++leftout;
        else if (kind == 1)
            leftout += !SetWithin(file, line, held);
        else
            held -= RemoveBreakpoint(file, line);
    }
    stream->Release();
    ReportLeftOut(leftout);
}

void RemoteDebugger::DebugHook(lua_State* state, lua_Debug* record)
{
    int event = record->event;
    if ((stepmode == NextLine && event == LUA_HOOKLINE) ||
        (stepmode == NextReturn && (event == LUA_HOOKRET || event == LUA_HOOKTAILRET)) ||
        (stepmode == NextCall && event == LUA_HOOKCALL))
    {
        stepmode = Run;
        Stop(state);
        return;
    }
    // The line is compared first; the file only when some breakpoint sits on that line.
    if (event == LUA_HOOKLINE && breakpoints.count(record->currentline - 1))
    {
        lua_getinfo(state, "S", record);
        if (HasBreakpoint(record->source, record->currentline))
        {
            stepmode = Run;
            Stop(state);
            return;
        }
    }
    if (Since(lastpolltime) >= PollInterval)
    {
        lastpolltime = Time::Millisecs();
        PollDebugger(false, state);
    }
}

void RemoteDebugger::Send(int32_t id, const std::string& text)
{
    client->Send(id, text, DebuggerChannel, DebuggerFlags);
}

void RemoteDebugger::Stop(lua_State* state)
{
    // Stops happen only while a debugger is there to let the scripts go on.
    if (!connected)
        return;
    Send(CallStackMessage, Interpreter::GetCallStack(state));
    if (waitdepth < MaxWaitDepth)
        PollDebugger(true, state);
}

void RemoteDebugger::PollDebugger(bool wait, lua_State* state)
{
    if (!connected)
        return;
    if (!state)
        state = Interpreter::RunningState();
    bool paused = Time::IsPaused();
    Time::Pause();
    // Any program may raise its own window here: nothing to allow before the debugger does.
    if (wait)
        ++waitdepth;
    // The loop ends with the connection too: nothing could let the scripts go on after that.
    while (connected)
    {
        std::unique_ptr<Message> message(client->Update(0));
        if (!message && !wait)
            break;
        int32_t id = message ? message->id : 0;
        if (id == PauseMessage)
            Stop(state);
        else if (id == BreakpointsMessage)
            ApplyBreakpoints(message->data);
        else if (id == StepOutMessage || id == StepInMessage || id == StepMessage || id == ContinueMessage)
        {
            // Going on without stepping gives the game its window back.
            Window* window = Window::GetCurrent();
            if (id == ContinueMessage && window)
                window->Activate();
            stepmode = id == StepOutMessage ? NextReturn
                       : id == StepInMessage ? NextCall
                       : id == StepMessage   ? NextLine
                                             : Run;
            break;
        }
        else if (id == Message::Disconnected)
            EndConnection();
        Time::Delay(1);
    }
    if (wait)
        --waitdepth;
    if (!paused)
        Time::Resume();
}

void RemoteDebugger::StopInDebugger()
{
    Stop(Interpreter::RunningState());
}

void RemoteDebugger::StopInDebugger(const std::string& error)
{
    if (!connected || !Interpreter::L)
        return;
    lua_State* state = Interpreter::RunningState();
    Send(CallStackMessage, Interpreter::GetCallStack(state));
    Send(ErrorMessage, error);
    PollDebugger(true, state);
}

} // namespace Tandrevel
