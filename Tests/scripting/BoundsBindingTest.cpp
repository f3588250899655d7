/*
 * Runs small Lua scripts against the bound AABB and Plane classes and compares what comes back,
 * mostly as text, with fixed expectations. ExpectValues pairs expressions with their results,
 * ExpectErrors pairs failing scripts with their messages, and Eval serves single checks between
 * steps. Script globals such as b, n, p and out carry state from one step of a test to the next,
 * so the steps inside a test can't be reordered freely.
 */
#include "BindingCaseTest.h"

#include "core/AABB.h"
#include "core/Plane.h"

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

class BoundsBindingTest : public BindingCaseTest
{
protected:
    // Defines the script function abcd, through which the plane cases read coefficients. The
    // distance at the origin is d itself, and the distance at a unit point on an axis is that
    // axis's coefficient plus d. Plane(1, 2, 3, 4) gives 4 at the origin and 5 at (1, 0, 0), so
    // the first value is 5 - 4 = 1.
    void SetUp() override
    {
        BindingCaseTest::SetUp();
        // A plane has no variables: its coefficients show through its distances.
        Interpreter::ExecuteString(
            "function abcd(p) local d = p:DistanceToPoint(0, 0, 0) "
            "return (p:DistanceToPoint(1, 0, 0) - d) .. ' ' .. (p:DistanceToPoint(0, 1, 0) "
            "- d) .. ' ' .. (p:DistanceToPoint(0, 0, 1) - d) .. ' ' .. d end");
    }
};

} // namespace

TEST_F(BoundsBindingTest, AABBConstructorsKeepOrSortTheirCorners)
{
    // Six numbers are sorted into min and max, while two vectors are kept as given, even with min
    // above max. For the box from (0, 0, 0) to (2, 4, 4) the radius is half the diagonal: sqrt(4 +
    // 16 + 16) / 2 = 3. The "00" is two zeros joined, the radius and the centre's x of an empty
    // box.
    ExpectValues({
        {"AABB(5, 6, 7, 1, 2, 3).min:ToString() .. '|' .. AABB(5, 6, 7, 1, 2, 3).max:ToString()",
         "1.000000, 2.000000, 3.000000|5.000000, 6.000000, 7.000000"},
        {"AABB(Vec3(5, 6, 7), Vec3(1, 2, 3)).min:ToString() .. '|' .. AABB(Vec3(5, 6, 7), Vec3(1, 2, "
         "3)).max:ToString()",
         "5.000000, 6.000000, 7.000000|1.000000, 2.000000, 3.000000"},
        {"AABB(0, 0, 0, 2, 4, 4).center:ToString() .. '|' .. AABB(0, 0, 0, 2, 4, 4).size:ToString()",
         "1.000000, 2.000000, 2.000000|2.000000, 4.000000, 4.000000"},
        {"AABB(0, 0, 0, 2, 4, 4).radius", "3"},
        {"AABB().radius .. AABB().center.x", "00"},
        {"AABB(1, 2, 3, 4, 5, 6):ToString()", AABB(1, 2, 3, 4, 5, 6).ToString()},
        {"AABB(1, 2, 3, 4, 5, 6):GetClassName()", "AABB"},
        // No equality of its own.
        {"AABB() == AABB()", "false"},
    });
    // The class or object itself counts as argument 1, so the first value written between the
    // parentheses is reported as number 2.
    ExpectErrors({
        {"AABB:new(1, 2, 3)", Mismatch("new", 2, "number", "[no object]")},
        {"AABB(Vec3())", Mismatch("new", 2, "Vec3", "[no object]")},
        {"return AABB.Update(nil)", "invalid 'self' in function 'Update'"},
        {"return AABB.IntersectsPlane(nil, Plane())", "invalid 'self' in function 'IntersectsPlane'"},
        {"return AABB.min", "invalid 'self' in accessing variable 'min'"},
    });
}

