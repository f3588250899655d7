#pragma once

#include "core/Vec3.h"

#include <cstdint>

namespace Tandrevel
{

// One question of a user mesh to its owner, which makes the mesh's triangles on demand: the box
// whose faces are wanted and the asking thread, and the owner's answer. The answer's arrays
// belong to the owner and stay valid until that thread's next question. The callbacks a user
// mesh is made with are typed here too, so that owners never see the physics library.
struct UserMeshCollideDesc
{
    // Corners of the box, in the mesh's space.
    Vec3 boxP0;
    Vec3 boxP1;
    int32_t threadNumber = 0;
    // What the mesh was made with.
    void* userData = nullptr;
    // The answer: the number of faces; the vertices (three floats from each stride of bytes);
    // the corner count of each face; one record per face of n corners: n vertex indices, the
    // face's attribute, the index of its normal (stored as a vertex), n edge normal indices and
    // a size hint.
    int32_t faceCount = 0;
    int32_t vertexStrideInBytes = 0;
    const float* vertex = nullptr;
    const int32_t* faceIndexCount = nullptr;
    const int32_t* faceVertexIndex = nullptr;

    using Collide = void (*)(UserMeshCollideDesc* desc);
    // The parameter along p0 to p1 where a ray meets the mesh, and the normal there; a
    // parameter outside (0, 1) is no hit.
    using RayHit = float (*)(void* userData, const Vec3& p0, const Vec3& p1, Vec3& normal);
    // 1 when the mesh may have faces in the box, else 0.
    using AABBTest = int32_t (*)(void* userData, const Vec3& p0, const Vec3& p1);
    using FacesInAABB = int32_t (*)(void* userData, const Vec3& p0, const Vec3& p1);
};

} // namespace Tandrevel
