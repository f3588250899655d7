#include "navigation/NavTile.h"
#include "navigation/NavMeshDebugger.h"

namespace Tandrevel
{

NavTile::NavTile() : debugger(new NavMeshDebugger) {}

NavTile::~NavTile() noexcept(false)
{
    delete debugger;
}

std::string NavTile::GetClassName()
{
    return "NavTile";
}

} // namespace Tandrevel
