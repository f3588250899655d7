#pragma once

#include <vector>

namespace Tandrevel
{

class Surface;

// The surfaces that show one navigation tile's polygons: a triangle surface of the polygons and
// line surfaces of their edges, each with its bounds and the navigation material. Cameras in
// navigation debug mode draw them.
class NavMeshDebugger
{
public:
    // One reference each, in the order they were made.
    std::vector<Surface*> surfaces;

    NavMeshDebugger() = default;
    NavMeshDebugger(const NavMeshDebugger&) = delete;
    NavMeshDebugger& operator=(const NavMeshDebugger&) = delete;
    virtual ~NavMeshDebugger() noexcept(false);

    // Releases every surface and empties the list.
    virtual void Clear();
};

} // namespace Tandrevel
