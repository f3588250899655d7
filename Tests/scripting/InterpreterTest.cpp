/*
 * Drives the interpreter from the host side: starting and resetting the Lua state, running,
 * compiling and importing code, calling script functions, and reporting errors. Most checks read
 * either the captured output in lines or, through Eval, globals that the scripts set. The tests
 * share the static state of Interpreter, above all L, the current Lua state, and invoking. Errors
 * that end the process are tested in child processes with EXPECT_EXIT, while those that reach the
 * host as engine errors are turned into text by EngineError.
 */
#include "ScriptTest.h"

#include "EngineError.h"
#include "core/Object.h"
#include "core/Vec3.h"

#include <algorithm>
#include <cstdint>

using namespace Tandrevel;

namespace
{

// Adds nothing to ScriptTest; its tests run with the sandbox on, those of UnsandboxedScriptTest
// with it off.
class InterpreterTest : public ScriptTest
{
};

} // namespace

TEST_F(InterpreterTest, StartUpPrintsItsLinesRunsTheErrorScriptAndMakesTheTables)
{
    Interpreter::Reset();
    // A reference to the live list, so the whole-list comparison comes before the Eval calls,
    // which could add lines.
    const std::vector<std::string>& startup = lines.lines;
    std::string errorscript = folder.Path("Scripts/Error.lua");
    EXPECT_EQ(startup, (std::vector<std::string>{"Initializing Lua...", "Lua sandboxing enabled.",
                                                 "Executing file \"" + errorscript + "\""}));
    EXPECT_EQ(Eval("type(LuaErrorHandler)"), "function");
    EXPECT_EQ(Eval("DEBUG"), "true");
    // These exist straight after start-up, with no script run but the error script.
    for (const char* table :
         {"componenttable", "scriptbasetable", "entityscripttable", "posteffectscripttable"})
        EXPECT_EQ(Eval(std::string("type(") + table + ")"), "table") << table;
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(InterpreterTest, StartUpWithoutTheErrorScriptOnlyPrintsTheReadError)
{
    std::filesystem::remove(folder.Path("Scripts/Error.lua"));
    Interpreter::Reset();
    // Stops the test if there are fewer lines, since lines[3] is read next. The read error follows
    // the three usual start-up lines.
    ASSERT_EQ(lines.lines.size(), 4u);
    EXPECT_EQ(lines.lines[3], "Error: Failed to read file \"" + folder.Path("Scripts/Error.lua") + "\".");
    EXPECT_EQ(Eval("type(LuaErrorHandler)"), "nil");
    // The failed read does not keep DEBUG from being set.
    EXPECT_EQ(Eval("DEBUG"), "true");
}

TEST_F(UnsandboxedScriptTest, WithoutTheSandboxEveryLibraryIsOpen)
{
    Interpreter::Reset();
    ASSERT_GE(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[1], "Warning: Lua sandboxing disabled.");
    // type() of an undefined global gives "nil", so any other answer means that the library or
    // function is there.
    for (const char* present : {"io", "os", "require", "package", "string", "jit"})
        EXPECT_NE(Eval(std::string("type(") + present + ")"), "nil") << present;
    // The ffi module is reached through require and not through a global, so it is checked apart
    // from the names above.
    EXPECT_EQ(Eval("type(require('ffi'))"), "table");
    EXPECT_EQ(Eval("type(debug.sethook)"), "function");
}

TEST_F(InterpreterTest, TheSandboxCompilesNoBinaryChunkThroughTheEngine)
{
    std::string code = Bytecode(2);
    // Evaluating reports the refusal with a printed line and false, so the process goes on;
    // executing the same chunk, below, ends it.
    EXPECT_FALSE(Interpreter::EvaluateString(code));
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Lua:attempt to load chunk with wrong mode"});
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString(code);
        },
        ::testing::ExitedWithCode(1), "Lua Error: attempt to load chunk with wrong mode");
    // The .lua name does not help: the content is what gets refused, with the same message as for
    // a string.
    folder.Write("bytecode.lua", code);
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteFile("bytecode.lua");
        },
        ::testing::ExitedWithCode(1), "Lua Error: attempt to load chunk with wrong mode");
}

