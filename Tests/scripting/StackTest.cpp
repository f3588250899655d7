/*
 * Checks the interpreter's stack interface from both sides: C++ calls on the main stack, where a
 * bad index or count is an engine error, and script calls, which see only their own frame and get
 * Lua errors or end the process. It also checks the texts made from Lua values and from the
 * running call stack. The base fixture resets the Lua state before each test, and a test that
 * pushes values puts the stack back, since later steps count positions from an empty one. Call
 * stacks can only be read while a script runs, so C functions registered with Lua store the text
 * in a file-level string that the test reads afterwards.
 */
#include "ScriptTest.h"

#include <gmock/gmock.h>

#include "EngineError.h"
#include "core/Object.h"
#include "core/Vec3.h"
#include "platform/GCSuspendScope.h"
#include "scripting/CallStackText.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

using namespace Tandrevel;

namespace
{

// Keeps the base fixture's default, sandbox mode on. Tests that need newproxy use the unsandboxed
// class below instead.
class StackTest : public ScriptTest
{
};

// Userdata of a script's own, from newproxy.
class UnsandboxedStackTest : public UnsandboxedScriptTest
{
};

// Written by the capture functions in the middle of a script, because the script's levels are gone
// once ExecuteString returns. It keeps its text between tests of one process, so a test must run a
// capturing script before it reads it.
std::string capturedstack;

// Has to be called from Lua, so that the calling script's levels are still on the call stack. The
// function itself then appears in the text as level 0, under the global name it was registered
// with.
int CaptureCallStack(lua_State*)
{
    // The text is copied out here instead of being returned to Lua, so the capture adds no value
    // that could show up among the caller's locals.
    capturedstack = Interpreter::GetCallStack();
    return 0;
}

// The text of the value a Lua expression gives, at the depth and quoting asked for.
std::string StackValueText(const std::string& expression, int depth, bool quote)
{
    // The expression is pasted behind the assignment, so it may carry further statements that work
    // on the new value: "{} for i = 1, 2000 do value[i] = i end" first stores an empty table and
    // then fills it through the global.
    Interpreter::ExecuteString("value = " + expression);
    // The size is taken before the push, so restoring it below drops the pushed value and leaves
    // whatever the test already had on the stack.
    int n = Interpreter::GetStackSize();
    Interpreter::GetGlobal("value");
    std::string text = Interpreter::ValueToString(-1, depth, quote);
    Interpreter::SetStackSize(n);
    return text;
}

} // namespace

