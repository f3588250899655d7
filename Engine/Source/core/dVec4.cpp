/*
 * Supplies the name that dVec4 reports through the virtual GetClassName.
 */
#include "core/dVec4.h"

namespace Tandrevel
{

std::string dVec4::GetClassName()
{
    return "dVec4";
}

} // namespace Tandrevel
