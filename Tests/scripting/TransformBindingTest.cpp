/*
 * Checks that Lua calls to Transform reach the engine form their arguments select. SetUp stores
 * the operands in Lua globals and the first test builds equal ones in C++, so most script results
 * are compared with a direct engine call instead of numbers worked out by hand. The other tests
 * show that a result is a new value independent of its argument, and that missing, mixed or
 * destroyed spaces are refused with the place and type of the offending argument. Where both
 * spaces are nil, the value comes back unchanged.
 */
#include "BindingCaseTest.h"
#include "WorldFixture.h"

#include "core/Transform.h"
#include "scene/Pivot.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace Tandrevel;

namespace
{

// Transform's 25 forms between two pivots a and b, or two matrices m and n.
class TransformBindingTest : public BindingCases<WorldFixture>
{
protected:
    // The pivots differ in position, rotation and scale, so swapping the two spaces would give
    // another point. The matrices are read after these are set, which makes m and n describe the
    // same spaces as a and b.
    void SetUp() override
    {
        WorldFixture::SetUp();
        a = Pivot::Create();
        a->SetPosition(1, 2, 3);
        a->SetRotation(0, 90, 0);
        b = Pivot::Create();
        b->SetPosition(-4, 0, 2);
        b->SetScale(2, 2, 2);
        Interpreter::PushObject(a);
        Interpreter::SetGlobal("a");
        Interpreter::PushObject(b);
        Interpreter::SetGlobal("b");
        Interpreter::PushMat4(a->GetMatrix());
        Interpreter::SetGlobal("m");
        Interpreter::PushMat4(b->GetMatrix());
        Interpreter::SetGlobal("n");
        // Nothing in this class deletes the Quat, unlike the pivots, which are pushed without the
        // second argument and released in TearDown.
        Interpreter::PushObject(new Quat(Vec3(10, 20, 30)), true);
        Interpreter::SetGlobal("q");
        Interpreter::ExecuteString("v = Vec3(1, 2, 3) d = dVec3(1, 2, 3) p = Plane(0, 1, 0, -2) "
                                   "box = AABB(Vec3(-1, -1, -1), Vec3(1, 1, 1))");
    }

    // TearDown also runs when SetUp stops early, and the pointers may then still be null. The
    // pivots are released while the world still stands.
    void TearDown() override
    {
        if (a)
            a->Release();
        if (b)
            b->Release();
        WorldFixture::TearDown();
    }

    Pivot* a = nullptr;
    Pivot* b = nullptr;
};

// The four decimals and the trailing space must match the '%.4f ' the script uses for planes,
// since the joined texts are compared whole.
std::string FormatDistance(float distance)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.4f ", static_cast<double>(distance));
    return text;
}

} // namespace