TEST_F(InterpreterTest, PrecompiledFilesAreRefusedInTheSandbox)
{
    folder.Write("compiled.luo", Bytecode(3));
    // Only the .luo exists, so asking for the .lua falls back to it, and the sandbox refuses it
    // there. The output names the .luo, not the file asked for.
    EXPECT_FALSE(Interpreter::ExecuteFile("compiled.lua"));
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{
                  "Executing file \"compiled.luo\"",
                  "Error: Precompiled script file \"compiled.luo\" is not allowed in sandbox mode."}));
    EXPECT_FALSE(Interpreter::ExecuteFile("compiled.luo"));
    // Still nil after both attempts, so no part of the chunk ran.
    EXPECT_EQ(Eval("ran"), "nil");
}

TEST_F(UnsandboxedScriptTest, PrecompiledFileRunsOnlyWhenTheSourceIsMissing)
{
    // The chunk sets ran to the number given to Bytecode, which shows below which of the two files
    // was run.
    folder.Write("script.luo", Bytecode(3));
    EXPECT_TRUE(Interpreter::ExecuteFile("script.lua"));
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Executing file \"script.luo\""});
    EXPECT_EQ(Eval("ran"), "3");

    // With both files present the source wins: ran goes from 3 to 4, where the .luo would have
    // left it at 3.
    folder.Write("script.lua", "ran = 4");
    EXPECT_TRUE(Interpreter::ExecuteFile("script.lua"));
    EXPECT_EQ(Eval("ran"), "4");
}

TEST_F(InterpreterTest, ExecuteFileRunsTheFileAndReportsAMissingOne)
{
    // Adds 1 at each run, so a count of 2 shows that ExecuteFile runs the file at every call,
    // unlike import.
    folder.Write("Scripts/run.lua", "count = (count or 0) + 1");
    EXPECT_TRUE(Interpreter::ExecuteFile("Scripts/run.lua"));
    EXPECT_TRUE(Interpreter::ExecuteFile("Scripts/run.lua"));
    EXPECT_EQ(Eval("count"), "2");
    // A missing file is no fatal error here: the call prints a line and returns false, where
    // import raises an engine error.
    EXPECT_FALSE(Interpreter::ExecuteFile("Scripts/missing.lua"));
    std::string missing = folder.Path("Scripts/missing.lua");
    EXPECT_EQ(lines.lines.back(), "Error: Failed to read file \"" + missing + "\".");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(InterpreterTest, ImportRunsAFileOnceAndForgetsAPathItCouldNotRead)
{
    folder.Write("lib.lua", "count = (count or 0) + 1");
    // The second import answers true and the path like a first one, but does not run the file, so
    // count stays 1.
    Interpreter::ExecuteString("a, pa = import('lib.lua') b, pb = import('lib.lua')");
    EXPECT_EQ(Eval("count"), "1");
    EXPECT_EQ(Eval("a"), "true");
    EXPECT_EQ(Eval("b"), "true");
    EXPECT_EQ(Eval("pb"), "lib.lua");

    std::string later = "later.lua";
    EXPECT_EQ(EngineError([&] { import(later); }),
              "Error: Failed to import file \"" + folder.Path("later.lua") + "\".");
    folder.Write("later.lua", "laterran = true");
    // Succeeds only because the failed attempt above did not leave the path marked as imported;
    // otherwise the file would be skipped and laterran would stay nil.
    EXPECT_TRUE(import(later));
    EXPECT_EQ(Eval("laterran"), "true");

    // A reset forgets what was imported.
    Interpreter::Reset();
    Interpreter::ExecuteString("import('lib.lua')");
    // count went with the old state, so 1 means that the file ran again; a remembered import would
    // leave it nil.
    EXPECT_EQ(Eval("count"), "1");
}

TEST_F(InterpreterTest, ImportOfAMissingFileFromAScriptEndsTheProcess)
{
    // From the host the same failure is an error that EngineError can catch; raised inside a
    // running script, it ends the process with code 1.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("import('nowhere.lua')");
        },
        ::testing::ExitedWithCode(1), "Error: Failed to import file \".*nowhere.lua\"\\.");
}

