/*
 * Turns Lua values and a Lua state's call stack into text. Value writes a single value; CallStack
 * writes nested levels, outermost first, each with a header and its locals, and then the globals.
 * Both build the text in a writer object, where values pass through Append: it hands tables to
 * AppendTable, which calls Append again for each entry's value, and the rest to Plain. In a call
 * stack, locals and globals draw on one byte budget, so the locals are written ahead and joined to
 * their headers later.
 */
#include "scripting/CallStackText.h"

#include "bindings/LuaBindings.h"
#include "core/Object.h"
#include "core/String.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace Tandrevel
{

// The debugger's transport sends one message of at most 1 MiB, its 4-byte id and the text's
// closing NUL included; a larger call stack would not be sent at all.
static_assert(CallStackText::LargestText + 5 <= 1 << 20, "a call stack must fit in one message");

namespace
{

const std::string EntriesMark = "...=\"more entries not sent\"";
const std::string LocalsMark = "...=\"more locals not sent\"";
const std::string GlobalsMark = "...=\"more globals not sent\"";

} // namespace

CallStackText::CallStackText(bool bounded) : bounded(bounded) {}

std::string CallStackText::Value(lua_State* state, int index, int depth, bool quote)
{
    // No entry, string or byte limit applies here, so depth alone ends the walk: a table that
    // contains itself nests until depth runs out and then shows as {}.
    CallStackText writer(false);
    writer.Append(state, index, depth, quote, std::numeric_limits<size_t>::max());
    return writer.text;
}

std::string CallStackText::CallStack(lua_State* state, int depth, const std::set<std::string>& hidden)
{
    CallStackText writer(true);
    const int top = lua_gettop(state);
    lua_checkstack(state, 8);
    // Past the frames shown, one level stands for those left out between the outer and inner ones.
    const bool cut = depth > OuterFrames + InnerFrames + 1;
    const int shown = cut ? OuterFrames + InnerFrames + 1 : depth;
    const int left = depth - OuterFrames - InnerFrames;
    // Positions count from the outermost frame, while Lua's level 0 is the running function. If
    // OuterFrames were 2 and InnerFrames 3, a depth of 10 would show 6 positions: 0 and 1 are
    // levels 9 and 8, 2 gives -1 for the 5 levels left out, and 3 to 5 are levels 2 to 0.
    const auto levelat = [&](int position)
    {
        if (!cut || position < OuterFrames)
            return depth - 1 - position;
        return position == OuterFrames ? -1 : shown - 1 - position;
    };

    // The running function's locals and its nearest callers' take the room first.
    std::vector<std::string> locals(static_cast<size_t>(shown));
    // Only the variables' lines draw on this budget; headers, closing braces and the marks for
    // unsent variables come on top of it.
    size_t room = VariableBytes;
    for (int position = shown - 1; position >= 0; --position)
    {
        if (levelat(position) < 0)
            continue;
        writer.AppendLocals(state, levelat(position), std::string(static_cast<size_t>(position) + 2, '\t'), room);
        locals[static_cast<size_t>(position)] = std::move(writer.text);
        writer.text.clear();
    }

    // The record points into this string, so it has to outlive the loop's use of it. The leading =
    // is Lua's sign for a source name shown as it stands, and short_src skips it.
    const std::string source = "=(" + std::to_string(left) + " levels not sent)";
    for (int position = 0; position < shown; ++position)
    {
        const std::string indent(static_cast<size_t>(position), '\t');
        lua_Debug record{};
        if (levelat(position) >= 0)
        {
            lua_getstack(state, levelat(position), &record);
            lua_getinfo(state, "nSlu", &record);
        }
        else
        {
            // What Lua itself tells of a call it keeps nothing of.
            record.source = source.c_str();
            std::snprintf(record.short_src, sizeof(record.short_src), "%s", source.c_str() + 1);
            record.linedefined = record.lastlinedefined = record.currentline = -1;
            record.what = "tail";
        }
        writer.AppendHeader(indent, levelat(position) >= 0 ? levelat(position) : depth - OuterFrames - 1, record);
        writer.text += locals[static_cast<size_t>(position)];
        writer.text += indent + "\t}\n";
        lua_settop(state, top);
    }
    // Closes the levels from the innermost out but leaves the outermost open: with 3 shown, two
    // braces are written here, and the last brace after the globals closes the first level, so
    // Globals sits inside it.
    for (int j = 0; j + 1 < shown; ++j)
        writer.text += std::string(static_cast<size_t>(shown - 1 - j), '\t') + "}\n";
    writer.text += "\n\tGlobals {\n";
    writer.AppendGlobals(state, hidden, room);
    writer.text += "\t}}";
    lua_settop(state, top);
    return writer.text;
}

bool CallStackText::Append(lua_State* state, int index, int depth, bool quote, size_t end)
{
    if (lua_type(state, index) == LUA_TTABLE && depth > 0 && lua_checkstack(state, 4))
        return AppendTable(state, index, depth, end);
    std::string plain = Plain(state, index, depth, quote);
    if (text.size() + plain.size() <= end)
    {
        text += plain;
        return true;
    }
    // An engine object whose description has no room shows as its address.
    if (depth > 0 && lua_isuserdata(state, index))
    {
        plain = Plain(state, index, 0, quote);
        if (text.size() + plain.size() <= end)
            text += plain;
    }
    return false;
}

bool CallStackText::AppendTable(lua_State* state, int index, int depth, size_t end)
{
    // The mark and the closing brace always keep their space.
    if (text.size() + EntriesMark.size() + 2 > end)
        return false;
    // The 2 covers the comma before the mark and the closing brace. Entries stay within inner, so
    // the mark and both characters cannot pass end.
    const size_t inner = end - EntriesMark.size() - 2;
    const int top = lua_gettop(state);
    lua_pushvalue(state, index);
    text += '{';
    bool roomleft = true;
    bool all = true;
    int count = 0;
    lua_pushnil(state);
    while (lua_next(state, -2))
    {
        // Checked once lua_next has found another entry, so a table of exactly TableEntries
        // entries gets no mark. Stopping here leaves roomleft true, since the caller may still go
        // on with its own next entry.
        if (bounded && count == TableEntries)
        {
            all = false;
            break;
        }
        const size_t before = text.size();
        if (count > 0)
            text += ',';
        text += Plain(state, -2, 0, false) + "=";
        const size_t valuestart = text.size();
        if (text.size() > inner || !Append(state, -1, depth - 1, true, inner))
        {
            // An entry whose value was cut keeps what it shows; one that could not start goes.
            if (text.size() > inner || text.size() == valuestart)
                text.resize(before);
            roomleft = all = false;
            break;
        }
        ++count;
        lua_pop(state, 1);
    }
    lua_settop(state, top);
    if (!all)
    {
        if (text.back() != '{')
            text += ',';
        text += EntriesMark;
    }
    text += '}';
    return roomleft;
}

std::string CallStackText::Plain(lua_State* state, int index, int depth, bool quote) const
{
    switch (lua_type(state, index))
    {
    // Numbers must not reach lua_tolstring: it would turn a number key into a string in place and
    // confuse lua_next in the walks that pass their keys here.
    case LUA_TNUMBER:
        return String(lua_tonumber(state, index));
    case LUA_TSTRING:
    {
        if (lua_isnumber(state, index))
            return String(lua_tonumber(state, index));
        size_t length = 0;
        const char* bytes = lua_tolstring(state, index, &length);
        std::string shown = Cut(bytes, length);
        if (!quote)
            return shown;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        return "\"" + shown + "\"";
    }
    case LUA_TTABLE:
        return "{}";
    case LUA_TNIL:
        return "nil";
    case LUA_TFUNCTION:
        return "[Function]";
    case LUA_TTHREAD:
        return "[Thread]";
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    {
        // Only a live engine object is read; anything else shows its address.
        Object* object = nullptr;
        if (!LuaBindings::PeekEngineObject(state, index, object))
            return Object::GetAddress(lua_touserdata(state, index));
        // Depth 0 asks for the address alone, so table keys and the fallback in Append do not run
        // Debug.
        if (!object || depth < 1)
            return Object::GetAddress(object);
        return object->Debug();
    }
    case LUA_TBOOLEAN:
        return lua_toboolean(state, index) ? "true" : "false";
    default:
        return "(?)";
    }
}

std::string CallStackText::Cut(const char* bytes, size_t length) const
{
    if (!bounded || length <= StringBytes)
        return std::string(bytes, length);
    // A character of several bytes is kept whole or not at all.
    size_t kept = StringBytes;
    // The byte at kept is the first one dropped; while it is a UTF-8 continuation byte, the cut
    // lies inside a character and moves back. A four-byte character starting at StringBytes - 3
    // takes all three steps.
    while (kept > StringBytes - 3 && (static_cast<unsigned char>(bytes[kept]) & 0xC0) == 0x80)
        --kept;
    return std::string(bytes, kept) + "... (" + std::to_string(length) + " bytes)";
}

std::string CallStackText::Cut(const char* bytes) const
{
    return Cut(bytes, std::strlen(bytes));
}

bool CallStackText::AppendVariable(lua_State* state, const std::string& indent, const std::string& name, int index,
                                   size_t& room)
{
    const size_t start = text.size();
    text += indent + name + "=";
    // The line end keeps its space.
    if (text.size() - start + 1 > room)
    {
        text.resize(start);
        return false;
    }
    // With room 20 and a tab, x and = taking 3 bytes, the value may use 16 and the line end the
    // last one, unless ValueBytes is lower. A value cut short still counts as listed; one with
    // nothing written takes its name back out.
    const size_t end = start + room - 1;
    const size_t valuestart = text.size();
    Append(state, index, TableLevels, true, std::min(end, valuestart + ValueBytes));
    if (text.size() == valuestart)
    {
        text.resize(start);
        return false;
    }
    text += '\n';
    room -= text.size() - start;
    return true;
}

void CallStackText::AppendLocals(lua_State* state, int level, const std::string& indent, size_t& room)
{
    lua_Debug record;
    if (!lua_getstack(state, level, &record))
        return;
    for (int local = 1;; ++local)
    {
        const char* name = lua_getlocal(state, &record, local);
        // lua_getlocal pushes nothing when it returns null, so this exit has no value to pop.
        if (!name)
            break;
        // Names of Lua's temporaries and those the script marks as unused are left out.
        const bool listed = name[0] != '_' && std::strncmp(name, "(*", 2) != 0;
        if (listed && !AppendVariable(state, indent, Cut(name), -1, room))
        {
            text += indent + LocalsMark + "\n";
            lua_pop(state, 1);
            break;
        }
        lua_pop(state, 1);
    }
}

void CallStackText::AppendGlobals(lua_State* state, const std::set<std::string>& hidden, size_t room)
{
    lua_pushvalue(state, LUA_GLOBALSINDEX);
    lua_pushnil(state);
    while (lua_next(state, -2))
    {
        if (!lua_isfunction(state, -1))
        {
            const std::string key = Plain(state, -2, 0, false);
            if (!hidden.count(key) && !AppendVariable(state, "\t", key, -1, room))
            {
                text += "\t" + GlobalsMark + "\n";
                // Drops the value and the key, leaving the globals table for the pop below. A walk
                // that runs to its end has already had its last key popped by lua_next.
                lua_pop(state, 2);
                break;
            }
        }
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
}

void CallStackText::AppendHeader(const std::string& indent, int level, const lua_Debug& record)
{
    text += indent + "Level" + String(level) + " {\n";
    text += indent + "\tsource: " + Cut(record.source) + "\n";
    text += indent + "\tshort_src: " + record.short_src + "\n";
    text += indent + "\tlinedefined: " + String(record.linedefined) + "\n";
    text += indent + "\tlastlinedefined: " + String(record.lastlinedefined) + "\n";
    text += indent + "\twhat: " + record.what + "\n";
    text += indent + "\tcurrentline: " + String(record.currentline) + "\n";
    // The zeroed record of the level standing for those left out has neither name nor namewhat, so
    // both lines are missing there.
    if (record.name)
        text += indent + "\tname: " + Cut(record.name) + "\n";
    if (record.namewhat && *record.namewhat)
        text += indent + "\tnamewhat: " + record.namewhat + "\n";
    text += indent + "\tnups: " + String(record.nups) + "\n";
    text += indent + "\tlocals {\n";
}

} // namespace Tandrevel
