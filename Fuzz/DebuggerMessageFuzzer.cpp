// The remote debugger's side of its protocol: the messages a debugger sends, answered while the
// scripts are stopped and polled while they run. The input is the debugger's whole conversation;
// the breakpoints it leaves must keep within their bounds.
#include "FuzzInput.h"
#include "core/Bank.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkDriver.h"
#include "network/Peer.h"
#include "platform/Time.h"
#include "scripting/CallStackText.h"
#include "scripting/Interpreter.h"
#include "scripting/RemoteDebugger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace Tandrevel;

namespace
{

// A transport that hands out the input as messages: each a little-endian int32 id, a
// little-endian uint16 payload length and the payload (cut short where the input ends). After
// the connection message and the input's messages it reports the debugger gone.
class ScriptedClient : public Client
{
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool greeted = false;

    ScriptedClient() : Client(NetworkDriver::GetCurrent()) {}
    ~ScriptedClient() override { delete peer; }

    Peer* Connect(const Address&) override
    {
        delete peer;
        peer = driver->CreatePeer();
        greeted = false;
        return peer;
    }
    void Disconnect(bool) override {}
    bool Send(int32_t, Bank*, int32_t, int32_t) override { return true; }
    // Every call stack must fit in one message, every brace of a stack of levels closed.
    bool Send(int32_t id, const std::string& text, int32_t, int32_t) override
    {
        if (id != RemoteDebugger::CallStackMessage)
            return true;
        if (text.size() > CallStackText::LargestText)
            std::abort();
        if (text.find("Level") != std::string::npos &&
            std::count(text.begin(), text.end(), '{') != std::count(text.begin(), text.end(), '}'))
            std::abort();
        return true;
    }

    Message* Update(int32_t) override
    {
        if (!greeted)
        {
            greeted = true;
            return new Message(Message::Connected, peer, nullptr);
        }
        if (size < 4)
            return new Message(Message::Disconnected, nullptr, nullptr);
        uint32_t id = Take(4);
        size_t length = std::min<size_t>(size < 2 ? 0 : Take(2), size);
        Bank* payload = nullptr;
        if (length > 0)
        {
            payload = Bank::Create(static_cast<int32_t>(length));
            std::memcpy(payload->buffer, data, length);
            data += length;
            size -= length;
        }
        return new Message(static_cast<int32_t>(id), nullptr, payload);
    }

private:
    uint32_t Take(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count && size > 0; ++i, ++data, --size)
            value |= uint32_t(*data) << (8 * i);
        return value;
    }
};

// Time runs 50 milliseconds per reading and never sleeps, so the hook polls often and the
// waiting loop does not wait.
uint32_t now = 0;
uint32_t Clock()
{
    return now += 50;
}
void Sleep(uint32_t)
{
}

// Calls, returns and lines for the steps to stop at, in the chunk named "" that breakpoints name;
// then values and calls past the call stack's bounds: a table of itself wider than a table is
// shown, strings longer than a string is shown (cut inside a two-byte character), and calls deeper
// than the frames shown, with a line (14) that only the deepest call runs.
const char* const Script = "local function add(a, b)\n"
                           "  return a + b\n"
                           "end\n"
                           "local total = 0\n"
                           "for i = 1, 5 do\n"
                           "  total = add(total, i)\n"
                           "end\n"
                           "local wide = {}\n"
                           "for i = 1, 120 do wide[i] = wide end\n"
                           "local long = string.rep('\\195\\169', 700)\n"
                           "local keyed = {[string.rep('k', 1100)] = long}\n"
                           "local function down(n)\n"
                           "  if n > 0 then return down(n - 1) + 0 end\n"
                           "  return add(n, #keyed)\n"
                           "end\n"
                           "down(70)\n";

ScriptedClient* Start()
{
    FuzzInput::Folder();
    Time::SetClock(Clock, Sleep);
    Interpreter::Reset();
    delete RemoteDebugger::client;
    auto* client = new ScriptedClient;
    RemoteDebugger::client = client;
    return client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScriptedClient* client = Start();
    client->data = data;
    client->size = size;
    if (!RemoteDebugger::Connect("127.0.0.1", 1, 0))
        return 0;
    // Stopped before the script: the debugger sets breakpoints and lets it go on, or steps.
    RemoteDebugger::PollDebugger(true);
    if (RemoteDebugger::IsConnected())
        Interpreter::ExecuteString(Script);
    RemoteDebugger::Disconnect(0);
    // However many breakpoints the debugger sent, the engine keeps no more than its bound, and
    // none in a file named longer than a path.
    size_t held = 0;
    for (const auto& [line, files] : RemoteDebugger::breakpoints)
        for (const std::string& file : files)
            if (++held > size_t(RemoteDebugger::MaxBreakpoints) ||
                file.size() > RemoteDebugger::MaxBreakpointFile)
                std::abort();
    RemoteDebugger::breakpoints.clear();
    RemoteDebugger::stepmode = RemoteDebugger::Run;
    return 0;
}