// Depth is the number of table levels that are opened. With {a = {b = {c = {d = 1}}}} and depth 3,
// the outer table, a's and b's are opened and c's table, reached at depth 0, prints as {} although
// it holds d.
TEST_F(StackTest, ValueTextsOfPlainValues)
{
    struct Case
    {
        const char* expression;
        int depth;
        bool quote;
        const char* text;
    };
    // Quoting applies only to text that does not read as a number, so '12' prints bare even with
    // quote set. It also turns a newline into a space, which keeps a quoted value on one line;
    // unquoted text keeps its newline. Tables with named keys have a single entry here, because
    // the order of several such keys is not fixed.
    const Case cases[] = {
        {"12", 0, true, "12"},
        {"'12'", 3, true, "12"},
        {"1.5", 0, false, "1.5"},
        {"1/3", 0, false, "0.333333"},
        {"'two\\nlines'", 1, true, "\"two lines\""},
        {"'two\\nlines'", 1, false, "two\nlines"},
        {"nil", 3, true, "nil"},
        {"true", 3, true, "true"},
        {"print", 3, true, "[Function]"},
        {"function() end", 3, true, "[Function]"},
        {"coroutine.create(function() end)", 3, true, "[Thread]"},
        {"{}", 3, true, "{}"},
        {"{a = 1}", 0, true, "{}"},
        {"{a = 'x'}", 1, true, "{a=\"x\"}"},
        {"{a = {b = 1}}", 1, true, "{a={}}"},
        {"{a = {b = {c = {d = 1}}}}", 3, true, "{a={b={c={}}}}"},
        {"{10, 20}", 1, true, "{1=10,2=20}"},
        {"{[{}] = 'k'}", 1, true, "{{}=\"k\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StackValueText(c.expression, c.depth, c.quote), c.text) << c.expression;
    // The stack is empty at this point, so none of the three indices names a value. The text
    // function answers with a placeholder where the other operations raise the range error.
    for (int index : {5, 0, -5})
        EXPECT_EQ(Interpreter::ValueToString(index, 1, true), "(?)") << index;
}

// An object met at depth 0 prints as its address. With depth left it is opened like a table, and
// this one has no fields to show. Inside a table one level is already used up, so at depth 1 the
// object is an address again, as a value and as a key.
TEST_F(StackTest, ValueTextOfAnEngineObjectDependsOnDepth)
{
    // The reference made here stays with the test. The global does not keep the object alive, so
    // after the release further down the script value outlives its object, which is the last case
    // checked.
    Object* object = new Object;
    Interpreter::PushObject(object);
    Interpreter::SetGlobal("object");
    EXPECT_EQ(StackValueText("object", 0, true), Object::GetAddress(object));
    EXPECT_EQ(StackValueText("object", 1, true), "{}");
    EXPECT_EQ(StackValueText("{object}", 1, true), "{1=" + Object::GetAddress(object) + "}");
    EXPECT_EQ(StackValueText("{[object] = 1}", 1, true), "{" + Object::GetAddress(object) + "=1}");
    object->Release();
    // A destroyed object is never read.
    EXPECT_EQ(StackValueText("object", 2, true), "0x00000000");
}

TEST_F(UnsandboxedStackTest, OtherUserdataPrintsAsItsAddress)
{
    // The address of the string serves as a pointer that is no engine object; nothing is read
    // through it, only its value is printed.
    Interpreter::PushCObject(&capturedstack);
    Interpreter::SetGlobal("light");
    EXPECT_EQ(StackValueText("light", 3, true), Object::GetAddress(&capturedstack));
    // GoogleTest's own regular expressions: std::regex cost more compile time than the rest of the file.
    EXPECT_THAT(StackValueText("newproxy(true)", 3, true), ::testing::MatchesRegex("0x[0-9a-f]{8,}"));
    EXPECT_EQ(Eval("type(newproxy(false))"), "userdata");
}

// Levels nest from the outermost call inwards, each one tab deeper than its caller, and count down
// to 0 for the running function. The script's line breaks matter, since the expected text holds
// the line numbers of each function and call.
TEST_F(StackTest, CallStackTextListsLevelsLocalsAndNewGlobals)
{
    lua_register(Interpreter::L, "capture", CaptureCallStack);
    // The local _hidden is there to be left out: the expected locals of inner are x and y alone.
    // The label holds a real newline, to show that it becomes a space in the globals.
    Interpreter::ExecuteString("counter = 12\n"
                               "label = 'a\\nb'\n"
                               "function inner(x)\n"
                               "  local _hidden, y = 1, {k = 'v'}\n"
                               "  capture()\n"
                               "end\n"
                               "function outer()\n"
                               "  local s = 'text'\n"
                               "  inner(1.5)\n"
                               "end\n"
                               "outer()\n");
    // This part can be compared as a whole because the order of levels, fields and locals is
    // fixed. The main chunk has no name lines, as Lua knows no name for it. The text stops inside
    // Globals, whose order is not fixed.
    const std::string expected = "Level3 {\n"
                                 "\tsource: \n"
                                 "\tshort_src: [string \"\"]\n"
                                 "\tlinedefined: 0\n"
                                 "\tlastlinedefined: 12\n"
                                 "\twhat: main\n"
                                 "\tcurrentline: 11\n"
                                 "\tnups: 0\n"
                                 "\tlocals {\n"
                                 "\t}\n"
                                 "\tLevel2 {\n"
                                 "\t\tsource: \n"
                                 "\t\tshort_src: [string \"\"]\n"
                                 "\t\tlinedefined: 7\n"
                                 "\t\tlastlinedefined: 10\n"
                                 "\t\twhat: Lua\n"
                                 "\t\tcurrentline: 9\n"
                                 "\t\tname: outer\n"
                                 "\t\tnamewhat: global\n"
                                 "\t\tnups: 0\n"
                                 "\t\tlocals {\n"
                                 "\t\t\ts=\"text\"\n"
                                 "\t\t}\n"
                                 "\t\tLevel1 {\n"
                                 "\t\t\tsource: \n"
                                 "\t\t\tshort_src: [string \"\"]\n"
                                 "\t\t\tlinedefined: 3\n"
                                 "\t\t\tlastlinedefined: 6\n"
                                 "\t\t\twhat: Lua\n"
                                 "\t\t\tcurrentline: 5\n"
                                 "\t\t\tname: inner\n"
                                 "\t\t\tnamewhat: global\n"
                                 "\t\t\tnups: 0\n"
                                 "\t\t\tlocals {\n"
                                 "\t\t\t\tx=1.5\n"
                                 "\t\t\t\ty={k=\"v\"}\n"
                                 "\t\t\t}\n"
                                 "\t\t\tLevel0 {\n"
                                 "\t\t\t\tsource: =[C]\n"
                                 "\t\t\t\tshort_src: [C]\n"
                                 "\t\t\t\tlinedefined: -1\n"
                                 "\t\t\t\tlastlinedefined: -1\n"
                                 "\t\t\t\twhat: C\n"
                                 "\t\t\t\tcurrentline: -1\n"
                                 "\t\t\t\tname: capture\n"
                                 "\t\t\t\tnamewhat: global\n"
                                 "\t\t\t\tnups: 0\n"
                                 "\t\t\t\tlocals {\n"
                                 "\t\t\t\t}\n"
                                 "\t\t\t}\n"
                                 "\t\t}\n"
                                 "\t}\n"
                                 "\n"
                                 "\tGlobals {\n";
    // An assertion and not an expectation: a shorter text would make the substr call below throw,
    // as its start would lie past the end.
    ASSERT_EQ(capturedstack.substr(0, expected.size()), expected) << capturedstack;
    std::string globals = capturedstack.substr(expected.size());
    // Globals come in table order; functions and everything present after start-up are left out.
    EXPECT_NE(globals.find("\tcounter=12\n"), std::string::npos) << globals;
    EXPECT_NE(globals.find("\tlabel=\"a b\"\n"), std::string::npos) << globals;
    // Functions are not listed as globals, and the levels that do mention inner lie in the part
    // already cut off, so the name must not occur in the rest.
    EXPECT_EQ(globals.find("inner"), std::string::npos) << globals;
    EXPECT_NE(globals.find("\tDEBUG=true\n"), std::string::npos) << globals;
    EXPECT_EQ(globals.find("componenttable"), std::string::npos) << globals;
    EXPECT_EQ(globals.find("Interpreter"), std::string::npos) << globals;
    // The first brace closes Globals and the second the outermost level, which stays open until
    // the globals inside it are written.
    EXPECT_EQ(globals.substr(globals.size() - 3), "\t}}");
}

TEST_F(StackTest, CallStackTextWithoutARunningFunction)
{
    // Once this returns no function is running, so the text has no levels and consists of the
    // globals block with its leading newline and closing braces.
    Interpreter::ExecuteString("shown = true");
    // DEBUG is set after the start-up globals were taken, so it is listed.
    std::string text = Interpreter::GetCallStack();
    // Both orders are accepted because Lua does not fix the order in which a table's named keys
    // are visited.
    EXPECT_TRUE(text == "\n\tGlobals {\n\tDEBUG=true\n\tshown=true\n\t}}" ||
                text == "\n\tGlobals {\n\tshown=true\n\tDEBUG=true\n\t}}")
        << text;
}

TEST_F(StackTest, IntegersArePushedExactly)
{
    // 16777217 is 2 to the power 24 plus 1, the first whole number a float cannot hold. A push
    // that went through a float would read back as 16777216.
    Interpreter::PushInt(16777217);
    // The smallest int is written as a subtraction because 2147483648 itself does not fit an int,
    // so negating that literal would not be an int expression.
    Interpreter::PushInt(-2147483647 - 1);
    EXPECT_EQ(lua_tonumber(Interpreter::L, -2), 16777217.0);
    EXPECT_EQ(lua_tonumber(Interpreter::L, -1), -2147483648.0);
    Interpreter::SetStackSize(0);
}

TEST_F(StackTest, ConversionsOfStackValues)
{
    // The four pushes give 1 = "3.5", 2 = "text", 3 = a table, 4 = true. Counted from the top, -3
    // is therefore the text and -2 the table.
    Interpreter::PushString("3.5");
    Interpreter::PushString("text");
    Interpreter::NewTable();
    Interpreter::PushBool(true);
    EXPECT_EQ(Interpreter::ToNumber(1), 3.5f);
    EXPECT_TRUE(Interpreter::IsNumber(1));
    // Text that is no number converts to 0 without an error. A table is different: it raises an
    // error that names the index as the caller gave it, as the two checks below show.
    EXPECT_EQ(Interpreter::ToNumber(2), 0.0f);
    EXPECT_EQ(Interpreter::ToString(-3), "text");
    EXPECT_EQ(EngineError([] { Interpreter::ToNumber(3); }), "Error: Lua index 3 is not a string.");
    EXPECT_EQ(EngineError([] { Interpreter::ToString(-2); }), "Error: Lua index -2 is not a string.");
    EXPECT_TRUE(Interpreter::IsTable(3));
    EXPECT_TRUE(Interpreter::IsBool(-1));
    EXPECT_TRUE(Interpreter::ToBool(-1));
    Interpreter::PushNull();
    EXPECT_FALSE(Interpreter::ToBool(-1));
    Interpreter::Pop();
    // Asking for an object where there is none is no error: the test is false and the conversion
    // gives null.
    EXPECT_FALSE(Interpreter::IsObject(3));
    EXPECT_EQ(Interpreter::ToObject(3), nullptr);
    // A pushed text ends at its first NUL.
    Interpreter::PushString(std::string("before\0after", 12));
    EXPECT_EQ(Interpreter::ToString(-1), "before");
    Interpreter::SetStackSize(0);
}

TEST_F(StackTest, TablesFieldsAndGlobals)
{
    // SetField takes the value on top and stores it in the table below it. SetTable takes a key
    // and a value, so the key 1 is pushed before "first". SetGlobal then takes the table itself,
    // which leaves the stack empty.
    Interpreter::NewTable();
    Interpreter::PushString("value");
    Interpreter::SetField("name");
    Interpreter::PushInt(1);
    Interpreter::PushString("first");
    Interpreter::SetTable();
    Interpreter::SetGlobal("made");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
    EXPECT_EQ(Eval("made.name .. made[1]"), "valuefirst");
    // Traced by position: made is at 1, its name field at 2, the key 1 at 3. From there -3 is the
    // table, and GetTable replaces the key with the value "first", so the size stays 3.
    Interpreter::GetGlobal("made");
    Interpreter::GetField("name");
    EXPECT_EQ(Interpreter::ToString(), "value");
    Interpreter::PushInt(1);
    Interpreter::GetTable(-3);
    EXPECT_EQ(Interpreter::ToString(), "first");
    // The copy of the table goes to position 4, and removing position 1 moves the rest down:
    // "value", "first", table. Popping two leaves "value", which the last check sees as a string.
    Interpreter::PushValue(1);
    Interpreter::Remove(1);
    EXPECT_TRUE(Interpreter::IsTable());
    EXPECT_EQ(Interpreter::GetStackSize(), 3);
    Interpreter::Pop(2);
    EXPECT_TRUE(Interpreter::IsString());
    Interpreter::SetStackSize(0);
}

// With a single value on the stack, 2 and -2 are the nearest indices that name nothing.
// SetTable(-1) is refused for its count, not its index, since it needs a key and a value. The
// registry is refused although Lua itself would take that index, and Remove refuses the globals
// table, which has no place on the stack.
TEST_F(StackTest, EngineCallsWithBadIndicesOrCountsAreEngineErrors)
{
    Interpreter::PushInt(1);
    const std::pair<void (*)(), const char*> cases[] = {
        {[] { Interpreter::Pop(2); }, "Error: Lua stack count 2 is out of range."},
        {[] { Interpreter::Pop(-1); }, "Error: Lua stack count -1 is out of range."},
        {[] { Interpreter::Remove(2); }, "Error: Lua stack index 2 is out of range."},
        {[] { Interpreter::Remove(LUA_GLOBALSINDEX); }, "Error: Lua stack index -10002 is out of range."},
        {[] { Interpreter::PushValue(-2); }, "Error: Lua stack index -2 is out of range."},
        {[] { Interpreter::PushValue(0); }, "Error: Lua stack index 0 is out of range."},
        {[] { Interpreter::GetField("x", 3); }, "Error: Lua stack index 3 is out of range."},
        {[] { Interpreter::GetField("x", LUA_REGISTRYINDEX); },
         "Error: Lua stack index -10000 is out of range."},
        {[] { Interpreter::SetTable(-1); }, "Error: Lua stack count 2 is out of range."},
        {[] { Interpreter::IsString(2); }, "Error: Lua stack index 2 is out of range."},
        {[] { Interpreter::ToObject(-5); }, "Error: Lua stack index -5 is out of range."},
        {[] { Interpreter::SetStackSize(2); }, "Error: Stack size error."},
        {[] { Interpreter::SetStackSize(-1); }, "Error: Stack size error."},
    };
    for (const auto& [call, message] : cases)
    {
        EXPECT_EQ(EngineError(call), message);
        // A refused call must change nothing. The later cases rely on this too, as all of them are
        // written for a stack of exactly one value.
        EXPECT_EQ(Interpreter::GetStackSize(), 1) << message;
    }
    Interpreter::SetStackSize(0);
    // On an empty stack there is no value to store, so the count that is out of range is the one
    // value SetGlobal needs.
    EXPECT_EQ(EngineError([] { Interpreter::SetGlobal("x"); }), "Error: Lua stack count 1 is out of range.");
}

namespace
{

// An index given to a stack operation, with whether it names a value of the stack.
struct Edge
{
    int index;
    bool onstack;
};

// The indices at the edges of the int range and of a stack of the size given, and the
// pseudo-indices; of these only the globals table (-10002) is a pseudo-index an operation takes.
std::vector<Edge> Edges(int top)
{
    // The smallest int has no positive counterpart, so a check that negated the index would
    // overflow on it; the value after it can still be negated. The size must be at least 1, or the
    // entries for 1 and -1 would not name values.
    const int smallest = std::numeric_limits<int>::min();
    const int largest = std::numeric_limits<int>::max();
    return {{smallest, false},
            {smallest + 1, false},
            {-(top + 1), false},
            {-top, true},
            {-1, true},
            {0, false},
            {1, true},
            {top, true},
            {top + 1, false},
            {largest, false},
            {LUA_REGISTRYINDEX, false},
            {LUA_ENVIRONINDEX, false},
            {LUA_GLOBALSINDEX, false},
            {lua_upvalueindex(1), false},
            {lua_upvalueindex(256), false}};
}

// This is the bare message, as a script receives it. Engine errors carry "Error: " in front, which
// the C++ tests add themselves.
std::string OutOfRange(const char* what, int value)
{
    return std::string("Lua stack ") + what + " " + std::to_string(value) + " is out of range.";
}

// A stack of three tables, or of three functions that do nothing, on an empty one.
void FillStack(bool functions)
{
    // Clearing first gives every case the same three values, whatever the case before it left. For
    // functions, a script must already have defined the global nothing.
    Interpreter::SetStackSize(0);
    for (int i = 0; i < 3; ++i)
    {
        if (functions)
            Interpreter::GetGlobal("nothing");
        else
            Interpreter::NewTable();
    }
}

} // namespace

// Every operation that turns an index into a stack position, at every edge: a position on the
// stack (or the globals table, where Lua takes it) works, anything else raises the range error
// and leaves the stack as it was, for every int without overflow.
TEST_F(StackTest, EveryIndexOfTheStackOperationsIsCheckedOverTheWholeIntRange)
{
    // One row describes how an operation treats each edge, so a new stack operation is covered by
    // adding a row. All three values are tables, so that the field operations find a table at
    // every index of the stack.
    struct Operation
    {
        const char* name;
        std::function<void(int)> call;
        bool globals;   // the globals table is taken
        int change;     // the stack size after a call that works, against 3
        bool readstext; // reads a string or number, which a table is not
    };
    // The change counts what a call takes and gives. GetTable is 0 because the value replaces the
    // key, SetTable is -2 because key and value are both taken, and the tests and conversions
    // leave the stack alone.
    const Operation operations[] = {
        {"PushValue", [](int i) { Interpreter::PushValue(i); }, true, 1, false},
        {"Remove", [](int i) { Interpreter::Remove(i); }, false, -1, false},
        {"GetField", [](int i) { Interpreter::GetField("name", i); }, true, 1, false},
        {"SetField", [](int i) { Interpreter::SetField("name", i); }, true, -1, false},
        {"GetTable", [](int i) { Interpreter::GetTable(i); }, true, 0, false},
        {"SetTable", [](int i) { Interpreter::SetTable(i); }, true, -2, false},
        {"IsBool", [](int i) { Interpreter::IsBool(i); }, true, 0, false},
        {"IsFunction", [](int i) { Interpreter::IsFunction(i); }, true, 0, false},
        {"IsNumber", [](int i) { Interpreter::IsNumber(i); }, true, 0, false},
        {"IsObject", [](int i) { Interpreter::IsObject(i); }, true, 0, false},
        {"IsString", [](int i) { Interpreter::IsString(i); }, true, 0, false},
        {"IsTable", [](int i) { Interpreter::IsTable(i); }, true, 0, false},
        {"ToBool", [](int i) { Interpreter::ToBool(i); }, true, 0, false},
        {"ToObject", [](int i) { Interpreter::ToObject(i); }, true, 0, false},
        {"ToNumber", [](int i) { Interpreter::ToNumber(i); }, true, 0, true},
        {"ToString", [](int i) { Interpreter::ToString(i); }, true, 0, true},
    };
    for (const Operation& operation : operations)
        for (const Edge& edge : Edges(3))
        {
            std::string name = std::string(operation.name) + "(" + std::to_string(edge.index) + ")";
            FillStack(false);
            // Remove alone refuses the globals table. The registry, the environment and the
            // upvalue indices are refused by every operation in the list.
            bool taken = edge.onstack || (operation.globals && edge.index == LUA_GLOBALSINDEX);
            std::string error = EngineError([&] { operation.call(edge.index); });
            // A refused index gives the range error and leaves three values. A text reader that
            // accepts the index goes on to find a table there, so its complaint about the type
            // shows that the range check passed. The others succeed and change the size by their
            // row's number: SetTable leaves 3 - 2 = 1.
            if (!taken)
            {
                EXPECT_EQ(error, "Error: " + OutOfRange("index", edge.index)) << name;
                EXPECT_EQ(Interpreter::GetStackSize(), 3) << name;
            }
            else if (operation.readstext)
                EXPECT_EQ(error, "Error: Lua index " + std::to_string(edge.index) + " is not a string.")
                    << name;
            else
            {
                EXPECT_EQ(error, "") << name;
                EXPECT_EQ(Interpreter::GetStackSize(), 3 + operation.change) << name;
            }
        }
    // The text of a value follows the same rule, with "(?)" for no value.
    FillStack(false);
    for (const Edge& edge : Edges(3))
        EXPECT_EQ(Interpreter::ValueToString(edge.index, 0, false) == "(?)",
                  !edge.onstack && edge.index != LUA_GLOBALSINDEX)
            << edge.index;

    // Counts: what Pop takes and the size SetStackSize keeps lie between 0 and the top.
    for (const Edge& edge : Edges(3))
    {
        std::string name = std::to_string(edge.index);
        // The edges serve as plain numbers here and their onstack flag does not apply: -1 names a
        // value but is no count, and 0 is a count but names no value. With three values, Pop(1)
        // leaves 2 and SetStackSize(1) leaves 1.
        bool count = edge.index >= 0 && edge.index <= 3;
        FillStack(false);
        EXPECT_EQ(EngineError([&] { Interpreter::Pop(edge.index); }),
                  count ? "" : "Error: " + OutOfRange("count", edge.index))
            << "Pop(" << name << ")";
        EXPECT_EQ(Interpreter::GetStackSize(), count ? 3 - edge.index : 3) << "Pop(" << name << ")";
        FillStack(false);
        EXPECT_EQ(EngineError([&] { Interpreter::SetStackSize(edge.index); }),
                  count ? "" : "Error: Stack size error.")
            << "SetStackSize(" << name << ")";
        EXPECT_EQ(Interpreter::GetStackSize(), count ? edge.index : 3) << "SetStackSize(" << name << ")";
    }

    // Invoke, on three functions: the arguments lie above the function, the results need room
    // (all Lua's results, -1, as well), and the handler is a value of the stack below the function.
    Interpreter::ExecuteString("function nothing() end");
    for (const Edge& edge : Edges(3))
    {
        std::string name = std::to_string(edge.index);
        // The function needs a slot of its own, so three values allow at most two arguments. A
        // call takes the function and its arguments and asks for no results: with one argument, 3
        // - 2 = 1 value is left.
        bool arguments = edge.index >= 0 && edge.index < 3;
        FillStack(true);
        EXPECT_EQ(EngineError([&] { Interpreter::Invoke(edge.index, 0); }),
                  arguments ? "" : "Error: " + OutOfRange("count", edge.index))
            << "arguments " << name;
        EXPECT_EQ(Interpreter::GetStackSize(), arguments ? 2 - edge.index : 3) << "arguments " << name;

        // The largest int is tested first, as it is a valid count that cannot fit. Anything below
        // -1 is no count at all. The rest succeed, because Lua fills missing results with nil.
        std::string results = edge.index == std::numeric_limits<int>::max() ? "Error: Lua stack overflow."
                              : edge.index < LUA_MULTRET ? "Error: " + OutOfRange("count", edge.index)
                                                         : "";
        FillStack(true);
        EXPECT_EQ(EngineError([&] { Interpreter::Invoke(0, edge.index); }), results) << "results " << name;
        // The call removes its function, which leaves 2, and adds the results asked for: 4 results
        // give 6 values. For -1 Lua keeps what the function returned, here nothing, so the size is
        // 2.
        EXPECT_EQ(Interpreter::GetStackSize(), !results.empty() ? 3 : 2 + std::max(edge.index, 0))
            << "results " << name;

        // The function is the top one: the two below it may handle its errors.
        bool handler =
            edge.index == 0 || edge.index == 1 || edge.index == 2 || edge.index == -2 || edge.index == -3;
        // Zero asks for no handler. Among the edges, 1 and -3 both name the bottom function and
        // are taken, while 3 and -1 name the function being called and are refused, as are indices
        // off the stack.
        FillStack(true);
        EXPECT_EQ(EngineError([&] { Interpreter::Invoke(0, 0, edge.index); }),
                  handler ? "" : "Error: Error in error function index.")
            << "handler " << name;
        EXPECT_EQ(Interpreter::GetStackSize(), handler ? 2 : 3) << "handler " << name;
    }
    Interpreter::SetStackSize(0);
}

// The same edges from a sandboxed script, whose calls see only their own frame: the Interpreter
// table and the arguments. A refused index is a Lua error that pcall catches; what the engine's
// errors end instead (a table read as text, a stack size out of range, a bad handler, and every
// Invoke that gets past its checks, which calls a number) ends the process by design.
TEST_F(StackTest, ScriptsGetTheRangeErrorForEveryIndexOutsideTheirFrame)
{
    struct Operation
    {
        const char* name;
        const char* arguments; // before the index
        bool globals;
        bool readstext;
    };
    const Operation operations[] = {
        {"PushValue", "", true, false},
        {"Remove", "", false, false},
        {"GetField", "'unused', ", true, false},
        {"SetField", "'unused', ", true, false},
        {"GetTable", "", true, false},
        {"SetTable", "", true, false},
        {"IsBool", "", true, false},
        {"IsFunction", "", true, false},
        {"IsNumber", "", true, false},
        {"IsObject", "", true, false},
        {"IsString", "", true, false},
        {"IsTable", "", true, false},
        {"ToBool", "", true, false},
        {"ToObject", "", true, false},
        {"ToNumber", "", true, true},
        {"ToString", "", true, true},
    };
    for (const Operation& operation : operations)
    {
        // In Interpreter:Remove(-1) the frame holds the Interpreter table and the index, two
        // values. GetField and SetField have the field name in between, which makes three, so the
        // edges have to be built for that size.
        int top = *operation.arguments ? 3 : 2;
        for (const Edge& edge : Edges(top))
        {
            std::string call = std::string("Interpreter:") + operation.name + "(" + operation.arguments +
                               std::to_string(edge.index) + ")";
            bool taken = edge.onstack || (operation.globals && edge.index == LUA_GLOBALSINDEX);
            // These are the indices that name a table: the Interpreter table from below and from
            // above, and the globals. Reading one as text would end this process, so the loop
            // skips them for the text readers.
            bool table = edge.index == 1 || edge.index == -top || edge.index == LUA_GLOBALSINDEX;
            if (taken && operation.readstext && table)
                continue;
            std::string error = ErrorText(call);
            // An accepted index may still name a value the operation cannot use, such as the
            // number at -1 for GetField, so only the range error is ruled out here.
            if (taken)
                EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("out of range"))) << call;
            else
                EXPECT_EQ(error, OutOfRange("index", edge.index)) << call;
        }
    }
    for (const Edge& edge : Edges(2))
    {
        std::string call = "Interpreter:Pop(" + std::to_string(edge.index) + ")";
        bool count = edge.index >= 0 && edge.index <= 2;
        EXPECT_EQ(ErrorText(call), count ? "" : OutOfRange("count", edge.index)) << call;
        // SetStackSize is tried only with sizes the frame has, 0 to 2. Other sizes end the
        // process, so they are left to the exit tests below.
        if (count)
        {
            EXPECT_EQ(ErrorText("Interpreter:SetStackSize(" + std::to_string(edge.index) + ")"), "")
                << edge.index;
        }
    }
    // The frame of Invoke is the Interpreter table and three numbers, four values, of which one
    // must be the function: 4 arguments are too many. Only refused counts are tried, as an
    // accepted one would go on to call a number.
    for (const Edge& edge : Edges(4))
    {
        if (edge.index < 0 || edge.index >= 4)
        {
            std::string call = "Interpreter:Invoke(" + std::to_string(edge.index) + ", 0, 0)";
            EXPECT_EQ(ErrorText(call), OutOfRange("count", edge.index)) << call;
        }
        if (edge.index < LUA_MULTRET)
        {
            std::string call = "Interpreter:Invoke(0, " + std::to_string(edge.index) + ", 0)";
            EXPECT_EQ(ErrorText(call), OutOfRange("count", edge.index)) << call;
        }
    }
    EXPECT_EQ(ErrorText("Interpreter:Invoke(0, 2147483647, 0)"), "Lua stack overflow.");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);

    // Each call is wrapped in pcall to show that it does not help: these errors end the process
    // with exit code 1 before pcall could return.
    const std::pair<const char*, const char*> ending[] = {
        {"Interpreter:SetStackSize(-2147483648)", "Error: Stack size error."},
        {"Interpreter:SetStackSize(2147483647)", "Error: Stack size error."},
        {"Interpreter:Invoke(0, 0, -2147483648)", "Error: Error in error function index."},
        {"Interpreter:Invoke(0, 0, -10002)", "Error: Error in error function index."},
    };
    // The statement runs in a child process, so neither its end nor the print hook it installs
    // reaches this test, and the next case starts from the same state.
    for (const auto& [code, message] : ending)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                Interpreter::ExecuteString(std::string("pcall(function() ") + code + " end)");
            },
            ::testing::ExitedWithCode(1), message)
            << code;
}

