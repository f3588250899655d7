#pragma once

#include "core/AABB.h"
#include "core/Mat4.h"
#include "core/Plane.h"
#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/dVec3.h"

#include <cmath>
#include <cstdint>

namespace Tandrevel
{

class Entity;

// Carries points, directions, normals, rotations, planes and boxes from one space to another.
// The source matrix takes a value from its space into world space, the affine inverse of the
// destination matrix takes it on into the destination space; world space is the identity.
// Every function returns a new value and leaves its arguments alone. A singular destination
// gives non-finite results.
class Transform
{
public:
    static Vec3 Point(const Vec3& p, const Mat4& source, const Mat4& destination)
    {
        return Moved(p, source, destination.Inverse());
    }
    static Vec3 Point(float x, float y, float z, const Mat4& source, const Mat4& destination)
    {
        return Point(Vec3(x, y, z), source, destination);
    }

    // A direction: translations take no part, scales do. A side whose matrix is exactly the
    // identity is skipped, the common case of conversions to and from world space.
    static Vec3 Vector(const Vec3& v, const Mat4& source, const Mat4& destination)
    {
        Four t = Carry(Four{v.x, v.y, v.z, 0}, source, destination);
        return Vec3(t[0], t[1], t[2]);
    }
    static Vec3 Vector(float x, float y, float z, const Mat4& source, const Mat4& destination)
    {
        return Vector(Vec3(x, y, z), source, destination);
    }

    // The direction made unit (not the inverse transpose); a direction the spaces turn into
    // zero gives NaN.
    static Vec3 Normal(const Vec3& n, const Mat4& source, const Mat4& destination)
    {
        Four t = Carry(Four{n.x, n.y, n.z, 0}, source, destination);
        float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        Four unit = t / length;
        return Vec3(unit[0], unit[1], unit[2]);
    }
    static Vec3 Normal(float x, float y, float z, const Mat4& source, const Mat4& destination)
    {
        return Normal(Vec3(x, y, z), source, destination);
    }

    // The scales of both spaces drop out.
    static Quat Rotation(const Quat& q, const Mat4& source, const Mat4& destination);
    // Euler angles in degrees (x pitch, y yaw, z roll), turned back into angles after each space.
    static Vec3 Rotation(const Vec3& angles, const Mat4& source, const Mat4& destination);
    static Vec3 Rotation(float pitch, float yaw, float roll, const Mat4& source, const Mat4& destination);

    // The plane's point nearest the origin (exact for a unit normal) moves as a point, its
    // normal as a normal.
    static Tandrevel::Plane Plane(const Tandrevel::Plane& plane, const Mat4& source, const Mat4& destination);
    static Tandrevel::Plane Plane(float a, float b, float c, float d, const Mat4& source,
                                  const Mat4& destination);

    // Exact: the box around the eight moved corners. Otherwise a cheap cube that encloses the
    // exact box as long as the source has no shear: the box's sphere goes into world space as a
    // cube, and that cube's sphere into the destination.
    static Tandrevel::AABB AABB(const Tandrevel::AABB& box, const Mat4& source, const Mat4& destination,
                                bool exact);

