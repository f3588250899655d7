// Animating 1,000 instances of a 60-bone model a frame: the engine poses each instance's root
// (every bone's local position and rotation under one transform update) and computes the root's
// skin matrices, in a world with the physics driver. Beside it, plain code computes the same local,
// global and skin matrices from the same keys over arrays with parent indices. Reported beside them
// (no aim): loading such a model with ten sequences of 100 frames against plain reading and
// conversion of the same chunks, an entity-stream load against the chunk load of one hierarchy, and
// (as a counter of the engine's side) the heap an instance of the animated model took.
#include "ChunkWriter.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "scene/Asset.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int InstanceCount = 1000;
constexpr int BoneCount = 60;
constexpr int FrameCount = 30;
// The frame advance per benchmark step: every step samples between two keys.
constexpr double FrameStep = 0.37;

TestGraphicsDriver* Driver()
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    return driver;
}

// The model file: bone i under bone parent[i] (bone 0 under the root), each keyed over the
// sequences; the root's surface skins a few vertices to every bone, so that it takes skin
// matrices.
struct AnimatedModel
{
    std::vector<int> parents;
    std::string file;

    AnimatedModel(int sequences, int frames)
    {
        Driver();
        Model* root = Model::Create();
        std::vector<Bone*> bones;
        uint32_t seed = 7;
        auto next = [&seed]
        {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24);
        };
        Surface* skin = root->AddSurface();
        for (int i = 0; i < BoneCount; ++i)
        {
            const int parent = i == 0 ? -1 : int(next() * float(i));
            parents.push_back(parent);
            Bone* bone = Bone::Create(parent < 0 ? static_cast<Entity*>(root) : bones[size_t(parent)]);
            bone->boneindex = i;
            bone->SetPosition(next() - 0.5f, 0.5f + next(), next() - 0.5f);
            for (int s = 0; s < sequences; ++s)
            {
                std::vector<float> keys;
                for (int f = 0; f < frames; ++f)
                {
                    const Quat q = Quat(Vec3(next() * 60 - 30, next() * 60 - 30, next() * 60 - 30));
                    keys.insert(keys.end(),
                                {bone->position.x, bone->position.y, bone->position.z, q.x, q.y, q.z, q.w});
                }
                bone->animationsequences.emplace_back(keys);
                bone->animationlengths.push_back(frames);
            }
            bones.push_back(bone);
            const int32_t v = skin->AddVertex(Vec3(next(), next() * 10, next()));
            skin->SetVertexBoneIndice(v, 0, i);
            skin->SetVertexBoneWeight(v, 0, 1);
        }
        root->animationsequences.resize(size_t(sequences));
        for (int s = 0; s < sequences; ++s)
            root->animationsequencenames.push_back("move" + std::to_string(s));
        root->animationlengths.assign(size_t(sequences), frames);
        file = ChunkWriter::Write(root);
        root->Release();
    }
};

const AnimatedModel& TheModel()
{
    static const AnimatedModel model(1, FrameCount);
    return model;
}

// A model read from the bytes of a model file in memory.
Model* LoadBytes(const std::string& file, int32_t flags)
{
    Bank* bank = Bank::Create(int32_t(file.size()));
    std::memcpy(bank->buffer, file.data(), file.size());
    Stream* stream = BankStream::Create(bank, true);
    Model* model = Model::Load(stream, flags);
    stream->Release();
    return model;
}

// The loaded model's instances in a world with the physics driver, on the test graphics driver.
struct Crowd
{
    TestGraphicsDriver* driver = Driver();
    World* world = World::Create();
    Model* model = nullptr;
    std::vector<Entity*> instances;
    // The heap an instance took when it was made, in bytes.
    double bytesperinstance = 0;

    Crowd()
    {
        model = LoadBytes(TheModel().file, 0);
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < InstanceCount; ++i)
        {
            Entity* instance = model->Instance(true, false);
            instance->SetPosition(float(i % 40) * 3, 0, float(i / 40) * 3);
            instances.push_back(instance);
        }
        bytesperinstance = double(mallinfo2().uordblks - before) / InstanceCount;
    }
};

Crowd& TheCrowd()
{
    static Crowd* crowd = new Crowd;
    return *crowd;
}

void BM_AnimateInstances_Engine(benchmark::State& state)
{
    Crowd& crowd = TheCrowd();
    Surface* skin = crowd.model->GetSurface(0);
    double frame = 0;
    for (auto _ : state)
    {
        for (Entity* root : crowd.instances)
        {
            root->SetAnimationFrame(frame, 1.0f, 0);
            skin->UpdateSkinMatrices(root, false);
        }
        benchmark::DoNotOptimize(crowd.instances.back()->bonematrices.data());
        frame += FrameStep;
    }
    state.SetItemsProcessed(state.iterations() * InstanceCount);
    state.counters["bytes_per_instance"] = crowd.bytesperinstance;
}
BENCHMARK(BM_AnimateInstances_Engine)->Unit(benchmark::kMillisecond);

