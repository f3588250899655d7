#include "ScriptTest.h"

#include "ChildProgram.h"
#include "ZipBuilder.h"
#include "core/Object.h"
#include "platform/ConfinedFolders.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/Stream.h"
#include "scripting/Sandbox.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace Tandrevel;

namespace
{

class SandboxTest : public ScriptTest
{
protected:
    // The names a table of the scripts' holds, sorted, separated by spaces.
    static std::string Names(const std::string& table)
    {
        return Eval(
            "(function() local names = {} for name in pairs(" + table +
            ") do names[#names + 1] = name end table.sort(names) return table.concat(names, ' ') end)()");
    }

    // How many values of the script's list global are the registry or a table or function that
    // only the engine holds: a table tolua++ or the libraries keep in the registry, or the
    // library function that one of the engine's guards calls.
    static int EngineInternals(const std::string& global)
    {
        lua_State* L = Interpreter::L;
        const int top = lua_gettop(L);
        lua_pushvalue(L, LUA_REGISTRYINDEX);
        for (const char* name : {"tolua_gc", "tolua_super", "_LOADED", "_PRELOAD"})
            lua_getfield(L, LUA_REGISTRYINDEX, name);
        for (const auto& [library, name] : {std::pair<const char*, const char*>{"_G", "rawset"},
                                            {"tolua", "takeownership"},
                                            {"tolua", "releaseownership"},
                                            {"debug", "getinfo"},
                                            {"debug", "getlocal"},
                                            {"debug", "getupvalue"}})
        {
            lua_getglobal(L, library);
            lua_getfield(L, -1, name);
            if (!lua_getupvalue(L, -1, 1))
                lua_pushnil(L);
            lua_replace(L, -3);
            lua_pop(L, 1);
        }
        const int internals = lua_gettop(L);
        lua_getglobal(L, global.c_str());
        int found = 0;
        for (int i = 1; i <= int(lua_objlen(L, -1)); ++i)
        {
            lua_rawgeti(L, -1, i);
            for (int internal = top + 1; internal <= internals; ++internal)
                found += !lua_isnil(L, internal) && lua_rawequal(L, -1, internal);
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        return found;
    }
};

// A userdata whose collection calls the function given: script code that a collection runs
// inside whatever engine call allocates, as the scripts of an entity that Lua owns run when it is
// destroyed.
int Finalizable(lua_State* L)
{
    lua_newuserdata(L, 0);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    return 1;
}

// A program run from a copy of its folder: with the sandbox on in another working folder, says for
// each path of SANDBOX_PATHS (one a line) whether a script may read it and what the engine reads
// of an allowed one.
int ReportCopiedProgram()
{
    std::filesystem::current_path(std::getenv("SANDBOX_WORKING"));
    Sandbox::SetMode(true);
    std::istringstream paths(std::getenv("SANDBOX_PATHS"));
    for (std::string path; std::getline(paths, path);)
    {
        bool allowed = Sandbox::AllowsRead(path);
        std::unique_ptr<Stream, Object::Releaser> stream(allowed ? FileSystem::ReadFile(path) : nullptr);
        std::printf("%d %s\n", allowed ? 1 : 0, stream ? stream->ReadString(16).c_str() : "-");
    }
    return 0;
}

const bool copiedprogram = ChildProgram::Register("CopiedProgram", &ReportCopiedProgram);

} // namespace

TEST_F(SandboxTest, SandboxOpensExactlyTheSafeLibraries)
{
    for (const char* present : {"string", "table", "math", "debug", "jit", "coroutine"})
        EXPECT_EQ(Eval(std::string("type(") + present + ")"), "table") << present;
    // newproxy made finalizers, which run script code inside any allocation of the engine's.
    for (const char* absent : {"io", "os", "require", "package", "ffi", "module", "newproxy"})
        EXPECT_EQ(Eval(std::string("type(") + absent + ")"), "nil") << absent;
    // Error handlers keep what they use; what would let a script forge types, drop the hook or run
    // standard input is gone.
    for (const char* kept : {"traceback", "getinfo", "getlocal"})
        EXPECT_EQ(Eval(std::string("type(debug.") + kept + ")"), "function") << kept;
    for (const char* removed : {"setmetatable", "getregistry", "sethook", "setupvalue", "upvaluejoin",
                                "setlocal", "setfenv", "debug"})
        EXPECT_EQ(Eval(std::string("type(debug.") + removed + ")"), "nil") << removed;
    EXPECT_EQ(Names("debug"), "getfenv gethook getinfo getlocal getmetatable getupvalue traceback upvalueid");
    // jit.attach's callbacks ran while the engine's own chunks compiled, and handed out raw
    // register values.
    EXPECT_EQ(Names("jit"), "arch flush off on opt os security status version version_num");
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
    // Nor where they lie.
    EXPECT_EQ(Eval("(function() for i, f in ipairs(hidden) do if select('#', pcall(debug.upvalueid, f, 1)) "
                   "~= 1 then "
                   "return i end end return 'none' end)()"),
              "none");
    EXPECT_EQ(Eval("(function() local up = 5 local function f() return up end return type(debug.upvalueid(f, "
                   "1)) end)()"),
              "userdata");
}

// tolua.inherit stores its second argument in its first, which must be a script's table: tolua++'s
// own wrote into whatever it was given (a number or no argument crashed), and into a class table a
// name the run time reserves there. In and out of the sandbox, in a child process: a crash fails the
// check alone.
TEST_F(SandboxTest, ToluaInheritWritesOnlyIntoAScriptsTable)
{
    struct Case
    {
        const char* code;
        const char* error;
    };
    const char* const notable = "Invalid argument #1 to inherit: table expected.";
    const Case cases[] = {
        {"tolua.inherit(1, 2)", notable},
        {"tolua.inherit()", notable},
        {"tolua.inherit('text', Vec3())", notable},
        {"tolua.inherit(Vec3(), {})", notable},
        {"tolua.inherit(Vec3, Vec3())",
         "Cannot assign '.c_instance' in the class table 'Vec3': the name is reserved."},
        {"tolua.inherit(getmetatable(Vec3), Vec3())", "the name is reserved."},
        {"local t, v = {}, Vec3() tolua.inherit(t, v, 3) assert(rawequal(rawget(t, '.c_instance'), v))", ""},
        {"local t = setmetatable({}, Vec3) tolua.inherit(t, 5) assert(rawget(t, '.c_instance') == 5)", ""},
    };
    EXPECT_EXIT(
        {
            int mismatches = 0;
            for (bool on : {true, false})
            {
                Sandbox::SetMode(on);
                Interpreter::Reset();
                for (const Case& test : cases)
                {
                    const std::string error = ErrorText(test.code);
                    const size_t length = std::strlen(test.error);
                    const bool matches =
                        length ? error.size() >= length &&
                                     error.compare(error.size() - length, length, test.error) == 0
                               : error.empty();
                    if (!matches)
                    {
                        std::fprintf(stderr, "%s: %s\n", test.code, error.c_str());
                        ++mismatches;
                    }
                }
            }
            std::_Exit(mismatches);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without a file name the library's loadfile and dofile read standard input: a sandboxed script
// would run what is piped in, and a game started from a terminal would wait for its end.
TEST_F(SandboxTest, LoadersWithoutAFileNameReadNoStandardInput)
{
    folder.Write("input.lua", "fromstdin = true return 1");
    const int saved = dup(0);
    ASSERT_NE(std::freopen(folder.Path("input.lua").c_str(), "r", stdin), nullptr);
    for (const char* call : {"loadfile()", "loadfile(nil, 't', {})", "dofile()", "dofile(nil)"})
        EXPECT_NE(ErrorText(call).find("the sandbox reads no standard input"), std::string::npos) << call;
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    EXPECT_EQ(Eval("fromstdin"), "nil");
    // A name still loads.
    folder.Write("named.lua", "return 4");
    EXPECT_EQ(Eval("dofile('named.lua') + loadfile('named.lua')()"), "8");
}

// An engine value without a peer table has the registry as its environment, which no script may
// hold: debug.getfenv answers as tolua.getpeer does, and nothing a script reaches from its globals
// and the engine's values, through fields, metatables, environments and upvalues, is the registry
// or a table only the engine holds.
TEST_F(SandboxTest, DebugGetfenvAnswersAsGetpeerAndLeadsToNothingOfTheEngines)
{
    struct Value
    {
        const char* make;
        const char* environment;
    };
    const Value values[] = {
        {"Vec3(1)", "nil"},
        // A view keeps its owner in a peer table of its own.
        {"Mat4().t", "table"},
        {"(function() local v = Mat4().t tolua.setpeer(v, nil) return v end)()", "table"},
        {"(function() local v = Vec3() tolua.setpeer(v, {}) return v end)()", "table"},
        {"(function() local v = Vec3() tolua.setpeer(v, {}) tolua.setpeer(v, nil) return v end)()", "nil"},
    };
    for (const Value& value : values)
        EXPECT_EQ(
            Eval(std::string("(function() local v = ") + value.make +
                 " local env = debug.getfenv(v) return rawequal(env, tolua.getpeer(v)) and type(env) end)()"),
            value.environment)
            << value.make;
    Interpreter::ExecuteString(
        "collectgarbage('stop') reached = {} "
        "local seen, queue = {}, {_G, Vec3(1), Mat4().t, coroutine.create(print), tolua.getpeer, "
        "getmetatable('')} "
        "local function visit(x) local t = type(x) "
        "  if (t == 'table' or t == 'function' or t == 'userdata' or t == 'thread') and not seen[x] then "
        "    seen[x] = true queue[#queue + 1] = x end end "
        "for _, x in ipairs(queue) do seen[x] = true end "
        "local i = 1 while queue[i] do local x = queue[i] i = i + 1 local t = type(x) "
        "  if t == 'table' then reached[#reached + 1] = x for k, v in next, x do visit(k) visit(v) end "
        "  else visit(debug.getfenv(x)) end "
        "  visit(debug.getmetatable(x)) "
        "  if t == 'function' then local n = 1 while debug.getupvalue(x, n) do "
        "    visit(select(2, debug.getupvalue(x, n))) n = n + 1 end end "
        "end collectgarbage('restart')");
    EXPECT_GT(std::stoi(Eval("#reached")), 100);
    EXPECT_EQ(EngineInternals("reached"), 0);
}

// A C frame holds what the engine works with: the index event keeps the registry in a slot, the
// guards hold the unguarded functions they call. A script that runs inside one (code a collection
// runs, a getter it put in a class table) or that looks at a coroutine stopped inside one sees
// nothing of it through getlocal and getinfo: neither its slots nor its function.
TEST_F(SandboxTest, TheDebugFunctionsHandOutNothingOfACFrame)
{
    lua_register(Interpreter::L, "finalizable", Finalizable);
    // Every slot and function of every frame of a thread (the running one when nil), kept.
    Interpreter::ExecuteString(
        "slots, funcs, cframes, inspected = {}, {}, 0, 0 "
        "function inspect(thread) inspected = inspected + 1 "
        "  local function on(...) if thread then return thread, ... end return ... end "
        "  for level = 0, 24 do "
        "    local info = debug.getinfo(on(level, 'Sf')) "
        "    if info then funcs[#funcs + 1] = info.func funcs[#funcs + 1] = debug.getinfo(on(level)).func "
        "      if info.what == 'C' then cframes = cframes + 1 end "
        "      for n = -4, 40 do local name, value = debug.getlocal(on(level, n)) "
        "        if name then slots[#slots + 1] = value end end end end end "
        "function collected() inspect(nil) end");
    struct Route
    {
        const char* name;
        const char* code;
    };
    const Route routes[] = {
        {"a collection inside the index event", "for i = 1, 100000 do finalizable(collected) local _ = "
                                                "Mat4().t if inspected >= 20 then break end end"},
        {"a collection inside takeownership",
         "for i = 1, 100000 do finalizable(collected) tolua.takeownership(Vec3:new(i, i, i)) "
         "if inspected >= 20 then break end end"},
        {"a coroutine that failed inside the index event",
         "rawget(Vec3, '.get').foo = error local co = coroutine.create(function() return Vec3().foo end) "
         "coroutine.resume(co) rawget(Vec3, '.get').foo = nil inspect(co)"},
        {"a coroutine that failed inside rawset",
         "local co = coroutine.create(function() rawset({}, nil, 1) end) coroutine.resume(co) inspect(co)"},
        // What a C function called from a Lua frame leaves in its slots stays among the frame's
        // temporaries.
        {"the temporaries of a Lua frame on the running thread",
         "local probe = setmetatable({}, {__index = function() inspect(nil) end}) "
         "local function g() local e = debug.getfenv(Vec3()) local y = Mat4().t local x = probe.q "
         "  if e then local a, b, c, d, f, h, i, j = 1, 2, 3, 4, 5, 6, 7, 8 end end g()"},
        {"the temporaries of a coroutine's failed Lua frame",
         "local co = coroutine.create(function() local e = debug.getfenv(Vec3()) local y = Mat4().t "
         "  local z = nil + 1 end) coroutine.resume(co) inspect(co)"},
        {"a coroutine inside the index event, seen from the getter",
         "local co co = coroutine.create(function() "
         "  rawget(Vec3, '.get').bar = coroutine.wrap(function() inspect(co) end) return Vec3().bar end) "
         "coroutine.resume(co) rawget(Vec3, '.get').bar = nil"},
    };
    for (const Route& route : routes)
    {
        SCOPED_TRACE(route.name);
        Interpreter::ExecuteString("slots, funcs, cframes, inspected = {}, {}, 0, 0");
        EXPECT_EQ(Failure(route.code), "");
        EXPECT_NE(Eval("inspected"), "0");
        // A coroutine that failed in its own code has no C frame left: only its temporaries.
        if (std::strstr(route.name, "failed Lua frame") == nullptr)
        {
            EXPECT_NE(Eval("cframes"), "0");
        }
        EXPECT_EQ(EngineInternals("slots"), 0);
        EXPECT_EQ(EngineInternals("funcs"), 0);
        EXPECT_EQ(
            Eval("(function() for _, f in ipairs(funcs) do "
                 "if debug.getinfo(f, 'S').what == 'C' then return tostring(f) end end return 'none' end)()"),
            "none");
    }
    // With a level, the option '>' took whatever lay on top of the thread's stack for the function.
    Interpreter::ExecuteString(
        "rawget(Vec3, '.get').foo = error failed = coroutine.create(function() return Vec3().foo end) "
        "coroutine.resume(failed) rawget(Vec3, '.get').foo = nil");
    for (const char* call :
         {"debug.getinfo(failed, 0, '>f')", "debug.getinfo(1, '>f')", "debug.getinfo(print, '>f')"})
        EXPECT_NE(ErrorText(call).find("invalid option"), std::string::npos) << call;

    // The script's own frames keep everything, on the running thread and on a coroutine, and a C
    // frame the rest of what it tells.
    EXPECT_EQ(Eval("(function() local here = 5 local f = debug.getinfo(1, 'f').func "
                   "return table.concat({debug.getlocal(1, 1)}, '=') .. ' ' .. tostring(f == "
                   "debug.getinfo(1).func) end)()"),
              "here=5 true");
    EXPECT_EQ(
        Eval("(function() local co = coroutine.create(function(a) local b = a * 2 coroutine.yield() end) "
             "coroutine.resume(co, 3) local info = debug.getinfo(co, 1, 'fl') "
             "return table.concat({debug.getlocal(co, 1, 2)}, '=') .. ' ' .. type(info.func) .. ' ' .. "
             "info.currentline end)()"),
        "b=6 function 1");
    EXPECT_EQ(Eval("(function() local info = debug.getinfo(0) return info.what .. ' ' .. tostring(info.func) "
                   "end)()"),
              "C nil");
    EXPECT_NE(Eval("debug.traceback('x', 1)").find("stack traceback:"), std::string::npos);
    EXPECT_EQ(Eval("select('#', debug.getlocal(0, 1))"), "1");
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

// A sandboxed script has the engine read only the game's files: those of the working folder, of a
// mounted package, of the engine's data folder and of the program's per-user folder. Every other
// path is refused through every route, however it is written or linked; the engine's own reads
// are not.
TEST_F(SandboxTest, ScriptsReadOnlyTheGamesFiles)
{
    TempFolder outside;
    outside.Write("secret.lua", "ran = 'secret'");
    folder.Write("inside.lua", "ran = 'inside'");
    folder.Write("sub/other.txt", "");
    std::filesystem::create_symlink(outside.Path("secret.lua"), folder.Path("link.lua"));
    std::filesystem::create_directory_symlink(outside.Path(), folder.Path("linked"));
    // A ".." after a link leads back out of where the link leads, not into the working folder.
    outside.Write("deep/x.txt", "");
    std::filesystem::create_directory_symlink(outside.Path("deep"), folder.Path("deep"));
    std::string user = FileSystem::GetAppDataPath() + "/" + System::AppName + "/sandboxtest.lua";
    std::filesystem::create_directories(FileSystem::ExtractDir(user));
    std::ofstream(user) << "ran = 'user'";
    // A package mounted elsewhere: its entries are the game's, the folder it was mounted in is not.
    ZipBuilder().Add("packed.lua", "ran = 'packed'").Write(outside.Path("p.zip"));
    std::filesystem::current_path(outside.Path());
    std::unique_ptr<Package, Object::Releaser> package(Package::Load("p.zip"));
    std::filesystem::current_path(folder.Path());
    ASSERT_TRUE(package);

    struct Route
    {
        const char* name;
        const char* call; // true when the file was read, for the path in P
        bool disk;        // reads the disk only, where no package entry is
    };
    const Route routes[] = {
        {"dofile", "pcall(dofile, P)", true},
        {"loadfile", "loadfile(P) ~= nil", true},
        {"Interpreter:ExecuteFile", "Interpreter:ExecuteFile(P)", false},
        {"Interpreter:EvaluateFile", "Interpreter:EvaluateFile(P)", false},
        {"import", "import(P)", false},
    };
    struct Case
    {
        std::string path;
        bool readable;
        bool packed;
    };
    const std::string up = std::filesystem::relative(outside.Path("secret.lua"), folder.Path()).string();
    const Case cases[] = {
        {"inside.lua", true, false},
        {folder.Path("inside.lua"), true, false},
        {"sub/../inside.lua", true, false},
        {user, true, false},
        {outside.Path("packed.lua"), true, true},
        {outside.Path("secret.lua"), false, false},
        {up, false, false},
        {"sub/../" + up, false, false},
        {"link.lua", false, false},
        {"linked/secret.lua", false, false},
        {"deep/../secret.lua", false, false},
        {outside.Path(), false, false},
        {"/etc/passwd", false, false},
    };
    for (const Route& route : routes)
        for (const Case& test : cases)
        {
            Interpreter::ExecuteString("P = [[" + test.path + "]]");
            bool expected = test.readable && !(route.disk && test.packed);
            EXPECT_EQ(Eval(route.call), expected ? "true" : "false") << route.name << " " << test.path;
        }
    EXPECT_NE(Eval("ran"), "secret");
    EXPECT_EQ(ErrorText("dofile([[" + outside.Path("secret.lua") + "]])"),
              "cannot open " + outside.Path("secret.lua"));
    EXPECT_EQ(Eval("select(2, loadfile('link.lua'))"), "cannot open link.lua");

    // The program's own folder, where its data lies.
    EXPECT_TRUE(Sandbox::AllowsRead(std::filesystem::canonical("/proc/self/exe").string()));

    // Outside the sandbox every path may be read. In it the engine reads outside the folders only
    // what it names itself, inside its own read's scope.
    SandboxMode = false;
    EXPECT_TRUE(Sandbox::AllowsRead(outside.Path("secret.lua")));
    SandboxMode = true;
    EXPECT_FALSE(Interpreter::ExecuteFile(outside.Path("secret.lua")));
    EXPECT_NE(Eval("ran"), "secret");
    {
        ConfinedFolders::EngineRead own;
        EXPECT_TRUE(Interpreter::ExecuteFile(outside.Path("secret.lua")));
    }
    EXPECT_EQ(Eval("ran"), "secret");
    std::filesystem::remove(user);
}

// A link swapped in between a path's check and its opening must not lead out: while a second thread
// puts a link to a file outside in the place of a file inside and back again, a script reads the
// name 10,000 times through the base library's loader and through the engine, and never runs or
// sees a byte of the outside file.
TEST_F(SandboxTest, ALinkSwappedInWhileAScriptReadsLeadsNowhereOutside)
{
    TempFolder outside;
    outside.Write("secret.lua", "ran = 'secret'");
    folder.Write("inside.lua", "ran = 'inside'");
    folder.Write("x.lua", "ran = 'inside'");
    const std::string name = folder.Path("x.lua");
    std::atomic<bool> stop = false;
    const std::string secret = outside.Path("secret.lua"), inside = folder.Path("inside.lua");
    const std::string link = folder.Path("swap-link"), file = folder.Path("swap-file");
    std::thread swapper(
        [&]
        {
            // A swap every few reads' worth of time: as often as a round checks and opens, at
            // little cost to the reading thread.
            while (!stop)
            {
                if (symlink(secret.c_str(), link.c_str()) == 0)
                    rename(link.c_str(), name.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                if (::link(inside.c_str(), file.c_str()) == 0)
                    rename(file.c_str(), name.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    Interpreter::ExecuteString(
        "leaked, read = 0, 0 "
        "for round = 1, 5000 do "
        "  ran = nil local f = loadfile('x.lua') if f then f() read = read + 1 end "
        "  if ran == 'secret' then leaked = leaked + 1 end "
        "  local s = FileSystem:ReadFile('x.lua') "
        "  if s then local text = s:ReadString(64) s:Release() read = read + 1 "
        "    if text:find('secret') then leaked = leaked + 1 end end "
        "end");
    stop = true;
    swapper.join();
    EXPECT_EQ(Eval("leaked"), "0");
    // The file inside was read on both routes all the same.
    EXPECT_NE(Eval("read"), "0");
}

// The library functions that call back into scripts from C (a replacement, a comparator, a
// resumed coroutine, a __tostring, a reader) count as calls into scripts: recursion through them
// ends in the engine's nesting error, where it overflowed the C stack. Moderate nesting still runs,
// and the levels a caught error unwinds through are left.
TEST_F(SandboxTest, RecursionThroughLibraryCallbacksNestsOnlySoDeep)
{
    folder.Write("Self.lua", "dofile('Self.lua')\n");
    struct Route
    {
        const char* name;
        const char* code;
    };
    const Route routes[] = {
        {"gsub", "local function f() return (string.gsub('a', 'a', f)) end f()"},
        {"gsub's table", "local t = {} setmetatable(t, {__index = function() return (string.gsub('a', 'a', t)) end}) "
                         "string.gsub('a', 'a', t)"},
        {"format", "local t = setmetatable({}, {}) "
                   "getmetatable(t).__tostring = function() return string.format('%s', t) end string.format('%s', t)"},
        {"coroutine.wrap", "local function f() return coroutine.wrap(f)() end f()"},
        {"coroutine.resume", "local function f() local co = coroutine.create(f) coroutine.resume(co) end f()"},
        {"table.sort", "local function f(a, b) table.sort({2, 1}, f) return a < b end f(1, 2)"},
        {"sort's __lt", "local m = {} m.__lt = function() table.sort({setmetatable({}, m), setmetatable({}, m)}) end "
                        "m.__lt()"},
        {"tostring", "local t = setmetatable({}, {}) "
                     "getmetatable(t).__tostring = function() return tostring(t) end tostring(t)"},
        {"print", "local t = setmetatable({}, {}) getmetatable(t).__tostring = function() print(t) return '' end print(t)"},
        {"load", "local function f() load(function() f() end) end f()"},
        {"loadstring", "local function f() loadstring(function() f() end) end f()"},
        {"dofile", "dofile('Self.lua')"},
    };
    const std::string deepest = std::to_string(Interpreter::MaxCallDepth);
    for (const Route& route : routes)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                Interpreter::ExecuteString(route.code);
            },
            ::testing::ExitedWithCode(1),
            "^Lua Error: Calls into scripts are nested more than " + deepest + " deep\\.\n$")
            << route.name;

    Interpreter::ExecuteString(
        "for i = 1, 3 * " + deepest + " do "
        "  pcall(string.gsub, 'a', 'a', error) pcall(coroutine.wrap(error)) pcall(table.sort, {2, 1}, error) "
        "end");
    const std::string nearest = std::to_string(Interpreter::MaxCallDepth - 10);
    EXPECT_EQ(Eval("(function() local function f(n) if n == 0 then return 'x' end "
                   "return (string.gsub('a', 'a', function() return f(n - 1) end)) end return f(" +
                   nearest + ") end)()"),
              "x");
    EXPECT_EQ(Eval("(function() local function f(n) if n == 0 then return n end "
                   "return coroutine.wrap(f)(n - 1) + 1 end return f(" +
                   nearest + ") end)()"),
              nearest);
    EXPECT_EQ(Eval("(function() local function f(n) if n == 0 then return n end "
                   "local co = coroutine.create(f) return select(2, coroutine.resume(co, n - 1)) + 1 end return f(" +
                   nearest + ") end)()"),
              nearest);
}

// The folders a sandboxed program reads are found from where the program lies when it runs: a copy
// of the program's folder elsewhere reads its own data, and nothing of the folder it was copied from.
TEST(SandboxProgramTest, AProgramCopiedElsewhereReadsItsOwnDataOnly)
{
    ASSERT_TRUE(copiedprogram);
    TempFolder copy, working;
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    const std::string copied = copy.Path(std::filesystem::path(program).filename().string());
    std::error_code error;
    // A second name for the same file is enough, and costs nothing; a copy where links cannot go.
    std::filesystem::create_hard_link(program, copied, error);
    if (error)
        std::filesystem::copy_file(program, copied);
    copy.Write("Data/own.lua", "own");
    const std::string beside = std::filesystem::path(program).parent_path() / "CTestTestfile.cmake";
    ASSERT_TRUE(std::filesystem::exists(beside));
    const ChildProgram::Result result = ChildProgram::Run(
        "CopiedProgram",
        {"SANDBOX_WORKING=" + working.Path(), "SANDBOX_PATHS=" + copy.Path("Data/own.lua") + "\n" + beside},
        {copied});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "1 own\n0 -\n") << result.errors;
}
