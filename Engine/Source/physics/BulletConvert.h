#pragma once

#include "core/Mat4.h"
#include "core/Vec3.h"

class btTransform;
class btVector3;

namespace Tandrevel
{

// The one conversion between the engine's values and Bullet's: a Mat4 keeps the axes in its rows
// (a point is x * row0 + y * row1 + z * row2 + row3), a btMatrix3x3 in its columns.
class BulletConvert
{
public:
    static btVector3 ToVector(const Vec3& v);
    static Vec3 ToVec3(const btVector3& v);
    // The rotation rows become the basis columns; the rows must already be of unit length.
    static btTransform ToTransform(const Mat4& m);
    static Mat4 ToMat4(const btTransform& t);
    // True when every value is finite: nothing else may reach Bullet's broadphase.
    static bool IsFinite(const Vec3& v);
    static bool IsFinite(const Mat4& m);
};

} // namespace Tandrevel
