/*
 * Wraps Bullet collision shapes in light handles and answers geometric questions about them:
 * bounds, face polygons, mass properties, ray and convex casts, and the volume under water. A
 * handle pairs a Geometry, held through a shared pointer, with its own offset; the Bullet shape is
 * built around its own origin, so the queries here apply the offset themselves. The factories fill
 * the Geometry once, and a refused input leaves an empty shape. GetPolygons feeds the mass of
 * hulls and the submerged volume. Casts move one target object kept in the Geometry, so two casts
 * on the same Geometry must not overlap in time.
 */
#include "physics/BulletCollisionShape.h"

#include "core/Math.h"
#include "core/String.h"
#include "physics/BulletConvert.h"
#include "physics/BulletHeightfield.h"
#include "physics/BulletUserMesh.h"
#include "physics/PointMerge.h"
#include "platform/System.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConeShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/CollisionShapes/btEmptyShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace Tandrevel
{

namespace
{

// Bullet's default margin. Hulls are built shrunk by it so that, with the margin around them,
// they collide at their stated size; boxes and cylinders keep it inside by themselves.
constexpr float HullMargin = 0.04f;
// Points of a hull closer than this count as one.
constexpr float HullTolerance = 0.01f;
// Tessellation of the round primitives for volumes, buoyancy and drawing.
constexpr int Segments = 16;
// Steps from the equator to a pole, so a sphere has 2 * 8 = 16 bands between its poles.
constexpr int HalfRings = 8;
constexpr float Pi = 3.14159265358979f;

// A hull point's coordinate as a refusal prints it: a NaN as "nan" whatever its sign bit (0/0 sets
// it), other values in the fewest digits that read back as the same float (as "%g" would write
// them), so that a point just past the bound never reads as the bound.
std::string CoordinateText(float value)
{
    if (std::isnan(value))
        return "nan";
    // The shortest form of a float, such as -1.1754944e-38, fits well within 32 characters, so the
    // result's error code needs no check. to_chars writes no terminating zero, hence the string
    // built from the two ends.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general);
    return std::string(buffer, result.ptr);
}

// Limits a margin to half the smallest half extent, so that a core remains inside a thin shape:
// 0.04 against a half extent of 0.05 becomes 0.025. A negative extent gives 0.
float MinimumMargin(float margin, float smallestHalf)
{
    return std::max(0.0f, std::min(margin, smallestHalf * 0.5f));
}

// Sums over the edges of the polygon, closing it from the last corner to the first. The result is
// not normalized: its length is twice the area, and it points to the side from which the corners
// run counter-clockwise. The triangle (0,0,0), (1,0,0), (1,1,0) gives (0,0,1). Collinear leading
// corners do no harm, as no single pair of edges decides the direction.
Vec3 NewellNormal(const std::vector<Vec3>& polygon)
{
    Vec3 n;
    for (size_t i = 0; i < polygon.size(); ++i)
    {
        const Vec3& a = polygon[i];
        const Vec3& b = polygon[(i + 1) % polygon.size()];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}

// Rings of a sphere or capsule along X: radius r, straight part s between the half spheres.
void RoundPolygons(float r, float s, std::vector<std::vector<Vec3>>& out)
{
    // Builds rings of 16 points from the -X pole to the +X pole, then joins neighbouring rings
    // with quads. The winding is left as it falls, because GetPolygons turns the faces outward
    // afterwards.
    std::vector<std::vector<Vec3>> rings;
    for (int k = 0; k <= 2 * HalfRings; ++k)
    {
        // Runs from -90 to 90 degrees; the sine places the ring along X and the cosine gives its
        // radius.
        const float theta = -Pi / 2 + Pi * float(k) / float(2 * HalfRings);
        const auto ring = [&](float x) {
            std::vector<Vec3> points;
            for (int i = 0; i < Segments; ++i)
            {
                const float phi = 2 * Pi * float(i) / float(Segments);
                points.emplace_back(x + r * std::sin(theta), r * std::cos(theta) * std::cos(phi),
                                    r * std::cos(theta) * std::sin(phi));
            }
            rings.push_back(points);
        };
        // A straight part needs the equator twice, once at each end, and the band between the two
        // rings becomes the side: 18 rings instead of 17. With s at 0 a second ring would only add
        // quads without area.
        if (k == HalfRings && s > 0)
        {
            ring(-s / 2);
            ring(s / 2);
        }
        else
            ring(k < HalfRings ? -s / 2 : s / 2);
    }
    for (size_t k = 0; k + 1 < rings.size(); ++k)
        for (int i = 0; i < Segments; ++i)
        {
            const int j = (i + 1) % Segments;
            // The order matters for the cleanup below: corners that coincide at a pole stand next
            // to each other, and std::unique compares neighbours only. They are compared by
            // distance because the float cosine at a pole is not exactly 0.
            std::vector<Vec3> quad{rings[k][i], rings[k][j], rings[k + 1][j], rings[k + 1][i]};
            // The poles give triangles: drop the repeated corner.
            quad.erase(std::unique(quad.begin(), quad.end(),
                                   [](const Vec3& a, const Vec3& b) { return a.DistanceToPoint(b) < 1e-7f; }),
                       quad.end());
            if (quad.size() >= 3)
                out.push_back(quad);
        }
}

// Diagonal of R^T diag(local) R: the inertia of a geometry turned by the offset, in shape axes.
Vec3 RotateInertia(const Mat4& offset, const Vec3& local)
{
    // Each row of the offset is one local axis seen in shape axes, so its squared components share
    // that axis's moment out. A quarter turn about Z makes (1, 2, 3) into (2, 1, 3). The rows must
    // be unit length, and the products of inertia off the diagonal are dropped.
    Vec3 out;
    for (int a = 0; a < 3; ++a)
    {
        float sum = 0;
        for (int k = 0; k < 3; ++k)
        {
            // Indexing from x relies on the three components lying one after another in memory.
            const float r = (&offset.rows[k].x)[a];
            sum += r * r * (&local.x)[k];
        }
        (&out.x)[a] = sum;
    }
    return out;
}

// Volume, centre and unit-mass inertia (about the centre, diagonal) of a closed convex polygon set.
void PolyhedronMass(const std::vector<std::vector<Vec3>>& polygons, Vec3& centre, Vec3& inertia, float& volume)
{
    // Cuts each face into a fan of triangles and sums the signed tetrahedra they form with the
    // origin. Faces must wind outward, so that tetrahedra outside the solid cancel. The sums are
    // kept in double because for a solid far from the origin they are large numbers with a small
    // difference.
    double v = 0, c[3] = {0, 0, 0}, cov[3][3] = {};
    for (const std::vector<Vec3>& polygon : polygons)
        for (size_t i = 1; i + 1 < polygon.size(); ++i)
        {
            const Vec3 p[3] = {polygon[0], polygon[i], polygon[i + 1]};
            // Six times the tetrahedron's signed volume. The origin is the fourth corner and
            // contributes nothing to the coordinate sums below.
            const double det = p[0].Dot(p[1].Cross(p[2]));
            v += det / 6.0;
            const Vec3 sum = p[0] + p[1] + p[2];
            for (int a = 0; a < 3; ++a)
            {
                c[a] += det / 24.0 * (&sum.x)[a];
                for (int b = 0; b < 3; ++b)
                {
                    // The integral of the product of coordinates a and b over the tetrahedron is
                    // det / 120 times the product of the sums plus the sum of the corners' own
                    // products.
                    double s = double((&sum.x)[a]) * (&sum.x)[b];
                    for (const Vec3& q : p)
                        s += double((&q.x)[a]) * (&q.x)[b];
                    cov[a][b] += det / 120.0 * s;
                }
            }
        }
    volume = float(v);
    // A flat or inward-wound set has no usable centre, and dividing by v below would fail. The
    // volume has already been written, so the caller can still see why.
    if (v <= 0)
    {
        centre = Vec3();
        inertia = Vec3();
        return;
    }
    // Second moments were taken about the origin; subtracting v times the product of the centre's
    // coordinates moves them to the centre.
    const double cm[3] = {c[0] / v, c[1] / v, c[2] / v};
    double shifted[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            shifted[a][b] = cov[a][b] - v * cm[a] * cm[b];
    // The moment about an axis is the sum of the second moments across it, hence the trace less
    // the axis's own. A unit cube has 1/12 on each axis, so 3/12 - 1/12 = 1/6. Dividing by v makes
    // the mass 1.
    const double trace = shifted[0][0] + shifted[1][1] + shifted[2][2];
    centre = Vec3(float(cm[0]), float(cm[1]), float(cm[2]));
    inertia = Vec3(float((trace - shifted[0][0]) / v), float((trace - shifted[1][1]) / v),
                   float((trace - shifted[2][2]) / v));
}

// Keeps the triangle index of a ray hit on a mesh or heightfield.
struct RayResult : btCollisionWorld::ClosestRayResultCallback
{
    using ClosestRayResultCallback::ClosestRayResultCallback;
    int32_t triangle = -1;
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        // Bullet reports a hit only when it is no farther than the closest so far, so the last
        // index stored belongs to the closest hit. Convex shapes pass no shape info and give -1.
        triangle = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
        return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
    }
};

} // namespace

// Holds a Bullet shape together with the memory it reads but does not own. The mesh vertices, mesh
// indices and height samples are used in place, so those buffers must not be resized or freed
// while the shape is in use.
struct BulletCollisionShape::Geometry
{
    Kind kind = Kind::Empty;
    std::unique_ptr<btCollisionShape> shape;
    // Primitive dimensions: the box's full size; radius and tip-to-tip height of the rest.
    Vec3 size;
    float radius = 0;
    float height = 0;
    // A hull's corners and faces (indices), unshrunk.
    std::vector<Vec3> vertices;
    std::vector<std::vector<int>> faces;
    // A mesh's vertices (three per triangle, meshFloats floats from meshVertices on, in the
    // block meshSoup holds) and indices, which Bullet reads in place.
    std::shared_ptr<const std::vector<float>> meshSoup;
    // Points into the block of meshSoup and is valid as long as that is held. meshFloats counts
    // whole triangles only, so it can be less than the block's size.
    const float* meshVertices = nullptr;
    size_t meshFloats = 0;
    std::vector<int> meshIndices;
    // What a hit on each triangle reports; empty when every triangle reports its own index.
    std::vector<int32_t> faceAttributes;
    std::unique_ptr<btTriangleIndexVertexArray> meshArray;
    // A heightfield's own samples.
    std::vector<uint16_t> samples;
    // The object that casts test against, kept: making one per cast costs as much as a ray on
    // a small shape. Placed at the handle's offset before each cast.
    std::unique_ptr<btCollisionObject> castTarget;

    // Makes the object on first use and moves it on later ones. The shape pointer is taken once,
    // so shape must not be replaced after the first cast. The placement holds until the next call,
    // which may come through another handle with a different offset.
    btCollisionObject& CastTarget(const Mat4& offset)
    {
        if (!castTarget)
        {
            castTarget = std::make_unique<btCollisionObject>();
            castTarget->setCollisionShape(shape.get());
        }
        castTarget->setWorldTransform(BulletConvert::ToTransform(offset));
        return *castTarget;
    }
};

// Starts as an empty shape rather than a null one, so GetShape gives a usable pointer even after a
// factory has refused its input.
BulletCollisionShape::BulletCollisionShape() : geometry(std::make_shared<Geometry>())
{
    geometry->shape = std::make_unique<btEmptyShape>();
}

BulletCollisionShape BulletCollisionShape::Box(const Vec3& size, const Mat4& offset)
{
    BulletCollisionShape c;
    c.offset = offset;
    auto box = std::make_unique<btBoxShape>(btVector3(size.x, size.y, size.z) * 0.5f);
    // Bullet takes half extents and keeps the margin inside them, so a margin near the smallest
    // half would leave the box no core. A side of 0.1 allows at most 0.025.
    box->setMargin(MinimumMargin(box->getMargin(), std::min({size.x, size.y, size.z}) * 0.5f));
    c.geometry->kind = Kind::Box;
    c.geometry->size = size;
    c.geometry->shape = std::move(box);
    return c;
}

BulletCollisionShape BulletCollisionShape::Sphere(float radius, const Mat4& offset)
{
    BulletCollisionShape c;
    c.offset = offset;
    c.geometry->kind = Kind::Sphere;
    c.geometry->radius = radius;
    // Bullet treats a sphere's radius as its margin, so there is none to adjust here.
    c.geometry->shape = std::make_unique<btSphereShape>(radius);
    return c;
}

BulletCollisionShape BulletCollisionShape::Cylinder(float radius, float height, const Mat4& offset)
{
    BulletCollisionShape c;
    c.offset = offset;
    // The axis is X, so the half length comes first and the two radii follow.
    auto cylinder = std::make_unique<btCylinderShapeX>(btVector3(height * 0.5f, radius, radius));
    cylinder->setMargin(MinimumMargin(cylinder->getMargin(), std::min(radius, height * 0.5f)));
    c.geometry->kind = Kind::Cylinder;
    c.geometry->radius = radius;
    c.geometry->height = height;
    c.geometry->shape = std::move(cylinder);
    return c;
}

BulletCollisionShape BulletCollisionShape::Cone(float radius, float height, const Mat4& offset)
{
    BulletCollisionShape c;
    c.offset = offset;
    // The axis is X with the tip at +X, and the origin lies halfway up. GetPolygons and the centre
    // of mass in GetMassProperties depend on this placement.
    auto cone = std::make_unique<btConeShapeX>(radius, height);
    // Bullet's margin would lie outside the cone.
    cone->setMargin(0.0f);
    c.geometry->kind = Kind::Cone;
    c.geometry->radius = radius;
    c.geometry->height = height;
    c.geometry->shape = std::move(cone);
    return c;
}

BulletCollisionShape BulletCollisionShape::Capsule(float radius, float height, const Mat4& offset)
{
    BulletCollisionShape c;
    c.offset = offset;
    c.geometry->kind = Kind::Capsule;
    c.geometry->radius = radius;
    c.geometry->height = height;
    // Bullet wants the length of the straight part, not the height from tip to tip: radius 0.5 and
    // height 2 give 1. A height of at most two radii leaves 0, which is a sphere.
    c.geometry->shape = std::make_unique<btCapsuleShapeX>(radius, std::max(0.0f, height - 2 * radius));
    return c;
}

// Checks and merges the points, computes the hull at its stated size for corners, faces and
// volume, then computes it again shrunk for Bullet. ok becomes true only at the very end; each
// earlier return leaves it false and hands back an empty shape. The points are packed as three
// floats each.
BulletCollisionShape BulletCollisionShape::Hull(const float* points, size_t count, bool& ok)
{
    ok = false;
    BulletCollisionShape c;
    PointMerge merge(HullTolerance);
    for (size_t i = 0; i < count; ++i)
    {
        const Vec3 p(points[i * 3], points[i * 3 + 1], points[i * 3 + 2]);
        // Checked before the range test, since a NaN compares false with the limit and would pass
        // it.
        if (!BulletConvert::IsFinite(p))
        {
            const float coordinate = !std::isfinite(p.x) ? p.x : !std::isfinite(p.y) ? p.y : p.z;
            System::Print("Error: A convex hull's point has the coordinate " + CoordinateText(coordinate) +
                          ", not a finite number.");
            return c;
        }
        const float far = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        if (far > MaxHullCoordinate)
        {
            System::Print("Error: A convex hull's point lies " + CoordinateText(far) +
                          " from the origin along an axis, farther than the " + String(MaxHullCoordinate) +
                          " a hull's points may lie.");
            return c;
        }
        merge.Add(p);
    }
    const std::vector<float>& merged = merge.Points();
    const int n = int(merged.size() / 3);
    // Fewer than four distinct points cannot enclose a volume. This return prints nothing, so the
    // caller learns of it through ok.
    if (n < 4)
        return c;
    btConvexHullComputer hull;
    // The two zeros ask for no shrinking: this pass gives the true corners, which the bounds,
    // polygons and mass use.
    hull.compute(merged.data(), 3 * sizeof(float), n, 0, 0);
    // Shrinking the hull (and every support query of the shape) costs more than its corners do.
    if (hull.vertices.size() > MaxHullCorners)
    {
        System::Print("Error: A convex hull of " + std::to_string(hull.vertices.size()) +
                      " corners has more than the " + std::to_string(MaxHullCorners) + " a hull may have.");
        return c;
    }
    Geometry& g = *c.geometry;
    for (int i = 0; i < hull.vertices.size(); ++i)
        g.vertices.push_back(BulletConvert::ToVec3(hull.vertices[i]));
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        std::vector<int> face;
        // A face is stored as the index of one of its edges; following the next edge of the face
        // comes back to that edge. The limit on the corner count ends the walk even if the links
        // did not close.
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* edge = first;
        do
        {
            face.push_back(edge->getSourceVertex());
            edge = edge->getNextEdgeOfFace();
        } while (edge != first && face.size() <= size_t(hull.vertices.size()));
        g.faces.push_back(face);
    }
    // Points that enclose no volume give no hull.
    std::vector<std::vector<Vec3>> polygons;
    // GetPolygons switches on the kind and reads the vertices and faces, so all three must be set
    // before it is called.
    Vec3 centre, inertia;
    float volume = 0;
    g.kind = Kind::Hull;
    c.GetPolygons(polygons);
    PolyhedronMass(polygons, centre, inertia, volume);
    // Written as a negation so that a NaN volume is refused too. A new handle is returned because
    // c is already marked as a hull and holds corners.
    if (!(volume > 1e-9f))
        return BulletCollisionShape();
    btConvexHullComputer shrunk;
    // Returns the distance the faces really moved in. The clamp holds it to a quarter of the
    // distance from the centre to the nearest face: 0.1 gives 0.025 instead of 0.04. Without a
    // positive result the unshrunk hull is used with no margin.
    const btScalar shrink = shrunk.compute(merged.data(), 3 * sizeof(float), n, HullMargin, 0.25f);
    auto shape = std::make_unique<btConvexHullShape>();
    const btConvexHullComputer& source = shrink > 0 ? shrunk : hull;
    // The bounds are left alone for each point and computed once after the loop.
    for (int i = 0; i < source.vertices.size(); ++i)
        shape->addPoint(source.vertices[i], false);
    shape->recalcLocalAabb();
    // The margin must equal the distance actually shrunk, not HullMargin, or a small hull would
    // collide larger than its stated size.
    shape->setMargin(shrink > 0 ? shrink : 0.0f);
    g.shape = std::move(shape);
    ok = true;
    return c;
}

// Copies the triangles into a block of its own. Floats left over after the last whole triangle are
// dropped: 20 floats keep 18, two triangles.
BulletCollisionShape BulletCollisionShape::Mesh(const std::vector<float>& triangles)
{
    const size_t count = triangles.size() / 9;
    return Mesh(std::make_shared<const std::vector<float>>(triangles.begin(), triangles.begin() + count * 9));
}

// Shares the caller's block instead of copying it. A null block, or one with less than a whole
// triangle, gives an empty shape.
BulletCollisionShape BulletCollisionShape::Mesh(std::shared_ptr<const std::vector<float>> soup)
{
    BulletCollisionShape c;
    Geometry& g = *c.geometry;
    const int count = soup ? int(soup->size() / 9) : 0;
    if (count == 0)
        return c;
    g.kind = Kind::Mesh;
    // The data pointer is taken before the block is moved into the geometry, because soup is null
    // afterwards.
    g.meshVertices = soup->data();
    g.meshFloats = size_t(count) * 9;
    g.meshSoup = std::move(soup);
    g.meshIndices.resize(size_t(count) * 3);
    // The soup shares no corners between triangles, so the indices simply count up; Bullet's array
    // needs them all the same.
    for (int i = 0; i < count * 3; ++i)
        g.meshIndices[i] = i;
    // Bullet takes a mutable pointer but only reads the vertices.
    g.meshArray = std::make_unique<btTriangleIndexVertexArray>(count, g.meshIndices.data(), 3 * int(sizeof(int)),
                                                               count * 3, const_cast<float*>(g.meshVertices),
                                                               3 * int(sizeof(float)));
    // The flags ask for quantized bounds and for the tree to be built now. The tree describes the
    // vertices as they are at this moment.
    g.shape = std::make_unique<btBvhTriangleMeshShape>(g.meshArray.get(), true, true);
    return c;
}

// Builds a new mesh from the old triangles followed by the added ones and leaves this handle's
// geometry untouched, since other handles may share it. The offset carries over. A handle that is
// not a mesh gives an empty shape.
BulletCollisionShape BulletCollisionShape::WithTriangles(const std::vector<float>& triangles) const
{
    const Geometry& g = *geometry;
    if (g.kind != Kind::Mesh)
        return BulletCollisionShape();
    std::vector<float> soup(g.meshVertices, g.meshVertices + g.meshFloats);
    soup.insert(soup.end(), triangles.begin(), triangles.begin() + (triangles.size() / 9) * 9);
    BulletCollisionShape c = Mesh(soup);
    c.offset = offset;
    std::vector<int32_t>& attributes = c.geometry->faceAttributes;
    // Old triangles must go on reporting what they did, so those without an attribute get their
    // own index written out. Added triangles report 0. A plain mesh of two triangles with one
    // added ends with 0, 1, 0.
    attributes = g.faceAttributes;
    for (size_t t = attributes.size(); t < g.meshFloats / 9; ++t)
        attributes.push_back(int32_t(t));
    attributes.resize(soup.size() / 9, 0);
    return c;
}

// Copies resolution * resolution samples, so the caller's array may go afterwards. The copy must
// be filled before the field is made, because the field is given its address.
BulletCollisionShape BulletCollisionShape::Heightfield(int32_t resolution, const uint16_t* samples, float spacing,
                                                       float zspacing, float range)
{
    BulletCollisionShape c;
    Geometry& g = *c.geometry;
    g.kind = Kind::Heightfield;
    g.samples.assign(samples, samples + size_t(resolution) * size_t(resolution));
    // A negative range makes the heights run downward, and the bounds must still be in order: -100
    // gives -100 to 0. The step of one sample, range / 65535, keeps the sign.
    const float low = std::min(0.0f, range), high = std::max(0.0f, range);
    auto field = std::make_unique<BulletHeightfield>(resolution, g.samples.data(), range / 65535.0f, low, high);
    field->setLocalScaling(btVector3(spacing, 1.0f, zspacing));
    g.shape = std::move(field);
    // Bullet centres the field on its box; grid point (0, 0) at height 0 is the origin here.
    const float half = float(resolution - 1) * 0.5f;
    // Resolution 5, spacing 2 for both axes and range 100 give a half of 2 cells and an offset of
    // (4, 50, 4).
    c.offset.MakeTranslation(half * spacing, (low + high) * 0.5f, half * zspacing);
    return c;
}

BulletCollisionShape::Kind BulletCollisionShape::GetKind() const
{
    return geometry->kind;
}

// Names the kinds that are not convex, so a newly added kind counts as convex until it is listed
// here. GetSubmergedVolume relies on the answer.
bool BulletCollisionShape::IsConvex() const
{
    const Kind k = GetKind();
    return k != Kind::Empty && k != Kind::Mesh && k != Kind::Heightfield && k != Kind::UserMesh;
}

BulletCollisionShape BulletCollisionShape::UserMesh(const Vec3& min, const Vec3& max, void* userData,
                                                    UserMeshCollideDesc::Collide collide,
                                                    UserMeshCollideDesc::RayHit rayHit,
                                                    UserMeshCollideDesc::AABBTest aabbTest)
{
    BulletCollisionShape c;
    c.geometry->kind = Kind::UserMesh;
    c.geometry->shape = std::make_unique<BulletUserMesh>(min, max, userData, collide, rayHit, aabbTest);
    return c;
}

// The cast relies on the kind, which is set together with a BulletUserMesh shape in UserMesh. The
// effect reaches every handle sharing this geometry. Other kinds are left alone.
void BulletCollisionShape::Detach() const
{
    if (GetKind() == Kind::UserMesh)
        static_cast<BulletUserMesh*>(geometry->shape.get())->Detach();
}

// The geometry keeps ownership, so a handle must outlive the use of the pointer. The shape does
// not include the offset; whoever places it has to apply that.
btCollisionShape* BulletCollisionShape::GetShape() const
{
    return geometry->shape.get();
}

// Gives the very samples the Bullet shape was built on, so a write is a change to the collision
// geometry and not to a copy. Other kinds give null.
uint16_t* BulletCollisionShape::GetHeightSamples() const
{
    return geometry->kind == Kind::Heightfield ? geometry->samples.data() : nullptr;
}

// An empty shape gives a box of no size at the origin, without its offset.
AABB BulletCollisionShape::GetAABB() const
{
    if (IsEmpty())
        return AABB(Vec3(), Vec3());
    // Bullet's box of a hull is widened by its margin twice over: the corners are exact.
    if (GetKind() == Kind::Hull)
    {
        // The first corner exists, because a geometry becomes a hull only after its corners have
        // been filled in.
        Vec3 lo = offset * geometry->vertices[0], hi = lo;
        for (const Vec3& v : geometry->vertices)
        {
            lo = Math::Min(lo, offset * v);
            hi = Math::Max(hi, offset * v);
        }
        return AABB(lo, hi);
    }
    btVector3 lo, hi;
    geometry->shape->getAabb(BulletConvert::ToTransform(offset), lo, hi);
    return AABB(BulletConvert::ToVec3(lo), BulletConvert::ToVec3(hi));
}

// Builds the faces around the shape's own origin, turns them outward, then applies the offset.
// Faces are appended, so what the caller's list already holds stays there.
void BulletCollisionShape::GetPolygons(std::vector<std::vector<Vec3>>& polygons) const
{
    const Geometry& g = *geometry;
    std::vector<std::vector<Vec3>> local;
    switch (g.kind)
    {
    case Kind::Box: {
        const Vec3 h = g.size * 0.5f;
        // The bits of the index choose the sides: bit 0 for x, bit 1 for y, bit 2 for z. Corner 6
        // is (-x, +y, +z).
        const auto corner = [&](int i) {
            return Vec3(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
        };
        // Each row goes round one side of the box, so neighbours in a row share an edge; the
        // winding is settled below.
        const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
        for (const auto& q : quads)
            local.push_back({corner(q[0]), corner(q[1]), corner(q[2]), corner(q[3])});
        break;
    }
    case Kind::Sphere:
        RoundPolygons(g.radius, 0, local);
        break;
    case Kind::Capsule:
        RoundPolygons(g.radius, std::max(0.0f, g.height - 2 * g.radius), local);
        break;
    case Kind::Cylinder:
    case Kind::Cone: {
        // Both have an X axis centred on the origin. A cylinder gives 16 sides and 2 ends, a cone
        // 16 triangles to the tip at +h and 1 base.
        const float h = g.height * 0.5f;
        std::vector<Vec3> bottom, top;
        for (int i = 0; i < Segments; ++i)
        {
            const float phi = 2 * Pi * float(i) / float(Segments);
            bottom.emplace_back(-h, g.radius * std::cos(phi), g.radius * std::sin(phi));
            top.emplace_back(h, g.radius * std::cos(phi), g.radius * std::sin(phi));
        }
        local.push_back(bottom);
        if (g.kind == Kind::Cylinder)
            local.push_back(top);
        for (int i = 0; i < Segments; ++i)
        {
            const int j = (i + 1) % Segments;
            if (g.kind == Kind::Cylinder)
                local.push_back({bottom[i], bottom[j], top[j], top[i]});
            else
                local.push_back({bottom[i], bottom[j], Vec3(h, 0, 0)});
        }
        break;
    }
    case Kind::Hull:
        for (const std::vector<int>& face : g.faces)
        {
            local.emplace_back();
            for (int index : face)
                local.back().push_back(g.vertices[index]);
        }
        break;
    // Empty shapes, meshes, heightfields and user meshes have no convex faces to give, and the
    // list stays as it was.
    default:
        return;
    }
    // Turn every face outward, seen from a point inside.
    Vec3 inside;
    // The average of the corners of a convex shape lies inside it, so it can tell outward from
    // inward for each face.
    size_t corners = 0;
    for (const auto& polygon : local)
        for (const Vec3& p : polygon)
        {
            inside = inside + p;
            ++corners;
        }
    inside = inside * (1.0f / float(std::max<size_t>(corners, 1)));
    for (auto& polygon : local)
    {
        // This test comes before the offset is applied, so an offset that mirrors would turn the
        // faces inward again and make the volumes computed from them negative.
        if (NewellNormal(polygon).Dot(polygon[0] - inside) < 0)
            std::reverse(polygon.begin(), polygon.end());
        for (Vec3& p : polygon)
            p = offset * p;
        polygons.push_back(std::move(polygon));
    }
}

// Uses the exact formulas of the solids instead of their tessellation; a hull alone goes through
// its polygons. The inertia is for a mass of 1, about the centre of mass, so the caller scales it
// by the real mass.
void BulletCollisionShape::GetMassProperties(Vec3& centre, Vec3& inertia, float& volume) const
{
    const Geometry& g = *geometry;
    const float r = g.radius, r2 = r * r, h = g.height;
    Vec3 local, at;
    switch (g.kind)
    {
    case Kind::Box: {
        const Vec3 s = g.size;
        volume = s.x * s.y * s.z;
        local = Vec3(s.y * s.y + s.z * s.z, s.x * s.x + s.z * s.z, s.x * s.x + s.y * s.y) * (1.0f / 12.0f);
        break;
    }
    case Kind::Sphere:
        volume = 4.0f / 3.0f * Pi * r2 * r;
        local = Vec3(0.4f * r2);
        break;
    case Kind::Cylinder:
        volume = Pi * r2 * h;
        local = Vec3(r2 / 2, (3 * r2 + h * h) / 12, (3 * r2 + h * h) / 12);
        break;
    // The centre of mass of a cone lies a quarter of its height above the base, which is h / 4
    // below the origin at half height.
    case Kind::Cone: {
        volume = Pi * r2 * h / 3;
        const float across = 3.0f / 20.0f * r2 + 3.0f / 80.0f * h * h;
        local = Vec3(0.3f * r2, across, across);
        at = Vec3(-h / 4, 0, 0);
        break;
    }
    // Cylinder and half spheres are weighted by volume. The terms s * s / 4 and 3 * r * s / 8 move
    // the half spheres out to the ends of the straight part. With s at 0 the result is 0.4 * r2,
    // that of a sphere.
    case Kind::Capsule: {
        const float s = std::max(0.0f, h - 2 * r);
        const float vc = Pi * r2 * s, vs = 4.0f / 3.0f * Pi * r2 * r;
        volume = vc + vs;
        const float across = (vc * (3 * r2 + s * s) / 12 + vs * (0.4f * r2 + s * s / 4 + 3 * r * s / 8)) / volume;
        local = Vec3((vc * r2 / 2 + vs * 0.4f * r2) / volume, across, across);
        break;
    }
    case Kind::Hull: {
        std::vector<std::vector<Vec3>> polygons;
        GetPolygons(polygons);
        // The polygons already carry the offset, so this returns before the step below would apply
        // it a second time.
        PolyhedronMass(polygons, centre, inertia, volume);
        return;
    }
    default:
        centre = Vec3();
        inertia = Vec3();
        volume = 0;
        return;
    }
    centre = offset * at;
    inertia = RotateInertia(offset, local);
}

// Casts from a to b in the space the offset places the shape in; the fraction runs from 0 at a to
// 1 at b. Without a hit on a Bullet shape, the outputs keep the values the caller gave them.
bool BulletCollisionShape::RayCast(const Vec3& a, const Vec3& b, float& fraction, Vec3& normal,
                                   int32_t& triangle) const
{
    if (IsEmpty())
        return false;
    if (GetKind() == Kind::UserMesh)
    {
        // A user mesh answers through its own ray function, which gets the ends without the
        // offset. It names no triangle.
        triangle = -1;
        return static_cast<const BulletUserMesh*>(geometry->shape.get())->RayHit(a, b, fraction, normal);
    }
    btCollisionObject& object = geometry->CastTarget(offset);
    const btVector3 from = BulletConvert::ToVector(a), to = BulletConvert::ToVector(b);
    RayResult result(from, to);
    btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), from),
                                    btTransform(btMatrix3x3::getIdentity(), to), &object, object.getCollisionShape(),
                                    object.getWorldTransform(), result);
    // A hit exactly at b counts as a miss, as it does in ConvexCast.
    if (!result.hasHit() || result.m_closestHitFraction >= 1.0f)
        return false;
    fraction = result.m_closestHitFraction;
    normal = BulletConvert::ToVec3(result.m_hitNormalWorld.normalized());
    const std::vector<int32_t>& attributes = geometry->faceAttributes;
    // Without attributes, the triangle reports its own index. Shapes without triangles fail the
    // first test and report -1.
    const bool attributed = result.triangle >= 0 && size_t(result.triangle) < attributes.size();
    triangle = attributed ? attributes[size_t(result.triangle)] : result.triangle;
    return true;
}

