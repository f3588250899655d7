/*
 * Presents triangles that an owner makes on request to Bullet as a concave collision shape. For
 * each box the library asks about, the owner's box test runs first, then its collide callback
 * fills a description, whose polygons are cut into triangles and handed on. Rays go to the owner
 * through a separate query. Both paths depend on the stored callbacks and do nothing once those
 * are cleared.
 */
#include "physics/BulletUserMesh.h"

#include "physics/BulletConvert.h"

#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <LinearMath/btAabbUtil2.h>

namespace Tandrevel
{

BulletUserMesh::BulletUserMesh(const Vec3& min, const Vec3& max, void* userData,
                               UserMeshCollideDesc::Collide collide, UserMeshCollideDesc::RayHit rayHit,
                               UserMeshCollideDesc::AABBTest aabbTest)
    : min(BulletConvert::ToVector(min)), max(BulletConvert::ToVector(max)), scaling(1, 1, 1),
      userData(userData), collide(collide), rayHit(rayHit), aabbTest(aabbTest)
{
    // The library's custom concave type is its signed-distance shape in this version: this is
    // the concave kind that reaches only processAllTriangles.
    m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
}

void BulletUserMesh::getAabb(const btTransform& transform, btVector3& aabbMin, btVector3& aabbMax) const
{
    btTransformAabb(min, max, getMargin(), transform, aabbMin, aabbMax);
}

void BulletUserMesh::processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                                         const btVector3& aabbMax) const
{
    // Every ray test of the library reaches the triangles through a ray callback of this class.
    if (!collide || dynamic_cast<btTriangleRaycastCallback*>(callback))
        return;
    const Vec3 p0 = BulletConvert::ToVec3(aabbMin), p1 = BulletConvert::ToVec3(aabbMax);
    if (!aabbTest || !aabbTest(userData, p0, p1))
        return;
    UserMeshCollideDesc desc;
    desc.boxP0 = p0;
    desc.boxP1 = p1;
    desc.threadNumber = 0;
    desc.userData = userData;
    collide(&desc);
    // The cast keeps the stride comparison signed: against an unsigned size, a negative stride
    // would count as huge and pass.
    if (desc.faceCount <= 0 || !desc.vertex || !desc.faceIndexCount || !desc.faceVertexIndex ||
        desc.vertexStrideInBytes < int32_t(3 * sizeof(float)))
        return;
    const auto* bytes = reinterpret_cast<const char*>(desc.vertex);
    const auto point = [&](int32_t index)
    {
        const auto* v =
            reinterpret_cast<const float*>(bytes + size_t(index) * size_t(desc.vertexStrideInBytes));
        return btVector3(v[0], v[1], v[2]);
    };
    const int32_t* record = desc.faceVertexIndex;
    for (int32_t face = 0; face < desc.faceCount; ++face)
    {
        // Four corners give triangles (0, 1, 2) and (0, 2, 3); fewer than three give none.
        const int32_t corners = desc.faceIndexCount[face];
        // A polygon fans out from its first corner.
        for (int32_t k = 2; k < corners; ++k)
        {
            btVector3 triangle[3] = {point(record[0]), point(record[k - 1]), point(record[k])};
            // Triangles cut from one polygon share its face number as their index.
            callback->processTriangle(triangle, 0, face);
        }
        // A record spans 2 * corners + 3 integers, 9 for a triangle and 11 for a quad, and is
        // stepped over even when it gave no triangle, so the next face starts in the right place.
        record += 2 * corners + 3;
    }
}

void BulletUserMesh::setLocalScaling(const btVector3&) {}

const btVector3& BulletUserMesh::getLocalScaling() const
{
    return scaling;
}

void BulletUserMesh::calculateLocalInertia(btScalar, btVector3& inertia) const
{
    inertia.setValue(0, 0, 0);
}

const char* BulletUserMesh::getName() const
{
    return "UserMesh";
}

bool BulletUserMesh::RayHit(const Vec3& a, const Vec3& b, float& fraction, Vec3& normal) const
{
    if (!rayHit)
        return false;
    Vec3 n;
    const float t = rayHit(userData, a, b, n);
    // Written as a negation so that NaN is a miss too, as are exactly 0 and 1; a miss leaves
    // fraction and normal untouched.
    if (!(t > 0.0f && t < 1.0f))
        return false;
    fraction = t;
    normal = n;
    return true;
}

// The bounds stay, so getAabb answers as before.
void BulletUserMesh::Detach()
{
    userData = nullptr;
    collide = nullptr;
    rayHit = nullptr;
    aabbTest = nullptr;
}

} // namespace Tandrevel
