/*
 * Supplies the name that dMat4 reports through the virtual GetClassName.
 */
#include "core/dMat4.h"

namespace Tandrevel
{

std::string dMat4::GetClassName()
{
    return "dMat4";
}

} // namespace Tandrevel
