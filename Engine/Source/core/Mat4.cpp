/*
 * Builds a single-precision matrix from a double-precision one and reports its class name.
 */
#include "core/Mat4.h"

#include "core/dMat4.h"

namespace Tandrevel
{

Mat4::Mat4(const dMat4& m) : Matrix4(Vec4(m.rows[0]), Vec4(m.rows[1]), Vec4(m.rows[2]), Vec4(m.rows[3])) {}

std::string Mat4::GetClassName()
{
    return "Mat4";
}

} // namespace Tandrevel
