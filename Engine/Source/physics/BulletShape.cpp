/*
 * Holds a shape's geometry as a list of Bullet collisions, together with the hull points and
 * triangles they came from. Bodies draw on it through Build, which hands out instances and
 * rebuilds the geometry when the scale differs from one. Pick and Sweep both end in Cast, which
 * finds the nearest hit over the list. The source data also feeds the debug model, the triangle
 * query and Write, so whatever changes the geometry has to keep both sides in step, drop the
 * scaled builds and refresh the bounds.
 */
#include "physics/BulletShape.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "core/Transform.h"
#include "physics/BulletConvert.h"
#include "physics/BulletPhysicsDriver.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/PickInfo.h"

#include <BulletCollision/CollisionShapes/btMultiSphereShape.h>

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// A scale within 0.01 of one on every axis counts as unscaled, so 1.005 uses the original geometry
// and 1.02 leads to a rebuild.
bool NearOne(const Vec3& scale)
{
    return std::fabs(scale.x - 1) < 0.01f && std::fabs(scale.y - 1) < 0.01f && std::fabs(scale.z - 1) < 0.01f;
}

// Maps a collision back to its shape kind, both for rebuilding a primitive at a new scale and for
// checking that a shape's kind matches what it holds.
int32_t ShapeKindOf(BulletCollisionShape::Kind kind)
{
    switch (kind)
    {
    case BulletCollisionShape::Kind::Box:
        return Shape::BoxKind;
    case BulletCollisionShape::Kind::Cylinder:
        return Shape::CylinderKind;
    case BulletCollisionShape::Kind::Cone:
        return Shape::ConeKind;
    case BulletCollisionShape::Kind::Sphere:
        return Shape::SphereKind;
    case BulletCollisionShape::Kind::Capsule:
        return Shape::CapsuleKind;
    case BulletCollisionShape::Kind::Hull:
        return Shape::ConvexHullKind;
    case BulletCollisionShape::Kind::Mesh:
        return Shape::PolyMeshKind;
    case BulletCollisionShape::Kind::Heightfield:
        return Shape::HeightfieldKind;
    case BulletCollisionShape::Kind::UserMesh:
        return Shape::UserMeshKind;
    default:
        return Shape::Empty;
    }
}

} // namespace

BulletShape::~BulletShape() noexcept(false)
{
    Reset();
}

void BulletShape::Reset()
{
    // Bodies may still hold a user mesh: it must stop asking its owner, which may be going.
    for (const BulletCollisionShape& collision : collisions)
        collision.Detach();
    // Clearing comes after the detaching above: once the list is empty, the shape can no longer
    // reach the collisions that bodies still hold.
    scaledCollisions.clear();
    collisions.clear();
    hullPoints.clear();
    polyMeshTriangles.clear();
    triangleCount = 0;
    Shape::Reset();
}

Asset* BulletShape::Copy()
{
    BulletShape* copy = new BulletShape();
    copy->kind = kind;
    copy->driver = driver;
    return copy;
}

