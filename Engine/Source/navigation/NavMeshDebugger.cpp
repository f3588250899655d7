#include "navigation/NavMeshDebugger.h"
#include "assets/Surface.h"

namespace Tandrevel
{

NavMeshDebugger::~NavMeshDebugger() noexcept(false)
{
    Clear();
}

void NavMeshDebugger::Clear()
{
    // Taken out first, so a surface's release never sees a half-emptied list.
    std::vector<Surface*> released;
    released.swap(surfaces);
    for (Surface* surface : released)
        surface->Release();
}

} // namespace Tandrevel
