#include "navigation/NavMeshDebugger.h"

#include "assets/Material.h"
#include "assets/Surface.h"

#include <DebugDraw.h>
#include <Recast.h>
#include <RecastDebugDraw.h>

#include <algorithm>

namespace Tandrevel
{

namespace
{

// A batch splits before its surface would need indices wider than 16 bits (the tile record's
// width); the count is whole lines, triangles and quads.
constexpr int32_t DebuggerBatchVertices = 65532;

// Recast's drawing sink, forwarding to the debugger. Colours and texture coordinates are not
// kept: the look comes from the material.
class DebuggerSink final : public duDebugDraw
{
public:
    explicit DebuggerSink(NavMeshDebugger* debugger) : debugger(debugger) {}

    void depthMask(bool) override {}
    void texture(bool) override {}
    void begin(duDebugDrawPrimitives primitive, float) override { debugger->Begin(int32_t(primitive)); }
    void vertex(const float* p, unsigned int) override { debugger->Vertex(p[0], p[1], p[2]); }
    void vertex(const float x, const float y, const float z, unsigned int) override { debugger->Vertex(x, y, z); }
    void vertex(const float* p, unsigned int, const float*) override { debugger->Vertex(p[0], p[1], p[2], false); }
    void vertex(const float x, const float y, const float z, unsigned int, const float, const float) override
    {
        debugger->Vertex(x, y, z, false);
    }
    void end() override { debugger->End(); }

private:
    NavMeshDebugger* debugger;
};

} // namespace

NavMeshDebugger::~NavMeshDebugger() noexcept(false)
{
    Clear();
    if (current)
        current->Release();
    current = nullptr;
    if (material)
        material->Release();
    material = nullptr;
}

void NavMeshDebugger::Clear()
{
    if (surfaces.empty())
        return;
    // Taken out first, so a surface's release never sees a half-emptied list.
    std::vector<Surface*> released;
    released.swap(surfaces);
    for (Surface* surface : released)
        surface->Release();
}

Material* NavMeshDebugger::GetMaterial()
{
    if (!material)
        material = Material::Load(MaterialPath, 0);
    return material;
}

void NavMeshDebugger::Begin(int32_t kind)
{
    // A batch left open by an earlier drawing is dropped.
    if (current)
        current->Release();
    primitive = kind;
    current = Surface::Create();
    if (!current)
        return;
    current->SetMaterial(GetMaterial());
    if (kind == DrawPoints)
        current->primitivetype = Surface::Points;
    else if (kind == DrawLines)
        current->primitivetype = Surface::Lines;
}

void NavMeshDebugger::Vertex(float x, float y, float z, bool bounded)
{
    if (!current)
        return;
    if (current->CountVertices() == DebuggerBatchVertices)
    {
        End();
        Begin(primitive);
        if (!current)
            return;
    }
    if (bounded)
    {
        AABB& box = current->aabb;
        if (current->CountVertices() > 0)
        {
            box.min = Vec3(std::min(box.min.x, x), std::min(box.min.y, y), std::min(box.min.z, z));
            box.max = Vec3(std::max(box.max.x, x), std::max(box.max.y, y), std::max(box.max.z, z));
        }
        else
            box.min = box.max = Vec3(x, y, z);
    }
    current->AddVertex(x, y, z, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
}

void NavMeshDebugger::End()
{
    Surface* surface = current;
    // Nothing outside a batch may reach a surface the list owns or one already dropped.
    current = nullptr;
    if (!surface)
        return;
    const int32_t n = surface->CountVertices();
    if (primitive == DrawPoints || n == 0)
    {
        surface->Release();
        return;
    }
    surfaces.push_back(surface);
    if (primitive == DrawLines)
        for (int32_t i = 0; i < n; ++i)
            surface->AddIndice(i);
    else if (primitive == DrawQuads)
        for (int32_t i = 0; i < n / 4; ++i)
        {
            surface->AddTriangle(4 * i, 4 * i + 1, 4 * i + 2);
            surface->AddTriangle(4 * i + 2, 4 * i + 3, 4 * i);
        }
    else
        for (int32_t i = 0; i < n / 3; ++i)
            surface->AddTriangle(3 * i, 3 * i + 1, 3 * i + 2);
    surface->aabb.Update();
}

void NavMeshDebugger::DrawPolyMesh(const rcPolyMesh& polymesh)
{
    Clear();
    DebuggerSink sink(this);
    duDebugDrawPolyMesh(&sink, polymesh);
}

} // namespace Tandrevel
