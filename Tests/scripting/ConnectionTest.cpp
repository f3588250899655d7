/*
 * Checks how scripted components call one another through connections: firing a named output on a
 * source runs a script function on each matching target, with arguments fetched from functions of
 * further components. Lamps append every call to the Lua global log, so one string shows which
 * calls ran, in what order and with what values. The tests move from plain calls to lifetimes:
 * components destroyed between calls, in the middle of a walk, inside a coroutine, or left over
 * from an interpreter state that has been reset. Checks for an empty interpreter stack catch
 * values left behind by a call.
 */
#include "ComponentScriptTest.h"

#include "EngineError.h"
#include "scripting/Argument.h"
#include "scripting/Connection.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

using namespace Tandrevel;

namespace
{

// A lamp logs each call of its function Light with its name and three arguments; a switch
// gives its value, or nothing.
const char* const LampScript = "function Script:Light(a, b, c)\n"
                               "  log = (log or '') .. self.name .. '(' .. tostring(a) .. ',' .. tostring(b)\n"
                               "        .. ',' .. tostring(c) .. ');'\n"
                               "end\n";
// Nothing returns no value at all, while Two returns one too many; together they test that an
// argument is always adjusted to a single value.
const char* const SwitchScript = "function Script:Value() return self.value end\n"
                                 "function Script:Nothing() end\n"
                                 "function Script:Two() return 'first', 'second' end\n";

class ConnectionTest : public ComponentScriptTest
{
protected:
    // Every lamp shares one script, so the name set here is what tells them apart in the log. The
    // caller has to release the returned component.
    Component* Lamp(const std::string& name)
    {
        Component* lamp = Load("Scripts/Lamp.lua", LampScript);
        lamp->SetValue("name", name);
        return lamp;
    }

    // The value is stored as a string, so "5" appears in the log exactly as 5.
    Component* Switch(const std::string& value)
    {
        Component* component = Load("Scripts/Switch.lua", SwitchScript);
        component->SetValue("value", value);
        return component;
    }

    // Reading also clears, so each check sees just the calls made since the previous one. If no
    // lamp was called in between, the global is nil and the result is the text "nil", not an empty
    // string.
    static std::string Log()
    {
        std::string log = Eval("log");
        Interpreter::ExecuteString("log = nil");
        return log;
    }
};

// Compares pointers without following them, so it can be asked about a connection that has already
// been destroyed.
bool Contains(const std::list<Connection*>& list, Connection* connection)
{
    return std::find(list.begin(), list.end(), connection) != list.end();
}

} // namespace

