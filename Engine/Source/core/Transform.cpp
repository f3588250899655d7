/*
 * Carries values between spaces in two steps: through the source matrix into world space, then
 * through the inverse of the destination matrix. The entity forms turn each entity into its matrix
 * with Space and hand over to the matrix forms, so the arithmetic is in one place. Boxes have two
 * routes: an exact one around the moved corners, with a shortcut when the second step is the
 * identity, and a fast one that passes a cube and its sphere's radius from WorldCube to
 * DestinationCube.
 */
#include "core/Transform.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

// Built on first use and kept for the whole run, so the returned reference stays valid and does
// not depend on the order in which other static objects are set up.
const Mat4& WorldMatrix()
{
    static const Mat4 world;
    return world;
}

// The affine inverse of the identity is not bit for bit the identity (some of its zeros are
// negative), and world space is carried through it like any other space.
const Mat4& WorldInverse()
{
    static const Mat4 inverse = WorldMatrix().Inverse();
    return inverse;
}

} // namespace

// Takes m by value because it clears the translation in its own copy; the caller's matrix, often
// an entity's own, must stay as it is.
Mat4 Transform::Rotated(const Quat& q, Mat4 m)
{
    m.rows[3].x = 0;
    m.rows[3].y = 0;
    m.rows[3].z = 0;
    Mat4 rotation;
    rotation.MakeRotation(q);
    return m * rotation;
}

// Between the two steps the result is reduced to a quaternion, so the source's scale is gone
// before the destination's inverse is applied.
Quat Transform::Rotation(const Quat& q, const Mat4& source, const Mat4& destination)
{
    Quat world = Rotated(q, source).GetQuaternion();
    return Rotated(world, destination.Inverse()).GetQuaternion();
}

// Goes through GetRotation after each space instead of GetQuaternion, so it is not merely the
// quaternion form with a conversion at each end.
Vec3 Transform::Rotation(const Vec3& angles, const Mat4& source, const Mat4& destination)
{
    Quat world(Rotated(Quat(angles), source).GetRotation());
    return Vec3(Quat(Rotated(world, destination.Inverse()).GetRotation()));
}

Vec3 Transform::Rotation(float pitch, float yaw, float roll, const Mat4& source, const Mat4& destination)
{
    return Rotation(Vec3(pitch, yaw, roll), source, destination);
}

Plane Transform::Plane(const Tandrevel::Plane& plane, const Mat4& source, const Mat4& destination)
{
    // The normal times -d, a point on the plane when the normal is unit: (0, 1, 0) with d = -5
    // gives (0, 5, 0). The new plane is rebuilt from this point and the normal, each moved by its
    // own rule.
    Vec3 point(-plane.a * plane.d, -plane.b * plane.d, -plane.c * plane.d);
    return Tandrevel::Plane(Point(point, source, destination),
                            Normal(plane.GetNormal(), source, destination));
}

Plane Transform::Plane(float a, float b, float c, float d, const Mat4& source, const Mat4& destination)
{
    return Plane(Tandrevel::Plane(a, b, c, d), source, destination);
}

AABB Transform::AABB(const Tandrevel::AABB& box, const Mat4& source, const Mat4& destination, bool exact)
{
    if (!exact)
    {
        // WorldCube fills r, which must reach DestinationCube unchanged: it is the sphere's
        // radius, not the half diagonal of the cube handed over with it.
        float r;
        Tandrevel::AABB cube = WorldCube(box, source, r);
        return DestinationCube(cube, r, destination);
    }
    return Exact(box, source, destination.Inverse());
}

// On false, lo and hi may be partly written and must not be used.
bool Transform::ExtremeCorners(const Tandrevel::AABB& box, const Mat4& source, float lo[3], float hi[3])
{
    const float ends[3][2] = {{box.min.x, box.max.x}, {box.min.y, box.max.y}, {box.min.z, box.max.z}};
    const Vec4* rows = source.rows;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(ends[i][0]) || !std::isfinite(ends[i][1]))
            return false;
    // Infinities are turned away before multiplying, since infinity times a zero coefficient would
    // give NaN and break the comparisons below.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(rows[i].x) || !std::isfinite(rows[i].y) || !std::isfinite(rows[i].z))
            return false;
    for (int j = 0; j < 3; ++j)
    {
        // The corner's coordinate is summed as the point transform sums it: x, y, z, translation.
        float least[3];
        float most[3];
        for (int i = 0; i < 3; ++i)
        {
            // A negative coefficient swaps the ends: -1 and 2 times -3 give 3 and -6, so the least
            // is -6 and the most is 3.
            float a = ends[i][0] * rows[i][j];
            float b = ends[i][1] * rows[i][j];
            least[i] = a < b ? a : b;
            most[i] = a < b ? b : a;
        }
        lo[j] = least[0] + least[1] + least[2] + rows[3][j];
        hi[j] = most[0] + most[1] + most[2] + rows[3][j];
        // Finite inputs can still overflow in the sum, so the results are tested too.
        if (!std::isfinite(lo[j]) || !std::isfinite(hi[j]) || lo[j] == 0 || hi[j] == 0)
            return false;
    }
    return true;
}

AABB Transform::Exact(const Tandrevel::AABB& box, const Mat4& source, const Mat4& inverse)
{
    float least[3];
    float most[3];
    if (IsIdentity(inverse) && ExtremeCorners(box, source, least, most))
        return Tandrevel::AABB(Vec3(least[0], least[1], least[2]), Vec3(most[0], most[1], most[2]));
    // The first corner seeds both bounds, so the loop starts at 1. Each bit of i picks the max end
    // of one axis: i = 5 has bits 0 and 2 set and takes max.x, min.y and max.z.
    Vec3 lo = Moved(box.min, source, inverse);
    Vec3 hi = lo;
    for (int i = 1; i < 8; ++i)
    {
        Vec3 p = Moved(
            Vec3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z),
            source, inverse);
        // Per axis as Math::Min and Math::Max do it: a NaN never replaces a value.
        for (int j = 0; j < 3; ++j)
        {
            if (p[j] < lo[j])
                lo[j] = p[j];
            if (p[j] > hi[j])
                hi[j] = p[j];
        }
    }
    return Tandrevel::AABB(lo, hi);
}

