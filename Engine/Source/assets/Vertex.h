#pragma once

#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"

#include <cstdint>

namespace Tandrevel
{

// One vertex with all its attributes, as the geometry operations of Surface carry it.
class Vertex
{
public:
    Vec3 position;
    Vec3 normal;
    Vec2 texcoords[2];
    Vec4 color = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    Vec3 binormal;
    Vec3 tangent;
    Vec4 boneweights; // 0..1
    int32_t boneindices[4] = {0, 0, 0, 0};
    // The new index that Weld gives a distinct vertex.
    int32_t id = 0;

    Vertex() = default;
    Vertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords0, const Vec2& texcoords1, const Vec4& color);

    // Exact lexicographic order: position, normal, both texture coordinate sets and colour, then
    // per bone slot the index and the weight, larger first. Binormal, tangent and id take no
    // part. A NaN component equals only NaN and orders after every number, so records with NaN
    // can key an ordered container.
    bool operator<(const Vertex& other) const;

    // The attributes that operator< orders by, as plain values: position, normal, both texture
    // coordinate sets, colour and bone weights (18 floats), and the bone indices.
    struct Plain
    {
        float values[18];
        int32_t boneindices[4];
    };
    Plain ToPlain() const;
    static Vertex FromPlain(const Plain& plain);
    // The order of operator< on plain values.
    static bool Before(const Plain& a, const Plain& b);
    // Orders floats as operator< does: NaN after every number.
    static bool Less(float a, float b);
};

} // namespace Tandrevel
