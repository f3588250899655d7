#pragma once

#include <cstdint>
#include <vector>

struct rcPolyMesh;

namespace Tandrevel
{

class Material;
class Surface;

// The surfaces that show one navigation tile's polygons: a triangle surface of the polygons and
// line surfaces of their edges, each with its bounds and the navigation material. Recast's debug
// drawing reaches it through Begin, Vertex and End (DrawPolyMesh forwards them); cameras in
// navigation debug mode draw the surfaces.
class NavMeshDebugger
{
public:
    // The primitives of a batch, as Recast's debug drawing numbers them.
    enum Primitive
    {
        DrawPoints = 0,
        DrawLines = 1,
        DrawTriangles = 2,
        DrawQuads = 3
    };
    static constexpr const char* MaterialPath = "Materials/Common/NavMesh.mat";

    // One reference each, in the order their batches ended.
    std::vector<Surface*> surfaces;
    int32_t primitive = DrawPoints;
    // The surface between Begin and End (one reference until End keeps or drops it); End leaves a
    // kept surface's pointer here.
    Surface* current = nullptr;
    // Loaded on the first Begin (one reference).
    Material* material = nullptr;

    NavMeshDebugger() = default;
    NavMeshDebugger(const NavMeshDebugger&) = delete;
    NavMeshDebugger& operator=(const NavMeshDebugger&) = delete;
    virtual ~NavMeshDebugger() noexcept(false);

    // Releases every surface and empties the list.
    virtual void Clear();
    // Starts a batch of the primitive; without a graphics driver no surface is made and the
    // batch's vertices are dropped.
    virtual void Begin(int32_t primitive);
    // Adds a vertex; the bounded form widens the batch's bounds, the other does not.
    virtual void Vertex(float x, float y, float z, bool bounded = true);
    // Keeps the batch's surface with its indices and bounds, or drops a points batch and an empty one.
    virtual void End();
    // The navigation material, loaded once.
    virtual Material* GetMaterial();
    // Replaces the surfaces with those Recast's debug drawing makes of the polygon mesh.
    void DrawPolyMesh(const rcPolyMesh& polymesh);
};

} // namespace Tandrevel
