/*
 * Names the edge type and duplicates an edge, sharing its faces instead of cloning them.
 */
#include "brushes/Edge.h"

namespace Tandrevel
{

std::string Edge::GetClassName()
{
    return "Edge";
}

Edge* Edge::Copy()
{
    Edge* edge = new Edge;
    edge->vertex0 = vertex0;
    edge->vertex1 = vertex1;
    edge->face0 = face0;
    edge->face1 = face1;
    return edge;
}

} // namespace Tandrevel
