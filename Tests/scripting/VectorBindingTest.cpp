/*
 * Checks the script interface of the float vectors Vec2, Vec3 and Vec4 by running Lua snippets and
 * comparing the text of their results or errors. In each test a table given to ExpectValues pairs
 * an expression with its expected text, and one given to ExpectErrors pairs a failing snippet with
 * its full message. Values that several snippets need are Lua globals, set up first through
 * ExecuteString or PushObject with SetGlobal, so later checks depend on the assignments run before
 * them. The three classes differ on purpose-sensitive points such as operators, indices and
 * zero-length input, so an expectation for one class cannot be copied to another.
 */
#include "BindingCaseTest.h"

#include <gmock/gmock.h>

#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/dVec3.h"

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Adds nothing to its base; TEST_F needs a fixture class of this name, and it becomes the suite
// name under which the tests are reported.
class VectorBindingTest : public BindingCaseTest
{
};

// Builds the message for a component assigned a value of the wrong type, from the two Lua type
// names. For v.x = 'a' found is "string" and expected is "number". The line break, the five spaces
// and the closing newline are part of the compared text.
std::string Assignment(const std::string& found, const std::string& expected)
{
    return "invalid type in variable assignment.\n     value is '" + found + "'; '" + expected +
           "' expected.\n";
}

} // namespace

// A single number takes the same path as text: Vec3(7) fills every component, and new_local(7)
// hands back "7" as a second result. When components are left out, the last one given is repeated,
// so (1, 2) becomes 1, 2, 2. Surplus text is dropped, as in '1,2,3,4', but a surplus number
// argument is an error.
TEST_F(VectorBindingTest, Vec3ConstructorsTakeNumbersTextRotationsAndDoubleVectors)
{
    // The true hands the object to Lua's collector, so the test must not delete it. 1.5, 2.25 and
    // 3.0 are exact in float as well, so narrowing to Vec3 cannot change the printed digits.
    Interpreter::PushObject(new dVec3(1.5, 2.25, 3.0), true);
    Interpreter::SetGlobal("d");
    ExpectValues({
        {"Vec3():ToString()", "0.000000, 0.000000, 0.000000"},
        {"Vec3(7):ToString()", "7.000000, 7.000000, 7.000000"},
        {"Vec3(0.1):ToString()", "0.100000, 0.100000, 0.100000"},
        {"Vec3(1, 2):ToString()", "1.000000, 2.000000, 2.000000"},
        {"Vec3(1, 2, 3):ToString()", "1.000000, 2.000000, 3.000000"},
        {"Vec3('1,2'):ToString()", "1.000000, 2.000000, 2.000000"},
        {"Vec3('1,2,3,4'):ToString()", "1.000000, 2.000000, 3.000000"},
        {"Vec3('4'):ToString()", "4.000000, 4.000000, 4.000000"},
        {"Vec3('a,2'):ToString()", "0.000000, 2.000000, 2.000000"},
        {"Vec3(nil):ToString()", "0.000000, 0.000000, 0.000000"},
        {"Vec3(d):ToString()", "1.500000, 2.250000, 3.000000"},
        {"Vec3:new_local(1, 2, 3):ToString()", "1.000000, 2.000000, 3.000000"},
        // The text constructor gives back its text; the call form keeps one result.
        {"select('#', Vec3(7))", "1"},
        {"select('#', Vec3:new_local(7))", "2"},
        {"select(2, Vec3:new_local(7))", "7"},
        {"select(2, Vec3:new_local(nil))", ""},
        {"select('#', Vec3:new_local(1, 2))", "1"},
        {"Vec3(1, 2, 3):GetClassName()", "Vec3"},
        {"Vec3(1, 2, 3):GetClass()", "0"},
    });
    // Here the script holds the object and has to release it itself. The text is taken into kept
    // before Release, because made can no longer be used afterwards.
    Interpreter::ExecuteString("made, text = Vec3:new(7) kept = made:ToString() made:Release()");
    EXPECT_EQ(Eval("kept"), "7.000000, 7.000000, 7.000000");
    EXPECT_EQ(Eval("text"), "7");

    // The rotation's Euler angles, as the engine gives them.
    Interpreter::PushObject(new Quat(Vec3(30, 45, 60)), true);
    Interpreter::SetGlobal("q");
    // The expected text is computed from an equal rotation instead of being written out, so the
    // check covers the binding and stays independent of the engine's angle convention and
    // rounding.
    EXPECT_EQ(Eval("Vec3(q):ToString()"), Vec3(Quat(Vec3(30, 45, 60))).ToString());

    // With the colon or call form the class itself is argument 1, so the first value passed is
    // argument 2. When no constructor fits, the message is the one for a call without arguments:
    // even Vec3(1, 2, 3, 4) is reported at argument 2, not at the surplus fourth. With a dot, as
    // in Vec3.new(1), the 1 lands in the place of the class and is reported as argument 1.
    ExpectErrors({
        {"Vec3(Vec3())", Mismatch("new", 2, "Vec3", "[no object]")},
        {"Vec3(true)", Mismatch("new", 2, "boolean", "[no object]")},
        {"Vec3({})", Mismatch("new", 2, "table", "[no object]")},
        {"Vec3(1, 2, 3, 4)", Mismatch("new", 2, "number", "[no object]")},
        {"Vec3(1, nil)", Mismatch("new", 2, "number", "[no object]")},
        {"Vec3:new(true)", Mismatch("new", 2, "boolean", "[no object]")},
        {"Vec3.new(1)", Mismatch("new", 1, "number", "Vec3")},
        {"Vec3.new_local(Vec4)", Mismatch("new", 1, "class Vec4", "Vec3")},
    });
}