// New connections go to the front of both the source's outputs and the target's inputs, and firing
// walks from the front. That is why two, connected after one, is logged first.
TEST_F(ConnectionTest, AnOutputCallsItsConnectionsNewestFirstByExactName)
{
    Component* source = Switch("");
    Component* one = Lamp("one");
    Component* two = Lamp("two");
    Connection* first = source->AddConnection("Flip", one, "Light");
    Connection* second = source->AddConnection("Flip", two, "Light");
    // Differs from the others just in case, so it is a separate output: "Flip" skips it, and
    // "FLIP" below matches none of the three.
    Connection* other = source->AddConnection("flip", one, "Light");
    EXPECT_EQ(source->outputs, (std::list<Connection*>{other, second, first}));
    EXPECT_EQ(one->inputs, (std::list<Connection*>{other, first}));
    EXPECT_EQ(first->source, source);
    EXPECT_EQ(first->target, one);
    EXPECT_EQ(first->output, "Flip");
    EXPECT_EQ(first->function, "Light");
    EXPECT_TRUE(first->arguments.empty());

    source->CallOutputs("Flip");
    EXPECT_EQ(Log(), "two(nil,nil,nil);one(nil,nil,nil);");
    source->CallOutputs("FLIP");
    source->CallOutputs("Unknown");
    // The previous Log cleared the global and neither call found a match, so it is still nil.
    EXPECT_EQ(Log(), "nil");
    source->CallOutputs("flip");
    EXPECT_EQ(Log(), "one(nil,nil,nil);");
    for (Component* component : {source, one, two})
        component->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// Positions count from zero and may be set in any order. Setting 0 and then 2 grows the list to
// three entries, and setting a position again replaces its entry.
TEST_F(ConnectionTest, ArgumentsComeFromFunctionsOfTheirSources)
{
    Component* source = Switch("");
    Component* lamp = Lamp("lamp");
    Component* five = Switch("5");
    Component* text = Switch("text");
    Connection* connection = source->AddConnection("Flip", lamp, "Light");
    connection->SetArgument(five, "Value", 0);
    connection->SetArgument(text, "Value", 2);
    source->CallOutputs("Flip");
    EXPECT_EQ(Log(), "lamp(5,nil,text);"); // the position between stays nil

    // A function that returns nothing gives nil; a missing function gives nil and a warning.
    connection->SetArgument(five, "Nothing", 0);
    // Fills the gap at position 1, so the list still has three entries afterwards, and position 2
    // keeps supplying "text".
    connection->SetArgument(text, "Nope", 1);
    lines.lines.clear();
    source->CallOutputs("Flip");
    EXPECT_EQ(Log(), "lamp(nil,nil,text);");
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Warning: Componentis missing function \"Nope\"."});
    EXPECT_EQ(connection->arguments.size(), 3u);

    // A target without the function: nothing is called, silently.
    Connection* silent = source->AddConnection("Dim", lamp, "Dim");
    lines.lines.clear();
    // The false result is the sole sign that nothing ran. The one warning checked below belongs to
    // the call on the next line, whose argument "Nope" is missing.
    EXPECT_FALSE(silent->Call());
    EXPECT_TRUE(connection->Call());
    EXPECT_EQ(Log(), "lamp(nil,nil,text);");
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Warning: Componentis missing function \"Nope\"."});
    EXPECT_EQ(EngineError([&] { connection->SetArgument(five, "Value", -1); }), "Error: Assert failed.");
    for (Component* component : {source, lamp, five, text})
        component->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// Push must leave one value whatever happens, or later arguments would shift: extra results are
// cut and absent ones become nil. Its return value tells a function that ran and gave nothing
// (true) from a missing function or a null source (false), though both push nil.
TEST_F(ConnectionTest, AnArgumentLeavesExactlyOneValue)
{
    Component* source = Switch("value");
    struct Case
    {
        Component* source;
        const char* function;
        bool produced;
        const char* value;
    };
    const Case cases[] = {{source, "Value", true, "value"},
                          {source, "Two", true, "first"},
                          {source, "Nothing", true, "nil"},
                          {source, "Nope", false, "nil"},
                          {nullptr, "Value", false, "nil"}};
    // A marker under the argument: a stack size of 2 then means the marker plus one value, and
    // reading slot 1 shows that Push left what was below it alone.
    Interpreter::PushString("below");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        Argument argument(c.source, c.function);
        EXPECT_EQ(argument.Push(), c.produced);
        EXPECT_EQ(Interpreter::GetStackSize(), 2);
        EXPECT_EQ(Interpreter::ValueToString(-1, 0, false), c.value);
        EXPECT_EQ(Interpreter::ToString(1), "below");
        // Back to the marker alone, so the next case starts from a stack size of 1 again.
        Interpreter::Pop();
    }
    Interpreter::SetStackSize(0);
    source->Release();
}

