// Surface building and welding against the same work done on plain vectors.
#include "TestGraphicsDriver.h"
#include "assets/Surface.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Tandrevel;

namespace
{

// 256 cells a side give 257 x 257 = 66,049 vertices and 2 x 256 x 256 = 131,072 triangles; the
// highest index, 66,048, no longer fits in 16 bits.
constexpr int32_t Edge = 256;

// The driver that makes the surfaces: keeps the arrays in memory, uploads nothing.
TestGraphicsDriver& SurfaceDriver()
{
    // Made on the first call and never deleted, so it is still there at exit, when the surface
    // held by Unwelded has not been released either.
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    return *driver;
}

// A side built the grid's triangles, or welded the grid's corners into its vertices, or the
// benchmark is refused.
bool Built(benchmark::State& state, int64_t made, int64_t expected, const char* what)
{
    if (made == expected)
        return true;
    // SkipWithError marks the run as failed but does not leave the caller's loop, so callers must
    // break when they get false.
    state.SkipWithError((std::to_string(made) + " of " + std::to_string(expected) + " " + what).c_str());
    return false;
}

// The vertices the weld keeps: one for each corner of the 250 by 200 plane.
constexpr int64_t WeldedVertices = 251 * 201;

void GridSurface(benchmark::State& state)
{
    SurfaceDriver();
    for (auto _ : state)
    {
        Surface* surface = Surface::Create();
        for (int32_t z = 0; z <= Edge; ++z)
            for (int32_t x = 0; x <= Edge; ++x)
            {
                int32_t a = surface->AddVertex(float(x), 0, float(z), 0, 1, 0, float(x) / Edge, float(z) / Edge, 0, 0, 1,
                                               1, 1, 1);
                // The first row and column have no cell behind them. From then on each vertex
                // closes the cell before it: a row is Edge + 1 long, so a - Edge - 1 is the same x
                // one row back. At x = 1, z = 1, a is 258 and the triangles are (258, 257, 0) and
                // (258, 0, 1).
                if (x > 0 && z > 0)
                {
                    surface->AddTriangle(a, a - 1, a - Edge - 2);
                    surface->AddTriangle(a, a - Edge - 2, a - Edge - 1);
                }
            }
        const int32_t triangles = surface->CountTriangles();
        benchmark::DoNotOptimize(triangles);
        // Released inside the timing, as the vectors of GridVectors are also freed within each
        // pass.
        surface->Release();
        if (!Built(state, triangles, 2 * Edge * Edge, "triangles"))
            break;
    }
}
BENCHMARK(GridSurface)->Unit(benchmark::kMillisecond);

void GridVectors(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Declared inside the loop and without reserve, so each pass starts empty and pays for the
        // growth.
        std::vector<float> positions, normals, texcoords;
        std::vector<uint32_t> indices;
        for (int32_t z = 0; z <= Edge; ++z)
            for (int32_t x = 0; x <= Edge; ++x)
            {
                // Taken before the insert, so it is the index of the vertex about to be added.
                uint32_t a = uint32_t(positions.size() / 3);
                positions.insert(positions.end(), {float(x), 0, float(z)});
                normals.insert(normals.end(), {0, 1, 0});
                texcoords.insert(texcoords.end(), {float(x) / Edge, float(z) / Edge});
                if (x > 0 && z > 0)
                    indices.insert(indices.end(), {a, a - 1, a - Edge - 2, a, a - Edge - 2, a - Edge - 1});
            }
        benchmark::DoNotOptimize(indices.data());
        if (!Built(state, int64_t(indices.size() / 3), 2 * Edge * Edge, "triangles"))
            break;
    }
}
BENCHMARK(GridVectors)->Unit(benchmark::kMillisecond);

// A 100,000-triangle grid with every corner its own vertex, made once per program: making it takes
// longer than the weld, and every repetition of both sides would make it again.
Surface* Unwelded()
{
    static Surface* surface = []
    {
        SurfaceDriver();
        Surface* plane = Surface::Plane(250, 200);
        // 2 x 250 x 200 triangles have 300,000 corners, which the weld has to bring down to 251 x
        // 201 = 50,451 vertices.
        plane->Unweld();
        return plane;
    }();
    // Shared by both weld benchmarks, so callers must not change or release it: WeldSurface works
    // on copies and PlainUnwelded only reads.
    return surface;
}

void WeldSurface(benchmark::State& state)
{
    // Fetched before the loop, so that building the grid on the first call is not timed.
    Surface* source = Unwelded();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Weld changes the surface in place, so each pass needs a fresh unwelded copy, made with
        // the clock stopped.
        Surface* surface = source->Copy();
        state.ResumeTiming();
        surface->Weld(0.001f);
        const int32_t vertices = surface->CountVertices();
        benchmark::DoNotOptimize(vertices);
        state.PauseTiming();
        surface->Release();
        state.ResumeTiming();
        if (!Built(state, vertices, WeldedVertices, "welded vertices"))
            break;
    }
}
BENCHMARK(WeldSurface)->Unit(benchmark::kMillisecond);