// The right operand may be a vector, a number or text that reads as a number; a number applies to
// all three components. The vector has to stand on the left: v * 2 works and 2 * v is an invalid
// operand.
TEST_F(VectorBindingTest, Vec3OperatorsWorkComponentwiseWithTheVectorOnTheLeft)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3) w = Vec3(4, 5, 6)");
    Interpreter::PushObject(new dVec3(1.5, 2.25, 3.0), true);
    Interpreter::SetGlobal("d");
    // Components of v and w differ, so a mixed-up component shows: v / w is 1/4, 2/5, 3/6. The NaN
    // case needs two separate vectors, since Lua answers true for an object compared with itself
    // without asking the class's equality.
    ExpectValues({
        {"(v + w):ToString()", "5.000000, 7.000000, 9.000000"},
        {"(v - w):ToString()", "-3.000000, -3.000000, -3.000000"},
        {"(v * w):ToString()", "4.000000, 10.000000, 18.000000"},
        {"(v / w):ToString()", "0.250000, 0.400000, 0.500000"},
        {"(v + 1):ToString()", "2.000000, 3.000000, 4.000000"},
        {"(v - 1):ToString()", "0.000000, 1.000000, 2.000000"},
        {"(v * 2):ToString()", "2.000000, 4.000000, 6.000000"},
        {"(v / 2):ToString()", "0.500000, 1.000000, 1.500000"},
        {"(v + '3'):ToString()", "4.000000, 5.000000, 6.000000"},
        {"(v / 0):ToString()", "inf, inf, inf"},
        // A double vector on the right gives a double vector.
        {"(v + d):GetClassName()", "dVec3"},
        {"(v + d):ToString()", "2.500000, 4.250000, 6.000000"},
        {"v == Vec3(1, 2, 3)", "true"},
        {"v == Vec3(1, 2, 4)", "false"},
        {"v ~= w", "true"},
        {"Vec3(0) == Vec3(-0)", "true"},
        {"(function() local a, b = Vec3(0), Vec3(0) a.x, b.x = 0 / 0, 0 / 0 return a == b end)()", "false"},
        // Operands stay as they were.
        {"v:ToString()", "1.000000, 2.000000, 3.000000"},
    });
    // The operator functions are fetched by their names, such as '.add', and called with nil,
    // because the operator syntax on a nil left operand would not show their check of self. Their
    // messages name the C++ operator, and that of '.seti' is 'operator&[]'.
    ExpectErrors({
        {"return v + 'a'", Mismatch(".add", 2, "string", "const Vec3")},
        {"return v + {}", Mismatch(".add", 2, "table", "const Vec3")},
        {"return v - true", Mismatch(".sub", 2, "boolean", "const Vec3")},
        {"return v * Vec4()", Mismatch(".mul", 2, "Vec4", "const Vec3")},
        {"return v / nil", Mismatch(".div", 2, "nil", "value")},
        {"return 2 * v", InvalidOperand},
        {"return v < w", InvalidOperand},
        {"return v <= w", InvalidOperand},
        {"return Vec3['.add'](nil, w)", "invalid 'self' in function 'operator+'"},
        {"return Vec3['.sub'](nil, w)", "invalid 'self' in function 'operator-'"},
        {"return Vec3['.mul'](nil, 2)", "invalid 'self' in function 'operator*'"},
        {"return Vec3['.div'](nil, w)", "invalid 'self' in function 'operator/'"},
        {"return Vec3['.eq'](nil, w)", "invalid 'self' in function 'operator=='"},
        {"return Vec3['.geti'](nil, 0)", "invalid 'self' in function 'operator[]'"},
        {"return Vec3['.seti'](nil, 0, 1)", "invalid 'self' in function 'operator&[]'"},
    });
    // Only part of the message is matched, since this error is Lua's own wording for a type
    // without a negation handler.
    EXPECT_THAT(ErrorText("return -v"), ::testing::HasSubstr("attempt to perform arithmetic"));
}

