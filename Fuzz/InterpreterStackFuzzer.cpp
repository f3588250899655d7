// The stack operations of the script table Interpreter, called as a sandboxed script calls them, with
// integers drawn from the edges of the int range and of the calling frame: each call works or
// raises a Lua error, and leaves the main stack as it was.
//
// Input: for each call, one byte choosing the entry, then one byte per integer argument choosing
// an edge; the last choice takes the next four bytes as the integer itself.
#include "FuzzInput.h"
#include "platform/System.h"
#include "scripting/Interpreter.h"
#include "scripting/Sandbox.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

using namespace Tandrevel;

namespace
{

struct Entry
{
    const char* name;
    int integers;
    bool named; // a field name comes before the integers
};

const Entry Entries[] = {
    {"Pop", 1, false},          {"PushValue", 1, false}, {"Remove", 1, false},    {"PushInt", 1, false},
    {"SetStackSize", 1, false}, {"Invoke", 3, false},    {"GetField", 1, true},   {"SetField", 1, true},
    {"GetTable", 1, false},     {"SetTable", 1, false},  {"IsBool", 1, false},    {"IsFunction", 1, false},
    {"IsNumber", 1, false},     {"IsObject", 1, false},  {"IsString", 1, false},  {"IsTable", 1, false},
    {"ToBool", 1, false},       {"ToNumber", 1, false},  {"ToString", 1, false},  {"ToObject", 1, false},
    {"GetStackSize", 0, false}, {"NewTable", 0, false},  {"PushNull", 0, false},  {"CheckError", 0, false},
    {"GetGlobal", 0, true},     {"SetGlobal", 0, true},  {"PushString", 0, true},
};

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Empty() const { return position >= size; }
    uint8_t Byte() { return position < size ? data[position++] : 0; }
    // An edge for a frame of top values.
    int Integer(int top)
    {
        const int edges[] = {std::numeric_limits<int>::min(),
                             std::numeric_limits<int>::min() + 1,
                             -(top + 1),
                             -top,
                             -1,
                             0,
                             1,
                             top,
                             top + 1,
                             std::numeric_limits<int>::max(),
                             LUA_REGISTRYINDEX,
                             LUA_ENVIRONINDEX,
                             LUA_GLOBALSINDEX,
                             lua_upvalueindex(1),
                             lua_upvalueindex(256)};
        size_t choice = Byte() % (std::size(edges) + 1);
        if (choice < std::size(edges))
            return edges[choice];
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(Byte()) << (8 * i);
        int result;
        std::memcpy(&result, &value, sizeof result);
        return result;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

lua_State* Start()
{
    FuzzInput::Folder();
    Sandbox::SetMode(true);
    Interpreter::Reset();
    return Interpreter::L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = Start();
    Reader input(data, size);
    while (!input.Empty())
    {
        const Entry& entry = Entries[input.Byte() % std::size(Entries)];
        // The frame the entry sees: the table, the name, the integers.
        int top = 1 + (entry.named ? 1 : 0) + entry.integers;
        int integers[3] = {};
        for (int i = 0; i < entry.integers; ++i)
            integers[i] = input.Integer(top);
        // An Invoke that gets past its checks calls a number of its own frame: a script error,
        // which ends the process by design.
        if (std::strcmp(entry.name, "Invoke") == 0 && integers[0] >= 0 && integers[0] < top)
            continue;
        lua_getglobal(L, "Interpreter");
        lua_getfield(L, -1, entry.name);
        lua_pushvalue(L, -2);
        if (entry.named)
            lua_pushstring(L, "name");
        for (int i = 0; i < entry.integers; ++i)
            lua_pushnumber(L, integers[i]);
        // Called as a script calls it, but not from inside Invoke: the engine's own errors then
        // become Lua errors instead of ending the process.
        if (lua_pcall(L, top, 0, 0) != 0)
            lua_pop(L, 1);
        lua_pop(L, 1);
        if (lua_gettop(L) != 0)
            std::abort();
    }
    return 0;
}
