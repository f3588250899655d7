/*
 * Checks how an entity's position, rotation, scale and matrix respond to setters and motions: when
 * the matrix is updated, what a lock defers, which space a call works in, and what non-finite
 * numbers do. Each test builds its own pivots, drives them through calls such as SetPosition, Move
 * or AlignToVector, and reads the result back as local values, world values or matrix rows. Update
 * counts come from CountingPivot and from a hook that raises a counter shared at namespace scope,
 * so the test that uses it zeroes it first. Warnings are read from the captured lines, which are
 * cleared before each checked call.
 */
#include "SceneTest.h"

#include "core/Transform.h"

#include <cstdlib>
#include <functional>
#include <limits>

namespace Tandrevel
{

namespace
{

class EntityTransformTest : public SceneTest
{
};

int matrixhooks = 0;

// Passed to AddHook as a void*, so the compiler cannot check this signature against the one the
// hook is called with; a change here has to match the caller by hand.
void CountMatrixHook(Object*)
{
    ++matrixhooks;
}

// A matrix row is the direction of one entity axis, stretched by the scale. Normalizing removes
// the stretch, so tests on scaled pivots can compare directions alone. The pivots passed in here
// have no parent.
Vec3 Axis(Entity* entity, int32_t axis)
{
    return entity->GetMatrix().rows[axis].xyz().Normalize();
}

} // namespace

TEST_F(EntityTransformTest, ZeroMotionsRunNoUpdate)
{
    CountingPivot* pivot = new CountingPivot;
    pivot->AddHook(Entity::UpdateMatrixHook, reinterpret_cast<void*>(&CountMatrixHook));
    matrixhooks = 0;
    pivot->Translate(0, 0, 0);
    pivot->Move(0, 0, 0);
    pivot->Turn(0, 0, 0);
    pivot->Move(0, 0, 0, true);
    pivot->Turn(0, 0, 0, true);
    EXPECT_EQ(pivot->updates, 0);
    EXPECT_EQ(matrixhooks, 0);
    // A real change must raise both counters to 1; without this, the zeros above would also pass
    // if the counters never worked.
    pivot->SetPosition(1, 0, 0);
    EXPECT_EQ(pivot->updates, 1);
    EXPECT_EQ(matrixhooks, 1);
    pivot->Release();
}

TEST_F(EntityTransformTest, LockedSettersUpdateOnceAtTheUnlock)
{
    CountingPivot* pivot = new CountingPivot;
    pivot->LockMatrix();
    pivot->SetPosition(1, 0, 0);
    pivot->SetPosition(2, 0, 0);
    pivot->SetPosition(3, 0, 0);
    EXPECT_EQ(pivot->updates, 0);
    // The world position still comes from the matrix as it was before the lock, so it reads as the
    // origin although 3 is already set.
    ExpectNear(pivot->GetPosition(true), Vec3());
    pivot->UnlockMatrix();
    // Three setters cost one update, and the last value wins.
    EXPECT_EQ(pivot->updates, 1);
    ExpectNear(pivot->GetPosition(true), Vec3(3, 0, 0));
    // Below zero nothing updates until the count is back at 0.
    pivot->UnlockMatrix();
    pivot->SetPosition(4, 0, 0);
    EXPECT_EQ(pivot->updates, 1);
    // Brings the count from -1 back to 0. Locking itself does not update, even with position 4
    // still unapplied; the next setter updates at once and takes the total to 2.
    pivot->LockMatrix();
    EXPECT_EQ(pivot->updates, 1);
    pivot->SetPosition(5, 0, 0);
    EXPECT_EQ(pivot->updates, 2);
    pivot->Release();
}

TEST_F(EntityTransformTest, LockedMotionsStartFromTheCurrentValues)
{
    // Set under the same lock: a later motion must not fall back on the stale matrix.
    Pivot* pivot = Pivot::Create();
    pivot->LockMatrix();
    pivot->SetPosition(10, 0, 0);
    // Starting from the matrix, still at the origin, would give (0, 0, 1) and lose the 10 set
    // under the lock.
    pivot->Move(0, 0, 1, true);
    ExpectNear(pivot->GetPosition(), Vec3(10, 0, 1));
    pivot->SetRotation(0, 90, 0);
    // 90 set plus 90 turned is 180 degrees about y, which points the z axis at (0, 0, -1). Turning
    // from the stale matrix would give only 90 degrees, with the z axis at (1, 0, 0).
    pivot->Turn(0, 90, 0, false);
    pivot->UnlockMatrix();
    ExpectNear(Axis(pivot, 2), Vec3(0, 0, -1), 1e-3f);

    Pivot* aligned = Pivot::Create();
    aligned->LockMatrix();
    aligned->SetRotation(45, 30, 0);
    // The last argument picks the axis: x is to point along (0, 1, 0), starting from a rotation
    // the matrix does not hold yet.
    aligned->AlignToVector(0, 1, 0, 0);
    aligned->UnlockMatrix();
    ExpectNear(Axis(aligned, 0), Vec3(0, 1, 0), 1e-3f);

    Pivot* turned = Pivot::Create();
    turned->LockMatrix();
    turned->SetPosition(1, 2, 3);
    // A world-space rotation set under the lock must keep the pending position (1, 2, 3) instead
    // of restoring the matrix's origin.
    turned->SetQuaternion(Quat(Vec3(0, 90, 0)), true);
    turned->UnlockMatrix();
    ExpectNear(turned->GetPosition(true), Vec3(1, 2, 3));
    ExpectNear(Axis(turned, 2), Vec3(1, 0, 0), 1e-3f);
    pivot->Release();
    aligned->Release();
    turned->Release();
}

TEST_F(EntityTransformTest, RotationWrapsOnlyInWorldSpace)
{
    Pivot* pivot = Pivot::Create();
    // The local setter keeps the angle as given, hence the exact comparison with 370; the
    // world-space one reads back as 370 - 360 = 10, within a tolerance.
    pivot->SetRotation(370, 0, 0, false);
    EXPECT_EQ(pivot->GetRotation().x, 370);
    pivot->SetRotation(370, 0, 0, true);
    EXPECT_NEAR(pivot->GetRotation().x, 10, 1e-3);
    EXPECT_EQ(pivot->GetMatrix(false), pivot->GetMatrix(true));
    pivot->Release();
}

TEST_F(EntityTransformTest, ChildrenWithMassKeepTheirMatrix)
{
    Pivot* parent = Pivot::Create();
    Pivot* light = Pivot::Create(parent);
    Pivot* heavy = Pivot::Create(parent);
    heavy->SetMass(1);
    // The massless child follows to x = 5, while the child with mass 1 stays at the world origin.
    parent->SetPosition(5, 0, 0);
    ExpectNear(light->GetPosition(true), Vec3(5, 0, 0));
    ExpectNear(heavy->GetPosition(true), Vec3());
    parent->Release();
}

TEST_F(EntityTransformTest, MoveAlongTheEntityAxes)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetScale(2);
    pivot->SetRotation(0, 90, 0);
    // With the flag true the distance is in world units, so the pivot moves 1 along its z axis
    // despite the scale of 2. With false, below, the scale applies and it moves 2.
    pivot->Move(0, 0, 1, true);
    ExpectNear(pivot->GetPosition(true), Axis(pivot, 2));
    pivot->SetPosition(0, 0, 0);
    pivot->Move(0, 0, 1, false);
    ExpectNear(pivot->GetPosition(true), Axis(pivot, 2) * 2);
    // Translate ignores the pivot's rotation: x grows by 1 even though the pivot's own x axis is
    // turned by 90 degrees.
    pivot->Translate(1, 0, 0);
    ExpectNear(pivot->GetPosition(true), Axis(pivot, 2) * 2 + Vec3(1, 0, 0));
    pivot->Release();
}