    // The entity forms: an entity's space is given by its global matrix as it stands (no update
    // is forced); a null entity is world space.
    static Vec3 Point(const Vec3& p, Entity* source, Entity* destination);
    static Vec3 Point(float x, float y, float z, Entity* source, Entity* destination);
    // Converted in single precision.
    static dVec3 Point(const dVec3& p, Entity* source, Entity* destination);
    static Vec3 Vector(const Vec3& v, Entity* source, Entity* destination);
    static Vec3 Vector(float x, float y, float z, Entity* source, Entity* destination);
    static Vec3 Normal(const Vec3& n, Entity* source, Entity* destination);
    static Vec3 Normal(float x, float y, float z, Entity* source, Entity* destination);
    static Quat Rotation(const Quat& q, Entity* source, Entity* destination);
    static Vec3 Rotation(const Vec3& angles, Entity* source, Entity* destination);
    static Vec3 Rotation(float pitch, float yaw, float roll, Entity* source, Entity* destination);
    static Tandrevel::Plane Plane(const Tandrevel::Plane& plane, Entity* source, Entity* destination);
    static Tandrevel::Plane Plane(float a, float b, float c, float d, Entity* source, Entity* destination);
    // The fast form skips the step of each side whose entity is null: with both null the box
    // comes back unchanged.
    static Tandrevel::AABB AABB(const Tandrevel::AABB& box, Entity* source, Entity* destination, bool exact);
    static Tandrevel::AABB AABB(const Tandrevel::AABB& box, Entity* source, Entity* destination);

private:
    // The exact box form with the destination's inverse at hand.
    static Tandrevel::AABB Exact(const Tandrevel::AABB& box, const Mat4& source, const Mat4& inverse);
    // The exact box through the source alone, without moving eight corners: each moved
    // coordinate is a sum of one product per axis, and rounding keeps order, so the least corner
    // takes each product's lesser end, the greatest its greater, added in the point transform's
    // order. An inverse that is the identity but for the signs of its zeros, as world space's
    // is, changes no coordinate other than zero. The bits are the corners' only for finite
    // inputs and results and no coordinate of zero (whose sign the corners' order decides):
    // false otherwise, and the corners decide.
    static bool ExtremeCorners(const Tandrevel::AABB& box, const Mat4& source, float lo[3], float hi[3]);
    // An entity's space: its global matrix, or the identity for none (defined with Entity).
    static const Mat4& Space(Entity* entity);

    // The point through source, then through inverse, the destination's inverse.
    static Vec3 Moved(const Vec3& p, const Mat4& source, const Mat4& inverse)
    {
        return inverse * (source * p);
    }

    // Four lanes at once (the vector types of GCC and Clang): a compare gives all ones in each
    // lane where it holds.
    using Four = float __attribute__((vector_size(16)));
    using Mask = int32_t __attribute__((vector_size(16)));
    static Four Lanes(const Vec4& r) { return Four{r.x, r.y, r.z, r.w}; }
    // Whether every lane holds.
    static bool All(Mask m)
    {
#if defined(__SSE__)
        return __builtin_ia32_movmskps(reinterpret_cast<Four>(m)) == 15;
#else
        return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
    }

    // The direction (lanes 0 to 2) through both spaces.
    static Four Carry(Four v, const Mat4& source, const Mat4& destination)
    {
        if (!IsIdentity(source))
            v = Turn(v, source);
        if (!IsIdentity(destination))
            v = Turn(v, destination.Inverse());
        return v;
    }

    // The direction through rows 0 to 2. The translation row counts as zeros, and its +0 still
    // takes part, as in the product with the translation dropped. The three sums are lanes of
    // one vector sum, each added in row order.
    static Four Turn(Four v, const Mat4& m)
    {
        return v[0] * Lanes(m.rows[0]) + v[1] * Lanes(m.rows[1]) + v[2] * Lanes(m.rows[2]) + Four{0, 0, 0, 0};
    }

    // The exact comparison: a zero of either sign counts, a NaN never. Called twice for every
    // direction, so each row is compared as one vector and the lanes are combined without a
    // branch.
    static bool IsIdentity(const Mat4& m)
    {
        Mask same = (Lanes(m.rows[0]) == Four{1, 0, 0, 0}) & (Lanes(m.rows[1]) == Four{0, 1, 0, 0}) &
                    (Lanes(m.rows[2]) == Four{0, 0, 1, 0}) & (Lanes(m.rows[3]) == Four{0, 0, 0, 1});
        return All(same);
    }

    // The product of m, with its translation dropped, and the rotation of q.
    static Mat4 Rotated(const Quat& q, Mat4 m);

    // The fast form's two steps: the box as a cube of half-extent r around its centre carried
    // into world space, and a cube of half-extent r around the box's centre carried from world
    // space into the destination.
    static Tandrevel::AABB WorldCube(const Tandrevel::AABB& box, const Mat4& source, float& r);
    static Tandrevel::AABB DestinationCube(const Tandrevel::AABB& box, float r, const Mat4& destination);
};

} // namespace Tandrevel