// Mode 0 gives filled triangles and mode 1 outlines. Each is built once and then answered from
// debugSurfaces; other modes are turned away before they could index that array.
Surface* BulletShape::BuildDebugModel(int32_t mode)
{
    // A user mesh's polygons exist only for the box of one query.
    if (kind == HeightfieldKind || kind == UserMeshKind || (mode != 0 && mode != 1))
        return nullptr;
    if (debugSurfaces[mode])
        return debugSurfaces[mode];
    Surface* surface = Surface::Create();
    if (!surface)
        return nullptr;
    debugSurfaces[mode] = surface;
    if (auto* physics = dynamic_cast<PhysicsDriver*>(driver))
    {
        // One material serves all debug models of a driver, made when the first of them is built.
        if (!physics->debugMaterial)
        {
            physics->debugMaterial = Material::Create();
            physics->debugMaterial->SetShader("Shaders/Model/Flat/Default.shader", 0);
        }
        surface->SetMaterial(physics->debugMaterial);
    }
    if (mode == 1)
        surface->primitivetype = Surface::Lines;
    std::vector<std::vector<Vec3>> polygons;
    bool mesh = false;
    for (const BulletCollisionShape& collision : collisions)
    {
        // Meshes are only noted here and drawn once from the soup below; taking polygons from each
        // collision as well would draw their triangles twice.
        if (collision.GetKind() == BulletCollisionShape::Kind::Mesh)
            mesh = true;
        else
            collision.GetPolygons(polygons);
    }
    // The triangles of every mesh of the shape are in the one soup.
    if (mesh)
        polyMeshTriangles.ForEachTriangle(
            [&](const float* c)
            {
                polygons.push_back({Vec3(c[0], c[1], c[2]), Vec3(c[3], c[4], c[5]), Vec3(c[6], c[7], c[8])});
            });
    for (const std::vector<Vec3>& polygon : polygons)
    {
        const int32_t first = surface->CountVertices();
        const int32_t n = int32_t(polygon.size());
        Vec3 normal;
        // One flat normal from the first three corners serves the whole polygon, so its corners
        // are taken to lie in one plane. With fewer than three corners there is no plane to take
        // it from.
        if (n > 2)
            normal = (polygon[1] - polygon[0]).Cross(polygon[2] - polygon[0]).Normalize();
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t v = surface->AddVertex(polygon[size_t(i)], normal);
            // Triangles fan out from the first corner; outlines join each corner to the one
            // before and the last back to the first.
            if (mode == 0 && i >= 2)
                surface->AddTriangle(first, v - 1, v);
            if (mode == 1 && i >= 1)
            {
                surface->AddIndice(v);
                surface->AddIndice(v - 1);
                if (i == n - 1)
                {
                    surface->AddIndice(v);
                    surface->AddIndice(first);
                }
            }
        }
    }
    return surface;
}

void BulletShape::Update()
{
    UpdateAABB();
}

// Adds one hull of the surface's vertices, carried from the space of one matrix to that of the
// other. A shape without a Bullet driver stays unchanged and nothing is reported.
void BulletShape::AddHullSurface(Surface* surface, const Mat4& from, const Mat4& to)
{
    auto* physics = dynamic_cast<BulletPhysicsDriver*>(driver);
    if (!physics || !surface)
        return;
    std::vector<float> points;
    const int32_t count = surface->CountVertices();
    // The clamp matters because a negative count cast to size_t would ask for an enormous block.
    points.reserve(size_t(std::max(count, 0)) * 3);
    for (int32_t i = 0; i < count; ++i)
    {
        const Vec3 p = Transform::Point(surface->GetVertexPosition(i), from, to);
        points.insert(points.end(), {p.x, p.y, p.z});
    }
    physics->AppendConvexHull(this, std::move(points));
    Update();
}

// Grows the first mesh instead of appending another collision as AppendPolyMesh does, so the shape
// must already start with a mesh; otherwise the call does nothing.
void BulletShape::AddPolyMeshSurface(Surface* surface, const Mat4& from, const Mat4& to)
{
    if (!surface || surface->primitivetype != Surface::Triangles || collisions.empty() ||
        collisions[0].GetKind() != BulletCollisionShape::Kind::Mesh)
        return;
    std::vector<float> triangles = TrianglesOf(surface, from, to);
    // The triangles are used here and counted on the next line before Append takes the vector
    // over.
    collisions[0] = collisions[0].WithTriangles(triangles);
    triangleCount += int32_t(triangles.size() / 9);
    // Kept with the source triangles too, so that a rescaled build and the file have them; the
    // builds made before lack them.
    polyMeshTriangles.Append(std::move(triangles));
    scaledCollisions.clear();
    Update();
}

void BulletShape::AddHullEntity(Entity* entity, Entity* root)
{
    AddEntity(entity, root, &BulletShape::AddHullSurface);
}

void BulletShape::AddPolyMeshEntity(Entity* entity, Entity* root)
{
    AddEntity(entity, root, &BulletShape::AddPolyMeshSurface);
}