// The stack holds as many values as a C function may have (LUAI_MAXCSTACK) and no more: the next
// push, or a call whose results would not fit, is an engine error that leaves the stack as it was
// (and frees the copy a value push made for Lua).
TEST_F(StackTest, PushesBeyondTheStackLimitAreEngineErrors)
{
    // This first value and the LUAI_MAXCSTACK - 1 numbers of the loop fill the stack to exactly
    // its limit.
    Interpreter::GetGlobal("tostring");
    for (int i = 1; i < LUAI_MAXCSTACK; ++i)
        Interpreter::PushInt(i);
    ASSERT_EQ(Interpreter::GetStackSize(), LUAI_MAXCSTACK);
    const std::pair<void (*)(), const char*> cases[] = {
        {[] { Interpreter::PushInt(0); }, "PushInt"},
        {[] { Interpreter::PushString("x"); }, "PushString"},
        {[] { Interpreter::PushValue(1); }, "PushValue"},
        {[] { Interpreter::GetGlobal("print"); }, "GetGlobal"},
        {[] { Interpreter::NewTable(); }, "NewTable"},
        {[] { Interpreter::PushVec3(Vec3(1, 2, 3)); }, "PushVec3"},
    };
    for (const auto& [call, name] : cases)
    {
        EXPECT_EQ(EngineError(call), "Error: Lua stack overflow.") << name;
        EXPECT_EQ(Interpreter::GetStackSize(), LUAI_MAXCSTACK) << name;
    }
    // The results are counted above the function and its arguments: one slot left takes one.
    Interpreter::SetStackSize(LUAI_MAXCSTACK - 3);
    Interpreter::GetGlobal("tostring");
    Interpreter::PushInt(7);
    EXPECT_EQ(EngineError([] { Interpreter::Invoke(1, 2); }), "Error: Lua stack overflow.");
    EXPECT_EQ(Interpreter::GetStackSize(), LUAI_MAXCSTACK - 1);
    // One result fits. The function and its argument go and the result comes, so LUAI_MAXCSTACK -
    // 1 values become LUAI_MAXCSTACK - 2.
    Interpreter::Invoke(1, 1);
    EXPECT_EQ(Interpreter::ToString(), "7");
    EXPECT_EQ(Interpreter::GetStackSize(), LUAI_MAXCSTACK - 2);
    Interpreter::SetStackSize(0);
}