// The same sampling (positions lerped, rotations slerped, the last key blending into the first),
// local matrices, global matrices by parent chains and skin matrices, over plain arrays.
void BM_AnimateInstances_Plain(benchmark::State& state)
{
    Crowd& crowd = TheCrowd();
    const std::vector<int>& parents = TheModel().parents;
    std::vector<const AnimationKeys*> keys;
    std::vector<Mat4> binds;
    for (Bone* bone : crowd.model->bones)
    {
        keys.push_back(&bone->animationsequences[0]);
        binds.push_back(bone->inversebindmatrix);
    }
    std::vector<Mat4> roots;
    for (Entity* instance : crowd.instances)
        roots.push_back(instance->GetMatrix(true));
    std::vector<Mat4> globals(size_t(InstanceCount) * BoneCount);
    std::vector<float> skins(size_t(InstanceCount) * BoneCount * 16);
    double frame = 0;
    for (auto _ : state)
    {
        const double f = std::fmod(frame, double(FrameCount));
        const size_t i0 = size_t(f);
        const size_t i1 = i0 + 1 < size_t(FrameCount) ? i0 + 1 : 0;
        const float t = float(f - double(i0));
        for (size_t instance = 0; instance < size_t(InstanceCount); ++instance)
        {
            const Mat4& root = roots[instance];
            const Mat4 inverse = root.Inverse();
            Mat4* global = globals.data() + instance * BoneCount;
            float* skin = skins.data() + instance * BoneCount * 16;
            for (size_t b = 0; b < size_t(BoneCount); ++b)
            {
                const float* a = keys[b]->data() + i0 * 7;
                const float* c = keys[b]->data() + i1 * 7;
                const Vec3 p(a[0] + (c[0] - a[0]) * t, a[1] + (c[1] - a[1]) * t, a[2] + (c[2] - a[2]) * t);
                const Quat q = Quat(a[3], a[4], a[5], a[6]).Slerp(Quat(c[3], c[4], c[5], c[6]), t);
                Mat4 local;
                local.MakeTransform(p, q, Vec3(1, 1, 1));
                global[b] = (parents[b] < 0 ? root : global[size_t(parents[b])]) * local;
                Mat4 matrix;
                Mat4::Multiply(inverse * global[b], binds[b], matrix);
                for (int k = 0; k < 16; ++k)
                    skin[b * 16 + size_t(k)] = matrix.rows[k / 4][k % 4];
            }
        }
        benchmark::DoNotOptimize(skins.data());
        frame += FrameStep;
    }
    state.SetItemsProcessed(state.iterations() * InstanceCount);
}
BENCHMARK(BM_AnimateInstances_Plain)->Unit(benchmark::kMillisecond);

// Loading a 60-bone model with ten sequences of 100 frames, each read afresh.
const AnimatedModel& LongModel()
{
    static const AnimatedModel model(10, 100);
    return model;
}

// A side read the 60 bones with their ten sequences each (bones read, those with all ten), or the
// benchmark is refused.
bool ReadBones(benchmark::State& state, size_t bones, size_t sequenced)
{
    if (bones == size_t(BoneCount) && sequenced == bones)
        return true;
    state.SkipWithError(
        (std::to_string(bones) + " bones read, " + std::to_string(sequenced) + " with their ten sequences")
            .c_str());
    return false;
}

void BM_AnimatedModelLoad(benchmark::State& state)
{
    const std::string& file = LongModel().file;
    for (auto _ : state)
    {
        Model* model = LoadBytes(file, Asset::Unmanaged);
        benchmark::DoNotOptimize(model);
        const size_t bones = model ? model->bones.size() : 0;
        const size_t sequenced =
            model ? size_t(std::count_if(model->bones.begin(), model->bones.end(),
                                         [](Bone* bone) { return bone->animationsequences.size() == 10; }))
                  : 0;
        if (model)
            model->Release();
        if (!ReadBones(state, bones, sequenced))
            break;
    }
}
BENCHMARK(BM_AnimatedModelLoad)->Unit(benchmark::kMillisecond);

// A matrix of 16 floats, row by row.
Mat4 FileMatrix(const float* values)
{
    Mat4 m;
    for (int k = 0; k < 16; ++k)
        m.rows[k / 4][k % 4] = values[k];
    return m;
}