// Returns a cube around the moved centre and sets r to the length of the scaled half diagonal. A
// box of size (2, 4, 4) at scale 1 has halves (1, 2, 2), so r is 3 and the cube reaches 3 to each
// side whatever the rotation.
AABB Transform::WorldCube(const Tandrevel::AABB& box, const Mat4& source, float& r)
{
    Vec3 c = Moved(box.center, source, WorldInverse());
    Vec3 scale = source.GetScale();
    Vec3 half(static_cast<float>(scale.x * (box.size.x * 0.5)),
              static_cast<float>(scale.y * (box.size.y * 0.5)),
              static_cast<float>(scale.z * (box.size.z * 0.5)));
    r = half.Length();
    return Tandrevel::AABB(c - r, c + r);
}

AABB Transform::DestinationCube(const Tandrevel::AABB& box, float r, const Mat4& destination)
{
    Mat4 inverse = destination.Inverse();
    // Only the centre of the incoming box is read; its extent arrives as r. Using the cube's own
    // corners would add another half diagonal to the bound.
    Vec3 c = Moved(box.center, WorldMatrix(), inverse);
    // A point moves by the columns of the inverse: a ball of radius r reaches r times a
    // column's length along that column's axis, so the longest column bounds every axis.
    float reach = 0.0f;
    for (int j = 0; j < 3; ++j)
    {
        float x = inverse.rows[0][j];
        float y = inverse.rows[1][j];
        float z = inverse.rows[2][j];
        reach = Math::Max(reach, std::sqrt(x * x + y * y + z * z));
    }
    // For a destination scaled evenly by 2 the inverse's columns have length 0.5, so a radius of 3
    // becomes a half-extent of 1.5.
    float h = r * reach;
    return Tandrevel::AABB(c - h, c + h);
}

// Space gives the identity for a null entity, so these forms need no null test of their own.
Vec3 Transform::Point(const Vec3& p, Entity* source, Entity* destination)
{
    return Point(p, Space(source), Space(destination));
}

Vec3 Transform::Point(float x, float y, float z, Entity* source, Entity* destination)
{
    return Point(Vec3(x, y, z), Space(source), Space(destination));
}

// The input is narrowed to float first, so the wider result holds no more than float precision:
// 16777217 goes in as 16777216.
dVec3 Transform::Point(const dVec3& p, Entity* source, Entity* destination)
{
    Vec3 v = Point(Vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)), source,
                   destination);
    return dVec3(v.x, v.y, v.z);
}

// With a null entity, that side's matrix is the identity and Carry skips it, so no inverse is
// computed for a null destination.
Vec3 Transform::Vector(const Vec3& v, Entity* source, Entity* destination)
{
    return Vector(v, Space(source), Space(destination));
}

Vec3 Transform::Vector(float x, float y, float z, Entity* source, Entity* destination)
{
    return Vector(Vec3(x, y, z), Space(source), Space(destination));
}

Vec3 Transform::Normal(const Vec3& n, Entity* source, Entity* destination)
{
    return Normal(n, Space(source), Space(destination));
}

Vec3 Transform::Normal(float x, float y, float z, Entity* source, Entity* destination)
{
    return Normal(Vec3(x, y, z), Space(source), Space(destination));
}

Quat Transform::Rotation(const Quat& q, Entity* source, Entity* destination)
{
    return Rotation(q, Space(source), Space(destination));
}

Vec3 Transform::Rotation(const Vec3& angles, Entity* source, Entity* destination)
{
    return Rotation(angles, Space(source), Space(destination));
}

Vec3 Transform::Rotation(float pitch, float yaw, float roll, Entity* source, Entity* destination)
{
    return Rotation(Vec3(pitch, yaw, roll), Space(source), Space(destination));
}

Plane Transform::Plane(const Tandrevel::Plane& plane, Entity* source, Entity* destination)
{
    return Plane(plane, Space(source), Space(destination));
}

Plane Transform::Plane(float a, float b, float c, float d, Entity* source, Entity* destination)
{
    return Plane(a, b, c, d, Space(source), Space(destination));
}

AABB Transform::AABB(const Tandrevel::AABB& box, Entity* source, Entity* destination, bool exact)
{
    if (exact)
        return AABB(box, source, destination);
    Tandrevel::AABB out = box;
    // Without a source the box stays as it is in world space, its reach the half diagonal.
    float r = Vec3(static_cast<float>(box.size.x * 0.5), static_cast<float>(box.size.y * 0.5),
                   static_cast<float>(box.size.z * 0.5))
                  .Length();
    // WorldCube overwrites r with the scaled radius, so this step has to come before the
    // destination's, which reads it.
    if (source)
        out = WorldCube(box, Space(source), r);
    if (destination)
        out = DestinationCube(out, r, Space(destination));
    return out;
}

// Handing over WorldInverse saves computing an inverse on each call and lets Exact try its
// shortcut.
AABB Transform::AABB(const Tandrevel::AABB& box, Entity* source, Entity* destination)
{
    // Into world space, the common case, the destination's inverse is known.
    if (!destination)
        return Exact(box, Space(source), WorldInverse());
    return AABB(box, Space(source), Space(destination), true);
}

} // namespace Tandrevel