TEST_F(StackTest, ScriptsSeeTheirOwnCallStackAndBadIndicesAreLuaErrors)
{
    // The frame holds only the Interpreter table, the self of the call, which is also what IsTable
    // without an index looks at. With an argument, that argument is the top value, so IsNumber(-1)
    // and ToString(2) both read themselves.
    EXPECT_EQ(Eval("Interpreter:GetStackSize()"), "1");
    EXPECT_EQ(Eval("Interpreter:IsTable()"), "true");
    EXPECT_EQ(Eval("Interpreter:IsNumber(-1)"), "true");
    EXPECT_EQ(Eval("Interpreter:ToString(2)"), "2");
    // The pushed number goes onto the call's own frame and is not handed back as a result, so the
    // script receives nothing.
    EXPECT_EQ(Eval("select('#', Interpreter:PushInt(5))"), "0");
    // The name is at the same time the top value of the frame, so the global x receives the text
    // 'x', as the next check reads back.
    EXPECT_EQ(Eval("Interpreter:SetGlobal('x')"), "x");
    EXPECT_EQ(Eval("x"), "x");
    // The calls take the function and its self separately so that pcall can run them. The self
    // counts in the frame: Pop with the argument 3 sees two values, and Invoke with three
    // arguments sees four.
    EXPECT_THAT(Eval("select(2, pcall(Interpreter.Pop, Interpreter, 3))"),
                ::testing::EndsWith("Lua stack count 3 is out of range."));
    EXPECT_THAT(Eval("select(2, pcall(Interpreter.Remove, Interpreter, 9))"),
                ::testing::EndsWith("Lua stack index 9 is out of range."));
    EXPECT_THAT(Eval("select(2, pcall(Interpreter.IsBool, Interpreter, -7))"),
                ::testing::EndsWith("Lua stack index -7 is out of range."));
    EXPECT_THAT(Eval("select(2, pcall(Interpreter.GetField, Interpreter, 'x', -10000))"),
                ::testing::EndsWith("Lua stack index -10000 is out of range."));
    EXPECT_THAT(Eval("select(2, pcall(Interpreter.Invoke, Interpreter, 5, 0, 0))"),
                ::testing::EndsWith("Lua stack count 5 is out of range."));
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(StackTest, CoroutinesCannotReachTheMainStack)
{
    // A coroutine has a Lua stack of its own, so positions counted on the main one would not be
    // its arguments. The operations refuse it, and resume passes the message on as its second
    // result.
    EXPECT_THAT(Eval("select(2, coroutine.resume(coroutine.create(function() return "
                     "Interpreter:GetStackSize() end)))"),
                ::testing::EndsWith("Interpreter stack operations cannot be used from a coroutine."));
    EXPECT_THAT(Eval("select(2, coroutine.resume(coroutine.create(function() Interpreter:PushInt(1) end)))"),
                ::testing::EndsWith("Interpreter stack operations cannot be used from a coroutine."));
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(StackTest, StackErrorsInsideAScriptCallEndTheProcess)
{
    // Each error needs an exit test of its own because the first would end the process. The frames
    // explain them: size 5 exceeds the two values present, index 1 is the Interpreter table and no
    // text, and CheckError finds that table where it wants a function.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("Interpreter:SetStackSize(5)");
        },
        ::testing::ExitedWithCode(1), "Error: Stack size error.");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("Interpreter:ToString(1)");
        },
        ::testing::ExitedWithCode(1), "Error: Lua index 1 is not a string.");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("Interpreter:CheckError()");
        },
        ::testing::ExitedWithCode(1), "Error: Assert failed.");
}