TEST_F(BoundsBindingTest, AABBTestsAndVariables)
{
    Interpreter::ExecuteString("b = AABB(0, 0, 0, 1, 1, 1)");
    // The optional last number is a tolerance: x = 1.5 is beyond the box but inside with 0.5, and
    // a distance of 5 becomes 5 - 2 = 3. Touching counts as intersecting. IntersectsPlane returns
    // a side instead of a boolean: with y from 0 to 1, y - 5 is negative throughout, hence -1; y +
    // 5 is positive, hence 1; y - 0.5 changes sign, hence 0.
    ExpectValues({
        {"b:IntersectsPoint(Vec3(1, 1, 1))", "true"},
        {"b:IntersectsPoint(Vec3(1.5, 1, 1))", "false"},
        {"b:IntersectsPoint(Vec3(1.5, 1, 1), 0)", "false"},
        {"b:IntersectsPoint(Vec3(1.5, 1, 1), 0.5)", "true"},
        {"b:IntersectsAABB(AABB(1, 1, 1, 2, 2, 2))", "true"},
        {"b:IntersectsAABB(AABB(2, 2, 2, 3, 3, 3), 1)", "true"},
        {"b:IntersectsAABB(AABB(2, 2, 2, 3, 3, 3))", "false"},
        {"b:IntersectsLine(Vec3(-1, 0.5, 0.5), Vec3(2, 0.5, 0.5))", "true"},
        {"b:IntersectsLine(Vec3(-1, 2, 0.5), Vec3(2, 2, 0.5))", "false"},
        {"b:IntersectsLine(Vec3(-1, 2, 0.5), Vec3(2, 2, 0.5), 1)", "true"},
        {"b:IntersectsPlane(Plane(0, 1, 0, -5))", "-1"},
        {"b:IntersectsPlane(Plane(0, 1, 0, 5))", "1"},
        {"b:IntersectsPlane(Plane(0, 1, 0, -0.5))", "0"},
        {"type(b:IntersectsPlane(Plane(0, 1, 0, -0.5)))", "number"},
        {"b:DistanceToPoint(Vec3(6, 0.5, 0.5))", "5"},
        {"b:DistanceToPoint(Vec3(6, 0.5, 0.5), 2)", "3"},
        {"b:DistanceToPoint(Vec3(0.5, 0.5, 0.5))", "0"},
    });
    // The plane given by value is the script's own and stays as it was.
    EXPECT_EQ(Eval("(function() local p = Plane(0, 1, 0, -5) b:IntersectsPlane(p) return abcd(p) end)()"),
              "0 1 0 -5");
    // An optional argument may be left out, but an explicit nil in its place is refused. The two
    // rejected assignments must leave b as it was, because the steps after them still compare it
    // with the unit box.
    ExpectErrors({
        {"return b:IntersectsPoint(Vec3(1), nil)", Mismatch("IntersectsPoint", 3, "nil", "number")},
        {"return b:IntersectsPoint(Vec3(1), 0, 0)", Mismatch("IntersectsPoint", 4, "number", "[no object]")},
        {"return b:IntersectsPlane(nil)", Mismatch("IntersectsPlane", 2, "nil", "value")},
        {"return b:IntersectsPlane(Vec4())", Mismatch("IntersectsPlane", 2, "Vec4", "Plane")},
        {"return b:IntersectsAABB(Vec3())", Mismatch("IntersectsAABB", 2, "Vec3", "const AABB")},
        {"b.radius = 'wide'",
         "invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n"},
        {"b.min = 5", "invalid type in variable assignment.\n     value is 'number'; 'Vec3' expected.\n"},
    });

    // A written corner leaves what derives from it alone until Update.
    Interpreter::ExecuteString("centre = b.center b.min = Vec3(-1, -1, -1) b.max.x = 3");
    // The corners are now (-1, -1, -1) and (3, 1, 1), yet centre and radius must still be those of
    // the unit box.
    EXPECT_EQ(Eval("b.center:ToString() .. ' ' .. tostring(b.radius == AABB(0, 0, 0, 1, 1, 1).radius)"),
              "0.500000, 0.500000, 0.500000 true");
    Interpreter::ExecuteString("b:Update()");
    // The script took centre before the corners changed and never assigned it again. That it now
    // reads (1, 0, 0), the middle of the new corners, shows that b.center hands out a view into
    // the box and not a copy.
    EXPECT_EQ(Eval("centre:ToString()"), "1.000000, 0.000000, 0.000000");
    // The radius is compared with that of a fresh box with the same corners, which avoids spelling
    // out sqrt(16 + 4 + 4) / 2 in decimals.
    EXPECT_EQ(Eval("b.size:ToString() .. ' ' .. tostring(b.radius == AABB(-1, -1, -1, 3, 1, 1).radius)"),
              "4.000000, 2.000000, 2.000000 true");
    // The radius is a stored value that can be set against the corners: without another Update,
    // 0.25 is read back as written.
    Interpreter::ExecuteString("b.radius = 0.25");
    EXPECT_EQ(Eval("b.radius"), "0.25");
}

