#pragma once

#include "physics/UserMeshCollideDesc.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>

namespace Tandrevel
{

// A static mesh whose triangles its owner makes on demand for the box the library asks about,
// through the owner's callbacks. Rays never meet it, whatever code casts them: a ray's triangle
// callback gets nothing. Contacts, sphere casts and convex sweeps get the owner's faces.
ATTRIBUTE_ALIGNED16(class) BulletUserMesh : public btConcaveShape
{
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    BulletUserMesh(const Vec3& min, const Vec3& max, void* userData, UserMeshCollideDesc::Collide collide,
                   UserMeshCollideDesc::RayHit rayHit, UserMeshCollideDesc::AABBTest aabbTest);

    void getAabb(const btTransform& transform, btVector3& aabbMin, btVector3& aabbMax) const override;
    void processAllTriangles(btTriangleCallback * callback, const btVector3& aabbMin,
                             const btVector3& aabbMax) const override;
    // The mesh keeps its owner's scale: the owner's faces are final.
    void setLocalScaling(const btVector3& scaling) override;
    const btVector3& getLocalScaling() const override;
    void calculateLocalInertia(btScalar mass, btVector3 & inertia) const override;
    const char* getName() const override;

    // The owner's answer for a ray from a to b: whether it is a hit, where along the ray and the
    // normal there.
    bool RayHit(const Vec3& a, const Vec3& b, float& fraction, Vec3& normal) const;
    // Forgets the owner: from then on the mesh has no faces, and the box test answers 0.
    void Detach();

private:
    btVector3 min;
    btVector3 max;
    btVector3 scaling;
    void* userData;
    UserMeshCollideDesc::Collide collide;
    UserMeshCollideDesc::RayHit rayHit;
    UserMeshCollideDesc::AABBTest aabbTest;
};

} // namespace Tandrevel
