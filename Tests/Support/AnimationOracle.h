#pragma once

#include "core/Mat4.h"
#include "scene/Entity.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// Plain code computing what a pose must be, from the sampling rules alone: keys are 7 floats per
// frame (position, then quaternion x, y, z, w); frames loop; the last frame blends into the
// first; positions mix linearly and rotations along the shorter great arc.
struct OracleQuat
{
    double x = 0, y = 0, z = 0, w = 1;
};

struct OraclePose
{
    double p[3] = {0, 0, 0};
    OracleQuat q;
};

inline OracleQuat OracleSlerp(OracleQuat a, OracleQuat b, double t)
{
    double c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    double sign = c < 0 ? -1 : 1;
    c = std::abs(c);
    double s0 = 1 - t;
    double s1 = t;
    if (c < 1)
    {
        double angle = std::acos(c);
        s0 = std::sin((1 - t) * angle) / std::sin(angle);
        s1 = std::sin(t * angle) / std::sin(angle);
    }
    s1 *= sign;
    return {a.x * s0 + b.x * s1, a.y * s0 + b.y * s1, a.z * s0 + b.z * s1, a.w * s0 + b.w * s1};
}

inline OraclePose OracleKey(const std::vector<float>& keys, size_t frame)
{
    const float* k = keys.data() + frame * 7;
    OraclePose pose;
    pose.p[0] = k[0];
    pose.p[1] = k[1];
    pose.p[2] = k[2];
    pose.q = {k[3], k[4], k[5], k[6]};
    return pose;
}

// The pose of an entity standing at start after being set to frame with blend.
inline OraclePose OracleSample(const std::vector<float>& keys, const OraclePose& start, double frame,
                               double blend)
{
    size_t n = keys.size() / 7;
    if (n == 0 || !(blend > 0) || !std::isfinite(frame))
        return start;
    double f = frame - n * std::floor(frame / n);
    if (f >= n)
        f = 0;
    size_t i0 = size_t(std::floor(f));
    size_t i1 = size_t(std::ceil(f));
    if (i1 > n - 1)
        i1 = 0;
    double t = f - double(i0);
    OraclePose a = OracleKey(keys, i0);
    OraclePose b = OracleKey(keys, i1);
    OraclePose pose;
    for (int i = 0; i < 3; ++i)
        pose.p[i] = a.p[i] * (1 - t) + b.p[i] * t;
    pose.q = OracleSlerp(a.q, b.q, t);
    if (blend < 1)
    {
        for (int i = 0; i < 3; ++i)
            pose.p[i] = start.p[i] * (1 - blend) + pose.p[i] * blend;
        pose.q = OracleSlerp(start.q, pose.q, blend);
    }
    return pose;
}

using OracleMatrix = std::array<std::array<double, 4>, 4>;

// Rows 0 to 2 the rotation as the engine lays it out, row 3 the position.
inline OracleMatrix OracleLocal(const OraclePose& pose)
{
    const OracleQuat& q = pose.q;
    return {{{1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y), 0},
             {2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x), 0},
             {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y), 0},
             {pose.p[0], pose.p[1], pose.p[2], 1}}};
}

// A child's global matrix: its local rows carried by its parent's global matrix.
inline OracleMatrix OracleProduct(const OracleMatrix& local, const OracleMatrix& parent)
{
    OracleMatrix out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                out[i][j] += local[i][k] * parent[k][j];
    return out;
}

inline OraclePose PoseOf(Entity* entity)
{
    OraclePose pose;
    Vec3 p = entity->GetPosition();
    Quat q = entity->GetQuaternion();
    pose.p[0] = p.x;
    pose.p[1] = p.y;
    pose.p[2] = p.z;
    pose.q = {q.x, q.y, q.z, q.w};
    return pose;
}

inline void ExpectPose(Entity* entity, const OraclePose& expected, const std::string& what)
{
    OraclePose actual = PoseOf(entity);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual.p[i], expected.p[i], 1e-5) << what;
    // q and -q are one rotation.
    double dot = actual.q.x * expected.q.x + actual.q.y * expected.q.y + actual.q.z * expected.q.z +
                 actual.q.w * expected.q.w;
    double sign = dot < 0 ? -1 : 1;
    EXPECT_NEAR(actual.q.x, sign * expected.q.x, 1e-5) << what;
    EXPECT_NEAR(actual.q.y, sign * expected.q.y, 1e-5) << what;
    EXPECT_NEAR(actual.q.z, sign * expected.q.z, 1e-5) << what;
    EXPECT_NEAR(actual.q.w, sign * expected.q.w, 1e-5) << what;
}

inline void ExpectMatrix(Entity* entity, const OracleMatrix& expected, const std::string& what)
{
    Mat4 m = entity->GetMatrix(true);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m[i][j], expected[i][j], 1e-5) << what << " [" << i << "][" << j << "]";
}

// Deterministic values in [-1, 1).
struct OracleValues
{
    uint32_t state = 12345;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 23) - 1.0f;
    }
};

// n frames of keys: positions anywhere near, rotations unit quaternions.
inline std::vector<float> MakeKeys(OracleValues& values, size_t frames)
{
    std::vector<float> keys;
    for (size_t f = 0; f < frames; ++f)
    {
        for (int i = 0; i < 3; ++i)
            keys.push_back(values.Next() * 3);
        float q[4] = {values.Next(), values.Next(), values.Next(), values.Next() + 2};
        float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (float c : q)
            keys.push_back(c / length);
    }
    return keys;
}

// The affine inverse: the upper 3 by 3 inverted by cofactors, the translation carried back.
inline OracleMatrix OracleInverse(const OracleMatrix& m)
{
    OracleMatrix out{};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            out[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    for (int j = 0; j < 3; ++j)
        out[3][j] = -(m[3][0] * out[0][j] + m[3][1] * out[1][j] + m[3][2] * out[2][j]);
    out[3][3] = 1;
    return out;
}

inline OracleMatrix OracleOf(const Mat4& m)
{
    OracleMatrix out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i][j] = m[i][j];
    return out;
}

} // namespace Tandrevel
