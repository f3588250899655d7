// The hot vector, matrix and quaternion operations side by side with the same work done by GLM.
// The engine's values carry an Object header and keep their exact arithmetic (double
// reciprocals, float narrowing); GLM's are bare floats. Both run the same data, and each case
// processes a whole batch per iteration so the loop cost is shared.
#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/Vec3.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <vector>

namespace Tandrevel
{
namespace
{

// The length of each input vector in Data and of each output vector. The loops index by it without
// bounds checks, so the inputs and outputs must keep this same size.
constexpr size_t VectorCount = 256;

// A fixed sequence in [-10, 10), so both sides see the same numbers on every run.
float Sample(uint32_t& state)
{
    // A linear congruential step that wraps modulo 2^32. The shift then keeps the upper 24 bits,
    // which a float holds exactly. From the seed 12345 the first state is 87628868, the shift
    // leaves 342300, and the result is 342300 / 2^24 * 20 - 10, about -9.59.
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24) * 20.0f - 10.0f;
}

// The inputs in two forms, matched index by index: element i of a GLM vector holds the same
// numbers as element i of its engine counterpart. Anything added for one side needs its twin, or
// the paired cases no longer do the same work.
struct Data
{
    std::vector<Vec3> a, b;
    std::vector<glm::vec3> ga, gb;
    std::vector<Mat4> m, n;
    std::vector<glm::mat4> gm, gn;
    std::vector<Quat> p, q;
    std::vector<glm::quat> gp, gq;
    std::vector<float> t;

    Data()
    {
        // One state feeds all the draws below, so adding, removing or moving a Sample call changes
        // every value drawn after it.
        uint32_t state = 12345;
        for (size_t i = 0; i < VectorCount; ++i)
        {
            Vec3 u(Sample(state), Sample(state), Sample(state));
            Vec3 v(Sample(state), Sample(state), Sample(state));
            a.push_back(u);
            b.push_back(v);
            // Copied from u and v rather than sampled again, since another draw would advance the
            // state and give GLM different numbers.
            ga.emplace_back(u.x, u.y, u.z);
            gb.emplace_back(v.x, v.y, v.z);

            // Affine transforms: a rotation, a scale and a translation, as entities hold them.
            Quat r1(Vec3(Sample(state) * 9, Sample(state) * 18, Sample(state) * 18));
            // With samples in [-10, 10), the first component lies in [-90, 90) and the other two
            // in [-180, 180).
            Quat r2(Vec3(Sample(state) * 9, Sample(state) * 18, Sample(state) * 18));
            Mat4 m1;
            // The scale differs per axis, so inverting m takes more than transposing its rotation.
            // The factors multiply to 1.5 * 2 * 0.5 = 1.5, well away from a singular matrix.
            m1.MakeTransform(u, r1, Vec3(1.5f, 2, 0.5f));
            Mat4 m2;
            m2.MakeTransform(v, r2, Vec3(1, 1, 1));
            m.push_back(m1);
            n.push_back(m2);
            gm.push_back(ToGlm(m1));
            gn.push_back(ToGlm(m2));

            p.push_back(r1);
            q.push_back(r2);
            // This constructor takes w first. Passing x first would build a different rotation
            // without any compile error.
            gp.emplace_back(r1.w, r1.x, r1.y, r1.z);
            gq.emplace_back(r2.w, r2.x, r2.y, r2.z);
            // Maps the sample to a blend factor in [0, 1): -10 gives 0, 0 gives 0.5, and 1 itself
            // is not reached.
            t.push_back((Sample(state) + 10) / 20);
        }
    }

    // The engine's rows are GLM's columns: both hand the same sixteen values to the graphics
    // interface, and in both A * B applies B first.
    static glm::mat4 ToGlm(const Mat4& m)
    {
        glm::mat4 g;
        // In GLM g[i] is a column, so copying index for index puts row i into column i with no
        // transpose. All sixteen elements are written, so g needs no initial value.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                g[i][j] = m[i][j];
        return g;
    }
};

// Builds the data on the first call and shares it read-only afterwards. The benchmarks call it
// before their timed loops, so the construction is not measured.
const Data& Values()
{
    static const Data data;
    return data;
}

// Ends each case after its loop. It hands the output's address to the benchmark library so the
// results count as used, then reports elements rather than batches: 1,000 iterations count as
// 256,000 items.
template <class T> void Finish(benchmark::State& state, std::vector<T>& out)
{
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(VectorCount));
}

