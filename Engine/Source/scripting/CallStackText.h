#pragma once

#include <cstddef>
#include <set>
#include <string>

struct lua_State;
struct lua_Debug;

namespace Tandrevel
{

// Lua values and the call stack as text, the form the remote debugger receives on every stop.
// A value's own text is whole (Interpreter::ValueToString); the call stack is built within the
// bounds below, so that it always fits in one network message and takes bounded time and memory
// however wide, deep or long the scripts' values and calls are. Each cut is marked in a form the
// text already carries: a string ends in "... (N bytes)" inside its quotes; a table ends in the
// entry `...="more entries not sent"`, a frame's locals and the globals in a line of the same kind;
// the calls left out between the outermost and the innermost ones show as one level of the kind
// Lua gives a call it knows nothing of ("tail"), whose source says how many levels it stands for.
class CallStackText
{
public:
    // Tables are shown this many levels deep; deeper ones show as "{}".
    static constexpr int TableLevels = 3;
    // Entries shown of one table.
    static constexpr int TableEntries = 100;
    // Bytes shown of one string: a value, a key, a local's name, a frame's source or name.
    static constexpr size_t StringBytes = 1024;
    // Frames shown: the outermost calls, then the innermost (the running function's) ones.
    static constexpr int OuterFrames = 16;
    static constexpr int InnerFrames = 48;
    // Text one variable's value may take, and all the variable lines of locals and globals.
    static constexpr size_t ValueBytes = 16 * 1024;
    static constexpr size_t VariableBytes = 256 * 1024;
    // What the text around the variables can take at most: per frame its header lines (their
    // indent, the source and name cut to StringBytes, the rest short), its mark line and its
    // closing brace, then the globals' header and closing.
    static constexpr size_t FrameBytes = 16 * (OuterFrames + InnerFrames + 3) + 2 * (StringBytes + 32) + 16 * 64;
    static constexpr size_t LargestText = (OuterFrames + InnerFrames + 1) * FrameBytes + VariableBytes + 256;

    // The text of the value at index: tables to depth levels, strings quoted or not; whole.
    static std::string Value(lua_State* state, int index, int depth, bool quote);
    // The call stack of the state's depth levels and the globals not hidden, within the bounds.
    static std::string CallStack(lua_State* state, int depth, const std::set<std::string>& hidden);

private:
    explicit CallStackText(bool bounded);

    // Appends the value's text, keeping the text within end; false when the room ran out (what
    // was appended then ends marked, or nothing was).
    bool Append(lua_State* state, int index, int depth, bool quote, size_t end);
    bool AppendTable(lua_State* state, int index, int depth, size_t end);
    // The text of a value that is not walked: anything but a table above depth 0.
    std::string Plain(lua_State* state, int index, int depth, bool quote) const;
    // The bytes, cut to StringBytes and marked when bounded.
    std::string Cut(const char* bytes, size_t length) const;
    std::string Cut(const char* bytes) const;
    // Appends a line "indent name=value"; false, appending nothing, when room has no space for it.
    bool AppendVariable(lua_State* state, const std::string& indent, const std::string& name, int index,
                        size_t& room);
    // Appends the frame's local lines within room, and the mark when some had no space.
    void AppendLocals(lua_State* state, int level, const std::string& indent, size_t& room);
    void AppendGlobals(lua_State* state, const std::set<std::string>& hidden, size_t room);
    // The header lines of a level, up to its locals' opening.
    void AppendHeader(const std::string& indent, int level, const lua_Debug& record);

    bool bounded;
    std::string text;
};

} // namespace Tandrevel