// Slides the mover from a to b without turning it. An empty target or a mover that is not convex
// gives no hit, and the outputs are then left unwritten.
bool BulletCollisionShape::ConvexCast(btCollisionShape* mover, const Mat4& moverOffset, const Vec3& a,
                                      const Vec3& b, float& fraction, Vec3& normal) const
{
    if (IsEmpty() || !mover->isConvex())
        return false;
    btCollisionObject& object = geometry->CastTarget(offset);
    const btTransform placement = BulletConvert::ToTransform(moverOffset);
    btTransform from = placement, to = placement;
    // The mover's offset keeps its rotation and adds its translation to both ends, so the fraction
    // still measures the way from a to b. An offset of (0, 1, 0) and a at (5, 0, 0) start the cast
    // at (5, 1, 0).
    from.setOrigin(placement.getOrigin() + BulletConvert::ToVector(a));
    to.setOrigin(placement.getOrigin() + BulletConvert::ToVector(b));
    btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
    btCollisionWorld::objectQuerySingle(static_cast<btConvexShape*>(mover), from, to, &object,
                                        object.getCollisionShape(), object.getWorldTransform(), result, 0.0f);
    if (!result.hasHit() || result.m_closestHitFraction >= 1.0f)
        return false;
    fraction = result.m_closestHitFraction;
    normal = BulletConvert::ToVec3(result.m_hitNormalWorld.normalized());
    return true;
}

