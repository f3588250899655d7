/*
 * Checks the quaternion class, and the construction of PickInfo, as scripts reach them. The first
 * two tests compare text and error messages. The last one pushes C++ quaternions as globals, runs
 * the same operation in the script and in C++, and compares the raw floats through ScriptQuat and
 * SameBits, because printed text would hide small differences.
 */
#include "BindingCaseTest.h"

#include "core/Quat.h"
#include "core/Vec3.h"

#include <tolua++.h>

#include <cstring>
#include <limits>
#include <string>

using namespace Tandrevel;

namespace
{

using QuatBindingTest = BindingCaseTest;

// The components of the global q, as the script reads them through its text.
Quat ScriptQuat(const std::string& code)
{
    Interpreter::ExecuteString(code);
    // Reads the object behind the global, not its printed text, so no digits are lost on the way.
    lua_getglobal(Interpreter::L, "q");
    Quat* q = static_cast<Quat*>(tolua_tousertype(Interpreter::L, -1, nullptr));
    // Copied before the pop, while the value is still on the stack. If q holds no object the
    // result is four times -9, which shows up as a mismatch instead of a read through null.
    Quat copy = q ? *q : Quat(-9, -9, -9, -9);
    lua_pop(Interpreter::L, 1);
    return copy;
}

// Comparing bytes tells -0.0 from 0.0, which == treats as equal. Two NaNs count as the same
// whatever their bits, found by a NaN being unequal to itself.
bool SameBits(const Quat& a, const Quat& b)
{
    const float x[] = {a.x, a.y, a.z, a.w};
    const float y[] = {b.x, b.y, b.z, b.w};
    for (int i = 0; i < 4; ++i)
        if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0 && !(x[i] != x[i] && y[i] != y[i]))
            return false;
    return true;
}

} // namespace

// A lone number takes the text form: Quat:new_local(5) also returns "5" and sets all four
// components to 5. A nil gives four zeros, unlike Quat:new(), which gives the identity with w at
// 1.
TEST_F(QuatBindingTest, ConstructorsReachTheirOverloads)
{
    ExpectValues({
        {"(function() local q = Quat:new() local text = q:ToString() q:Release() return text end)()",
         "0.000000,0.000000,0.000000,1.000000"},
        {"Quat(1, 2, 3, 4):ToString()", "1.000000,2.000000,3.000000,4.000000"},
        {"select('#', Quat:new_local(1, 2, 3, 4))", "1"},
        {"select('#', Quat:new_local('1,2,3,4'))", "2"},
        {"select(2, Quat:new_local('1,2,3,4'))", "1,2,3,4"},
        {"Quat('1,2,3,4'):ToString()", "1.000000,2.000000,3.000000,4.000000"},
        {"select('#', Quat(5))", "1"},
        {"table.concat({tostring(select(2, Quat:new_local(5)))}, '')", "5"},
        {"Quat:new_local(5):ToString()", "5.000000,5.000000,5.000000,5.000000"},
        {"Quat(''):ToString()", "0.000000,0.000000,0.000000,0.000000"},
        {"Quat(nil):ToString()", "0.000000,0.000000,0.000000,0.000000"},
        {"Quat(Vec3(0, 90, 0)):ToString() == Quat:new_local(Vec3(0, 90, 0)):ToString()", "true"},
        {"Quat(90, Vec3(0, 1, 0)):ToString()", Quat(90, Vec3(0, 1, 0)).ToString()},
        {"Quat(Vec3(10, 20, 30)):ToString()", Quat(Vec3(10, 20, 30)).ToString()},
        {"tolua.type(Quat())", "Quat"},
        {"PickInfo().triangle", "-1"},
        {"tostring(PickInfo().entity) .. tostring(PickInfo().surface) .. tostring(PickInfo().face)", "nilnilnil"},
        {"PickInfo:new_local().position.x", "0"},
    });
    // There is no form with three numbers. In Quat.new(1) the dot leaves out the class, so the
    // number stands in its place and is reported at position 1.
    ExpectErrors({
        {"Quat:new({})", Mismatch("new", 2, "table", "[no object]")},
        {"Quat:new(1, 2, 3)", Mismatch("new", 2, "number", "[no object]")},
        {"Quat.new(1)", Mismatch("new", 1, "number", "Quat")},
        {"PickInfo:new(1)", Mismatch("new", 2, "number", "[no object]")},
        {"PickInfo(1)", Mismatch("new", 2, "number", "[no object]")},
    });
}