TEST_F(InterpreterTest, NestedExecuteFileRestoresTheWorkshopItem)
{
    // Gives the scripts a global function to read the workshop item that is current while they
    // run.
    lua_register(Interpreter::L, "workshopitem", RunningWorkshopItem);
    folder.Write("inner.lua", "inner = workshopitem()");
    folder.Write("outer.lua",
                 "before = workshopitem() Interpreter:ExecuteFile('inner.lua') after = workshopitem()");
    // outer.lua runs as item 5. The inner call names no item and so runs as 0, and its return must
    // bring back 5 for the rest of outer.lua. Once the outer call is over, the host sees 0 again.
    EXPECT_TRUE(Interpreter::ExecuteFile("outer.lua", 5));
    EXPECT_EQ(Eval("before"), "5");
    EXPECT_EQ(Eval("inner"), "0");
    EXPECT_EQ(Eval("after"), "5");
    EXPECT_EQ(Interpreter::currentworkshopitem, 0u);
}

TEST_F(InterpreterTest, EvaluateCompilesWithoutRunning)
{
    // Running this would end the test process with code 3; that the test goes on proves that it
    // was only compiled.
    EXPECT_TRUE(Interpreter::EvaluateString("os.exit(3)"));
    EXPECT_FALSE(Interpreter::EvaluateString("x = "));
    // The whole list is compared, so the successful evaluation before must have printed nothing.
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Lua:[string \"\"]:1: unexpected symbol near '<eof>'"});
    folder.Write("bad.lua", "x = ");
    EXPECT_FALSE(Interpreter::EvaluateFile("bad.lua"));
    EXPECT_FALSE(Interpreter::EvaluateFile("absent.lua"));
    folder.Write("good.lua", "evaluated = 1");
    EXPECT_TRUE(Interpreter::EvaluateFile("good.lua"));
    // The compiled chunks, good or bad, do not stay on the stack.
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(InterpreterTest, AScriptErrorPrintsItsLinesJoinedAndEndsTheProcess)
{
    // The message has three lines with blanks around the second; each is trimmed and they are
    // joined with '|' into first|second|third. The position in front comes from Lua's error(),
    // which adds it by default.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("error('first\\n   second  \\nthird')");
        },
        ::testing::ExitedWithCode(1), "Lua Error: \\[string \"\"\\]:1: first\\|second\\|third\n");
    // The syntax error that EvaluateString only reports is fatal in ExecuteString.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("x = ");
        },
        ::testing::ExitedWithCode(1), "Lua Error: \\[string \"\"\\]:1: unexpected symbol near '<eof>'");
}

TEST_F(InterpreterTest, TheErrorHandlerGivenToInvokeShapesTheMessage)
{
    // Level 0 keeps error() from adding a position, so the handler receives just "broken".
    Interpreter::ExecuteString("function fails() error('broken', 0) end");
    // The handler goes on the stack before the function, and Invoke gets its index counted from
    // the top: with the handler in slot 1 and the function in slot 2, 1 - 2 - 1 gives -2.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            int n = Interpreter::GetStackSize();
            Interpreter::GetGlobal("LuaErrorHandler");
            int handler = Interpreter::GetStackSize();
            Interpreter::GetGlobal("fails");
            Interpreter::Invoke(0, 0, handler - Interpreter::GetStackSize() - 1);
            Interpreter::SetStackSize(n);
        },
        ::testing::ExitedWithCode(1), "Lua Error: handled: broken\n");
}