TEST_F(TransformBindingTest, EveryFormIsReachedByItsArguments)
{
    // These locals carry the names and values of the script's globals, so both halves of a case
    // read alike. A value changed in SetUp has to be changed here too.
    const Mat4& m = a->GetMatrix();
    const Mat4& n = b->GetMatrix();
    Vec3 v(1, 2, 3);
    Quat q(Vec3(10, 20, 30));
    Plane p(0, 1, 0, -2);
    AABB box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    // Each call beside what the engine's form gives for the same arguments.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"Transform:Point(v, a, b)", Transform::Point(v, a, b).ToString()},
        {"Transform:Point(d, a, b)", dVec3(Transform::Point(v, a, b)).ToString()},
        {"Transform:Vector(v, a, b)", Transform::Vector(v, a, b).ToString()},
        {"Transform:Normal(v, a, nil)", Transform::Normal(v, a, nullptr).ToString()},
        {"Transform:Rotation(v, nil, b)", Transform::Rotation(v, nullptr, b).ToString()},
        {"Transform:Rotation(q, a, b)", Transform::Rotation(q, a, b).ToString()},
        {"Transform:Point(1, 2, 3, a, b)", Transform::Point(1, 2, 3, a, b).ToString()},
        {"Transform:Vector(1, 2, 3, a, b)", Transform::Vector(1, 2, 3, a, b).ToString()},
        {"Transform:Normal(1, 2, 3, a, b)", Transform::Normal(1, 2, 3, a, b).ToString()},
        {"Transform:Rotation(1, 2, 3, a, b)", Transform::Rotation(1, 2, 3, a, b).ToString()},
        {"Transform:Point(v, m, n)", Transform::Point(v, m, n).ToString()},
        {"Transform:Vector(v, m, n)", Transform::Vector(v, m, n).ToString()},
        {"Transform:Normal(v, m, n)", Transform::Normal(v, m, n).ToString()},
        {"Transform:Rotation(v, m, n)", Transform::Rotation(v, m, n).ToString()},
        {"Transform:Rotation(q, m, n)", Transform::Rotation(q, m, n).ToString()},
        {"Transform:Point(1, 2, 3, m, n)", Transform::Point(1, 2, 3, m, n).ToString()},
        {"Transform:Vector(1, 2, 3, m, n)", Transform::Vector(1, 2, 3, m, n).ToString()},
        {"Transform:Normal(1, 2, 3, m, n)", Transform::Normal(1, 2, 3, m, n).ToString()},
        {"Transform:Rotation(1, 2, 3, m, n)", Transform::Rotation(1, 2, 3, m, n).ToString()},
        {"Transform:AABB(box, a, b, true)", Transform::AABB(box, a, b, true).ToString()},
        {"Transform:AABB(box, m, n, false)", Transform::AABB(box, m, n, false).ToString()},
        // Matrices keep their meaning through an entity's world matrix.
        {"Transform:AABB(box, a, b, nil)", Transform::AABB(box, a, b, false).ToString()},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_EQ(Eval(call + ":ToString()"), expected) << call;
    // A plane's text is the object's own; its distances to four points say which plane it is.
    auto distances = [](const Plane& plane)
    {
        std::string text;
        // The distance at the origin gives the plane's constant, and each unit point's difference
        // from it gives one component of the normal, so four distances settle the whole plane.
        for (const Vec3& point : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)})
            text += FormatDistance(plane.DistanceToPoint(point));
        return text;
    };
    std::vector<std::pair<std::string, Plane>> planes = {
        {"Transform:Plane(p, a, b)", Transform::Plane(p, a, b)},
        {"Transform:Plane(0, 1, 0, -2, a, b)", Transform::Plane(0, 1, 0, -2, a, b)},
        {"Transform:Plane(p, m, n)", Transform::Plane(p, m, n)},
        {"Transform:Plane(0, 1, 0, -2, m, n)", Transform::Plane(0, 1, 0, -2, m, n)},
        {"Transform:Plane(0, 1, 0, -2, nil, nil)", p},
    };
    // The script function walks the same four points in the same order as the lambda above.
    // Passing the call's result in as r means the transform runs once per case.
    for (const auto& [call, plane] : planes)
        EXPECT_EQ(
            Eval("(function(r) local t = '' for _, v in ipairs({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), "
                 "Vec3(0, 0, 1)}) do t = t .. string.format('%.4f ', r:DistanceToPoint(v)) end return t "
                 "end)(" +
                 call + ")"),
            distances(plane))
            << call;
    // Equal text does not prove equal type, so the types are checked apart: a rotation given as a
    // Quat returns a Quat, one given as three numbers a Vec3.
    EXPECT_EQ(Eval("tolua.type(Transform:Point(d, a, b))"), "dVec3");
    EXPECT_EQ(Eval("tolua.type(Transform:Rotation(q, m, n))"), "Quat");
    EXPECT_EQ(Eval("tolua.type(Transform:Rotation(1, 2, 3, m, n))"), "Vec3");
    EXPECT_EQ(Eval("Transform:AABB(box, nil, nil, true):ToString()"), box.ToString());
    EXPECT_EQ(Eval("Transform:AABB(box, nil, nil, false):ToString()"), box.ToString());
    // Two identity matrices: exact keeps the box, the quick form gives the cube around it.
    EXPECT_EQ(Eval("Transform:AABB(box, Mat4(), Mat4(), true):ToString()"), box.ToString());
    // The box reaches 1 along each axis, so its corner lies sqrt(1 + 1 + 1), about 1.732, from the
    // centre, and the cube extends that far. The tolerance covers a float compared with Lua's
    // double.
    EXPECT_EQ(Eval("Transform:AABB(box, Mat4(), Mat4(), false).max.x == math.sqrt(3) or "
                   "math.abs(Transform:AABB(box, Mat4(), Mat4(), false).max.x - math.sqrt(3)) < 1e-6"),
              "true");
}

TEST_F(TransformBindingTest, ResultsAreNewCollectedValuesAndArgumentsStayAsTheyWere)
{
    // With both spaces nil the result equals v, so equality alone could not tell a copy from v
    // itself. rawequal and the write to r.x do.
    EXPECT_EQ(
        Failure("local r = Transform:Point(v, nil, nil) assert(r == v and rawequal(r, v) == false) r.x = 9 "
                "assert(v.x == 1)"),
        "");
    EXPECT_EQ(Eval("(function() local ok, e = pcall(function() Transform:Point(v, nil, nil):Release() end) "
                   "return e end)():match('not held') ~= nil"),
              "true");
}

TEST_F(TransformBindingTest, SpacesMustBeWrittenAndOfOneKind)
{
    // A nil space counts as an entity, not as a matrix, so pairing it with m is refused at m. A
    // dVec3 goes with entities only, and AABB's last flag may be nil but not left out.
    ExpectErrors({
        {"Transform:Point(1, 2, 3)", Mismatch("Point", 2, "number", "const Vec3")},
        {"Transform:Vector(v, m, nil)", Mismatch("Vector", 3, "Mat4", "Entity")},
        {"Transform:Normal(v, a, n)", Mismatch("Normal", 4, "Mat4", "Entity")},
        {"Transform:AABB(box, a, b)", Mismatch("AABB", 5, "[no object]", "boolean")},
        {"Transform:Point(d, m, n)", Mismatch("Point", 2, "dVec3", "const Vec3")},
        {"Transform:Rotation(nil, a, b)", Mismatch("Rotation", 2, "nil", "value")},
        {"Transform.Plane(p, a, b)", Mismatch("Plane", 1, "Plane", "Transform")},
    });

    // A destroyed entity's old value is refused where a space is expected.
    Pivot* gone = Pivot::Create();
    // The value is pushed while the pivot lives and stays in the global after the release. The
    // message still names it Pivot, yet it no longer passes as an Entity.
    Interpreter::PushObject(gone);
    Interpreter::SetGlobal("gone");
    gone->Release();
    EXPECT_EQ(ErrorText("Transform:Point(v, gone, nil)"), Mismatch("Point", 3, "Pivot", "Entity"));
}
