#include "sound/Source.h"

namespace Tandrevel
{

std::string Source::GetClassName()
{
    return "Source";
}

} // namespace Tandrevel
