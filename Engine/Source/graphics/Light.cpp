#include "graphics/Light.h"

namespace Tandrevel
{

int32_t Light::Static = 1;
int32_t Light::Dynamic = 2;
int32_t Light::Buffered = 4;

} // namespace Tandrevel
