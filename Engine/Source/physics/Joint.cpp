#include "physics/Joint.h"

namespace Tandrevel
{

Joint::Joint()
{
    classcode = JointClass;
}

std::string Joint::GetClassName()
{
    return "Joint";
}

} // namespace Tandrevel