void Vec3Arithmetic(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Vec3> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = (d.a[i] + d.b[i]) * 0.5f - d.a[i] * d.b[i];
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Vec3Arithmetic);

void GlmVec3Arithmetic(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::vec3> out(VectorCount);
    for (auto _ : state)
    {
        // GLM multiplies vectors component by component. For components 2 and 4 this gives (2 + 4)
        // * 0.5 - 2 * 4 = -5.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = (d.ga[i] + d.gb[i]) * 0.5f - d.ga[i] * d.gb[i];
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmVec3Arithmetic);

void Vec3Normalize(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Vec3> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.a[i].Normalize();
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Vec3Normalize);

void GlmVec3Normalize(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::vec3> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::normalize(d.ga[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmVec3Normalize);

void Vec3Cross(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Vec3> out(VectorCount);
    for (auto _ : state)
    {
        // The caret is the cross product here. It binds more loosely than + and ==, so it needs
        // parentheses inside a larger expression.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.a[i] ^ d.b[i];
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Vec3Cross);

void GlmVec3Cross(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::vec3> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::cross(d.ga[i], d.gb[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmVec3Cross);

void Mat4Multiply(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Mat4> out(VectorCount);
    for (auto _ : state)
    {
        // The operator returns its product by value, so the assignment into the output is timed
        // too; Mat4MultiplyInto leaves that step out.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.m[i] * d.n[i];
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Mat4Multiply);

// The affine product straight into a matrix, as the entity matrix update does it.
void Mat4MultiplyInto(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Mat4> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            Mat4::Multiply(d.m[i], d.n[i], out[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Mat4MultiplyInto);

void GlmMat4Multiply(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::mat4> out(VectorCount);
    for (auto _ : state)
    {
        // GLM's product is the general 4x4 one and gains nothing from the inputs being affine.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.gm[i] * d.gn[i];
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmMat4Multiply);

void Mat4Inverse(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Mat4> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.m[i].Inverse();
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Mat4Inverse);

// GLM's counterpart of the engine's affine inverse.
void GlmMat4AffineInverse(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::mat4> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::affineInverse(d.gm[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmMat4AffineInverse);

void GlmMat4Inverse(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::mat4> out(VectorCount);
    for (auto _ : state)
    {
        // The general inverse, on the same affine matrices as GlmMat4AffineInverse, so the two
        // together show what the affine shortcut saves.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::inverse(d.gm[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmMat4Inverse);

void Mat4TransformPoint(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Vec3> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.m[i] * d.a[i];
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(Mat4TransformPoint);

void GlmMat4TransformPoint(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::vec3> out(VectorCount);
    for (auto _ : state)
    {
        // The w of 1 makes the translation apply; with 0 only the rotation and scale would. An
        // affine matrix leaves w at 1, so dropping it needs no divide.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::vec3(d.gm[i] * glm::vec4(d.ga[i], 1.0f));
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmMat4TransformPoint);

void QuatSlerp(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Quat> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = d.p[i].Slerp(d.q[i], d.t[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(QuatSlerp);

void GlmQuatSlerp(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::quat> out(VectorCount);
    for (auto _ : state)
    {
        // glm::slerp negates one input when the dot product is negative, to take the shorter arc,
        // and blends linearly when the two are nearly equal. Its cost therefore depends on the
        // pair.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::slerp(d.gp[i], d.gq[i], d.t[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmQuatSlerp);

void QuatToMatrix(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<Mat4> out(VectorCount);
    for (auto _ : state)
    {
        // Writes into the existing output matrix, whereas glm::mat4_cast in the GLM case returns a
        // new one that is then assigned.
        for (size_t i = 0; i < VectorCount; ++i)
            out[i].MakeRotation(d.p[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(QuatToMatrix);

void GlmQuatToMatrix(benchmark::State& state)
{
    const Data& d = Values();
    std::vector<glm::mat4> out(VectorCount);
    for (auto _ : state)
    {
        for (size_t i = 0; i < VectorCount; ++i)
            out[i] = glm::mat4_cast(d.gp[i]);
        benchmark::ClobberMemory();
    }
    Finish(state, out);
}
BENCHMARK(GlmQuatToMatrix);

} // namespace
} // namespace Tandrevel
