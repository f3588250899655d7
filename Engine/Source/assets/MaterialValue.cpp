/*
 * Passes the value to the shader setter that matches its type, reading a float or vector from the
 * matrix's first row and handing over the whole matrix for Mat4Type.
 */
#include "assets/MaterialValue.h"

#include "assets/Shader.h"

namespace Tandrevel
{

void MaterialValue::Apply(Shader* shader)
{
    const Vec4& row = value.rows[0];
    switch (type)
    {
    case Float:
        shader->SetFloat(name, row.x);
        break;
    case Vec2Type:
        shader->SetVec2(name, Vec2(row.x, row.y));
        break;
    case Vec3Type:
        shader->SetVec3(name, row.xyz());
        break;
    case Vec4Type:
        shader->SetVec4(name, row);
        break;
    case Mat4Type:
        shader->SetMat4(name, value);
        break;
    default:
        break;
    }
}

} // namespace Tandrevel