TEST_F(InterpreterTest, InvokeCallsAScriptFunctionUnderTheStackDiscipline)
{
    Interpreter::ExecuteString("function add(a, b) return a + b, 'done' end");
    int n = Interpreter::GetStackSize();
    Interpreter::GetGlobal("LuaErrorHandler");
    int handler = Interpreter::GetStackSize();
    Interpreter::GetGlobal("add");
    Interpreter::PushInt(2);
    Interpreter::PushFloat(0.5f);
    // The handler is in slot 1, add in 2 and its arguments in 3 and 4, so the index is 1 - 4 - 1 =
    // -4. It must be worked out after the last push, as each push moves the handler further from
    // the top.
    EXPECT_TRUE(Interpreter::Invoke(2, 2, handler - Interpreter::GetStackSize() - 1));
    // The two results have replaced the function and its arguments, in order: the sum 2 + 0.5 at
    // -2 and 'done' on top.
    EXPECT_EQ(Interpreter::ToNumber(-2), 2.5f);
    EXPECT_EQ(Interpreter::ToString(-1), "done");
    EXPECT_FALSE(Interpreter::invoking);
    // Invoke leaves the handler below the results, so going back to the size noted at the start
    // drops all three.
    Interpreter::SetStackSize(n);
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(InterpreterTest, InvokeChecksItsCountsAndHandler)
{
    // With only the function on the stack, a call with 1 argument would need two values, so that
    // count is out of range just as the negative ones are.
    Interpreter::GetGlobal("print");
    EXPECT_EQ(EngineError([] { Interpreter::Invoke(1, 0); }), "Error: Lua stack count 1 is out of range.");
    EXPECT_EQ(EngineError([] { Interpreter::Invoke(-1, 0); }), "Error: Lua stack count -1 is out of range.");
    EXPECT_EQ(EngineError([] { Interpreter::Invoke(0, -2); }), "Error: Lua stack count -2 is out of range.");
    Interpreter::SetStackSize(0);
    Interpreter::PushInt(1);
    Interpreter::GetGlobal("print");
    // Slot 1 holds a number, which cannot be a handler, and -1 is the top, the very function to be
    // called.
    EXPECT_EQ(EngineError([] { Interpreter::Invoke(0, 0, 1); }), "Error: Error in error function index.");
    EXPECT_EQ(EngineError([] { Interpreter::Invoke(0, 0, -1); }), "Error: Error in error function index.");
    // Both refusals came before anything was popped: the number and print are still there.
    EXPECT_EQ(Interpreter::GetStackSize(), 2);
    // A handler passed from the top that no script defined matters only once an error happens.
    Interpreter::SetStackSize(0);
    Interpreter::PushNull();
    Interpreter::GetGlobal("tostring");
    Interpreter::PushInt(1);
    // Counted from the top, -3 is the nil under tostring and its argument.
    EXPECT_TRUE(Interpreter::Invoke(1, 0, -3));
    Interpreter::SetStackSize(0);
}

// A walk's call looks the global up by the name at an index at every call (a callback may
// replace it), hands it the objects with nil for a null one, takes its handler by either kind of
// index or none, and leaves the stack as it was; a bad index is refused before anything runs.
TEST_F(InterpreterTest, CallGlobalNamedAtLooksTheNameUpAtEveryCall)
{
    Interpreter::ExecuteString("seen = '' notafunction = 1 function visit(point, other) "
                               "seen = seen .. point.x .. tostring(other) "
                               "visit = function(point) seen = seen .. '+' .. point.x end end");
    Vec3 point(7, 0, 0);
    Object* const objects[2] = {&point, nullptr};
    Interpreter::PushInt(1);
    Interpreter::GetGlobal("LuaErrorHandler");
    Interpreter::PushString("visit");
    // With three values on the stack, 2 and -2 both name the handler and 0 means none. The first
    // call appends "7nil" and replaces visit; the other two reach the replacement and append "+7"
    // each.
    for (int handler : {2, -2, 0})
        Interpreter::CallGlobalNamedAt(3, handler, objects, 2);
    EXPECT_EQ(Eval("seen"), "7nil+7+7");
    Interpreter::PushString("notafunction");
    // A global that is not a function is passed over without an error: seen does not change and
    // the name stays in slot 4.
    Interpreter::CallGlobalNamedAt(4, 2, objects, 2);
    EXPECT_EQ(Interpreter::GetStackSize(), 4);
    EXPECT_EQ(EngineError([&] { Interpreter::CallGlobalNamedAt(5, 2, objects, 2); }),
              "Error: Lua stack index 5 is out of range.");
    // LUA_GLOBALSINDEX is a pseudo-index that Lua itself accepts, but it is no slot of the stack
    // and so no place for a handler.
    EXPECT_EQ(EngineError([&] { Interpreter::CallGlobalNamedAt(3, LUA_GLOBALSINDEX, objects, 2); }),
              "Error: Lua stack index -10002 is out of range.");
    EXPECT_EQ(Interpreter::GetStackSize(), 4);
    EXPECT_EQ(Eval("seen"), "7nil+7+7");
    Interpreter::SetStackSize(0);
}

TEST_F(InterpreterTest, ResetFromARunningScriptWaitsForTheNextEntry)
{
    Interpreter::ExecuteString("Interpreter:Reset() Debug:Stop() survived = Interpreter:GetStackSize()");
    // The script ran to its end in the old state; the state was replaced once it had returned.
    ASSERT_GE(lines.lines.size(), 2u);
    // Printed by the statement after Reset, ahead of the start-up line, which shows that the reset
    // had not happened yet.
    EXPECT_EQ(lines.lines[0], "Interpreter is not connected to debugger.");
    EXPECT_EQ(lines.lines[1], "Initializing Lua...");
    // The script did set it, but in the state that has since been replaced.
    EXPECT_EQ(Eval("survived"), "nil");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(UnsandboxedScriptTest, AResetAskedForWhileTheStateClosesIsThatReset)
{
    // A finalizer that the close runs reaches the interpreter, which asks for a reset of the
    // state already going.
    Interpreter::ExecuteString("local p = newproxy(true) "
                               "getmetatable(p).__gc = function() Interpreter:Reset() Interpreter:GetStackSize() end "
                               "keep = p");
    // Cleared so that the count below covers only the reset that follows. The global keep holds
    // the proxy until then, so its finalizer runs when the state closes.
    lines.lines.clear();
    Interpreter::Reset();
    Interpreter::ExecuteString("after = 1");
    // A second start-up would mean that the finalizer's request had been kept and carried out as
    // another reset.
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), "Initializing Lua..."), 1);
    EXPECT_EQ(Eval("after"), "1");
}