namespace
{

// Counts itself: a script that calls it gets its own depth plus one for this C function.
int CallDepth(lua_State* L)
{
    lua_pushnumber(L, Interpreter::GetCallDepth());
    return 1;
}

std::string firstlocal;

// Captures the call stack and the name Lua gives the first local of this C function's level.
int CaptureWithTemporaries(lua_State* L)
{
    // This has to happen inside the function, while level 0 is its own. Lua pushes the local's
    // value only when it finds a name, so the pop below is tied to the name; popping without one
    // would take an argument off the stack.
    lua_Debug record;
    lua_getstack(L, 0, &record);
    const char* name = lua_getlocal(L, &record, 1);
    firstlocal = name ? name : "";
    if (name)
        lua_pop(L, 1);
    capturedstack = Interpreter::GetCallStack();
    return 0;
}

} // namespace

TEST_F(StackTest, CallDepthCountsTheRunningLevels)
{
    EXPECT_EQ(Interpreter::GetCallDepth(), 0);
    lua_register(Interpreter::L, "depth", CallDepth);
    // The main chunk and depth make 2 levels, and f adds a third. The result goes through a local
    // because "return depth()" would be a tail call, which gives up f's own frame before the count
    // is taken.
    Interpreter::ExecuteString("top = depth() function f() local d = depth() return d end inside = f()");
    EXPECT_EQ(Eval("top"), "2");
    EXPECT_EQ(Eval("inside"), "3");
}