// A destroyed component takes along the connections it is source or target of, while connections
// that merely draw arguments from it survive.
TEST_F(ConnectionTest, DestroyingAComponentUnlinksItsConnectionsAndArguments)
{
    Component* source = Switch("");
    Component* one = Lamp("one");
    Component* two = Lamp("two");
    Component* producer = Switch("5");
    Connection* toone = source->AddConnection("Flip", one, "Light");
    Connection* totwo = source->AddConnection("Flip", two, "Light");
    totwo->SetArgument(producer, "Value", 1);
    // The same producer serves positions 1 and 2, so its destruction has to clear more than one
    // argument of a connection. Position 0 was never set and stays nil.
    totwo->SetArgument(producer, "Value", 2);
    Connection* back = two->AddConnection("Back", source, "Light");
    // A connection from a component to itself stands in both of its own lists, so tearing it down
    // must cope with source and target being the same object.
    one->AddConnection("Loop", one, "Light");

    // Drops the last reference and destroys the lamp with its connections. From here on toone may
    // be compared but not followed.
    one->Release();
    EXPECT_FALSE(Contains(source->outputs, toone));
    EXPECT_EQ(source->outputs, std::list<Connection*>{totwo});
    source->CallOutputs("Flip");
    EXPECT_EQ(Log(), "two(nil,5,5);");

    // The producer's arguments stay in place and give nil, without a warning.
    lines.lines.clear();
    producer->Release();
    EXPECT_EQ(totwo->arguments.size(), 3u);
    // Only the source pointer is cleared. Removing the entry instead would move later arguments to
    // the wrong positions.
    EXPECT_EQ(totwo->arguments[1].source, nullptr);
    source->CallOutputs("Flip");
    EXPECT_EQ(Log(), "two(nil,nil,nil);");
    EXPECT_TRUE(lines.lines.empty());

    // Ends both links with two: totwo, where source was the source, and back, where it was the
    // target.
    source->Release();
    EXPECT_TRUE(two->inputs.empty());
    EXPECT_FALSE(Contains(two->outputs, back));
    EXPECT_TRUE(two->outputs.empty());
    two->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// The walk over the outputs must keep its components alive until it finishes, since a called
// script may drop the last reference to its own component or to the source being walked.
TEST_F(ConnectionTest, ComponentsReleasedDuringAnOutputWaitForItsEnd)
{
    // Each lamp drops the reference it holds, and the first drops the source's as well.
    folder.Write("Scripts/Fuse.lua", "function Script:Blow(source)\n"
                                     "  log = (log or '') .. self.name .. ';'\n"
                                     "  self.component:Release()\n"
                                     "  if source then source:Release() end\n"
                                     "end\n"
                                     "function Script:Source() return self.source end\n");
    Component* source = Component::Load("Scripts/Fuse.lua");
    Component* one = Component::Load("Scripts/Fuse.lua");
    Component* two = Component::Load("Scripts/Fuse.lua");
    // Zeroed before the hooks are added, so the final count covers just these three components.
    destroyed = 0;
    for (Component* component : {source, one, two})
        component->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    one->SetValue("name", std::string("one"));
    two->SetValue("name", std::string("two"));
    // With false the script merely refers to the value; with true, as in a later test, it takes
    // the value over.
    source->SetValue("source", source, false);
    source->AddConnection("Blow", one, "Blow");
    // As the newer connection this one runs first, so the source loses its reference while the
    // walk still has one to call.
    source->AddConnection("Blow", two, "Blow")->SetArgument(source, "Source", 0);
    // The scripts hold the references they drop.
    GiveToScript("source", source);
    GiveToScript("one", one);
    GiveToScript("two", two);
    // With the globals gone, the scripts reach the components only through self.component and the
    // argument they are passed.
    Interpreter::ExecuteString("source, one, two = nil, nil, nil");
    source->CallOutputs("Blow");
    EXPECT_EQ(Log(), "two;one;");
    EXPECT_EQ(destroyed, 3); // all at the end of the walk
    EXPECT_EQ(Cached(folder.Path("Scripts/Fuse.lua")), nullptr);
}

// Components can outlive the interpreter state they were loaded in. After the reset their
// functions cannot be found, so calls fail softly instead of touching the new state.
TEST_F(ConnectionTest, ComponentsOfAnEarlierStateActAsIfTheirFunctionsWereMissing)
{
    Component* source = Switch("5");
    Component* lamp = Lamp("lamp");
    Connection* connection = source->AddConnection("Flip", lamp, "Light");
    connection->SetArgument(source, "Value", 0);
    Interpreter::Reset();
    lines.lines.clear();
    EXPECT_FALSE(connection->Call());
    source->CallOutputs("Flip");
    // The single warning checked below comes from this Push. The two calls before it add none,
    // because the target's function is missing and the arguments are then not fetched.
    Argument argument(source, "Value");
    EXPECT_FALSE(argument.Push());
    EXPECT_EQ(Interpreter::ValueToString(-1, 0, false), "nil");
    Interpreter::SetStackSize(0);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Warning: Componentis missing function \"Value\"."});

    // A value handed to the script is the script's even when it has nowhere to go.
    destroyed = 0;
    Object* owned = new Object;
    owned->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    // The lamp has no table in the new state to store this in, yet ownership still passes over, so
    // the garbage collection below destroys the object.
    lamp->SetValue("owned", owned, true);
    lamp->SetValue("name", std::string("lamp"));
    Interpreter::CollectGarbage();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Eval("next(componenttable)"), "nil");
    source->Release();
    lamp->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(ConnectionTest, AnErrorInAConnectedFunctionEndsTheProcess)
{
    folder.Write("Scripts/Faulty.lua", "function Script:Fail() error('connection broke', 0) end");
    // The statement runs in a child process, so the exit does not end the test run. Output goes to
    // standard error because that is the stream the pattern is matched against.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Component* source = Component::Load("Scripts/Faulty.lua");
            source->AddConnection("Go", source, "Fail");
            source->CallOutputs("Go");
        },
        ::testing::ExitedWithCode(1), "\nLua Error: handled: connection broke\n$");
}