TEST_F(BoundsBindingTest, PlaneConstructorsAndFunctions)
{
    // A plane built from a point and a normal gets its d from both: the point (0, 2, 0) with
    // normal (0, 1, 0) gives d = -2. Inverse returns a negated plane and leaves its own alone,
    // whereas Invert negates in place and returns nothing, which is the leading 0 from select. The
    // long decimal 0.60000002384186 shows single precision coming through to the script.
    ExpectValues({
        {"abcd(Plane())", "0 0 0 0"},
        {"abcd(Plane(1, 2, 3, 4))", "1 2 3 4"},
        {"abcd(Plane(Vec3(0, 2, 0), Vec3(0, 1, 0)))", "0 1 0 -2"},
        {"abcd(Plane(0, 3, 4, 5):Inverse())", "0 -3 -4 -5"},
        {"Plane():GetClassName()", "Plane"},
        {"(function() local p = Plane(0, 3, 4, 5) p:Inverse() return abcd(p) end)()", "0 3 4 5"},
        {"(function() local p = Plane(0, 3, 4, 5) local n = select('#', p:Invert()) return n .. ' ' .. "
         "abcd(p) end)()",
         "0 0 -3 -4 -5"},
        {"Plane(1, 2, 3, 4):DistanceToPoint(1, 2, 3) == Plane(1, 2, 3, 4):DistanceToPoint(Vec3(1, 2, 3))",
         "true"},
        {"Plane(0.1, 0.2, 0.3, 0):DistanceToPoint(1, 1, 1)", "0.60000002384186"},
        {"(function() local p = Plane() return Object.ToString(p) == Object:GetAddress(p) end)()", "true"},
        {"Plane() == Plane()", "false"},
    });
    // Normalizing scales the normal and leaves d.
    Interpreter::ExecuteString("n = Plane(0, 3, 4, 5) n:Normalize()");
    Interpreter::GetGlobal("n");
    // The plane is read in C++ so that its floats can be compared exactly; abcd would add d and
    // subtract it again, which can round. The global n still refers to the object after the pop,
    // so it can't be collected while the pointer is in use.
    Plane* n = static_cast<Plane*>(Interpreter::ToObject(-1));
    Interpreter::Pop(1);
    ASSERT_NE(n, nullptr);
    // The normal (0, 3, 4) has length 5, so it becomes (0, 3/5, 4/5).
    EXPECT_EQ(n->a, 0.0f);
    EXPECT_EQ(n->b, 3.0f / 5.0f);
    EXPECT_EQ(n->c, 4.0f / 5.0f);
    EXPECT_EQ(n->d, 5.0f);
    // When no overload fits, the message names what one of them expected: two numbers given to
    // DistanceToPoint are reported against the form that takes a vector. The flag of
    // IntersectsLine must be a real boolean, so 1 is refused.
    ExpectErrors({
        {"Plane(1, 2, 3)", Mismatch("new", 2, "number", "[no object]")},
        {"Plane(Vec4(), Vec3())", Mismatch("new", 2, "Vec4", "[no object]")},
        {"return Plane():DistanceToPoint(1, 2)", Mismatch("DistanceToPoint", 2, "number", "const Vec3")},
        {"return Plane.Invert(nil)", "invalid 'self' in function 'Invert'"},
        {"return Plane.Inverse(nil)", "invalid 'self' in function 'Inverse'"},
        {"return Plane():IntersectsLine(Vec3(), Vec3(), Vec4())",
         Mismatch("IntersectsLine", 4, "Vec4", "Vec3")},
        {"return Plane():IntersectsLine(Vec3(), Vec3(), Vec3(), 1)",
         Mismatch("IntersectsLine", 5, "number", "boolean")},
        {"return Plane():IntersectsPlanes(Plane(), nil, Vec3())",
         Mismatch("IntersectsPlanes", 3, "nil", "value")},
    });
}

TEST_F(BoundsBindingTest, PlaneIntersectionsWriteIntoTheGivenVector)
{
    Interpreter::ExecuteString("p = Plane(0, 1, 0, 0) out = Vec3(9, 9, 9)");
    // The rows build on each other through out. A line running along the normal, from y = -5 to 5,
    // is a miss unless the last argument is true, and a miss leaves out untouched at 9, 9, 9.
    // Against the normal it hits by default. Three planes at x = 1, y = 2 and z = 3 meet in (1, 2,
    // 3); with two of them parallel the call returns false and out keeps that point.
    ExpectValues({
        {"select('#', p:IntersectsLine(Vec3(0, -5, 0), Vec3(0, 5, 0), out))", "1"},
        {"p:IntersectsLine(Vec3(0, -5, 0), Vec3(0, 5, 0), out)", "false"},
        {"out:ToString()", "9.000000, 9.000000, 9.000000"},
        {"p:IntersectsLine(Vec3(0, -5, 0), Vec3(0, 5, 0), out, false)", "false"},
        {"p:IntersectsLine(Vec3(1, -5, 0), Vec3(1, 5, 0), out, true)", "true"},
        {"out:ToString()", "1.000000, 0.000000, 0.000000"},
        {"p:IntersectsLine(Vec3(0, 5, 2), Vec3(0, -5, 2), out)", "true"},
        {"out:ToString()", "0.000000, 0.000000, 2.000000"},
        {"Plane(1, 0, 0, -1):IntersectsPlanes(Plane(0, 1, 0, -2), Plane(0, 0, 1, -3), out)", "true"},
        {"out:ToString()", "1.000000, 2.000000, 3.000000"},
        {"Plane(1, 0, 0, -1):IntersectsPlanes(Plane(0, 1, 0, -2), Plane(0, 2, 0, -3), out)", "false"},
        {"out:ToString()", "1.000000, 2.000000, 3.000000"},
        // A member view as the output writes into its owner.
        {"(function() local b = AABB() p:IntersectsLine(Vec3(4, 1, 0), Vec3(4, -1, 0), b.center) "
         "return b.center:ToString() end)()",
         "4.000000, 0.000000, 0.000000"},
    });
}
