#include "ScriptTest.h"

#include "ChildProgram.h"
#include "ZipBuilder.h"
#include "core/Object.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/Stream.h"
#include "scripting/Sandbox.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
};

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

    // Outside the sandbox every path may be read; the engine reads any path in it.
    SandboxMode = false;
    EXPECT_TRUE(Sandbox::AllowsRead(outside.Path("secret.lua")));
    SandboxMode = true;
    EXPECT_TRUE(Interpreter::ExecuteFile(outside.Path("secret.lua")));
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