TEST_F(StackTest, InternalTemporariesAreLeftOutOfTheLocals)
{
    lua_register(Interpreter::L, "capture", CaptureWithTemporaries);
    Interpreter::ExecuteString("capture('first', 2)");
    // Lua names the arguments of a C function as temporaries; the text never lists them.
    ASSERT_EQ(firstlocal, "(*temporary)");
    // The assertion above makes this meaningful: it proves Lua did offer a temporary at this
    // level, so the empty locals block shows that it was left out and not merely absent.
    EXPECT_NE(
        capturedstack.find("\t\tname: capture\n\t\tnamewhat: global\n\t\tnups: 0\n\t\tlocals {\n\t\t}\n"),
        std::string::npos)
        << capturedstack;
    EXPECT_EQ(capturedstack.find("(*"), std::string::npos) << capturedstack;
}

TEST_F(StackTest, CheckErrorWantsAFunctionAtTheBottom)
{
    // CheckError looks at position 1, not at the top: an empty stack fails, a function with a
    // number above it passes, and the same two values the other way round fail.
    EXPECT_EQ(EngineError([] { Interpreter::CheckError(); }), "Error: Assert failed.");
    Interpreter::GetGlobal("print");
    Interpreter::PushInt(1);
    EXPECT_EQ(EngineError([] { Interpreter::CheckError(); }), "");
    Interpreter::SetStackSize(0);
    Interpreter::PushInt(1);
    Interpreter::GetGlobal("print");
    EXPECT_EQ(EngineError([] { Interpreter::CheckError(); }), "Error: Assert failed.");
    Interpreter::SetStackSize(0);
}