// Joins parts as if they had one density, so volume serves as the weight. Overlaps between parts
// count twice. With no part of positive volume, all the outputs are zero.
void BulletCollisionShape::GetMassProperties(const std::vector<BulletCollisionShape>& parts, Vec3& centre,
                                             Vec3& inertia, float& volume)
{
    struct Part
    {
        Vec3 centre, inertia;
        float volume;
    };
    std::vector<Part> masses;
    double total = 0;
    Vec3 weighted;
    for (const BulletCollisionShape& part : parts)
    {
        Part m{};
        part.GetMassProperties(m.centre, m.inertia, m.volume);
        // Skips kinds without volume, such as meshes, and a NaN volume as well, which would spoil
        // the sums.
        if (!(m.volume > 0))
            continue;
        total += m.volume;
        weighted = weighted + m.centre * m.volume;
        masses.push_back(m);
    }
    volume = float(total);
    centre = Vec3();
    inertia = Vec3();
    if (!(total > 0))
        return;
    centre = weighted * float(1.0 / total);
    for (const Part& m : masses)
    {
        // Moves each part's inertia from its own centre to the common one. Two unit cubes with
        // centres at x = 0 and x = 2 meet at 1, so each adds 1 to its 1/6 across X, giving (1/6,
        // 7/6, 7/6).
        const Vec3 d = m.centre - centre;
        const Vec3 shifted = m.inertia + Vec3(d.y * d.y + d.z * d.z, d.x * d.x + d.z * d.z, d.x * d.x + d.y * d.y);
        inertia = inertia + shifted * m.volume;
    }
    inertia = inertia * float(1.0 / total);
}