// Walks the entity and its children depth first and applies the given member function to each
// surface of every model found.
void BulletShape::AddEntity(Entity* entity, Entity* root, AddSurface add)
{
    if (!entity)
        return;
    // Settled once at the top: the recursion passes this root on, so all descendants land in the
    // same space instead of each in its own.
    if (!root)
        root = entity;
    if (entity->GetClass() == ModelClass)
    {
        const Mat4 from = entity->GetMatrix(true), to = root->GetMatrix(true);
        for (Surface* surface : static_cast<Model*>(entity)->surfaces)
            (this->*add)(surface, from, to);
    }
    for (int32_t i = 0; i < entity->CountChildren(); ++i)
        AddEntity(entity->GetChild(i), root, add);
}

// Unrolls the indexed surface into nine floats a triangle, so shared vertices are repeated: a quad
// of 4 vertices and 2 triangles yields 6 corners, or 18 floats.
std::vector<float> BulletShape::TrianglesOf(Surface* surface, const Mat4& from, const Mat4& to)
{
    const int32_t count = surface->CountTriangles();
    std::vector<float> triangles;
    triangles.reserve(size_t(std::max(count, 0)) * 9);
    // Transform::Point's product, with the destination inverted once rather than at every corner.
    const Mat4 inverse = to.Inverse();
    for (int32_t t = 0; t < count; ++t)
        for (int32_t corner = 0; corner < 3; ++corner)
        {
            const Vec3 p = inverse * (from * surface->GetVertexPosition(surface->GetTriangleVertex(t, corner)));
            triangles.insert(triangles.end(), {p.x, p.y, p.z});
        }
    return triangles;
}

void BulletShape::UpdateAABB()
{
    for (size_t i = 0; i < collisions.size(); ++i)
    {
        const AABB box = collisions[i].GetAABB();
        // The first box replaces the old bounds and the others widen it. Merging all of them into
        // the old bounds would never let the box shrink.
        if (i == 0)
        {
            aabb.min = box.min;
            aabb.max = box.max;
        }
        else
            aabb.Merge(box);
    }
    aabb.Update();
}

// Builds from the stored position, rotation and size at the given scale. A value that is not
// finite, or a kind that is no primitive, gives an empty collision.
BulletCollisionShape BulletShape::BuildPrimitive(int32_t primitive, const Vec3& scale) const
{
    const float values[9] = {position.x, position.y, position.z, rotation.x, rotation.y,
                             rotation.z, size.x,     size.y,     size.z};
    for (float v : values)
        if (!std::isfinite(v))
            return BulletCollisionShape();
    if (!BulletConvert::IsFinite(scale))
        return BulletCollisionShape();
    Mat4 offset;
    offset.MakeRotation(rotation.x, rotation.y, rotation.z);
    // The library's round shapes lie along X: a roll lays that axis along the shape's Y.
    if (primitive == CylinderKind || primitive == ConeKind || primitive == CapsuleKind)
    {
        Mat4 roll;
        roll.MakeRotation(0, 0, 90);
        offset *= roll;
    }
    // The position is scaled along the shape's own axes, whatever the rotation: (1, 2, 0) at scale
    // (2, 3, 1) becomes (2, 6, 0).
    offset.rows[3] = Vec4(position.x * scale.x, position.y * scale.y, position.z * scale.z, 1.0f);
    // Round shapes have one radius, taken from X alone: a width of 2 at scale (3, 1, 5) gives
    // radius 3, and depth and Z scale play no part. A sphere ignores the height too.
    const float radius = size.x * 0.5f * scale.x, height = size.y * scale.y;
    switch (primitive)
    {
    case BoxKind:
        return BulletCollisionShape::Box(size * scale, offset);
    case CylinderKind:
        return BulletCollisionShape::Cylinder(radius, height, offset);
    case ConeKind:
        return BulletCollisionShape::Cone(radius, height, offset);
    case SphereKind:
        return BulletCollisionShape::Sphere(radius, offset);
    case CapsuleKind:
        return BulletCollisionShape::Capsule(radius, height, offset);
    default:
        return BulletCollisionShape();
    }
}

