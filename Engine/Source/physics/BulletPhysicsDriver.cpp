/*
 * Makes the Bullet versions of the engine's physics objects and fills shapes with collision
 * geometry. The primitive creators pass through CreatePrimitive to SetPrimitive, which replaces
 * whatever a shape held, while the hull and mesh creators append to the target shape or start a
 * new one. Both routes record this driver in the shape, because the shape's hull building and its
 * picks with a radius look the driver up again. The driver also owns one sphere that those picks
 * share.
 */
#include "physics/BulletPhysicsDriver.h"

#include "assets/Surface.h"
#include "physics/BulletBody.h"
#include "physics/BulletJoint.h"
#include "physics/BulletVehicle.h"
#include "physics/BulletCharacterController.h"
#include "physics/BulletShape.h"
#include "physics/BulletSimulation.h"

#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

BulletPhysicsDriver::BulletPhysicsDriver()
{
    // Width 1 gives a radius of 0.5, since BuildPrimitive halves the width; this is not the radius
    // 1 sphere of GetPickSphere.
    pickShape = BulletPhysicsDriver::CreateSphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
}

BulletPhysicsDriver::~BulletPhysicsDriver() noexcept(false)
{
    // Still null if no pick with a radius was ever made, which delete accepts.
    delete pickSphereCollision;
}

std::string BulletPhysicsDriver::GetClassName()
{
    return "NewtonDynamicsPhysicsDriver";
}

BulletPhysicsDriver* BulletPhysicsDriver::Create()
{
    return new BulletPhysicsDriver();
}

Shape* BulletPhysicsDriver::CreateShape()
{
    BulletShape* shape = new BulletShape();
    // Without the driver AddHullSurface would return without adding anything.
    shape->driver = this;
    return shape;
}

Simulation* BulletPhysicsDriver::CreateSimulation()
{
    auto* simulation = new BulletSimulation();
    simulation->driver = this;
    return simulation;
}

Body* BulletPhysicsDriver::CreateBody()
{
    auto* body = new BulletBody();
    body->driver = this;
    return body;
}

Joint* BulletPhysicsDriver::CreateJoint()
{
    return new BulletJoint();
}

CharacterController* BulletPhysicsDriver::CreateCharacterController(Entity* entity, float radius, float height,
                                                                    float stepheight, float,
                                                                    float crouchheight)
{
    return new BulletCharacterController(this, entity, radius, height, stepheight, crouchheight);
}

Vehicle* BulletPhysicsDriver::CreateVehicle(Entity* chassis)
{
    return new BulletVehicle(chassis);
}

// Turns the target into a single primitive, whatever it was before. The target must be a
// BulletShape, as the cast is not checked at run time.
void BulletPhysicsDriver::SetPrimitive(Shape* target, int32_t kind, float x, float y, float z, float pitch,
                                       float yaw, float roll, float width, float height, float depth)
{
    auto* shape = static_cast<BulletShape*>(target);
    shape->driver = this;
    // Position, rotation and size have to be stored before BuildPrimitive runs, because it reads
    // them from the shape and takes only the kind and the scale as arguments.
    shape->position = Vec3(x, y, z);
    shape->rotation = Vec3(pitch, yaw, roll);
    shape->size = Vec3(width, height, depth);
    shape->kind = kind;
    // Scaled builds, hull points and triangles describe the geometry being replaced; a later hull
    // at the same index would otherwise be answered from the old cache.
    shape->scaledCollisions.clear();
    shape->hullPoints.clear();
    shape->polyMeshTriangles.clear();
    shape->triangleCount = 0;
    // The unit scale builds the shape at its stored size. Scaled versions are made later by
    // BulletShape::Build from the same fields.
    shape->collisions.assign(1, shape->BuildPrimitive(kind, Vec3(1, 1, 1)));
    shape->Update();
}

Shape* BulletPhysicsDriver::CreatePrimitive(int32_t kind, float x, float y, float z, float pitch, float yaw,
                                            float roll, float width, float height, float depth)
{
    Shape* shape = new BulletShape();
    SetPrimitive(shape, kind, x, y, z, pitch, yaw, roll, width, height, depth);
    return shape;
}

