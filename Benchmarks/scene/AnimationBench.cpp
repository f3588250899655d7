// Animating 1,000 instances of a 60-bone model a frame: the engine poses each instance's root
// (every bone's local position and rotation under one transform update) and computes the root's
// skin matrices, in a world with the physics driver. Beside it, plain code computes the same local,
// global and skin matrices from the same keys over arrays with parent indices.
#include "ChunkWriter.h"
#include "TestGraphicsDriver.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int InstanceCount = 1000;
constexpr int BoneCount = 60;
constexpr int FrameCount = 30;
// The frame advance per benchmark step: every step samples between two keys.
constexpr double FrameStep = 0.37;

// The model file: bone i under bone parent[i] (bone 0 under the root), each keyed over one
// sequence; the root's surface skins a few vertices to every bone, so that it takes skin
// matrices.
struct AnimatedModel
{
    std::vector<int> parents;
    std::string file;

    AnimatedModel()
    {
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
            std::vector<float> keys;
            for (int f = 0; f < FrameCount; ++f)
            {
                const Quat q = Quat(Vec3(next() * 60 - 30, next() * 60 - 30, next() * 60 - 30));
                keys.insert(keys.end(),
                            {bone->position.x, bone->position.y, bone->position.z, q.x, q.y, q.z, q.w});
            }
            bone->animationsequences = {AnimationKeys(keys)};
            bone->animationlengths = {FrameCount};
            bones.push_back(bone);
            const int32_t v = skin->AddVertex(Vec3(next(), next() * 10, next()));
            skin->SetVertexBoneIndice(v, 0, i);
            skin->SetVertexBoneWeight(v, 0, 1);
        }
        root->animationsequences.resize(1);
        root->animationsequencenames = {"move"};
        root->animationlengths = {FrameCount};
        file = ChunkWriter::Write(root);
        root->Release();
    }
};

const AnimatedModel& TheModel()
{
    static const AnimatedModel model;
    return model;
}

// The loaded model's instances in a world with the physics driver, on the test graphics driver.
struct Crowd
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    Model* model = nullptr;
    std::vector<Entity*> instances;

    Crowd()
    {
        Bank* bank = Bank::Create(int32_t(TheModel().file.size()));
        std::memcpy(bank->buffer, TheModel().file.data(), TheModel().file.size());
        Stream* stream = BankStream::Create(bank, true);
        model = Model::Load(stream, 0);
        stream->Release();
        for (int i = 0; i < InstanceCount; ++i)
        {
            Entity* instance = model->Instance(true, false);
            instance->SetPosition(float(i % 40) * 3, 0, float(i / 40) * 3);
            instances.push_back(instance);
        }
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

} // namespace