namespace
{

// Closes the state as if the process had not used the interpreter yet.
void CloseState()
{
    lua_State* state = Interpreter::L;
    // Cleared before the close, so that finalizers run by lua_close do not find the dying state
    // here, and the next entry sees that it has to start a new one.
    Interpreter::L = nullptr;
    lua_close(state);
}

// A C function for scripts that returns the flag as it stands during their own call.
int Invoking(lua_State* L)
{
    lua_pushboolean(L, Interpreter::invoking);
    return 1;
}

// Starts as a non-null marker that is only compared, so that a null recorded by the hook differs
// from a hook that never ran.
lua_State* stateatdestruction = reinterpret_cast<lua_State*>(1);

void RecordState(Object*)
{
    stateatdestruction = Interpreter::L;
}

} // namespace

TEST_F(InterpreterTest, EveryEntryThatNeedsAStateStartsItBeforeItsOwnWork)
{
    std::string file = "Executing file \"" + folder.Path("Scripts/Error.lua") + "\"";
    // Records whether the error handler was defined by the time the file ran.
    folder.Write("own.lua", "own = type(LuaErrorHandler)");
    // Lambdas without captures convert to plain function pointers, so each entry is called with
    // nothing prepared for it.
    const std::pair<const char*, void (*)()> entries[] = {
        {"GetStackSize", [] { Interpreter::GetStackSize(); }},
        {"SetStackSize", [] { Interpreter::SetStackSize(0); }},
        {"PushBool", [] { Interpreter::PushBool(true); }},
        {"PushFloat", [] { Interpreter::PushFloat(1.0f); }},
        {"PushInt", [] { Interpreter::PushInt(1); }},
        {"PushCObject", [] { Interpreter::PushCObject(nullptr); }},
        {"PushObject", [] { Interpreter::PushObject(nullptr); }},
        {"ExecuteString", [] { Interpreter::ExecuteString("own = type(LuaErrorHandler)"); }},
        {"ExecuteFile", [] { Interpreter::ExecuteFile("own.lua"); }},
        {"EvaluateString", [] { Interpreter::EvaluateString("own = 1"); }},
        {"EvaluateFile", [] { Interpreter::EvaluateFile("own.lua"); }},
        {"import",
         []
         {
             std::string path = "own.lua";
             import(path);
         }},
    };
    for (const auto& [name, entry] : entries)
    {
        CloseState();
        // Emptied after the close, so that the first lines found below are those of the start-up
        // that the entry causes.
        lines.lines.clear();
        entry();
        ASSERT_NE(Interpreter::L, nullptr) << name;
        ASSERT_GE(lines.lines.size(), 3u) << name;
        // Only the first three lines are compared, as some entries print lines of their own after
        // them.
        EXPECT_EQ(std::vector<std::string>(lines.lines.begin(), lines.lines.begin() + 3),
                  (std::vector<std::string>{"Initializing Lua...", "Lua sandboxing enabled.", file}))
            << name;
        EXPECT_EQ(Eval("DEBUG"), "true") << name;
        // Drops what the pushing entries left behind.
        Interpreter::SetStackSize(0);
    }
    // The start-up ran before the entry's own work: the error script's handler was already there.
    CloseState();
    Interpreter::ExecuteString("own = type(LuaErrorHandler)");
    EXPECT_EQ(Eval("own"), "function");
    CloseState();
    Interpreter::ExecuteFile("own.lua");
    EXPECT_EQ(Eval("own"), "function");
}

