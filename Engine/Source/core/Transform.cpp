#include "core/Transform.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

const Mat4& World()
{
    static const Mat4 world;
    return world;
}

// The affine inverse of the identity is not bit for bit the identity (some of its zeros are
// negative), and world space is carried through it like any other space.
const Mat4& WorldInverse()
{
    static const Mat4 inverse = World().Inverse();
    return inverse;
}

} // namespace

Mat4 Transform::Rotated(const Quat& q, Mat4 m)
{
    m.rows[3].x = 0;
    m.rows[3].y = 0;
    m.rows[3].z = 0;
    Mat4 rotation;
    rotation.MakeRotation(q);
    return m * rotation;
}

Quat Transform::Rotation(const Quat& q, const Mat4& source, const Mat4& destination)
{
    Quat world = Rotated(q, source).GetQuaternion();
    return Rotated(world, destination.Inverse()).GetQuaternion();
}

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
        float r;
        Tandrevel::AABB cube = WorldCube(box, source, r);
        return DestinationCube(cube, r, destination);
    }
    Mat4 inverse = destination.Inverse();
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
    Vec3 c = Moved(box.center, World(), inverse);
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
    float h = r * reach;
    return Tandrevel::AABB(c - h, c + h);
}

} // namespace Tandrevel
