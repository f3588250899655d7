#include "graphics/VR.h"

namespace Tandrevel
{

void VR::Shutdown()
{
}

} // namespace Tandrevel