TEST_F(InterpreterTest, APanicIsAnEngineErrorAndTheErrorCallbackOnlyPrints)
{
    // lua_atpanic returns the handler it replaces, so the installed one is read by swapping in
    // null and is then put straight back.
    lua_CFunction installed = lua_atpanic(Interpreter::L, nullptr);
    lua_atpanic(Interpreter::L, installed);
    EXPECT_EQ(installed, &Interpreter::PanicHandler);
    EXPECT_EQ(EngineError([] { Interpreter::PanicHandler(Interpreter::L); }), "Error: Lua panic triggered.");
    lines.lines.clear();
    Interpreter::ErrorCallback();
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Error callback!"});
}

// A script error of any value prints a line that names it, its text or, for a value that has none,
// its type, and ends the process: the value the error was raised with, or what the error handler
// answers for it, both where the engine calls a script's function under the handler and where an
// event raises as the engine reads the globals outside any script call. Before, a value that was no
// text failed an assertion ("Error: Assert failed.").
TEST_F(InterpreterTest, AScriptErrorOfAnyValuePrintsALineThatNamesIt)
{
    struct Case
    {
        const char* name;
        // The error handler's body (message is its argument); no handler when null.
        const char* handler;
        // Body of the script function raise, which is either called or used as the globals'
        // __index.
        const char* raise;
        // The line printed for the called function's error, and for the event's.
        const char* called;
        const char* event;
    };
    // The pattern is anchored at both ends, so the child may write nothing but this one line.
    const char* const table = "^Lua Error: \\(error object is a table value\\)\n$";
    const Case cases[] = {
        {"a table without a handler", nullptr, "error({})", table, table},
        {"nil without a handler", nullptr, "error(nil)", "^Lua Error: \\(error object is a nil value\\)\n$",
         "^Lua Error: \\(error object is a nil value\\)\n$"},
        {"a number", nullptr, "error(42, 0)", "^Lua Error: 42\n$", "^Lua Error: 42\n$"},
        {"a handler that answers a table", "return {}", "error('no', 0)", table, table},
        {"a handler that answers a boolean", "return true", "error('no', 0)",
         "^Lua Error: \\(error object is a boolean value\\)\n$",
         "^Lua Error: \\(error object is a boolean value\\)\n$"},
        // LuaJIT gives the called function's error its own text; the engine keeps the value.
        {"a handler that fails on a table error", "return 'handled: ' .. message", "error({})",
         "^Lua Error: error in error handling\n$", table},
    };
    // Each case runs in a child process of its own, once as a called function and once as an
    // event. A null handler removes the one that the error script defined.
    for (const Case& c : cases)
        for (bool called : {true, false})
            EXPECT_EXIT(
                {
                    PrintToStandardError();
                    Interpreter::ExecuteString(c.handler ? std::string("function LuaErrorHandler(message) ") +
                                                               c.handler + " end"
                                                         : std::string("LuaErrorHandler = nil"));
                    Interpreter::ExecuteString("function raise() " + std::string(c.raise) + " end");
                    if (called)
                    {
                        Interpreter::GetGlobal("LuaErrorHandler");
                        int handler = Interpreter::GetStackSize();
                        Interpreter::GetGlobal("raise");
                        // Passed whether or not it holds a function, as every engine call site does.
                        Interpreter::Invoke(0, 0, handler - Interpreter::GetStackSize() - 1);
                    }
                    else
                    {
                        // Reading an undefined global now calls raise, so the error starts inside
                        // GetGlobal with no script call around it.
                        Interpreter::ExecuteString("setmetatable(_G, {__index = raise})");
                        // If no error ended the child here, it would go on to exit with code 0 and
                        // fail the check for 1.
                        Interpreter::GetGlobal("missing");
                    }
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(1), called ? c.called : c.event)
                << c.name << (called ? ", called" : ", in an event");
}

TEST_F(InterpreterTest, InvokingStaysSetThroughNestedCalls)
{
    lua_register(Interpreter::L, "invoking", Invoking);
    Interpreter::ExecuteString(
        "before = invoking() Interpreter:ExecuteString('inner = invoking()') after = invoking()");
    // The last of the three is the telling one: the end of the inner ExecuteString must not clear
    // the flag while the outer script still runs.
    EXPECT_EQ(Eval("before"), "true");
    EXPECT_EQ(Eval("inner"), "true");
    EXPECT_EQ(Eval("after"), "true");
    EXPECT_FALSE(Interpreter::invoking);
}

TEST_F(InterpreterTest, ResetForgetsTheOldStateBeforeItsCollectorsRun)
{
    Object* object = new Object;
    // The hook notes the value of Interpreter::L at the moment the object is destroyed.
    object->AddHook(1, reinterpret_cast<void*>(&RecordState));
    // Hands the only reference to Lua, so there is no Release here: closing the state is what
    // frees the object.
    Interpreter::PushObject(object, true);
    Interpreter::SetGlobal("owned");
    Interpreter::Reset();
    // Null and not the marker: the hook ran, and the old state was already forgotten when it did.
    EXPECT_EQ(stateatdestruction, nullptr);
    EXPECT_NE(Interpreter::L, nullptr);
}

// An error that a collection step raises inside an allocation of the engine's outside any script
// call (a script's finalizer), or in a collection the program asks for, is a script error,
// reported as a called script's is, through the scripts' error handler, where it left the engine
// as an exception.
TEST_F(UnsandboxedScriptTest, AFinalizersErrorInAnEngineAllocationIsAScriptError)
{
    // Collected and stopped, then restarted: the next allocation runs a whole cycle.
    const std::string unreachable = "collectgarbage() collectgarbage('stop') "
                                    "getmetatable(newproxy(true)).__gc = function() error('finalized', 0) end "
                                    "collectgarbage('setstepmul', 1e9) collectgarbage('restart')";
    // Two entries that allocate and one that asks for a collection; with the proxy already
    // unreachable, each is enough to run its finalizer.
    void (*const entries[])() = {[] { Interpreter::PushString("text"); }, [] { Interpreter::NewTable(); },
                                 [] { Interpreter::CollectGarbage(); }};
    // The "handled: " in front of the text shows that the error went through the scripts' handler.
    for (void (*entry)() : entries)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                Interpreter::ExecuteString(unreachable);
                entry();
            },
            ::testing::ExitedWithCode(1), "^Lua Error: handled: finalized\n$");
}