// An index is cut to a whole number, so 1.9 reads y, and an index outside 0 to 2 reaches x, for
// reading and writing alike. No index raises an error.
TEST_F(VectorBindingTest, Vec3IndicesAndVariablesReachTheComponents)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    // The weights 1, 10 and 100 give each component its own digit: 1 + 20 + 300 is 321, and
    // swapped names would change the sum.
    ExpectValues({
        {"v[0]", "1"},
        {"v[1]", "2"},
        {"v[2]", "3"},
        {"v[3]", "1"},
        {"v[-1]", "1"},
        {"v[1.9]", "2"},
        {"v.x + v.y * 10 + v.z * 100", "321"},
        {"v.r + v.g * 10 + v.b * 100", "321"},
    });
    // Index 5 is out of range and writes x, the text '8' is converted for z, and g is another name
    // for y, which gives 4, 7, 8.
    Interpreter::ExecuteString("v[5] = 4 v[2] = '8' v.g = 7");
    EXPECT_EQ(Eval("v:ToString()"), "4.000000, 7.000000, 8.000000");
    Interpreter::ExecuteString("v.b = 0.1 v.r = '6'");
    EXPECT_EQ(Eval("v:ToString()"), "6.000000, 7.000000, 0.100000");
    // Stored as a float, read back widened.
    EXPECT_EQ(Eval("v.z"), "0.10000000149012");
    // A wrong type in v[1] = 'a' is reported at argument 3, after self and the index. Reading
    // Vec3.x asks the class, which has no components, hence the invalid self. The check after this
    // table shows that the refused assignments left v unchanged.
    ExpectErrors({
        {"v.x = 'a'", Assignment("string", "number")},
        {"v.g = nil", Assignment("nil", "number")},
        {"return Vec3.x", "invalid 'self' in accessing variable 'x'"},
        {"return Vec3.b", "invalid 'self' in accessing variable 'b'"},
        {"v[1] = 'a'", Mismatch(".seti", 3, "string", "number")},
    });
    EXPECT_EQ(Eval("v:ToString()"), "6.000000, 7.000000, 0.100000");
}

// Reflect uses the normal as given, without scaling it to length 1. For (1, -1, 0) and (0, 2, 0)
// the dot product is -2, so y becomes -1 - 2 * -2 * 2 = 7, where a unit normal gives 1. Normalize
// leaves a zero vector at zero.
TEST_F(VectorBindingTest, Vec3MethodsReturnNewVectors)
{
    ExpectValues({
        {"Vec3(3, 0, 4):Length()", "5"},
        {"Vec3(0, 0, 0):Normalize():ToString()", "0.000000, 0.000000, 0.000000"},
        {"Vec3(0, 3, 4):Normalize():ToString()", "0.000000, 0.600000, 0.800000"},
        {"Vec3(1, 0, 0):Cross(Vec3(0, 1, 0)):ToString()", "0.000000, 0.000000, 1.000000"},
        {"Vec3(1, -1, 0):Reflect(Vec3(0, 1, 0)):ToString()", "1.000000, 1.000000, 0.000000"},
        {"Vec3(1, -1, 0):Reflect(Vec3(0, 2, 0)):ToString()", "1.000000, 7.000000, 0.000000"},
        {"Vec3(1, 2, 3):Inverse():ToString()", "-1.000000, -2.000000, -3.000000"},
        {"Vec3(1, 2, 3):Dot(Vec3(4, 5, 6))", "32"},
        {"Vec3(1, 1, 1):DistanceToPoint(Vec3(4, 5, 1))", "5"},
        {"Vec3(1, 2, 3):xy():ToString()", "1.000000, 2.000000"},
        {"Vec3(1, 2, 3):zy():ToString()", "3.000000, 2.000000"},
        {"Vec3(1, 2, 3):xz():ToString()", "1.000000, 3.000000"},
        {"Vec3(1, 2, 3):xz():GetClassName()", "Vec2"},
        // A result is its own object.
        {"(function() local v = Vec3(0, 3, 4) local n = v:Normalize() n.x = 9 return v.x end)()", "0"},
        {"(function() local v = Vec3(1) return rawequal(v:Inverse(), v:Inverse()) end)()", "false"},
    });
    // A nil self and a self of another type fail differently: nil gets the invalid 'self' message,
    // a number a type mismatch at argument 1. Surplus arguments are refused, so Length(2) fails
    // although Length needs nothing.
    ExpectErrors({
        {"return Vec3.Length(nil)", "invalid 'self' in function 'Length'"},
        {"return Vec3.Length(5)", Mismatch("Length", 1, "number", "Vec3")},
        {"return Vec3(1):Length(2)", Mismatch("Length", 2, "number", "[no object]")},
        {"return Vec3(1):Dot(nil)", Mismatch("Dot", 2, "nil", "value")},
        {"return Vec3(1):Cross(Vec2())", Mismatch("Cross", 2, "Vec2", "const Vec3")},
        {"return Vec3(1):Reflect(Vec4())", Mismatch("Reflect", 2, "Vec4", "Vec3")},
    });
}