// A chain of two outputs: In on the source runs Pass on the relay, which fires Out and lights the
// lamp with the source's 7. Called from a script, CallOutputs returns the output's name and
// nothing else.
TEST_F(ConnectionTest, ScriptsFireOutputsThroughTheirComponents)
{
    folder.Write("Scripts/Relay.lua", "function Script:Pass(value)\n"
                                      "  relayed = {self.component:CallOutputs('Out')}\n"
                                      "end\n");
    Component* source = Switch("7");
    Component* relay = Component::Load("Scripts/Relay.lua");
    Component* lamp = Lamp("lamp");
    source->AddConnection("In", relay, "Pass");
    relay->AddConnection("Out", lamp, "Light")->SetArgument(source, "Value", 0);
    SetGlobal("source", source);
    EXPECT_EQ(Eval("source:CallOutputs('In')"), "In");
    EXPECT_EQ(Eval("select('#', source:CallOutputs('In'))"), "1");
    EXPECT_EQ(Eval("#relayed .. relayed[1]"), "1Out");
    // Two entries, because each of the first two Eval calls above fired the chain once.
    EXPECT_EQ(Log(), "lamp(7,nil,nil);lamp(7,nil,nil);");
    EXPECT_EQ(Eval("source:GetClassName() .. source:GetClass()"), "Component25");
    EXPECT_EQ(Eval("rawequal(getmetatable(source), Component)"), "true");
    EXPECT_THAT(Eval("select(2, pcall(source.CallOutputs, nil, 'In'))"),
                ::testing::EndsWith("invalid 'self' in function 'CallOutputs'"));
    EXPECT_THAT(Eval("select(2, pcall(source.CallOutputs, source))"),
                ::testing::EndsWith("error in function 'CallOutputs'.\n     argument #2 is '[no object]'; "
                                    "'string' expected.\n"));
    for (Component* component : {source, relay, lamp})
        component->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

// Cleanup must work when the release runs on a coroutine's Lua stack and not the main one,
// including removal of the lamp's entry from componenttable.
TEST_F(ConnectionTest, AComponentReleasedByACoroutineUnlinksItsConnections)
{
    // The main thread waits in the resume while the coroutine's script destroys the lamp.
    Component* source = Switch("");
    Component* one = Lamp("one");
    Component* two = Lamp("two");
    source->AddConnection("Flip", one, "Light");
    source->AddConnection("Flip", two, "Light");
    one->AddConnection("Back", source, "Light");
    GiveToScript("one", one);
    EXPECT_EQ(Failure("coroutine.wrap(function() one:Release() end)()"), "");
    EXPECT_EQ(source->outputs.size(), 1u);
    EXPECT_TRUE(source->inputs.empty());
    // Counts the entries by iteration: three components were loaded and one is gone, so source and
    // two remain.
    EXPECT_EQ(Eval("(function() local n = 0 for _ in pairs(componenttable) do n = n + 1 end return n end)()"),
              "2");
    source->CallOutputs("Flip");
    EXPECT_EQ(Log(), "two(nil,nil,nil);");
    source->Release();
    two->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}