TEST_F(UnsandboxedStackTest, OnlyValuesOfRegisteredEngineTypesGiveObjects)
{
    // Positions 1 to 4 become the bare pointer, the userdata built by hand, the proxy and the
    // proper script value. The first two lead to the same live object as the fourth, so only the
    // type can tell them apart.
    Object* object = new Object;
    Interpreter::PushCObject(object);
    // A full userdata whose first word is a live engine object, under a metatable of its own.
    *static_cast<Object**>(lua_newuserdata(Interpreter::L, sizeof(Object*))) = object;
    // An empty metatable gives the userdata a type that is not one of the engine's. Setting it
    // takes the table off the stack, which keeps the userdata at position 2.
    lua_newtable(Interpreter::L);
    lua_setmetatable(Interpreter::L, -2);
    Interpreter::ExecuteString("proxy = newproxy(true)");
    Interpreter::GetGlobal("proxy");
    Interpreter::PushObject(object);
    // IsObject is true for the bare pointer while ToObject gives null for it, so a caller has to
    // check the result of ToObject and cannot rely on IsObject alone.
    EXPECT_TRUE(Interpreter::IsObject(1));
    EXPECT_EQ(Interpreter::ToObject(1), nullptr);
    EXPECT_EQ(Interpreter::ToObject(2), nullptr);
    EXPECT_EQ(Interpreter::ToObject(3), nullptr);
    EXPECT_EQ(Interpreter::ToObject(4), object);
    Interpreter::SetStackSize(0);
    object->Release();
}

TEST_F(StackTest, OwnershipHandOverAndRelease)
{
    // The count starts at 1 and AddRef makes it 2. Lua takes over one of these references, so the
    // collection brings the count back to 1 and the test still holds the object.
    Object* object = new Object;
    object->AddRef();
    Interpreter::TakeOwnership(object);
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
    // Nothing in Lua refers to it any more: collection drops Lua's reference.
    Interpreter::CollectGarbage();
    EXPECT_EQ(object->GetRefCount(), 1);

    // The same count by the direct way: 2 after AddRef, and ReleaseObject gives up one at once,
    // without a collection.
    object->AddRef();
    Interpreter::ReleaseObject(object);
    EXPECT_EQ(object->GetRefCount(), 1);
    {
        // Released to zero while deletion is suspended: a further release is a count error.
        GCSuspendScope suspend;
        // The count reaches 0 here, but the suspension keeps the object in memory until the scope
        // ends, so the second release can still read the count and report it. Without the scope it
        // would read a destroyed object.
        object->Release();
        EXPECT_EQ(EngineError([&] { Interpreter::ReleaseObject(object); }), "Error: Assert failed.");
    }
}

TEST_F(StackTest, CallStackTextCutsLongStringsAndWideTablesWithAMark)
{
    // One byte short of the 1024 a string may show, so the cases can place a single byte, or half
    // a character, exactly at the limit.
    const std::string x1023(1023, 'x');
    struct Case
    {
        const char* global;
        const char* value;
        std::string line;
    };
    // The table has 101 entries, one more than is shown, so the mark stands in for the last. The
    // keys run from 1 without gaps, which gives a fixed order to compare.
    std::string list = "\tlist={";
    for (int i = 1; i <= 100; ++i)
        list += std::to_string(i) + "=" + std::to_string(i) + ",";
    list += "...=\"more entries not sent\"}\n";
    // A string of 1024 bytes is shown whole and one of 1025 is cut, with its full length in the
    // mark. Keys follow the same limit. In the last case 600 pairs make 1200 bytes and the cut
    // after 1024 leaves 512 pairs, each newline shown as a space.
    const std::vector<Case> cases = {
        {"list", "{} for i = 1, 101 do list[i] = i end", list},
        {"long", "string.rep('x', 1025)", "\tlong=\"" + x1023 + "x... (1025 bytes)\"\n"},
        {"whole", "string.rep('x', 1024)", "\twhole=\"" + x1023 + "x\"\n"},
        // A character of two bytes across the cut is left out whole.
        {"accented", "string.rep('x', 1023) .. '\\195\\169y'", "\taccented=\"" + x1023 + "... (1026 bytes)\"\n"},
        {"keyed", "{[string.rep('k', 1030)] = 1}", "\tkeyed={" + std::string(1024, 'k') + "... (1030 bytes)=1}\n"},
        {"lines", "string.rep('a\\n', 600)", "\tlines=\"" + [] {
             std::string shown;
             for (int i = 0; i < 512; ++i)
                 shown += "a ";
             return shown;
         }() + "... (1200 bytes)\"\n"},
    };
    // The value is pasted behind the assignment, so the list case can create the table and fill it
    // in the same script.
    for (const Case& c : cases)
        Interpreter::ExecuteString(std::string(c.global) + " = " + c.value);
    const std::string text = Interpreter::GetCallStack();
    for (const Case& c : cases)
        EXPECT_NE(text.find(c.line), std::string::npos) << c.global << "\n" << text.substr(0, 4000);
    // The largest call stack the README gives, within one debugger message.
    EXPECT_EQ(CallStackText::LargestText, 535920u);
    // A value's own text stays whole: only the call stack has bounds.
    const std::string wide = StackValueText("{} for i = 1, 2000 do value[i] = i end", 1, true);
    // Each entry has exactly one equals sign, so 2000 of them show that no entry was dropped.
    EXPECT_EQ(std::count(wide.begin(), wide.end(), '='), 2000) << wide.substr(0, 200);
    EXPECT_EQ(StackValueText("string.rep('x', 5000)", 0, false), std::string(5000, 'x'));
}

