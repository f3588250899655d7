/*
 * Pins down how the double-precision vectors, their matrix and the integer pair behave in Lua,
 * mostly as tables of expressions with the exact text or error expected. Much of it concerns where
 * a value is narrowed to single precision, how missing components are filled and where an index
 * out of range lands, as these rules differ from type to type. The last test covers who owns
 * objects made with new and objects returned by methods.
 */
#include "BindingCaseTest.h"

#include "bindings/LuaBindings.h"
#include "core/dMat4.h"

#include <string>

using namespace Tandrevel;

namespace
{

// The double-precision vectors and matrix and the integer pair.
class DoubleVectorBindingTest : public BindingCaseTest
{
protected:
    // The components of a dVec3 or dVec4 expression, each with 17 significant digits.
    static std::string Components(const std::string& expression, int count)
    {
        // For a count of 2 this builds (function(v) return string.format('%.17g %.17g', v[0],
        // v[1]) end)(expression). Passing the expression as an argument evaluates it just once,
        // and 17 digits are enough to tell any two doubles apart.
        std::string code = "(function(v) return string.format('";
        for (int i = 0; i < count; ++i)
            code += std::string(i ? " " : "") + "%.17g";
        code += "'";
        for (int i = 0; i < count; ++i)
            code += std::string(", v[") + std::to_string(i) + "]";
        return code + ") end)(" + expression + ")";
    }
};

TEST_F(DoubleVectorBindingTest, dVec3ConstructorsKeepDoublePrecisionAndGiveBackTheirArguments)
{
    // Missing components repeat the last one given, so (1, 2) becomes 1 2 2 and '7' becomes 7 7 7;
    // text that is no number gives zeros. new_local returns its arguments after the object, hence
    // 4 results for three numbers, while the plain call returns the object alone. Coming from a
    // Vec3, 0.1 has already been rounded to single precision.
    ExpectValues({
        {Components("dVec3()", 3), "0 0 0"},
        {Components("dVec3(1, 2)", 3), "1 2 2"},
        {Components("dVec3(1/3, 1/3)", 3), "0.33333333333333331 0.33333333333333331 0.33333333333333331"},
        // A number alone passes through its 14-digit text.
        {"string.format('%.17g', dVec3(1/3).x)", "0.33333333333332998"},
        {Components("dVec3('1,2')", 3), "1 2 2"},
        {Components("dVec3('7')", 3), "7 7 7"},
        {Components("dVec3('1,2,3,4')", 3), "1 2 3"},
        {Components("dVec3('abc')", 3), "0 0 0"},
        {Components("dVec3(nil)", 3), "0 0 0"},
        {"string.format('%.17g', dVec3(Vec3(0.1, 0, 0)).x)", "0.10000000149011612"},
        {"select('#', dVec3:new_local(1, 2, 3))", "4"},
        {"select('#', dVec3:new_local(1, 2))", "3"},
        {"select('#', dVec3(1, 2, 3))", "1"},
        {"select(2, dVec3:new_local(5))", "5"},
        {"select(2, dVec3:new_local(nil))", ""},
        {"dVec3(1, 2, 3):GetClassName()", "dVec3"},
        {"dVec3(1, 2, 3):ToString()", "1.000000, 2.000000, 3.000000"},
        {"dVec3(1, 2, 3):Debug()", "_{1,2,3}"},
    });
    // When no constructor fits, the message is that of the form without arguments: it expected
    // nothing at position 2, the first place after the class itself.
    ExpectErrors({
        {"dVec3(dVec3())", Mismatch("new", 2, "dVec3", "[no object]")},
        {"dVec3(true)", Mismatch("new", 2, "boolean", "[no object]")},
        {"dVec3(1, nil)", Mismatch("new", 2, "number", "[no object]")},
        {"dVec3(1, 2, 3, 4)", Mismatch("new", 2, "number", "[no object]")},
    });
}

TEST_F(DoubleVectorBindingTest, dVec3ArithmeticRoundsWhereTheEngineDoes)
{
    // A number operand is narrowed to single precision while the components stay double, so 1 *
    // 0.1 gives 0.10000000149011612. Length, Normalize and Dot go through single precision too,
    // but DistanceToPoint does not. A length of 1e39 exceeds the single-precision range and
    // becomes inf, so normalizing yields zeros. An index is cut to a whole number first: 1.9 reads
    // y and -0.5 reads x. Writing to index 7 changes x.
    ExpectValues({
        {Components("dVec3(1, 2, 3) * 0.1", 3),
         "0.10000000149011612 0.20000000298023224 0.30000000447034836"},
        {"string.format('%.15g', (dVec3(1, 0, 0) / 0.1).x)", "9.99999985098839"},
        {"string.format('%.17g', dVec3(1, 1, 1):Length())", "1.7320507764816284"},
        {"string.format('%.17g', dVec3(0, 0, 0):DistanceToPoint(dVec3(1, 1, 1)))", "1.7320508075688772"},
        {"string.format('%.16g', dVec3(1, 1, 1):Normalize().x)", "0.5773502795520422"},
        {"string.format('%.16g', dVec3(0.1, 0.2, 0.3):Dot(dVec3(1, 1, 1)))", "0.6000000238418579"},
        {Components("dVec3(0, 0, 0):Normalize()", 3), "0 0 0"},
        {"dVec3(1e39, 0, 0):Length()", "inf"},
        {Components("dVec3(1e39, 0, 0):Normalize()", 3), "0 0 0"},
        {Components("dVec3(1, 2, 3) + Vec3(1, 1, 1)", 3), "2 3 4"},
        {Components("dVec3(1, 2, 3) - Vec3(1, 1, 1)", 3), "0 1 2"},
        {Components("dVec3(1, 2, 3) + dVec3(1, 1, 1)", 3), "2 3 4"},
        {Components("dVec3(1, 2, 3) * dVec3(2, 2, 2)", 3), "2 4 6"},
        {Components("dVec3(1, 2, 3) / dVec3(2, 2, 2)", 3), "0.5 1 1.5"},
        {Components("dVec3(1, 2, 3):Inverse()", 3), "-1 -2 -3"},
        {Components("dVec3(1, 0, 0):Cross(dVec3(0, 1, 0))", 3), "0 0 1"},
        {"dVec3(0, 0, 0):DistanceToPoint(Vec3(3, 4, 0))", "5"},
        {"dVec3(0, 0, 0) == dVec3(-0, 0, 0)", "true"},
        {"dVec3(0/0, 0, 0) == dVec3(0/0, 0, 0)", "false"},
        {"tolua.type(Vec3(1) + dVec3(1))", "dVec3"},
        // Indices: 1 is y, 2 is z, everything else x.
        {"dVec3(1, 2, 3)[0]", "1"},
        {"dVec3(1, 2, 3)[3]", "1"},
        {"dVec3(1, 2, 3)[1.9]", "2"},
        {"dVec3(1, 2, 3)[-0.5]", "1"},
        {"dVec3(1, 2, 3)[0/0]", "1"},
        {"dVec3(1, 2, 3)[1e300]", "1"},
        {"(function() local v = dVec3(1, 2, 3) v[7] = 2.5 return v.x end)()", "2.5"},
    });
    // Addition and subtraction accept a Vec3, but multiplication and Cross insist on a dVec3, and
    // a number may stand only on the right.
    ExpectErrors({
        {"return dVec3(1) * Vec3(1)", Mismatch(".mul", 2, "Vec3", "const dVec3")},
        {"return dVec3(1):Cross(Vec3(1))", Mismatch("Cross", 2, "Vec3", "const dVec3")},
        {"return 2 * dVec3(1)", InvalidOperand},
    });
}

TEST_F(DoubleVectorBindingTest, dVec4AndiVec2)
{
    // Unlike dVec3, scaling here keeps the number in double precision (3 * 0.1 gives
    // 0.30000000000000004), and an index out of range lands on the last component, not the first.
    // The pair cuts toward zero, so -2.9 becomes -2. 16777217 is the first whole number a float
    // cannot hold, which shows the value does not pass through one. 1e300 is limited to the
    // largest int and NaN becomes 0. Two pairs with equal contents still compare as different.
    ExpectValues({
        {Components("dVec4(1, 2)", 4), "1 2 2 2"},
        {Components("dVec4(1, 2, 3)", 4), "1 2 3 3"},
        {Components("dVec4(Vec3(1, 2, 3), 4)", 4), "1 2 3 4"},
        {Components("dVec4('1,2')", 4), "1 2 2 2"},
        {Components("dVec4(5)", 4), "5 5 5 5"},
        {"select(2, dVec4:new_local(5))", "5"},
        {"select('#', dVec4:new_local(1, 2, 3, 4))", "1"},
        {Components("dVec4(1, 2, 3, 4) * 0.1", 4),
         "0.10000000000000001 0.20000000000000001 0.30000000000000004 0.40000000000000002"},
        {Components("dVec4(1, 2, 3, 4) + dVec4(1, 1, 1, 1)", 4), "2 3 4 5"},
        {"string.format('%.17g', dVec4(0.1, 0, 0, 0):xy().x)", "0.10000000149011612"},
        {"dVec4(1, 2, 3, 4):xyz():ToString()", "1.000000, 2.000000, 3.000000"},
        {"dVec4(1, 2, 3, 4)[3]", "4"},
        {"dVec4(1, 2, 3, 4)[7]", "4"},
        {"dVec4(1, 2, 3, 4)[-1]", "4"},
        {"dVec4(1, 2, 3, 4) == dVec4(1, 2, 3, 4)", "true"},
        {"dVec4(1, 2, 3, 4).a", "4"},
        {"dVec4(1, 2, 3, 4):ToString():find('1.000000', 1, true) == nil", "true"},
        {"iVec2(2.9, -2.9).x .. ',' .. iVec2(2.9, -2.9).y", "2,-2"},
        {"iVec2(16777217, 0).x", "16777217"},
        {"(function() local v = iVec2() v.x = 16777217 v.g = -2.9 return v.r .. ',' .. v.y end)()",
         "16777217,-2"},
        {"iVec2(1e300, 0/0).x .. ',' .. iVec2(1e300, 0/0).y", "2147483647,0"},
        {"iVec2(1, 2) == iVec2(1, 2)", "false"},
        {"iVec2(1, 2):GetClassName()", "iVec2"},
    });
    // A dVec4 has no subtraction and multiplies by numbers only; the pair has no addition and no
    // constructor from a single number.
    ExpectErrors({
        {"return dVec4(1) - dVec4(1)", InvalidOperand},
        {"return dVec4(1) * dVec4(1)", Mismatch(".mul", 2, "dVec4", "number")},
        {"iVec2(5)", Mismatch("new", 2, "number", "[no object]")},
        {"return iVec2(1, 2) + iVec2(1, 2)", InvalidOperand},
        {"iVec2().x = 'a'",
         "invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n"},
        {"return iVec2.x", "invalid 'self' in accessing variable 'x'"},
    });
}

TEST_F(DoubleVectorBindingTest, dMat4RowsConstructorsAndProducts)
{
    // A lone number sets just the first element and leaves the rest as identity, which is why
    // dMat4(2) has the scale 2 1 1. Text fills what is missing with zeros instead, so '1,2,3'
    // leaves the last row empty. Row 3 holds the translation: with 10 there, the point (1, 2, 3)
    // moves to (11, 2, 3). Indices outside 0 to 3 read row 0.
    ExpectValues({
        {"dMat4() == dMat4(1)", "true"},
        {Components("dMat4(2)[0]", 4), "2 0 0 0"},
        {Components("dMat4(2)[3]", 4), "0 0 0 1"},
        {Components("dMat4('1,2,3')[0]", 4), "1 2 3 0"},
        {Components("dMat4('1,2,3')[3]", 4), "0 0 0 0"},
        {"select('#', dMat4:new_local('5'))", "1"},
        {Components("dMat4:new_local('5')[0]", 4), "5 0 0 0"},
        {"select(2, dMat4:new_local('1,0'))", "1,0"},
        {"select(2, dMat4:new_local(nil))", ""},
        {Components("dMat4(dVec3(1, 2, 3), dVec3(0, 1, 0), dVec3(0, 0, 1), dVec3(5, 6, 7))[3]", 4),
         "5 6 7 1"},
        {Components("dMat4(dVec4(1), dVec4(2), dVec4(3), dVec4(4))[1]", 4), "2 2 2 2"},
        {Components("dMat4()[1.9]", 4), "0 1 0 0"},
        {Components("dMat4()[4]", 4), "1 0 0 0"},
        {Components("dMat4()[-1]", 4), "1 0 0 0"},
        {Components("dMat4() * dVec3(1, 2, 3)", 3), "1 2 3"},
        {Components("dMat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1) * dVec3(1, 2, 3)", 3), "11 2 3"},
        {"tolua.type(dMat4() * dMat4())", "dMat4"},
        {"string.format('%.17g', dMat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1, 0, 0, 1):GetTranslation().x)",
         "0.10000000149011612"},
        {"tolua.type(dMat4():GetQuaternion())", "Quat"},
        {Components("dMat4(2):GetScale()", 3), "2 1 1"},
        {"dMat4():Inverse() == dMat4()", "true"},
        {"dMat4():Transpose() == dMat4()", "true"},
        {"dMat4(2):Normalize() == dMat4()", "true"},
        {"dMat4():GetClassName()", "dMat4"},
        {"dMat4():Debug():sub(1, 5)", "{[0]="},
    });
    // A row read by index is a copy; an indexed write and a row variable change the matrix.
    Interpreter::ExecuteString("m = dMat4() m[0].x = 5 first = m[0].x m[0] = dVec4(5, 0, 0, 2) "
                               "m.t.y = 7 row = m.t");
    // first is 1 because m[0].x = 5 changed a temporary copy. Assigning a whole dVec4 to m[0] does
    // replace the row, and m.t is row 3 itself, so the 7 written through it shows up in m[3].
    ExpectValues({
        {"first", "1"},
        {Components("m[0]", 4), "5 0 0 2"},
        {"m[3].y", "7"},
        {"row.y", "7"},
        {"dMat4(2) * dMat4(3) == dMat4(6)", "true"},
    });
    // Single-precision types are not converted for products or row writes. In the row write the
    // value is argument 3, after the matrix and the index.
    ExpectErrors({
        {"return dMat4() * Vec3(1)", Mismatch(".mul", 2, "Vec3", "const dVec3")},
        {"return dMat4() * Mat4()", Mismatch(".mul", 2, "Mat4", "const dVec3")},
        {"return dMat4() * 2", Mismatch(".mul", 2, "number", "const dVec3")},
        {"dMat4()[0] = Vec4(1)", Mismatch(".seti", 3, "Vec4", "dVec4")},
        {"return dMat4.GetScale(nil)", "invalid 'self' in function 'GetScale'"},
    });
}

// An object made with new starts with one reference, held by the script, which the script has to
// release. Method results and rows of a matrix carry no such reference, so releasing them is an
// error.
TEST_F(DoubleVectorBindingTest, NewValuesAreTheScriptsToReleaseOnceAndResultsAreNot)
{
    Interpreter::ExecuteString("made = dVec3:new(1, 2, 3) matrix = dMat4:new() pair = iVec2:new(1, 2) "
                               "quad = dVec4:new(1, 2, 3, 4)");
    for (const char* name : {"made", "matrix", "pair", "quad"})
    {
        Interpreter::GetGlobal(name);
        Object* object = Interpreter::ToObject(-1);
        // Popped before the assertion, which leaves the test at once on failure and would
        // otherwise strand the value on the stack. The global still refers to the object.
        Interpreter::Pop(1);
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(LuaBindings::HeldReferences(object), 1u) << name;
        EXPECT_EQ(object->GetRefCount(), 1u) << name;
    }
    EXPECT_EQ(Failure("made:Release() matrix:Release() pair:Release() quad:Release()"), "");
    EXPECT_EQ(ErrorText("dMat4():Inverse():Release()"), "Object is not held by the script.");
    EXPECT_EQ(ErrorText("dMat4().t:Release()"), "invalid 'self' in function 'Release'");
}

} // namespace