// The unwelded grid's vertices (position, normal, texture coordinates) and indices in plain arrays.
struct PlainUnwelded
{
    // Eight floats a vertex: position at 0 to 2, normal at 3 to 5, texture coordinates at 6 and 7.
    // Vertex 2 starts at 16.
    std::vector<float> original;
    std::vector<uint32_t> indices;

    PlainUnwelded()
    {
        Surface* source = Unwelded();
        const int32_t count = source->CountVertices();
        original.resize(size_t(count) * 8);
        for (int32_t v = 0; v < count; ++v)
        {
            Vec3 p = source->GetVertexPosition(v), n = source->GetVertexNormal(v);
            Vec2 t = source->GetVertexTexCoords(v, 0);
            const float values[] = {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y};
            std::copy(values, values + 8, original.begin() + v * 8);
        }
        indices.resize(size_t(source->CountIndices()));
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint32_t(source->GetIndiceVertex(int32_t(i)));
    }
};

// The same weld over plain vectors: a hash of position cells of the tolerance's size, each
// vertex merged into the earliest vertex within the tolerance in position, normal and texture
// coordinates, then the averages.
void WeldVectors(benchmark::State& state)
{
    // Static, because the library may call this function several times for one result; the arrays
    // are only read, so every pass can share them.
    static const PlainUnwelded plain;
    const std::vector<float>& original = plain.original;
    const std::vector<uint32_t>& indices = plain.indices;
    const float tolerance = 0.001f;
    auto cellkey = [](int64_t x, int64_t y, int64_t z) {
        // Different cells may share a key. That costs extra comparisons but merges nothing
        // wrongly, since the distances below decide. Negative cell numbers wrap when made
        // unsigned, which is well defined.
        return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^ uint64_t(z) * 0x165667B19E3779F9ull;
    };
    for (auto _ : state)
    {
        std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
        std::vector<uint32_t> groupof(indices.size());
        std::vector<float> sums;
        std::vector<uint32_t> counts, firsts;
        for (size_t i = 0; i < indices.size(); ++i)
        {
            const float* v = &original[indices[i] * 8];
            int64_t c[3];
            // Floor and not a cast, which rounds towards zero and would make the cell around 0
            // twice as wide: -0.0005 belongs in cell -1, not 0.
            for (int k = 0; k < 3; ++k)
                c[k] = int64_t(std::floor(v[k] / tolerance));
            int64_t best = -1;
            // Vertices within the tolerance can lie on either side of a cell border: 0.0009 is in
            // cell 0 and 0.0011 in cell 1. They are at most one cell apart on each axis, so 27
            // cells are enough.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz)
                    {
                        auto found = cells.find(cellkey(c[0] + dx, c[1] + dy, c[2] + dz));
                        if (found == cells.end())
                            continue;
                        for (uint32_t group : found->second)
                        {
                            // Compared with the group's first vertex, not its average, so groups
                            // cannot creep along a chain: of 0, 0.0008 and 0.0016, the third
                            // starts a new group although it is near the second.
                            const float* f = &original[firsts[group] * 8];
                            double p = 0, n = 0, t = 0;
                            for (int k = 0; k < 3; ++k)
                                p += double(v[k] - f[k]) * (v[k] - f[k]), n += double(v[k + 3] - f[k + 3]) * (v[k + 3] - f[k + 3]);
                            for (int k = 6; k < 8; ++k)
                                t += double(v[k] - f[k]) * (v[k] - f[k]);
                            // Cells are not visited in order of age, so the lowest group number is
                            // kept to get the earliest match.
                            if ((best < 0 || group < best) && std::sqrt(p) <= tolerance && std::sqrt(n) <= tolerance &&
                                std::sqrt(t) <= tolerance)
                                best = group;
                        }
                    }
            if (best < 0)
            {
                // The new group's number is its place in firsts, counts and sums (times 8), so the
                // three must grow together.
                best = int64_t(firsts.size());
                firsts.push_back(indices[i]);
                counts.push_back(0);
                sums.resize(sums.size() + 8, 0.0f);
                // Entered only under its first vertex's cell, as that is the vertex later ones are
                // compared with.
                cells[cellkey(c[0], c[1], c[2])].push_back(uint32_t(best));
            }
            for (int k = 0; k < 8; ++k)
                sums[size_t(best) * 8 + k] += v[k];
            ++counts[size_t(best)];
            groupof[i] = uint32_t(best);
        }
        // Each group holds at least the vertex that started it, so no count is zero.
        for (size_t g = 0; g < counts.size(); ++g)
            for (int k = 0; k < 8; ++k)
                sums[g * 8 + k] /= float(counts[g]);
        benchmark::DoNotOptimize(sums.data());
        benchmark::DoNotOptimize(groupof.data());
        if (!Built(state, int64_t(counts.size()), WeldedVertices, "welded vertices"))
            break;
    }
}
BENCHMARK(WeldVectors)->Unit(benchmark::kMillisecond);

} // namespace