// Clips each face to the part under the water and sums tetrahedra over what remains. The centre is
// that of the submerged part, in the space of the placement. The whole volume comes from the same
// tessellated faces, so a body fully under water gives the two equal up to rounding, which the
// exact formulas would not.
float BulletCollisionShape::GetSubmergedVolume(const Mat4& placement, float waterHeight, Vec3& centre,
                                               float& whole) const
{
    centre = Vec3();
    whole = 0;
    if (!IsConvex())
        return 0;
    std::vector<std::vector<Vec3>> polygons;
    GetPolygons(polygons);
    // Tetrahedra from a point of the water plane over the clipped faces: the cap the plane cuts
    // lies in that plane and adds nothing, so it need not be built.
    const Vec3 apex(placement.rows[3].x, waterHeight, placement.rows[3].z);
    double volume = 0, total = 0;
    double sum[3] = {0, 0, 0};
    std::vector<Vec3> clipped;
    for (const std::vector<Vec3>& polygon : polygons)
    {
        clipped.clear();
        const Vec3 first = placement * polygon[0] - apex;
        for (size_t i = 0; i < polygon.size(); ++i)
        {
            const Vec3 a = placement * polygon[i], b = placement * polygon[(i + 1) % polygon.size()];
            // The fan over the unclipped face: the first corner with each edge that does not touch
            // it.
            if (i > 0 && i + 1 < polygon.size())
                total += double(first.Dot((a - apex).Cross(b - apex))) / 6.0;
            // Heights above the water; a corner exactly on the surface counts as under it.
            const float da = a.y - waterHeight, db = b.y - waterHeight;
            if (da <= 0)
                clipped.push_back(a);
            // Both comparisons are strict, so a corner on the surface is not added a second time
            // as a crossing. Heights of -1 and 3 put the crossing at -1 / (-1 - 3) = 0.25 of the
            // way from a to b.
            if ((da < 0 && db > 0) || (da > 0 && db < 0))
                clipped.push_back(a + (b - a) * (da / (da - db)));
        }
        // A face wholly above the water leaves no corners here and adds nothing.
        for (size_t i = 1; i + 1 < clipped.size(); ++i)
        {
            const Vec3 p = clipped[0] - apex, q = clipped[i] - apex, r = clipped[i + 1] - apex;
            const double v = double(p.Dot(q.Cross(r))) / 6.0;
            volume += v;
            // The centre of a tetrahedron is the mean of its four corners; the apex is the origin
            // of p, q and r, hence a quarter of their sum.
            const Vec3 c = apex + (p + q + r) * 0.25f;
            sum[0] += v * c.x;
            sum[1] += v * c.y;
            sum[2] += v * c.z;
        }
    }
    whole = float(total);
    // A body above the water returns 0 with the centre at zero, but the whole volume has been set.
    if (!(volume > 0))
        return 0;
    centre = Vec3(float(sum[0] / volume), float(sum[1] / volume), float(sum[2] / volume));
    return float(volume);
}

} // namespace Tandrevel