// Vec2 follows the filling rules of Vec3, but +, * and == have no handler here: the first two
// raise an error, while == quietly compares identity and gives false for equal components.
TEST_F(VectorBindingTest, Vec2HasConstructorsMethodsAndNoOperators)
{
    ExpectValues({
        {"Vec2():ToString()", "0.000000, 0.000000"},
        {"Vec2(3):ToString()", "3.000000, 3.000000"},
        {"Vec2(1, 2):ToString()", "1.000000, 2.000000"},
        {"Vec2('5'):ToString()", "5.000000, 5.000000"},
        {"Vec2('5,6,7'):ToString()", "5.000000, 6.000000"},
        {"select('#', Vec2:new_local(3))", "2"},
        {"select(2, Vec2:new_local(3))", "3"},
        {"Vec2(3, 4):Length()", "5"},
        {"Vec2(3, 4):Normalize():ToString()", "0.600000, 0.800000"},
        {"Vec2(0, 0):Normalize():ToString()", "0.000000, 0.000000"},
        {"Vec2(1, 1):DistanceToPoint(Vec2(4, 5))", "5"},
        {"Vec2(1, 2):GetClassName()", "Vec2"},
        {"Vec2(1, 2).r + Vec2(1, 2).g * 10", "21"},
        // Without an equality of its own, two vectors are never equal.
        {"Vec2(1, 2) == Vec2(1, 2)", "false"},
        // A number index is no component: it is a field of that one object.
        {"(function() local v = Vec2(1, 2) local before = v[1] v[1] = 5 return tostring(before) .. v[1] .. "
         "v.y end)()",
         "nil52"},
    });
    ExpectErrors({
        {"Vec2(Vec2())", Mismatch("new", 2, "Vec2", "[no object]")},
        {"Vec2(1, 2, 3)", Mismatch("new", 2, "number", "[no object]")},
        {"return Vec2(1, 2) + Vec2(3, 4)", InvalidOperand},
        {"return Vec2(1, 2) * 2", InvalidOperand},
        {"return Vec2.ToString(Vec3())", Mismatch("ToString", 1, "Vec3", "const Vec2")},
        {"return Vec2.ToString(nil)", "invalid 'self' in function 'ToString'"},
        {"return Vec2(1):DistanceToPoint(Vec3())", Mismatch("DistanceToPoint", 2, "Vec3", "const Vec2")},
        {"Vec2(1).y = {}", Assignment("table", "number")},
    });
}

