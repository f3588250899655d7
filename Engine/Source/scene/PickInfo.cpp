#include "scene/PickInfo.h"

namespace Tandrevel
{

std::string PickInfo::GetClassName()
{
    return "PickInfo";
}

std::string PickInfo::Debug()
{
    return "{position=" + position.Debug() + ",normal=" + normal.Debug() + ",entity=" + GetAddress(entity) +
           ",surface=" + GetAddress(surface) + ",triangle=" + std::to_string(triangle) + "}";
}

} // namespace Tandrevel