// Normalizing 0, 0, 2, 0 gives 0, 0, 1, 0 while q still prints 2. Quaternions compare by identity
// in scripts, so two equal ones, or two results of one method, are unequal.
TEST_F(QuatBindingTest, MethodsReturnNewQuaternionsAndLeaveSelf)
{
    ExpectValues({
        {"Quat(1, 2, 3, 4):Inverse():ToString()", "-1.000000,-2.000000,-3.000000,4.000000"},
        {"Quat():Multiply(Quat(1, 2, 3, 4)):ToString()", "1.000000,2.000000,3.000000,4.000000"},
        {"(function() local q = Quat(0, 0, 2, 0) local n = q:Normalize() return n:ToString() .. ' ' .. "
         "q:ToString() end)()",
         "0.000000,0.000000,1.000000,0.000000 0.000000,0.000000,2.000000,0.000000"},
        {"Quat() == Quat()", "false"},
        {"(function() local q = Quat() return q:Inverse() ~= q:Inverse() end)()", "true"},
    });
    // Scripts have no * for quaternions; the product is reached through Multiply.
    ExpectErrors({
        {"Quat():Slerp(Quat())", Mismatch("Slerp", 3, "[no object]", "number")},
        {"Quat():Multiply(nil)", Mismatch("Multiply", 2, "nil", "value")},
        {"Quat.Slerp(nil, Quat(), 0.5)", "invalid 'self' in function 'Slerp'"},
        {"Quat.ToString(nil)", "invalid 'self' in function 'ToString'"},
        {"Quat.Inverse(Vec3())", Mismatch("Inverse", 1, "Vec3", "Quat")},
        {"return Quat() * Quat()", InvalidOperand},
    });
}

TEST_F(QuatBindingTest, ResultsMatchTheEngineBitForBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Includes a quaternion of length zero, a negative zero, NaN, infinities, and the powers 2^31
    // and 2^53, where a detour through an integer or through text would be likely to show.
    Quat inputs[] = {Quat(0, 0, 0, 0),      Quat(-0.0f, 0, 0, 1),        Quat(1, 2, 3, 4),
                           Quat(nan, 0, 0, 1),    Quat(inf, -inf, 0, 1),       Quat(2147483648.0f, 0, 0, 1),
                           Quat(9007199254740992.0f, -2.5f, 0.1f, -1)};
    // Seven inputs make 49 pairs, including each with itself and both orders, as Multiply and
    // Slerp depend on order.
    for (Quat& a : inputs)
        for (Quat& b : inputs)
        {
            auto set = [](const char* name, const Quat& q)
            {
                // Pushed as objects because Lua has no literal for NaN or infinity, and as copies
                // so the script can't touch the inputs.
                Interpreter::PushObject(new Quat(q), true);
                lua_setglobal(Interpreter::L, name);
            };
            set("a", a);
            set("b", b);
            // The C++ calls run on a copy, which keeps the array unchanged for the pairs still to
            // come.
            Quat copy = a;
            EXPECT_TRUE(SameBits(ScriptQuat("q = a:Inverse()"), copy.Inverse())) << a.ToString();
            EXPECT_TRUE(SameBits(ScriptQuat("q = a:Normalize()"), copy.Normalize())) << a.ToString();
            EXPECT_TRUE(SameBits(ScriptQuat("q = a:Multiply(b)"), copy.Multiply(b))) << a.ToString() << b.ToString();
            // The script's 0.3 is a double and must be narrowed to exactly 0.3f for the bits to
            // agree.
            EXPECT_TRUE(SameBits(ScriptQuat("q = a:Slerp(b, 0.3)"), copy.Slerp(b, 0.3f)))
                << a.ToString() << b.ToString();
            // Text keeps only some of the digits, so the expected value goes through ToString as
            // well instead of being a itself.
            EXPECT_TRUE(SameBits(ScriptQuat("q = Quat(a:ToString())"), Quat(copy.ToString()))) << a.ToString();
        }
}
