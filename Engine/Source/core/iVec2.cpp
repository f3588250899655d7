/*
 * Supplies the name that iVec2 reports through the virtual GetClassName.
 */
#include "core/iVec2.h"

namespace Tandrevel
{

std::string iVec2::GetClassName()
{
    return "iVec2";
}

} // namespace Tandrevel
