#include "core/Mat4.h"

#include "core/ValueText.h"
#include "core/dMat4.h"
#include "platform/Stream.h"

namespace Tandrevel
{

Mat4::Mat4(const float* values)
{
    for (int i = 0; i < 16; ++i)
        rows[i / 4][i % 4] = values ? values[i] : 0.0f;
}

Mat4::Mat4(const std::string& text)
{
    auto values = ValueText::Values(text, 16);
    for (int i = 0; i < 16; ++i)
        rows[i / 4][i % 4] = static_cast<float>(values[i]);
}

Mat4::Mat4(const dMat4& m) : rows{Vec4(m.rows[0]), Vec4(m.rows[1]), Vec4(m.rows[2]), Vec4(m.rows[3])} {}

Vec3 Mat4::GetRotation() const
{
    return Vec3(GetQuaternion());
}

std::string Mat4::GetClassName()
{
    return "Mat4";
}

std::string Mat4::Debug()
{
    return "{[0]=" + rows[0].Debug() + ",[1]=" + rows[1].Debug() + ",[2]=" + rows[2].Debug() +
           ",[3]=" + rows[3].Debug() + "}";
}

std::string Mat4::ToString()
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            text += "\n";
        text += rows[i].ToString() + ";";
    }
    return text;
}

void Mat4::Serialize(Stream* stream)
{
    for (Vec4& row : rows)
        row.Serialize(stream);
}

void Mat4::Deserialize(Stream* stream)
{
    for (Vec4& row : rows)
        row.Deserialize(stream);
}

} // namespace Tandrevel