Shape* BulletPhysicsDriver::CreateBox(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                      float height, float depth)
{
    return CreatePrimitive(Shape::BoxKind, x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* BulletPhysicsDriver::CreateCylinder(float x, float y, float z, float pitch, float yaw, float roll,
                                           float width, float height, float depth)
{
    return CreatePrimitive(Shape::CylinderKind, x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* BulletPhysicsDriver::CreateCone(float x, float y, float z, float pitch, float yaw, float roll, float width,
                                       float height, float depth)
{
    return CreatePrimitive(Shape::ConeKind, x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* BulletPhysicsDriver::CreateSphere(float x, float y, float z, float pitch, float yaw, float roll,
                                         float width, float height, float depth)
{
    return CreatePrimitive(Shape::SphereKind, x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* BulletPhysicsDriver::CreateCapsule(float x, float y, float z, float pitch, float yaw, float roll,
                                          float width, float height, float depth)
{
    return CreatePrimitive(Shape::CapsuleKind, x, y, z, pitch, yaw, roll, width, height, depth);
}

// Despite the name, nothing is added beside the old geometry: a shape with three hulls comes out
// as one box. The same holds for the three methods that follow.
bool BulletPhysicsDriver::AddBox(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll,
                                 float width, float height, float depth)
{
    SetPrimitive(shape, Shape::BoxKind, x, y, z, pitch, yaw, roll, width, height, depth);
    return true;
}

bool BulletPhysicsDriver::AddCylinder(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll,
                                      float width, float height, float depth)
{
    SetPrimitive(shape, Shape::CylinderKind, x, y, z, pitch, yaw, roll, width, height, depth);
    return true;
}

bool BulletPhysicsDriver::AddCone(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll,
                                  float width, float height, float depth)
{
    SetPrimitive(shape, Shape::ConeKind, x, y, z, pitch, yaw, roll, width, height, depth);
    return true;
}

bool BulletPhysicsDriver::AddSphere(Shape* shape, float x, float y, float z, float pitch, float yaw, float roll,
                                    float width, float height, float depth)
{
    SetPrimitive(shape, Shape::SphereKind, x, y, z, pitch, yaw, roll, width, height, depth);
    return true;
}

void BulletPhysicsDriver::SetPrimitiveOf(Shape* shape, int32_t kind, const Vec3& p, const Vec3& r, const Vec3& s)
{
    SetPrimitive(shape, kind, p.x, p.y, p.z, r.x, r.y, r.z, s.x, s.y, s.z);
}

// Adds a hull beside the collisions already there, but makes the whole shape count as a hull shape
// from now on.
void BulletPhysicsDriver::AppendConvexHull(BulletShape* shape, std::vector<float> points)
{
    shape->kind = Shape::ConvexHullKind;
    shape->driver = this;
    bool ok = false;
    // The result in ok is not looked at: a hull that fails stays in the list as an empty
    // collision, so its points keep their index and can still be written. The hull is built before
    // the points are moved away below.
    shape->collisions.push_back(BulletCollisionShape::Hull(points.data(), points.size() / 3, ok));
    // hullPoints runs parallel to collisions. After two meshes, the first hull makes it three
    // long, with empty entries at 0 and 1, so Build can look up a hull's points by its collision
    // index.
    shape->hullPoints.resize(shape->collisions.size());
    shape->hullPoints.back() = std::move(points);
}

void BulletPhysicsDriver::AppendPolyMesh(BulletShape* shape, std::vector<float> triangles)
{
    shape->kind = Shape::PolyMeshKind;
    shape->driver = this;
    // The new mesh is built on the block of the shape's soup that holds its triangles.
    std::shared_ptr<const std::vector<float>> block = shape->polyMeshTriangles.Append(std::move(triangles));
    // The count is taken now because the block is moved into the mesh on the next line. Nine
    // floats make a triangle, so a block of 18 floats counts 2; a null block counts 0.
    const int32_t count = block ? int32_t(block->size() / 9) : 0;
    shape->collisions.push_back(BulletCollisionShape::Mesh(std::move(block)));
    // Meshes get an empty entry, which keeps the indices of hulls appended later in step.
    shape->hullPoints.resize(shape->collisions.size());
    shape->triangleCount += count;
}

Shape* BulletPhysicsDriver::CreateConvexHullFromPoints(std::vector<float> points, Shape* target)
{
    if (points.size() < 4)
        return nullptr;
    bool ok = false;
    // Built before any shape is touched, so a failure returns null with the target unchanged and
    // no new shape left over. AppendConvexHull, in contrast, keeps the failed hull.
    BulletCollisionShape hull = BulletCollisionShape::Hull(points.data(), points.size() / 3, ok);
    if (!ok)
        return nullptr;
    auto* shape = target ? static_cast<BulletShape*>(target) : static_cast<BulletShape*>(CreateShape());
    shape->kind = Shape::ConvexHullKind;
    shape->driver = this;
    shape->collisions.push_back(hull);
    shape->hullPoints.resize(shape->collisions.size());
    shape->hullPoints.back() = std::move(points);
    // Appending changes the extent, so the bounds are computed again here, for a given target as
    // well as for a new shape.
    shape->Update();
    return shape;
}

Shape* BulletPhysicsDriver::CreateConvexHull(Surface* surface, Shape* target)
{
    auto* shape = static_cast<BulletShape*>(target ? target : CreateShape());
    // Has to come before AddHullSurface, which finds its builder through the shape's driver; a
    // target made elsewhere may have none.
    shape->driver = this;
    // Two identity matrices leave the vertices in the surface's own space.
    shape->AddHullSurface(surface, Mat4(), Mat4());
    return shape;
}

Shape* BulletPhysicsDriver::CreatePolyMesh(Surface* surface, Shape* target)
{
    // The checks come before CreateShape, so a refused surface costs no shape and leaves the
    // target as it was.
    const int32_t count = surface->CountTriangles();
    if (count == 0 || surface->primitivetype != Surface::Triangles)
        return nullptr;
    auto* shape = static_cast<BulletShape*>(target ? target : CreateShape());
    AppendPolyMesh(shape, BulletShape::TrianglesOf(surface, Mat4(), Mat4()));
    // A target keeps its old bounds, so whoever appends to one has to call Update on it
    // afterwards; several meshes can then share one update.
    if (!target)
        shape->Update();
    return shape;
}

Shape* BulletPhysicsDriver::CreateConvexDecomposition(Surface*)
{
    return nullptr;
}

Shape* BulletPhysicsDriver::CreateHeightfield(int32_t resolution, uint16_t* heights, float spacing, float range,
                                              int32_t data, float zspacing)
{
    // Zero stands for square cells, so a spacing of 2 alone gives cells of 2 by 2.
    if (zspacing == 0)
        zspacing = spacing;
    // Below 2 there is no cell; above 32767 the r x r two-byte samples overflow a 32-bit size.
    if (resolution < 2 || resolution > 32767 || !std::isfinite(spacing) || !std::isfinite(zspacing) ||
        !std::isfinite(range))
        return nullptr;
    auto* shape = static_cast<BulletShape*>(CreateShape());
    shape->kind = Shape::HeightfieldKind;
    // Resolution and both spacings are needed again by BulletShape::Cast, which shifts picks into
    // the field's grid.
    shape->heightfieldResolution = resolution;
    shape->heightfieldSpacing = spacing;
    shape->heightfieldZSpacing = zspacing;
    shape->heightfieldData = data;
    // Without heights the field is flat. The vector stays empty when heights are given, so the
    // large block is allocated only when it is used: resolution 1025 needs 1,050,625 samples.
    const std::vector<uint16_t> zeros(heights ? 0 : size_t(resolution) * size_t(resolution), 0);
    shape->collisions.push_back(
        BulletCollisionShape::Heightfield(resolution, heights ? heights : zeros.data(), spacing, zspacing, range));
    shape->Update();
    return shape;
}

Shape* BulletPhysicsDriver::CreateUserMesh(const Vec3& min, const Vec3& max, void* userData,
                                           UserMeshCollideDesc::Collide collide,
                                           UserMeshCollideDesc::RayHit rayHit,
                                           UserMeshCollideDesc::AABBTest aabbTest,
                                           UserMeshCollideDesc::FacesInAABB)
{
    auto* shape = static_cast<BulletShape*>(CreateShape());
    shape->kind = Shape::UserMeshKind;
    shape->size = Vec3(1, 1, 1);
    // The collision asks its owner for polygons through these callbacks and userData, so both must
    // stay valid until the shape's Reset detaches it.
    shape->collisions.push_back(
        BulletCollisionShape::UserMesh(min, max, userData, collide, rayHit, aabbTest));
    shape->Update();
    return shape;
}

// Built at the first request and then shared by every pick with a radius on this driver. Each pick
// overwrites its scaling, so two picks on one driver must not overlap in time.
btMultiSphereShape* BulletPhysicsDriver::GetPickSphere()
{
    if (!pickSphereCollision)
    {
        const btVector3 centre(0, 0, 0);
        const btScalar radius = 1;
        // A multi-sphere takes a different scale on each axis, which Bullet's plain sphere does
        // not. With radius 1 the scale is itself the radius along each axis.
        pickSphereCollision = new btMultiSphereShape(&centre, &radius, 1);
    }
    return pickSphereCollision;
}

} // namespace Tandrevel
