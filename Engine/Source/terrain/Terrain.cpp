#include "terrain/Terrain.h"

namespace Tandrevel
{

Terrain::Terrain()
{
    classcode = TerrainClass;
}

std::string Terrain::GetClassName()
{
    return "Terrain";
}

} // namespace Tandrevel
