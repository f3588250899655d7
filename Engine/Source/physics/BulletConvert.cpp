/*
 * Carries vectors, placements and finiteness checks between the engine and Bullet, turning matrix
 * rows into columns and back. The fourth column of a Mat4 is dropped on the way in and written as
 * 0, 0, 0, 1 on the way out.
 */
#include "physics/BulletConvert.h"

#include <LinearMath/btTransform.h>

#include <cmath>

namespace Tandrevel
{

btVector3 BulletConvert::ToVector(const Vec3& v)
{
    return btVector3(v.x, v.y, v.z);
}

Vec3 BulletConvert::ToVec3(const btVector3& v)
{
    return Vec3(v.x(), v.y(), v.z());
}

btTransform BulletConvert::ToTransform(const Mat4& m)
{
    const Vec4& a = m.rows[0];
    const Vec4& b = m.rows[1];
    const Vec4& c = m.rows[2];
    // The constructor takes its values row by row, so the x components of all three axes come
    // first; passing a, b and c whole would invert the rotation.
    const btMatrix3x3 basis(a.x, b.x, c.x, a.y, b.y, c.y, a.z, b.z, c.z);
    return btTransform(basis, btVector3(m.rows[3].x, m.rows[3].y, m.rows[3].z));
}

Mat4 BulletConvert::ToMat4(const btTransform& t)
{
    const btMatrix3x3& r = t.getBasis();
    const btVector3& o = t.getOrigin();
    return Mat4(r[0][0], r[1][0], r[2][0], 0.0f, r[0][1], r[1][1], r[2][1], 0.0f, r[0][2], r[1][2], r[2][2], 0.0f,
                o.x(), o.y(), o.z(), 1.0f);
}

bool BulletConvert::IsFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool BulletConvert::IsFinite(const Mat4& m)
{
    for (const Vec4& row : m.rows)
        if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z) || !std::isfinite(row.w))
            return false;
    return true;
}

} // namespace Tandrevel
