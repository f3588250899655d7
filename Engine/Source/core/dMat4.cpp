#include "core/dMat4.h"

#include "core/ValueText.h"
#include "platform/Stream.h"

namespace Tandrevel
{

dMat4::dMat4(const double* values)
{
    for (int i = 0; i < 16; ++i)
        rows[i / 4][i % 4] = values ? values[i] : 0.0;
}

dMat4::dMat4(const std::string& text)
{
    auto values = ValueText::Values(text, 16);
    for (int i = 0; i < 16; ++i)
        rows[i / 4][i % 4] = values[i];
}

dVec3 dMat4::GetRotation() const
{
    return dVec3(GetQuaternion());
}

std::string dMat4::GetClassName()
{
    return "dMat4";
}

std::string dMat4::Debug()
{
    return "{[0]=" + rows[0].Debug() + ",[1]=" + rows[1].Debug() + ",[2]=" + rows[2].Debug() +
           ",[3]=" + rows[3].Debug() + "}";
}

std::string dMat4::ToString()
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

void dMat4::Serialize(Stream* stream)
{
    for (dVec4& row : rows)
        row.Serialize(stream);
}

void dMat4::Deserialize(Stream* stream)
{
    for (dVec4& row : rows)
        row.Deserialize(stream);
}

} // namespace Tandrevel
