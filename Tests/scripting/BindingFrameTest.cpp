/*
 * Checks the border between Lua numbers and C++ integers, the boxes that carry signed 64-bit
 * results, and the entry that opens the script API in a given Lua state. The fixture adds a test
 * package to the interpreter's state, so a row can send a number through a parameter of a chosen
 * width and read what arrived. The last test uses no fixture, because it needs the interpreter
 * closed.
 */
#include "BindingCaseTest.h"

#include "Gadget.h"
#include "bindings/LuaBindings.h"

#include <lua.hpp>

#include <cstdint>
#include <string>

// Declared outside the unnamed namespace, since inside it the name would mean another function,
// local to this source.
int tolua_TestAPI_open(lua_State* L);

using namespace Tandrevel;

namespace
{

// The script API with the tests' own package, whose entries give back the number of each width
// that they received.
class BindingFrameTest : public BindingCaseTest
{
protected:
    void SetUp() override
    {
        BindingCaseTest::SetUp();
        LuaBindings::OpenPackage(Interpreter::L, tolua_TestAPI_open);
    }
};

TEST_F(BindingFrameTest, NumbersReachEveryIntegerWidthWithoutUndefinedBehaviour)
{
    // C++ leaves converting an out-of-range double to an integer undefined, so the results are
    // pinned here. Fractions are cut, NaN gives 0, and int and long stop at their limits. Narrow
    // types keep the low bits: 300 - 256 = 44 for char, and -1e300 first becomes the lowest int,
    // whose low 16 bits are 0. Comparisons with 2^63 and 2^64 hold because a double cannot show
    // the largest integer just below them.
    ExpectValues({
        {"Widths:Int(2.9)", "2"},
        {"Widths:Int(-2.9)", "-2"},
        {"Widths:Int(0/0)", "0"},
        {"Widths:Int(1/0)", "2147483647"},
        {"Widths:Int(-1/0)", "-2147483648"},
        {"Widths:Int(1e300)", "2147483647"},
        {"Widths:Int(-1e300)", "-2147483648"},
        {"Widths:Int('12')", "12"},
        {"Widths:Unsigned(-1)", "4294967295"},
        {"Widths:Unsigned(2.9)", "2"},
        {"Widths:Unsigned(0/0)", "0"},
        {"Widths:Unsigned(1e300)", "4294967295"},
        {"Widths:Unsigned(-1e300)", "0"},
        {"Widths:Char(300)", "44"},
        {"Widths:Char(-1)", "-1"},
        {"Widths:UnsignedChar(-1)", "255"},
        {"Widths:UnsignedChar(1/0)", "255"},
        {"Widths:Short(65537)", "1"},
        {"Widths:Short(-1e300)", "0"},
        {"Widths:Long(-2.9)", "-2"},
        {"Widths:Long(1e300) == 2^63", "true"},
        {"Widths:Long(-1/0) == -2^63", "true"},
        {"Widths:Long(0/0)", "0"},
        {"Widths:UnsignedLong(2^63) == 2^63", "true"},
        {"Widths:UnsignedLong(1e300) == 2^64", "true"},
        {"Widths:UnsignedLong(-1) == 2^64", "true"},
        {"Widths:UnsignedLong(0/0)", "0"},
        {"Widths:Float(0.1) == 0.1", "false"},
        {"string.format('%.9g', Widths:Float(0.1))", "0.100000001"},
        {"Widths:Float(1e300)", "inf"},
        {"Widths:Float(0/0) ~= Widths:Float(0/0)", "true"},
    });
    ExpectErrors({
        {"Widths:Int('twelve')", Mismatch("Int", 2, "string", "number")},
        {"Widths:Int(true)", Mismatch("Int", 2, "boolean", "number")},
    });
}

TEST_F(BindingFrameTest, SignedSixtyFourBitResultsAreBoxesLuaCollects)
{
    // A Lua number is a double, so 2^53 + 1 is already 2^53 before it reaches the box.
    ExpectValues({
        {"tolua.type(Widths:Box(-5))", "int64_t"},
        {"Widths:BoxText(Widths:Box(2^53 + 1))", std::to_string((int64_t(1) << 53))},
        {"Widths:BoxText(Widths:Box(-1e300))", std::to_string(INT64_MIN)},
        {"Widths:BoxText(Widths:Box(0/0))", "0"},
    });
    // Many boxes, every one freed by the collector (the leak check sees any left).
    EXPECT_TRUE(
        Interpreter::ExecuteString("for i = 1, 1000 do local box = Widths:Box(i) end collectgarbage()"));
    // A script that runs the collection event itself frees nothing twice, and frees no value
    // that Lua does not own.
    EXPECT_EQ(Failure("local box = Widths:Box(7) local gc = getmetatable(box).__gc gc(box) gc(box) box = nil "
                      "collectgarbage() gc({}) gc(nil)"),
              "");
}

TEST_F(BindingFrameTest, ThePackageEntryRefusesASecondStateWhileTheInterpretersIsOpen)
{
    Gadget* gadget = nullptr;
    ASSERT_TRUE(Interpreter::ExecuteString("held = Gadget:Create()"));
    Interpreter::GetGlobal("held");
    gadget = static_cast<Gadget*>(Interpreter::ToObject(-1));
    Interpreter::Pop(1);
    ASSERT_NE(gadget, nullptr);
    // This count is the baseline: opening and closing the second state must leave it at 1.
    ASSERT_EQ(LuaBindings::HeldReferences(gadget), 1u);

    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    // A result of 0 means refusal, and the missing Vec3 shows that nothing was registered in the
    // other state.
    EXPECT_EQ(OpenLuaPackage(other), 0);
    lua_getglobal(other, "Vec3");
    EXPECT_TRUE(lua_isnil(other, -1));
    lua_close(other);
    EXPECT_EQ(LuaBindings::HeldReferences(gadget), 1u);
    EXPECT_EQ(Eval("held:GetRefCount()"), "1");
    EXPECT_EQ(Failure("held:Release()"), "");
}

// With no interpreter state open, a package loader's state gets the whole script API.
TEST(BindingPackageTest, ThePackageEntryOpensTheAPIInABareState)
{
    // An interpreter left open by an earlier test would make the entry refuse this state.
    ASSERT_EQ(Interpreter::L, nullptr);
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    EXPECT_EQ(OpenLuaPackage(state), 1);
    ASSERT_EQ(luaL_dostring(state, "local v = Vec3(3, 0, 4) return v:Length(), tolua.type(v), type(import)"),
              0)
        << lua_tostring(state, -1);
    // The script's three results are read from the top of the stack, so anything below them does
    // not matter. The length is the root of 9 + 16, which is 5.
    EXPECT_EQ(lua_tonumber(state, -3), 5);
    EXPECT_STREQ(lua_tostring(state, -2), "Vec3");
    EXPECT_STREQ(lua_tostring(state, -1), "function");
    // The frame's errors are Lua errors there too.
    EXPECT_NE(luaL_dostring(state, "return Vec3.x"), 0);
    lua_close(state);
}

} // namespace