int32_t FileInt(const std::string& bytes, size_t at)
{
    int32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The same file by plain code: the chunks walked in order; each node's and bone's matrix, a bone's
// index, each array and the indices copied; each key matrix turned into a position and a rotation.
void BM_AnimatedModelPlainRead(benchmark::State& state)
{
    const std::string& file = LongModel().file;
    struct Node
    {
        Mat4 matrix;
        int32_t index = -1;
        std::vector<std::vector<float>> sequences;
    };
    for (auto _ : state)
    {
        const std::string copy = file;
        std::vector<Node> nodes;
        std::vector<std::vector<char>> arrays;
        size_t at = 0;
        while (at + 12 <= copy.size())
        {
            const int32_t id = FileInt(copy, at), size = FileInt(copy, at + 8);
            const size_t data = at + 12;
            const auto* floats = reinterpret_cast<const float*>(copy.data() + data);
            if (id == 2 || id == 3 || id == 4)
            {
                nodes.emplace_back();
                nodes.back().matrix = FileMatrix(floats);
                if (id == 4)
                    nodes.back().index = FileInt(copy, data + 64);
            }
            else if (id == 5 || id == 6)
                arrays.emplace_back(copy.begin() + std::ptrdiff_t(data),
                                    copy.begin() + std::ptrdiff_t(data + size));
            else if (id == 8 && !nodes.empty())
            {
                const int32_t frames = FileInt(copy, data);
                std::vector<float> keys(size_t(frames) * 7);
                for (int32_t f = 0; f < frames; ++f)
                {
                    const Mat4 m = FileMatrix(floats + 1 + f * 16);
                    const Quat q = m.GetQuaternion();
                    float* key = keys.data() + size_t(f) * 7;
                    key[0] = m.rows[3].x;
                    key[1] = m.rows[3].y;
                    key[2] = m.rows[3].z;
                    key[3] = q.x;
                    key[4] = q.y;
                    key[5] = q.z;
                    key[6] = q.w;
                }
                nodes.back().sequences.push_back(std::move(keys));
            }
            at = data + size_t(size);
        }
        benchmark::DoNotOptimize(nodes.data());
        benchmark::DoNotOptimize(arrays.data());
        const auto bone = [](const Node& node) { return node.index >= 0; };
        if (!ReadBones(state, size_t(std::count_if(nodes.begin(), nodes.end(), bone)),
                       size_t(std::count_if(nodes.begin(), nodes.end(),
                                            [&](const Node& node)
                                            { return bone(node) && node.sequences.size() == 10; }))))
            break;
    }
}
BENCHMARK(BM_AnimatedModelPlainRead)->Unit(benchmark::kMillisecond);

// One hierarchy written both ways: 60 boxes, each under a random earlier one, loaded from files.
struct HierarchyFiles
{
    TempFolder folder;

    HierarchyFiles()
    {
        Driver();
        Model* root = Model::Box();
        std::vector<Model*> models = {root};
        uint32_t seed = 11;
        for (int i = 1; i < BoneCount; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            Model* box = Model::Box(models[(seed >> 8) % models.size()]);
            box->SetPosition(float(i % 7), float(i % 5), float(i % 3));
            models.push_back(box);
        }
        folder.Write("h.mdl", ChunkWriter::Write(root));
        folder.Write("h.ser", ChunkWriter::WriteEntityStream(root));
        root->Release();
    }
};

void LoadHierarchy(benchmark::State& state, const char* name)
{
    static HierarchyFiles files;
    const std::string path = files.folder.Path(name);
    // The entities of a loaded tree, which both files hold 60 of.
    const auto count = [](const auto& self, Entity* entity) -> int32_t
    {
        int32_t entities = 1;
        for (int32_t i = 0; i < entity->CountChildren(); ++i)
            entities += self(self, entity->GetChild(i));
        return entities;
    };
    for (auto _ : state)
    {
        Model* model = Model::Load(path, Asset::Unmanaged);
        benchmark::DoNotOptimize(model);
        const int32_t entities = model ? count(count, model) : 0;
        if (model)
            model->Release();
        if (entities != BoneCount)
        {
            state.SkipWithError(("loaded " + std::to_string(entities) + " of the tree's entities").c_str());
            break;
        }
    }
}

void BM_EntityStreamLoad(benchmark::State& state)
{
    LoadHierarchy(state, "h.ser");
}
BENCHMARK(BM_EntityStreamLoad)->Unit(benchmark::kMicrosecond);

void BM_ChunkFileLoad(benchmark::State& state)
{
    LoadHierarchy(state, "h.mdl");
}
BENCHMARK(BM_ChunkFileLoad)->Unit(benchmark::kMicrosecond);

} // namespace