TEST_F(EntityTransformTest, QuaternionAndMatrixSetters)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetScale(2);
    // Setting a world-space quaternion also resets the scale, here from 2 to 1.
    pivot->SetQuaternion(Quat(Vec3(0, 45, 0)), true);
    ExpectNear(pivot->GetScale(true), Vec3(1, 1, 1));

    Pivot* parent = Pivot::Create();
    parent->SetScale(2, 4, 8);
    Pivot* child = Pivot::Create(parent);
    Mat4 m;
    m.MakeTransform(Vec3(1, 2, 3), Quat(), Vec3(4, 4, 4));
    // The local scale is the world scale divided by the parent's: 4/2, 4/4 and 4/8 give (2, 1,
    // 0.5).
    child->SetMatrix(m, true);
    ExpectNear(child->GetScale(), Vec3(2, 1, 0.5f));
    ExpectNear(child->GetPosition(true), Vec3(1, 2, 3));
    // Taken as local, the same matrix puts the child at (1*2, 2*4, 3*8) = (2, 8, 24) in the world.
    child->SetMatrix(m, false);
    ExpectNear(child->GetPosition(), Vec3(1, 2, 3));
    ExpectNear(child->GetPosition(true), Vec3(2, 8, 24));
    pivot->Release();
    parent->Release();
}