TEST_F(StackTest, CallStackTextOfDeepCallsShowsTheOuterAndInnerFramesAndMarksTheGap)
{
    lua_register(Interpreter::L, "capture", CaptureCallStack);
    // The "+ 0" keeps the recursive call from being a tail call, which would reuse the frame and
    // leave no level per call.
    Interpreter::ExecuteString("function down(n) if n > 0 then return down(n - 1) + 0 end capture() return 0 end");
    // The main chunk, the calls of down and capture: 65 levels are shown whole, 103 are cut.
    for (int calls : {62, 100})
    {
        SCOPED_TRACE(calls);
        Interpreter::ExecuteString("down(" + std::to_string(calls) + ")");
        // down(62) runs for n = 62 to 0, which is 63 calls; with the main chunk and capture that
        // makes 65 levels.
        const int depth = calls + 3;
        std::vector<int> expected;
        for (int level = depth - 1; level >= 0; --level)
        {
            // Beyond 65 levels the 16 outermost and 48 innermost are kept and one entry stands for
            // the gap. At depth 103 the list is 102 to 87, then 86 as the mark, then 47 to 0:
            // again 65 entries, with levels 86 to 48, 39 of them, left out.
            if (depth <= 65 || level >= depth - 16 || level < 48)
                expected.push_back(level);
            else if (level == depth - 17)
                expected.push_back(level);
        }
        std::vector<int> levels;
        // The five characters skipped are the word "Level", and atoi stops at the space after the
        // number. The mark's own wording has "levels" in lower case, so it is not counted.
        for (size_t at = capturedstack.find("Level"); at != std::string::npos; at = capturedstack.find("Level", at + 1))
            levels.push_back(std::atoi(capturedstack.c_str() + at + 5));
        EXPECT_EQ(levels, expected);
        EXPECT_LE(capturedstack.size(), CallStackText::LargestText);
        // Leaving levels out must not leave a block open, or a reader of the nested text would
        // lose its place.
        EXPECT_EQ(std::count(capturedstack.begin(), capturedstack.end(), '{'),
                  std::count(capturedstack.begin(), capturedstack.end(), '}'));
        if (depth <= 65)
        {
            EXPECT_EQ(capturedstack.find("not sent"), std::string::npos);
            continue;
        }
        // The levels left out show as one level of a call Lua knows nothing of.
        const std::string indent(16, '\t');
        // The 16 outer levels use indents 0 to 15, so the mark stands at 16 tabs, and level 47
        // continues one tab deeper as if the mark had called it.
        EXPECT_NE(capturedstack.find(indent + "Level86 {\n" + indent + "\tsource: =(39 levels not sent)\n" + indent +
                                     "\tshort_src: (39 levels not sent)\n" + indent + "\tlinedefined: -1\n" + indent +
                                     "\tlastlinedefined: -1\n" + indent + "\twhat: tail\n" + indent +
                                     "\tcurrentline: -1\n" + indent + "\tnups: 0\n" + indent + "\tlocals {\n" +
                                     indent + "\t}\n" + indent + "\tLevel47 {\n"),
                  std::string::npos)
            << capturedstack.substr(0, 8000);
        // The innermost call of down, second to last of the 65 levels shown.
        EXPECT_NE(capturedstack.find(std::string(63, '\t') + "Level1 {\n"), std::string::npos);
        // The fields of that level stand at 64 tabs and its locals at 65. The value is 0 because
        // this is the call that ends the recursion.
        EXPECT_NE(capturedstack.find(std::string(65, '\t') + "n=0\n"), std::string::npos);
    }
}

// The room for variables goes to the running function and its nearest callers first.
TEST_F(StackTest, CallStackTextGivesTheInnermostLocalsTheRoomFirst)
{
    lua_register(Interpreter::L, "capture", CaptureCallStack);
    // Builds "a1, a2, ..." and "t, t, ..." with 40 names each, so that a single statement gives
    // outer 40 more locals that all refer to its table t.
    std::string names = "a1";
    std::string values = "t";
    for (int i = 2; i <= 40; ++i)
    {
        names += ", a" + std::to_string(i);
        values += ", t";
    }
    // Every entry of t is t itself, so each local that shows it unfolds the table again at each
    // level of depth. A few such locals use up the room for variables, while inner has one short
    // local that must still fit.
    Interpreter::ExecuteString("function inner() local mine = 'here' capture() end\n"
                               "function outer() local t = {} for i = 1, 150 do t[i] = t end local " +
                               names + " = " + values + " inner() end\nouter()\n");
    EXPECT_LE(capturedstack.size(), CallStackText::LargestText);
    // Exceeding the bytes meant for variables shows that the test filled that room; otherwise
    // nothing would have been cut and the checks below would prove little.
    EXPECT_GT(capturedstack.size(), CallStackText::VariableBytes);
    const size_t outer = capturedstack.find("\t\tname: outer\n");
    const size_t inner = capturedstack.find("\t\t\tname: inner\n");
    ASSERT_NE(outer, std::string::npos);
    ASSERT_NE(inner, std::string::npos);
    EXPECT_NE(capturedstack.find("\t\t\t\tmine=\"here\"\n", inner), std::string::npos);
    const size_t mark = capturedstack.find("\t\t\t...=\"more locals not sent\"\n", outer);
    // The mark must lie among outer's own locals, before the nested level of inner begins. If it
    // is missing, find gives npos, the largest value, and this check fails as well.
    EXPECT_LT(mark, inner);
    // The first local of outer is still shown in full depth: three tables are opened and the
    // fourth prints as {}, which is also what ends the endless nesting of t.
    EXPECT_NE(capturedstack.find("\t\t\tt={1={1={1={}", outer), std::string::npos);
}
