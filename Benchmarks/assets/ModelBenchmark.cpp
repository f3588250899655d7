// Model file loading, instancing and drawing against the same work done by plain code: reading the
// chunk headers, copying and checking the arrays into vectors and building the same Bullet pick
// mesh that a loaded surface gets; copying a node tree that shares its meshes; appending the
// instance records of many models to per-surface vectors.
#include "ChunkWriter.h"
#include "PlainRecords.h"
#include "TempFolder.h"
#include "TestCamera.h"
#include "TestGraphicsDriver.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/Batch.h"
#include "platform/BankStream.h"
#include "scene/Asset.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// 224 x 224 cells: 100,352 triangles.
constexpr int32_t Cells = 224;
constexpr int32_t Nodes = 50;

TestGraphicsDriver& Driver()
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    return *driver;
}

// A one-surface file of a grid with positions, normals and texture coordinates.
const std::string& GridFile()
{
    static const std::string bytes = [] {
        Driver();
        Model* model = Model::Create();
        Surface* surface = model->AddSurface();
        for (int32_t z = 0; z <= Cells; ++z)
            for (int32_t x = 0; x <= Cells; ++x)
            {
                int32_t a = surface->AddVertex(float(x), 0, float(z), 0, 1, 0, float(x) / Cells, float(z) / Cells, 0, 0,
                                               1, 1, 1, 1);
                if (x > 0 && z > 0)
                {
                    surface->AddTriangle(a, a - 1, a - Cells - 2);
                    surface->AddTriangle(a, a - Cells - 2, a - Cells - 1);
                }
            }
        std::string file = ChunkWriter::Write(model);
        model->Release();
        return file;
    }();
    return bytes;
}

// Both sides read the grid's 100,352 triangles, or the benchmark is refused.
bool ReadGrid(benchmark::State& state, int64_t triangles)
{
    if (triangles == 2 * Cells * Cells)
        return true;
    state.SkipWithError(("read " + std::to_string(triangles) + " of the grid's triangles").c_str());
    return false;
}

void ModelLoad(benchmark::State& state)
{
    const std::string& file = GridFile();
    for (auto _ : state)
    {
        Bank* bank = Bank::Create(int32_t(file.size()));
        std::memcpy(bank->buffer, file.data(), file.size());
        BankStream* stream = BankStream::Create(bank, true);
        Model* model = Model::Load(stream, Asset::Unmanaged);
        benchmark::DoNotOptimize(model);
        const int64_t triangles =
            model && model->CountSurfaces() == 1 ? model->GetSurface(0)->CountTriangles() : 0;
        if (model)
            model->Release();
        stream->Release();
        if (!ReadGrid(state, triangles))
            break;
    }
}
BENCHMARK(ModelLoad)->Unit(benchmark::kMillisecond);