// Answers a body's request for one collision at its scale. Unscaled geometry is shared, primitives
// are rebuilt from their fields, and hulls and meshes are rebuilt from their source data and
// cached. An index outside the list, negative ones included, throws from at().
BulletCollisionShape BulletShape::Build(const Vec3& scale, int32_t index)
{
    const BulletCollisionShape& source = collisions.at(size_t(index));
    if (NearOne(scale))
        return source.Instance();
    const BulletCollisionShape::Kind geometry = source.GetKind();
    // These kinds come back at their original size whatever scale is asked for.
    if (geometry == BulletCollisionShape::Kind::Empty ||
        geometry == BulletCollisionShape::Kind::Heightfield ||
        geometry == BulletCollisionShape::Kind::UserMesh)
        return source.Instance();
    if (geometry != BulletCollisionShape::Kind::Hull && geometry != BulletCollisionShape::Kind::Mesh)
        return BuildPrimitive(ShapeKindOf(geometry), scale);
    // Cached by scale and then by collision index, so bodies of equal scale share one build and
    // the costly hull or mesh construction runs once.
    auto& cached = scaledCollisions[scale];
    const auto found = cached.find(index);
    if (found != cached.end())
        return found->second.Instance();
    BulletCollisionShape built;
    if (geometry == BulletCollisionShape::Kind::Hull)
    {
        // Works on a copy, since the stored points must stay unscaled for the next scale and for
        // Write. The lookup relies on hullPoints being as long as collisions.
        std::vector<float> points = hullPoints.at(size_t(index));
        for (size_t i = 0; i + 2 < points.size(); i += 3)
        {
            points[i] *= scale.x;
            points[i + 1] *= scale.y;
            points[i + 2] *= scale.z;
        }
        bool ok = false;
        built = BulletCollisionShape::Hull(points.data(), points.size() / 3, ok);
    }
    else
    {
        std::vector<float> triangles = polyMeshTriangles.Floats();
        for (size_t i = 0; i + 2 < triangles.size(); i += 3)
        {
            triangles[i] *= scale.x;
            triangles[i + 1] *= scale.y;
            triangles[i + 2] *= scale.z;
        }
        built = BulletCollisionShape::Mesh(triangles);
    }
    // A hull that fails at this scale is cached too, as whatever Hull returned, and is not tried
    // again until the cache is cleared.
    cached.emplace(index, built);
    return built.Instance();
}

// With no movers this is a ray from p0 to p1; otherwise each mover is swept along that segment.
// The nearest hit over all collisions and movers wins, compared by its fraction of the way.
bool BulletShape::Cast(const std::vector<std::pair<btCollisionShape*, Mat4>>& movers, const Vec3& p0,
                       const Vec3& p1, PickInfo& pick, bool closest)
{
    Vec3 a = p0, b = p1;
    if (kind == HeightfieldKind)
    {
        // The terrain's body stands centred on its origin; the field starts at grid point (0, 0).
        const Vec3 shift(float(heightfieldResolution) * heightfieldSpacing * 0.5f, 0,
                         float(heightfieldResolution) * heightfieldZSpacing * 0.5f);
        // With resolution 5 and spacing 2 the shift is 5 and the far border lies at 8, so a
        // segment at x = 3 is moved onto that border and then nudged just inside.
        a = a + shift;
        b = b + shift;
        // Bullet's grid walk leaves out the far border lines of the field: a segment lying in one
        // is moved to the nearest float inside, where it meets the same edge of the last cells.
        const float farx = float(heightfieldResolution - 1) * heightfieldSpacing;
        const float farz = float(heightfieldResolution - 1) * heightfieldZSpacing;
        if (a.x == farx && b.x == farx)
            a.x = b.x = std::nextafter(farx, 0.0f);
        if (a.z == farz && b.z == farz)
            a.z = b.z = std::nextafter(farz, 0.0f);
    }
    bool hit = false;
    float best = 0;
    Vec3 bestNormal;
    int32_t bestTriangle = -1;
    for (const BulletCollisionShape& collision : collisions)
    {
        float fraction = 0;
        Vec3 normal;
        int32_t triangle = -1;
        bool found = false;
        if (movers.empty())
            found = collision.RayCast(a, b, fraction, normal, triangle);
        else
            for (const auto& mover : movers)
            {
                float f = 0;
                Vec3 n;
                // A later mover replaces an earlier one only if it hits sooner.
                if (collision.ConvexCast(mover.first, mover.second, a, b, f, n) && (!found || f < fraction))
                {
                    found = true;
                    fraction = f;
                    normal = n;
                }
            }
        // The strict comparison keeps the earlier collision in the list when two are hit at the
        // same fraction.
        if (found && (!hit || fraction < best))
        {
            hit = true;
            best = fraction;
            bestNormal = normal;
            bestTriangle = triangle;
        }
    }
    if (!hit)
        return false;
    // A ray always reports its hit; a cast only when the nearest is asked for.
    if (movers.empty() || closest)
    {
        // Taken from the original end points, not from a and b, so the heightfield's shift stays
        // out of the answer; both ends moved alike, so the fraction still fits. For a cast this is
        // the place reached on the path, not the point of contact.
        pick.position = p0 * (1.0f - best) + p1 * best;
        pick.normal = bestNormal;
        // Casts bring no triangle index, so pick.triangle keeps what the caller had in it.
        if (movers.empty())
            pick.triangle = bestTriangle;
    }
    return true;
}

