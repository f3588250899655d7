#include "ScriptTest.h"

using namespace Tandrevel;

namespace
{

class SandboxTest : public ScriptTest
{
};

} // namespace

TEST_F(SandboxTest, SandboxOpensExactlyTheSafeLibraries)
{
    for (const char* present : {"string", "table", "math", "debug", "jit", "coroutine"})
        EXPECT_EQ(Eval(std::string("type(") + present + ")"), "table") << present;
    for (const char* absent : {"io", "os", "require", "package", "ffi", "module"})
        EXPECT_EQ(Eval(std::string("type(") + absent + ")"), "nil") << absent;
    // Error handlers keep what they use; what would let a script forge types or drop the hook is gone.
    for (const char* kept : {"traceback", "getinfo", "getlocal"})
        EXPECT_EQ(Eval(std::string("type(debug.") + kept + ")"), "function") << kept;
    for (const char* removed :
         {"setmetatable", "getregistry", "sethook", "setupvalue", "upvaluejoin", "setlocal", "setfenv"})
        EXPECT_EQ(Eval(std::string("type(debug.") + removed + ")"), "nil") << removed;
    // The ffi is not even reachable through the jit library's preloads.
    EXPECT_EQ(Eval("pcall(function() return jit.util end)"), "true");
    EXPECT_EQ(Eval("rawget(_G, 'ffi')"), "nil");
}

TEST_F(SandboxTest, TheSandboxLoadersLeaveNoLibraryLoaderOnTheCallStack)
{
    // A reader function runs while load compiles: every function on the call stack then.
    Interpreter::ExecuteString(
        "seen = {} local done = false "
        "f = load(function() if done then return nil end done = true "
        "  for level = 1, 10 do local info = debug.getinfo(level, 'f') "
        "    if info then seen[#seen + 1] = info.func end end "
        "  return 'return 5' end, 'pieces', 't', {}) "
        "builtins = 0 for _, g in ipairs(seen) do "
        "  if tostring(g):find('builtin') and g ~= ipairs then builtins = builtins + 1 end end");
    EXPECT_EQ(Eval("builtins"), "0");
    EXPECT_EQ(Eval("f()"), "5");
    // The rest of the library's behaviour stays: chunk names, environments, modes, errors.
    EXPECT_EQ(Eval("select(2, pcall(load('error(\"x\")', '=named')))"), "named:1: x");
    EXPECT_EQ(Eval("load('return y', 'env', 't', {y = 3})()"), "3");
    EXPECT_EQ(Eval("select(2, load('return 1', 'x', 'b'))"), "attempt to load chunk with wrong mode");
    EXPECT_EQ(Eval("select(2, load(function() return {} end))"),
              "[string \"\"]:1: reader function must return a string");
    EXPECT_EQ(Eval("select(2, loadstring('return +'))"),
              "[string \"return +\"]:1: unexpected symbol near '+'");
}

TEST_F(SandboxTest, TheSandboxShowsOnlyTheUpvaluesOfLuaFunctions)
{
    // Behind a C function lie the loaders that compile bytecode, tolua++'s table of what Lua owns
    // and the class tree, and the ownership call that takes member views.
    Interpreter::ExecuteString("local common = getmetatable(Object) "
                               "hidden = {load, loadstring, loadfile, tolua.takeownership, print, "
                               "common and common.__gc, debug.getupvalue}");
    EXPECT_EQ(Eval("#hidden"), "7");
    EXPECT_EQ(Eval("(function() for i, f in ipairs(hidden) do if debug.getupvalue(f, 1) ~= nil or "
                   "select('#', debug.getupvalue(f, 1)) ~= 0 then return i end end return 'none' end)()"),
              "none");
    // A Lua function's are still there.
    EXPECT_EQ(Eval("(function() local up = 5 local function f() return up end "
                   "return table.concat({debug.getupvalue(f, 1)}, '=') end)()"),
              "up=5");
    EXPECT_NE(ErrorText("debug.getupvalue(3, 1)"), "");
}

TEST_F(SandboxTest, TheSandboxCompilesNoBinaryChunkThroughTheBaseLibrary)
{
    std::string code = Bytecode(1);
    folder.Write("chunk.bin", code);
    lua_pushlstring(Interpreter::L, code.data(), code.size());
    Interpreter::SetGlobal("code");
    for (const char* call : {"load(code)", "load(code, 'x', 'b')", "load(code, 'x', 'bt')",
                             "loadstring(code)", "loadfile('chunk.bin')", "loadfile('chunk.bin', 'b')"})
    {
        Interpreter::ExecuteString(std::string("f, message = ") + call);
        EXPECT_EQ(Eval("f"), "nil") << call;
        EXPECT_NE(Eval("message").find("attempt to load chunk with wrong mode"), std::string::npos) << call;
    }
    // A reader function hands the chunk over in pieces; the mode holds for it too.
    Interpreter::ExecuteString(
        "once = code f, message = load(function() local c = once once = nil return c end)");
    EXPECT_EQ(Eval("f"), "nil");
    EXPECT_NE(Eval("message").find("attempt to load chunk with wrong mode"), std::string::npos);
    Interpreter::ExecuteString("ok, message = pcall(dofile, 'chunk.bin')");
    EXPECT_EQ(Eval("ok"), "false");
    EXPECT_NE(Eval("message").find("attempt to load chunk with wrong mode"), std::string::npos);
    EXPECT_EQ(Eval("ran"), "nil");
    // Text still loads through all of them.
    folder.Write("text.lua", "ran = (ran or 0) + 1 return 7");
    Interpreter::ExecuteString("load('ran = 1')() loadstring('ran = ran + 1')() loadfile('text.lua')() "
                               "result = dofile('text.lua')");
    EXPECT_EQ(Eval("ran"), "4");
    EXPECT_EQ(Eval("result"), "7");
}