TEST_F(EntityTransformTest, AlignToVectorForEachAxis)
{
    // The vector has length 3, so the target is (1/3, 2/3, -2/3). It lies along no coordinate
    // axis, so each of the three axes really has to turn.
    const Vec3 target = Vec3(1, 2, -2).Normalize();
    for (int32_t axis = 0; axis < 3; ++axis)
    {
        SCOPED_TRACE(axis);
        Pivot* pivot = Pivot::Create();
        pivot->SetScale(3);
        pivot->AlignToVector(target, axis);
        ExpectNear(Axis(pivot, axis), target, 1e-3f);
        ExpectNear(pivot->GetScale(true), Vec3(3, 3, 3), 1e-3f);

        // Half way: the axis turns part of the way, staying between its start and the target.
        Pivot* half = Pivot::Create();
        Vec3 start = Axis(half, axis);
        half->AlignToVector(target, axis, 0.5f);
        Vec3 now = Axis(half, axis);
        // The dot product rises as the axis nears the target: the 0.01 margin rules out no turn,
        // and the 0.999 limit below rules out a full one.
        EXPECT_GT(now.Dot(target), start.Dot(target) + 0.01f);
        EXPECT_LT(now.Dot(target), 0.999f);
        pivot->Release();
        half->Release();
    }
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    // Directly behind a, so the z axis must reverse completely. This is the degenerate case, as
    // opposite directions do not determine a single axis to turn about.
    b->SetPosition(0, 0, -5);
    a->Point(b);
    ExpectNear(Axis(a, 2), Vec3(0, 0, -1));
    a->Release();
    b->Release();
}

TEST_F(EntityTransformTest, PropagateScaleMovesTheScaleIntoChildren)
{
    Pivot* root = Pivot::Create();
    root->SetScale(2, 3, 4);
    Pivot* child = Pivot::Create(root);
    child->SetPosition(1, 1, 1);
    // The first three numbers of the key are scaled like a position: by the root's (2, 3, 4),
    // index 0 becomes 2 and index 2 becomes 4.
    child->animationsequences.push_back({1, 1, 1, 0, 0, 0, 1});
    Vec3 global = child->GetPosition(true);
    root->PropagateScale();
    ExpectNear(root->GetScale(), Vec3(1, 1, 1));
    // The root's scale is now 1, so the child's local position must absorb it, (1*2, 1*3, 1*4), to
    // stay at the same world position.
    ExpectNear(child->GetPosition(), Vec3(2, 3, 4));
    ExpectNear(child->GetPosition(true), global);
    // Keys are scaled by the parent's scale as it stands when the child runs.
    EXPECT_EQ(child->animationsequences[0][0], 2);
    EXPECT_EQ(child->animationsequences[0][2], 4);
    root->Release();
}

TEST_F(EntityTransformTest, RoundTripsBetweenEntitySpaces)
{
    Pivot* a = Pivot::Create();
    a->SetPosition(1, 2, 3);
    a->SetRotation(10, 20, 30);
    a->SetScale(2, 1, 0.5f);
    Pivot* b = Pivot::Create();
    b->SetPosition(-4, 0, 2);
    b->SetRotation(0, -60, 5);
    const Vec3 p(0.5f, -1, 2);
    ExpectNear(Transform::Point(Transform::Point(p, a, b), b, a), p, 1e-4f);
    ExpectNear(Transform::Vector(Transform::Vector(p, a, b), b, a), p, 1e-4f);
    // A null entity stands for world space, so this must equal multiplying by a's matrix, and null
    // to null changes nothing.
    ExpectNear(Transform::Point(p, a, nullptr), a->GetMatrix() * p);
    ExpectNear(Transform::Point(p, nullptr, nullptr), p);
    // Rotations carry no shear: a uniform scale drops out.
    a->SetScale(2);
    Quat q(Vec3(5, 6, 7));
    Quat back = Transform::Rotation(Transform::Rotation(q, a, b), b, a);
    // A quaternion and its negative are the same rotation, so the sign of the dot product is
    // dropped.
    EXPECT_NEAR(std::abs(back.Dot(q)), 1, 1e-4);
    ExpectNear(Transform::Rotation(Vec3(0, 370, 0), nullptr, nullptr), Vec3(0, 10, 0), 1e-3f);
    a->Release();
    b->Release();
}