// A radius of zero on all axes is a plain ray, which needs no driver. Any other radius sweeps the
// driver's shared sphere as an ellipsoid.
bool BulletShape::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest)
{
    if (collisions.empty())
        return false;
    if (radius.x == 0 && radius.y == 0 && radius.z == 0)
        return Cast({}, p0, p1, pick, closest);
    auto* physics = dynamic_cast<BulletPhysicsDriver*>(driver);
    if (!physics || !BulletConvert::IsFinite(radius))
        return false;
    btMultiSphereShape* sphere = physics->GetPickSphere();
    // Set on every pick, because the sphere still carries the scaling of the previous one.
    sphere->setLocalScaling(BulletConvert::ToVector(radius));
    return Cast({{sphere, Mat4()}}, p0, p1, pick, closest);
}

// Collects the other shape's collisions with their offsets and casts them together, so a compound
// moves as one piece. A single part that cannot move makes the whole sweep answer false.
bool BulletShape::Sweep(Shape* other, const Vec3& p0, const Vec3& p1, PickInfo& pick, bool closest)
{
    auto* mover = dynamic_cast<BulletShape*>(other);
    if (!mover || collisions.empty() || mover->collisions.empty())
        return false;
    std::vector<std::pair<btCollisionShape*, Mat4>> movers;
    for (const BulletCollisionShape& collision : mover->collisions)
    {
        // Only convex shapes move: a moving mesh or heightfield answers false.
        if (!collision.IsConvex())
            return false;
        movers.emplace_back(collision.GetShape(), collision.offset);
    }
    return Cast(movers, p0, p1, pick, closest);
}

// Compares each triangle's own bounds with the box, and touching counts. That can include near
// misses: a triangle (0,0) (10,0) (0,10) is returned for a box from 8 to 9 on both axes. The
// result is null when nothing meets the box.
Surface* BulletShape::GetTrianglesInAABB(const AABB& box)
{
    if (kind != PolyMeshKind)
        return nullptr;
    Surface* surface = nullptr;
    bool failed = false;
    polyMeshTriangles.ForEachTriangle(
        [&](const float* corners)
        {
            bool meets = !failed;
            for (int axis = 0; axis < 3 && meets; ++axis)
            {
                const float low = std::min({corners[axis], corners[3 + axis], corners[6 + axis]});
                const float high = std::max({corners[axis], corners[3 + axis], corners[6 + axis]});
                meets = low <= box.max[axis] && high >= box.min[axis];
            }
            if (!meets)
                return;
            if (!surface && !(surface = Surface::Create()))
            {
                // The walk over the triangles goes on after a failed creation, so the flag makes
                // the remaining ones return early.
                failed = true;
                return;
            }
            const int32_t first = surface->CountVertices();
            for (int corner = 0; corner < 3; ++corner)
                surface->AddVertex(
                    Vec3(corners[corner * 3], corners[corner * 3 + 1], corners[corner * 3 + 2]));
            surface->AddTriangle(first, first + 1, first + 2);
        });
    return surface;
}