int32_t Int(const std::string& bytes, size_t at)
{
    int32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The same file read by plain code: the chunk headers walked, each array copied into a vector
// and checked against the vertex count, each index against it.
void PlainModelRead(benchmark::State& state)
{
    const std::string& file = GridFile();
    for (auto _ : state)
    {
        std::string copy = file;
        std::vector<std::vector<char>> arrays;
        std::vector<uint16_t> indices;
        size_t at = 0;
        int64_t vertices = 0;
        while (at + 12 <= copy.size())
        {
            int32_t id = Int(copy, at), size = Int(copy, at + 8);
            size_t data = at + 12;
            if (id == 5)
            {
                int32_t count = Int(copy, data);
                if (Int(copy, data + 4) == 1)
                    vertices = count;
                arrays.emplace_back(copy.begin() + std::ptrdiff_t(data + 16), copy.begin() + std::ptrdiff_t(data + size));
            }
            else if (id == 6)
            {
                indices.resize(size_t(Int(copy, data)));
                std::memcpy(indices.data(), copy.data() + data + 12, indices.size() * 2);
                for (uint16_t index : indices)
                    if (index >= vertices)
                        state.SkipWithError("index out of range");
            }
            at = data + size_t(size);
        }
        // The pick mesh: a triangle soup in a bounding-volume tree, as the physics driver makes it.
        const float* positions = reinterpret_cast<const float*>(arrays[0].data());
        std::vector<float> soup;
        soup.reserve(indices.size() * 3);
        for (uint16_t index : indices)
            soup.insert(soup.end(), positions + index * 3, positions + index * 3 + 3);
        std::vector<int> order(indices.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        int triangles = int(indices.size() / 3);
        btTriangleIndexVertexArray mesh(triangles, order.data(), 3 * int(sizeof(int)), int(order.size()), soup.data(),
                                        3 * int(sizeof(float)));
        btBvhTriangleMeshShape shape(&mesh, true, true);
        benchmark::DoNotOptimize(&shape);
        benchmark::DoNotOptimize(arrays.data());
        if (!ReadGrid(state, triangles))
            break;
    }
}
BENCHMARK(PlainModelRead)->Unit(benchmark::kMillisecond);

// A file of a root with Nodes boxes under it, cached by the first load.
struct CachedFile
{
    TempFolder folder;
    std::string path = folder.Path("nodes.mdl");
    Model* held = nullptr;

    CachedFile()
    {
        Driver();
        Model* root = Model::Box();
        for (int32_t i = 1; i < Nodes; ++i)
            Model::Box(1.0f, root)->SetPosition(float(i), 0, 0);
        ChunkWriter::Save(path, ChunkWriter::Write(root));
        root->Release();
        held = Model::Load(path);
    }
};

void ModelInstanceCached(benchmark::State& state)
{
    static CachedFile file;
    for (auto _ : state)
    {
        Model* model = Model::Load(file.path);
        benchmark::DoNotOptimize(model);
        // The copy holds the whole tree, as the plain copy does.
        const int32_t children = model ? model->CountChildren() : 0;
        if (model)
            model->Release();
        if (children != Nodes - 1)
        {
            state.SkipWithError(("the instance has " + std::to_string(children) + " of " +
                                 std::to_string(Nodes - 1) + " children")
                                    .c_str());
            break;
        }
    }
}
BENCHMARK(ModelInstanceCached)->Unit(benchmark::kMicrosecond);

// The same tree copied by plain code: each node's matrix, colour and keys, sharing its meshes.
struct PlainNode
{
    float matrix[16];
    float colour[4];
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::shared_ptr<std::vector<float>>> meshes;
    std::vector<std::unique_ptr<PlainNode>> children;
};

std::unique_ptr<PlainNode> CopyNode(const PlainNode& node)
{
    auto copy = std::make_unique<PlainNode>();
    std::memcpy(copy->matrix, node.matrix, sizeof node.matrix);
    std::memcpy(copy->colour, node.colour, sizeof node.colour);
    copy->keys = node.keys;
    copy->meshes = node.meshes;
    for (const auto& child : node.children)
        copy->children.push_back(CopyNode(*child));
    return copy;
}

void PlainTreeCopy(benchmark::State& state)
{
    PlainNode root{};
    auto mesh = std::make_shared<std::vector<float>>(24 * 14);
    root.meshes.push_back(mesh);
    for (int32_t i = 1; i < Nodes; ++i)
    {
        auto child = std::make_unique<PlainNode>();
        child->meshes.push_back(mesh);
        root.children.push_back(std::move(child));
    }
    for (auto _ : state)
    {
        auto copy = CopyNode(root);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(PlainTreeCopy)->Unit(benchmark::kMicrosecond);

constexpr int32_t Instances = 10000;

// Instances of a three-surface model queued into the surfaces' batches for one camera, as a
// frame's walk does; the batches are emptied between frames, keeping their storage.
void ModelDrawSurfaces(benchmark::State& state)
{
    Driver();
    Model* model = Model::Box();
    for (int32_t i = 0; i < 2; ++i)
        model->AddSurface()->AddVertex(Vec3(0, 0, 0));
    std::vector<Model*> models;
    for (int32_t i = 0; i < Instances; ++i)
    {
        Model* instance = static_cast<Model*>(model->Instance());
        instance->SetPosition(float(i), 0, 0);
        models.push_back(instance);
    }
    TestCamera* camera = TestCamera::Create();
    // Every instance queues a record in each of the three surfaces' batches, as the plain side
    // appends them, or the benchmark is refused.
    for (Model* instance : models)
        instance->DrawSurfaces(camera, false, false);
    int64_t records = 0;
    for (Batch* batch : camera->batches)
        records += batch->count;
    camera->ClearBatches();
    if (records != 3 * Instances)
        state.SkipWithError(
            ("queued " + std::to_string(records) + " of " + std::to_string(3 * Instances) + " records")
                .c_str());
    for (auto _ : state)
    {
        for (Model* instance : models)
            instance->DrawSurfaces(camera, false, false);
        camera->ClearBatches();
    }
    camera->Release();
    for (Model* instance : models)
        instance->Release();
    model->Release();
}
BENCHMARK(ModelDrawSurfaces)->Unit(benchmark::kMicrosecond);

// The same records: each instance's matrix with its colour, appended to the list of each of three
// surfaces.
void PlainInstanceRecords(benchmark::State& state)
{
    const std::vector<PlainInstance> instances =
        PlainInstances(Instances, [](int32_t i) { return float(i); }, [](int32_t) { return 0.0f; });
    std::vector<std::vector<float>> records(3);
    for (auto _ : state)
        AppendPlainRecords(instances, records);
}
BENCHMARK(PlainInstanceRecords)->Unit(benchmark::kMicrosecond);

} // namespace