// Vec4 accepts fewer operands than Vec3: + takes only another Vec4, * only a number, and - and /
// are missing altogether.
TEST_F(VectorBindingTest, Vec4ConstructorsOperatorsAndMethods)
{
    // Normalize of a zero Vec4 gives NaN components, unlike Vec2 and Vec3, which stay zero. The
    // test n.x ~= n.x detects this, since only NaN differs from itself.
    ExpectValues({
        {"Vec4():ToString()", "0.000000, 0.000000, 0.000000, 0.000000"},
        {"Vec4(7):ToString()", "7.000000, 7.000000, 7.000000, 7.000000"},
        {"Vec4(1, 2):ToString()", "1.000000, 2.000000, 2.000000, 2.000000"},
        {"Vec4(1, 2, 3):ToString()", "1.000000, 2.000000, 3.000000, 3.000000"},
        {"Vec4(1, 2, 3, 4):ToString()", "1.000000, 2.000000, 3.000000, 4.000000"},
        {"Vec4('1,2'):ToString()", "1.000000, 2.000000, 2.000000, 2.000000"},
        {"Vec4(Vec3(1, 2, 3), 4):ToString()", "1.000000, 2.000000, 3.000000, 4.000000"},
        {"select('#', Vec4:new_local('1,2'))", "2"},
        {"Vec4(1, 2, 3, 4):xyz():ToString()", "1.000000, 2.000000, 3.000000"},
        {"Vec4(1, 2, 3, 4):xy():ToString()", "1.000000, 2.000000"},
        {"(Vec4(1, 2, 3, 4) + Vec4(1, 1, 1, 1)):ToString()", "2.000000, 3.000000, 4.000000, 5.000000"},
        {"(Vec4(1, 2, 3, 4) * 2):ToString()", "2.000000, 4.000000, 6.000000, 8.000000"},
        {"Vec4(1, 2, 3, 4) == Vec4(1, 2, 3, 4)", "true"},
        {"Vec4(1, 2, 3, 4) == Vec4(1, 2, 3, 5)", "false"},
        {"Vec4(0, 0, 0, 2):Normalize():ToString()", "0.000000, 0.000000, 0.000000, 1.000000"},
        {"(function() local n = Vec4(0):Normalize() return n.x ~= n.x and n.w ~= n.w end)()", "true"},
        {"Vec4(1, 2):GetClassName()", "Vec4"},
        // The Object entry does not reach the vector's own text.
        {"(function() local v = Vec4(1) return Object.ToString(v) == Object:GetAddress(v) end)()", "true"},
    });
    Interpreter::ExecuteString("v = Vec4(1, 2, 3, 4)");
    // Out-of-range indices reach the last component here, not the first as in Vec3: v[4] and v[-1]
    // both read 4, and v[2.7] is cut to 2 and reads 3, which joins to 443.
    ExpectValues({
        {"v[0] .. v[1] .. v[2] .. v[3]", "1234"},
        {"v[4] .. v[-1] .. v[2.7]", "443"},
        {"v.r .. v.g .. v.b .. v.a", "1234"},
    });
    // Index 9 writes w, so w is 8 before v.a + 1 raises it to 9. The order of the statements
    // matters for the expected text.
    Interpreter::ExecuteString("v[9] = 8 v.a = v.a + 1 v.r = 0");
    EXPECT_EQ(Eval("v:ToString()"), "0.000000, 2.000000, 3.000000, 9.000000");
    ExpectErrors({
        {"Vec4(Vec3(1, 2, 3))", Mismatch("new", 2, "Vec3", "[no object]")},
        {"Vec4(1, 2, 3, 4, 5)", Mismatch("new", 2, "number", "[no object]")},
        {"Vec4(Vec4())", Mismatch("new", 2, "Vec4", "[no object]")},
        {"return v + 1", Mismatch(".add", 2, "number", "const Vec4")},
        {"return v * v", Mismatch(".mul", 2, "Vec4", "number")},
        {"return v - v", InvalidOperand},
        {"return v / 2", InvalidOperand},
        {"return Vec4.ToString(Vec3())", Mismatch("ToString", 1, "Vec3", "const Vec4")},
        {"return Vec4['.mul'](nil, 2)", "invalid 'self' in function 'operator*'"},
    });
}

TEST_F(VectorBindingTest, RepeatedArgumentChecksAnswerAsTheFirstDidInEveryState)
{
    // The checks' answers are remembered within a state: the second round is answered from
    // memory and must report exactly as the first, and a new state starts afresh.
    for (int state = 0; state < 2; ++state)
    {
        for (int round = 0; round < 2; ++round)
        {
            ExpectValues({
                {"(Vec3(1, 2, 3) + Vec3(1)):ToString()", "2.000000, 3.000000, 4.000000"},
                {"Vec3(1, 2, 3):Dot(Vec3(1))", "6"},
            });
            // Refusals are repeated as well as accepted calls, so a remembered "no" is covered
            // too. Vec2 is refused both as the argument and as self, and the two messages must
            // keep their own position and expected type.
            ExpectErrors({
                {"return Vec3(1, 2, 3) * Vec4()", Mismatch(".mul", 2, "Vec4", "const Vec3")},
                {"return Vec3():Dot(Vec2())", Mismatch("Dot", 2, "Vec2", "const Vec3")},
                {"return Vec3.Dot(Vec2(), Vec3())", Mismatch("Dot", 1, "Vec2", "Vec3")},
            });
        }
        // Ends the state only after both rounds; resetting inside the inner loop would leave the
        // second round nothing remembered to answer from.
        Interpreter::Reset();
    }
}