uint16_t* BulletShape::GetHeightData(int32_t index)
{
    if (index == 1 || kind != HeightfieldKind || collisions.empty())
        return nullptr;
    return collisions[0].GetHeightSamples();
}

// A shape can be written only if its collisions agree with its kind, since the file is made from
// the source fields and not from the collisions.
bool BulletShape::CanWrite()
{
    if (kind == Empty)
        return true;
    // This range test depends on the order of the kind constants; renumbering them changes which
    // shapes are written as primitives.
    if (kind >= BoxKind && kind <= SphereKind)
        return collisions.size() == 1 && ShapeKindOf(collisions[0].GetKind()) == kind;
    const BulletCollisionShape::Kind only =
        kind == ConvexHullKind ? BulletCollisionShape::Kind::Hull : BulletCollisionShape::Kind::Mesh;
    if (kind != ConvexHullKind && kind != PolyMeshKind)
        return false;
    // A hull that could not be built is an empty collision beside its points.
    for (size_t i = 0; i < collisions.size(); ++i)
    {
        const BulletCollisionShape::Kind k = collisions[i].GetKind();
        const bool lostHull = kind == ConvexHullKind && k == BulletCollisionShape::Kind::Empty &&
                              i < hullPoints.size() && !hullPoints[i].empty();
        // One stray collision is enough to refuse: a hull shape that had a mesh appended now
        // counts as a mesh but still starts with a hull.
        if (k != only && !lostHull)
            return false;
    }
    return true;
}

// Releases the stream on success and on failure alike, so the caller gives up its reference by
// calling this.
bool BulletShape::Write(Stream* stream)
{
    if (!CanWrite())
    {
        System::Print("Error: Shape cannot be written.");
        stream->Release();
        return false;
    }
    stream->WriteString("PHY");
    stream->WriteInt(2);
    if (kind >= BoxKind && kind <= SphereKind)
    {
        // A primitive is one record of its kind and nine floats, the same values that
        // SetPrimitiveOf takes to make it again.
        stream->WriteInt(1);
        stream->WriteInt(kind);
        for (const Vec3* v : {&position, &rotation, &size})
        {
            stream->WriteFloat(v->x);
            stream->WriteFloat(v->y);
            stream->WriteFloat(v->z);
        }
    }
    else if (kind == ConvexHullKind)
    {
        // Counts the point lists, so a hull that could not be built is still written with its
        // points.
        stream->WriteInt(int32_t(hullPoints.size()));
        for (const std::vector<float>& points : hullPoints)
        {
            // Only whole points are written: a list of 10 floats gives 3 points and the last float
            // is dropped.
            const int32_t n = int32_t(points.size() / 3);
            stream->WriteInt(ConvexHullKind);
            stream->WriteInt(n);
            for (int32_t i = 0; i < n * 3; ++i)
                stream->WriteFloat(points[i]);
        }
    }
    else if (kind == PolyMeshKind)
    {
        // All meshes of the shape go out as one record, since their triangles share one soup.
        const int32_t triangles = int32_t(polyMeshTriangles.size() / 9);
        stream->WriteInt(1);
        stream->WriteInt(PolyMeshKind);
        stream->WriteInt(triangles * 3);
        stream->WriteInt(triangles);
        polyMeshTriangles.ForEachTriangle(
            [&](const float* corners)
            {
                for (int32_t i = 0; i < 9; ++i)
                    stream->WriteFloat(corners[i]);
            });
        // The soup repeats shared corners, so the indices simply count up: 2 triangles give 6
        // vertices and the indices 0 to 5.
        for (int32_t i = 0; i < triangles * 3; ++i)
            stream->WriteInt(i);
    }
    stream->Release();
    return true;
}

} // namespace Tandrevel
