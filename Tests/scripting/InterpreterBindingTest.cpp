/*
 * Calls the engine's Interpreter functions from Lua and compares what each gives back, joined into
 * one text, with tables of expected results or error messages. It also checks what the calls leave
 * behind: an empty host stack and the right reference counts on pushed objects. The last test
 * works from the C++ side instead, pushing values and inspecting the copies that Lua holds.
 */
#include "ScriptTest.h"

#include "core/AABB.h"
#include "core/String.h"
#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec4.h"

#include <gmock/gmock.h>

#include <typeinfo>
#include <vector>

using namespace Tandrevel;

namespace
{

class InterpreterBindingTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The results of a call as text, separated by commas ("" for none).
        Interpreter::ExecuteString("function results(...)\n"
                                   "  local texts = {}\n"
                                   "  for i = 1, select('#', ...) do texts[i] = tostring((select(i, ...))) end\n"
                                   "  return table.concat(texts, ',')\n"
                                   "end\n");
    }

    // A call that returns nothing gives an empty text, while one that returns nil gives "nil":
    // select('#', ...) also counts nils.
    static std::string Results(const std::string& call) { return Eval("results(" + call + ")"); }
};

} // namespace

TEST_F(InterpreterBindingTest, ScriptsWorkOnTheStackOfTheirOwnCall)
{
    // Counts its own runs, so that the checks at the end can tell a file that was run from one
    // that was only compiled.
    folder.Write("run.lua", "runs = (runs or 0) + 1");
    struct Case
    {
        const char* call;
        const char* results;
    };
    // In a colon call the receiver sits in slot 1 and the arguments follow, which explains the
    // first rows: GetStackSize() sees 1 value, IsTable() finds the receiver on top, IsNumber(-1)
    // finds its own argument -1 there, and ToNumber(2) reads the 2 in slot 2. A pushing function
    // returns nothing to the script, hence the empty results.
    const Case cases[] = {
        {"Interpreter:GetStackSize()", "1"},
        {"Interpreter:IsTable()", "true"},
        {"Interpreter:IsNumber(-1)", "true"},
        {"Interpreter:IsNumber()", "false"},
        {"Interpreter:IsString()", "false"},
        {"Interpreter:IsFunction()", "false"},
        {"Interpreter:IsObject()", "false"},
        {"Interpreter:IsBool()", "false"},
        {"Interpreter:ToBool()", "true"},
        {"Interpreter:ToObject()", "nil"},
        {"Interpreter:ToString(2)", "2"},
        {"Interpreter:ToNumber(2)", "2"},
        {"Interpreter:PushInt(5)", ""},
        {"Interpreter:PushFloat(0.5)", ""},
        {"Interpreter:PushBool(true)", ""},
        {"Interpreter:PushNull()", ""},
        {"Interpreter:NewTable()", ""},
        {"Interpreter:PushValue(1)", ""},
        {"Interpreter:Remove(2)", ""},
        {"Interpreter:Pop()", ""},
        {"Interpreter:SetStackSize(2)", ""},
        {"Interpreter:CollectGarbage()", ""},
        {"Interpreter:PushVec2(Vec2(1, 2))", ""},
        {"Interpreter:PushVec3(Vec3(1, 2, 3))", ""},
        {"Interpreter:PushVec4(Vec4(1, 2, 3, 4))", ""},
        {"Interpreter:PushMat3(Mat3())", ""},
        {"Interpreter:PushMat4(Mat4())", ""},
        {"Interpreter:PushAABB(AABB())", ""},
        // Functions that take a string give it back, and nothing else.
        {"Interpreter:PushString('text')", "text"},
        {"Interpreter:GetGlobal('DEBUG')", "DEBUG"},
        {"Interpreter:GetField('name', 1)", "name"},
        {"Interpreter:ExecuteString('ran = true')", "true,ran = true"},
        {"Interpreter:EvaluateString('never = true')", "true,never = true"},
        {"Interpreter:EvaluateString('x =')", "false,x ="},
        {"Interpreter:ExecuteFile('run.lua')", "true,run.lua"},
        {"Interpreter:ExecuteFile('run.lua', 0)", "true,run.lua"},
        {"Interpreter:ExecuteFile('missing.lua')", "false,missing.lua"},
        {"Interpreter:EvaluateFile('run.lua')", "true,run.lua"},
        {"Interpreter:EvaluateFile('missing.lua')", "false,missing.lua"},
        {"Interpreter:IsConnected()", "false"},
        // The sandbox refuses a script the debugger's connection; the host still comes back.
        {"Interpreter:Disconnect()", "false"},
        {"Interpreter:Connect('127.0.0.1', 1, 50)", "false,127.0.0.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Results(c.call), c.results) << c.call;
    EXPECT_EQ(Eval("ran"), "true");
    EXPECT_EQ(Eval("never"), "nil");
    // The two ExecuteFile rows that succeed ran the file; EvaluateFile compiled it without running
    // it.
    EXPECT_EQ(Eval("runs"), "2");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
    // Outside the sandbox the engine is asked: nothing answers on the port, and the host comes back
    // after the time-out.
    Sandbox::SetMode(false);
    EXPECT_EQ(Results("Interpreter:Disconnect()"), "true");
    EXPECT_EQ(Results("Interpreter:Connect('127.0.0.1', 1, 50)"), "false,127.0.0.1");
}

TEST_F(InterpreterBindingTest, ObjectsPushedByScriptsGoNowhere)
{
    Object* object = new Object;
    Interpreter::PushObject(object);
    Interpreter::SetGlobal("object");
    EXPECT_EQ(Results("Interpreter:PushObject(object)"), "");
    // Pushing with collection by Lua hands it a reference the script holds, and takes none of
    // its own: collection drops that one.
    Interpreter::ExecuteString("object:AddRef()");
    EXPECT_EQ(Results("Interpreter:PushObject(object, true)"), "");
    EXPECT_EQ(Results("Interpreter:PushCObject(object)"), "");
    // One reference is the test's from new and one is the script's from AddRef; none of the pushes
    // added another.
    EXPECT_EQ(object->GetRefCount(), 2);
    // While the global still refers to the object Lua cannot collect it, so it is cleared before
    // the collection that takes the count from 2 to 1.
    Interpreter::ExecuteString("object = nil");
    Interpreter::CollectGarbage();
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();
}

TEST_F(InterpreterBindingTest, CallsThatFitNoOverloadNameTheFunction)
{
    struct Case
    {
        const char* call;
        const char* message;
    };
    // Argument numbers include the receiver, so the nil in Pop(nil) is argument #2, and
    // GetStackSize called with a dot lacks argument #1. An expected '[no object]' means that the
    // overload takes no argument there.
    const Case cases[] = {
        {"Interpreter.GetStackSize()",
         "error in function 'GetStackSize'.\n     argument #1 is '[no object]'; 'Interpreter' expected.\n"},
        {"Interpreter:Invoke(0, 0)",
         "error in function 'Invoke'.\n     argument #4 is '[no object]'; 'number' expected.\n"},
        {"Interpreter:Pop(nil)", "error in function 'Pop'.\n     argument #2 is 'nil'; 'number' expected.\n"},
        {"Interpreter:IsBool(true)", "error in function 'IsBool'.\n     argument #2 is 'boolean'; 'number' expected.\n"},
        {"Interpreter:Connect('127.0.0.1', 7777, 5000, 1)",
         "error in function 'Connect'.\n     argument #2 is 'string'; '[no object]' expected.\n"},
        {"Interpreter:PushVec3(Vec4(1))",
         "error in function 'PushVec3'.\n     argument #2 is 'Vec4'; 'const Vec3' expected.\n"},
        {"Interpreter:PushMat4(nil)", "error in function 'PushMat4'.\n     argument #2 is 'nil'; 'value' expected.\n"},
        {"Interpreter:ExecuteFile('run.lua', 0, 1)",
         "error in function 'ExecuteFile'.\n     argument #4 is 'number'; '[no object]' expected.\n"},
    };
    // pcall returns false and then the message, of which select(2, ...) keeps the message. Only
    // its end is compared, so text ahead of it does not matter.
    for (const Case& c : cases)
        EXPECT_THAT(Eval(std::string("select(2, pcall(function() return ") + c.call + " end))"),
                    ::testing::EndsWith(c.message))
            << c.call;
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(InterpreterBindingTest, InvokingFromAScriptCallsTheTopOfItsOwnStack)
{
    // The script's call has the receiver and three zeros on its stack, so the value taken as the
    // function is the last 0. EXPECT_EXIT runs this in a child process and matches what that
    // writes to standard error.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("Interpreter:Invoke(0, 0, 0)");
        },
        ::testing::ExitedWithCode(1), "^Lua Error: attempt to call a number value\n$");
}

TEST_F(InterpreterBindingTest, ValuesArePushedAsCopiesThatLuaOwns)
{
    Vec2 vec2(1, 2);
    Vec3 vec3(1, 2, 3);
    Vec4 vec4(1, 2, 3, 4);
    Mat3 mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9));
    Mat4 mat4(Vec4(1), Vec4(2), Vec4(3), Vec4(4));
    AABB box(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    // An engine value may carry references; its copy starts with only Lua's.
    vec3.AddRef();
    Interpreter::PushVec2(vec2);
    Interpreter::PushVec3(vec3);
    Interpreter::PushVec4(vec4);
    Interpreter::PushMat3(mat3);
    Interpreter::PushMat4(mat4);
    Interpreter::PushAABB(box);
    // Mat3 is compared row by row and AABB also by center, size and radius, so a copy that lost
    // one of these would show.
    auto text = [](Object* value)
    {
        if (auto* m = dynamic_cast<Mat3*>(value))
            return m->rows[0].Debug() + m->rows[1].Debug() + m->rows[2].Debug();
        if (auto* b = dynamic_cast<AABB*>(value))
            return b->Debug() + b->center.Debug() + b->size.Debug() + String(b->radius);
        return value->Debug();
    };
    // Same order as the pushes above, so that slot i + 1 holds the copy of originals[i].
    std::vector<Object*> originals = {&vec2, &vec3, &vec4, &mat3, &mat4, &box};
    for (int i = 0; i < 6; ++i)
    {
        Object* copy = Interpreter::ToObject(i + 1);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, originals[size_t(i)]);
        // vec3 has a second reference by now, so a copy that took over the count would show 2
        // here.
        EXPECT_EQ(copy->GetRefCount(), 1);
        EXPECT_EQ(typeid(*copy), typeid(*originals[size_t(i)]));
        EXPECT_EQ(text(copy), text(originals[size_t(i)]));
    }
    // Each copy has its class's script type, so that scripts use it as the value it is.
    const char* const types[] = {"Vec2", "Vec3", "Vec4", "Mat3", "Mat4", "AABB"};
    for (int i = 0; i < 6; ++i)
    {
        // PushValue duplicates the slot and SetGlobal pops the duplicate, so the six copies keep
        // their places for the next round.
        Interpreter::PushValue(i + 1);
        Interpreter::SetGlobal("pushed");
        EXPECT_EQ(Eval("tolua.type(pushed)"), types[i]);
    }
    // The global still holds the last copy, the AABB, and would keep it alive through the
    // collection below.
    Interpreter::ExecuteString("pushed = nil");
    // Collection frees the copies (the leak checker would see them otherwise).
    Interpreter::SetStackSize(0);
    Interpreter::CollectGarbage();
}