// Every setter given a value that is not finite leaves the entity where it was and prints one
// line naming the entity and the call; 1e39 read as a float is an infinity.
TEST_F(EntityTransformTest, NonFiniteValuesLeaveTheEntityWhereItWas)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::strtof("1e39", nullptr)};
    struct Setter
    {
        const char* call;
        std::function<void(Entity*, float)> apply;
    };
    // The bad value moves between components and overloads, so a check that looked only at x, or
    // at one overload, would fail here. The name is the one the warning must print.
    const std::vector<Setter> setters = {
        {"SetPosition", [](Entity* e, float v) { e->SetPosition(v, 0, 0); }},
        {"SetPosition", [](Entity* e, float v) { e->SetPosition(Vec3(0, v, 0), true); }},
        {"SetPosition", [](Entity* e, float v) { e->SetPosition(dVec3(0, 0, double(v))); }},
        {"SetRotation", [](Entity* e, float v) { e->SetRotation(v, 0, 0); }},
        {"SetRotation", [](Entity* e, float v) { e->SetRotation(Vec3(0, v, 0), true); }},
        {"SetRotation", [](Entity* e, float v) { e->SetRotation(Quat(0, 0, v, 1)); }},
        {"SetQuaternion", [](Entity* e, float v) { e->SetQuaternion(Quat(v, 0, 0, 1)); }},
        {"SetQuaternion", [](Entity* e, float v) { e->SetQuaternion(Quat(0, 0, 0, v), true); }},
        {"SetScale", [](Entity* e, float v) { e->SetScale(v, 1, 1); }},
        {"SetScale", [](Entity* e, float v) { e->SetScale(Vec3(1, v, 1)); }},
        {"SetScale", [](Entity* e, float v) { e->SetScale(v); }},
        {"SetMatrix",
         [](Entity* e, float v)
         {
             Mat4 m;
             m.rows[3].z = v;
             e->SetMatrix(m);
         }},
        {"SetMatrix",
         [](Entity* e, float v)
         {
             Mat4 m;
             m.rows[1].x = v;
             e->SetMatrix(m, false);
         }},
        {"Move", [](Entity* e, float v) { e->Move(v, 0, 0); }},
        {"Move", [](Entity* e, float v) { e->Move(Vec3(0, 0, v), true); }},
        {"Translate", [](Entity* e, float v) { e->Translate(0, v, 0); }},
        {"Translate", [](Entity* e, float v) { e->Translate(Vec3(v, 0, 0), true); }},
        {"Turn", [](Entity* e, float v) { e->Turn(0, 0, v); }},
        {"Turn", [](Entity* e, float v) { e->Turn(Vec3(0, v, 0), true); }},
    };
    Pivot* parent = Pivot::Create();
    parent->SetPosition(1, 2, 3);
    Pivot* pivot = Pivot::Create(parent);
    pivot->SetKeyValue("name", "probe");
    pivot->SetPosition(4, 5, 6);
    pivot->SetRotation(10, 20, 30);
    pivot->SetScale(2, 3, 4);
    // The snapshot is taken with a parent and with position, rotation and scale all set, so a
    // setter that reset the entity to defaults would show up.
    Mat4 matrix = pivot->GetMatrix();
    const Vec3 position = pivot->GetPosition();
    const Vec3 rotation = pivot->GetRotation();
    const Vec3 scale = pivot->GetScale();
    AABB box = pivot->GetAABB(Entity::GlobalAABB);
    for (const Setter& setter : setters)
        for (float value : values)
        {
            SCOPED_TRACE(std::string(setter.call) + " " + std::to_string(value));
            // Cleared for each value, so the comparison below demands exactly one line from this
            // one call.
            lines.lines.clear();
            setter.apply(pivot, value);
            EXPECT_EQ(lines.lines,
                      std::vector<std::string>{"Warning: " + std::string(setter.call) +
                                               " of Pivot \"probe\" was given a value that is not "
                                               "finite; the entity stays where it was."});
            EXPECT_EQ(pivot->GetMatrix().Debug(), matrix.Debug());
            EXPECT_EQ(pivot->GetPosition(), position);
            EXPECT_EQ(pivot->GetRotation(), rotation);
            EXPECT_EQ(pivot->GetScale(), scale);
            EXPECT_EQ(pivot->GetAABB(Entity::GlobalAABB).Debug(), box.Debug());
        }
    // Unnamed, the entity is named by its address.
    pivot->SetKeyValue("name", "");
    lines.lines.clear();
    pivot->SetScale(values[0]);
    // Stops the test here if nothing was printed, since the next check indexes the first line.
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0], "Warning: SetScale of Pivot " + Object::GetAddress(pivot) +
                                  " was given a value that is not finite; the entity stays where it was.");
    parent->Release();
}

} // namespace Tandrevel
