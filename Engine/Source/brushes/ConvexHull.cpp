/*
 * Holds a convex solid as vertices, faces that index them and the edges between faces, and answers
 * picks and overlap tests from the face planes. The shape makers add vertices and faces and end
 * with Finish; after later edits, Update has to bring planes and bounds level again before a test
 * is asked. Drawing data is derived from these: BuildSurfaces gives faces their own surfaces and
 * fills two overlays, then BuildVisibleSurfaces merges visible faces by material. Faces remember
 * their offsets in the merged surfaces, so SetVertexPosition can move one vertex in all of them
 * without a rebuild. Points and boxes are taken in the hull's own space.
 */
#include "brushes/ConvexHull.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "core/Debug.h"
#include "graphics/GraphicsDriver.h"
#include "scene/PickInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <initializer_list>
#include <unordered_map>

namespace Tandrevel
{

namespace
{

// How far in front of a face plane a crossing point may lie and still count as on the hull.
constexpr float CrossingTolerance = 0.0001f;
const char* const WireframeShaderPath = "Shaders/Editor/wireframe.shader";

// The angle k / count of a full turn, in degrees, as the round solids place their vertices.
float TurnAngle(int32_t k, int32_t count)
{
    // With count 8, k = 2 gives 0.25 * 360 = 90 degrees. Callers stop at k = count - 1, since k =
    // count would repeat the first vertex.
    return static_cast<float>(k) / static_cast<float>(count) * 360.0f;
}

// A new hull holding the four bottom corners of a centred box, the first vertices of boxes and
// wedges.
ConvexHull* BoxBottom(float width, float height, float depth)
{
    ConvexHull* hull = ConvexHull::Create();
    const float hw = width / 2, hh = height / 2, hd = depth / 2;
    // Indices 0 to 3 run once around the bottom, so that 0-1, 1-2, 2-3 and 3-0 are its sides; the
    // corner lists of boxes and wedges depend on this order.
    hull->AddVertex(-hw, -hh, -hd);
    hull->AddVertex(hw, -hh, -hd);
    hull->AddVertex(hw, -hh, hd);
    hull->AddVertex(-hw, -hh, hd);
    return hull;
}

// One face through the listed vertices, in smoothing group groups.
void AddCorners(ConvexHull* hull, std::initializer_list<int32_t> corners, int32_t groups = 0)
{
    Face* face = hull->AddFace();
    for (int32_t corner : corners)
        face->AddVertex(corner);
    face->SetSmoothingGroups(groups);
}

// The eight corners of a box.
void BoxCorners(const AABB& box, Vec3 (&corners)[8])
{
    // Bit 0 of i picks x, bit 1 y and bit 2 z: corner 5 is (max x, min y, max z). Two corners
    // whose indices differ in one bit are the ends of a box edge, which IntersectsAABB uses.
    for (int32_t i = 0; i < 8; ++i)
        corners[i] =
            Vec3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z);
}

// Four lanes at once (the vector types of GCC and Clang): a compare gives all ones in each lane
// where it holds. Every lane rounds as the scalar expression written the same way does.
using Four = float __attribute__((vector_size(16)));
using FourMask = int32_t __attribute__((vector_size(16)));

// Bit k set where lane k holds.
int32_t LaneBits(FourMask m)
{
#if defined(__SSE__)
    // Collects the sign bit of each lane, which is set in a lane of all ones: lanes 0 and 2
    // holding gives 5.
    return __builtin_ia32_movmskps(reinterpret_cast<Four>(m));
#else
    // A lane is 0 or all ones, so masking lane k with 1 << k leaves just its own bit, the same
    // answer as the branch above.
    return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

// Four face planes side by side, and what a segment pick works out for them.
struct PlaneQuad
{
    // Lane k of quad q belongs to face q * 4 + k; the index sums in FirstEntry rest on this
    // layout.
    Four a, b, c, d;
    // Where the segment crosses each plane, as a fraction of it.
    Four times;
    // The lanes whose planes the segment crosses one-sidedly within its ends.
    int32_t crossed;
};

// The first face in index order, past those skip refuses, whose plane the segment p0 to p1
// crosses one-sidedly (Plane::IntersectsLine) at a point at most CrossingTolerance in front of
// every other face plane; that face's index with the crossing, or -1. The same faces and bits as
// testing each face in turn with those two, with less work: the planes are laid side by side,
// four faces a step, and each test runs on them in the same floats and order as the scalar
// expression, without the branches that segments of every direction would make unforeseeable
// (padding lanes hold a plane that every point lies behind). The segment enters the solid through
// the plane of the latest crossing, in front of which every earlier crossing lies: that plane is
// tried first and turns the others away with one test, before all the planes are (a yes needs
// every other plane's test, in whatever order).
template <class Skip>
int32_t FirstEntry(const std::vector<Face*>& faces, const Vec3& p0, const Vec3& p1, Skip skip, Vec3& crossing)
{
    // Hulls of up to 16 * 4 = 64 faces need no heap memory.
    constexpr size_t LocalQuads = 16;
    const size_t count = faces.size();
    // Rounds up: 5 faces take 2 quads, the last with three padding lanes.
    const size_t quads = (count + 3) / 4;
    PlaneQuad local[LocalQuads];
    PlaneQuad* planes = local;
    if (quads > LocalQuads)
    {
        // The scratch of large hulls, kept from pick to pick.
        static thread_local std::vector<PlaneQuad> spill;
        // The scratch grows and is not shrunk; entries past quads may hold another hull's planes,
        // and the loops below stop short of them. Since the thread shares one buffer, skip must
        // not itself start a pick on a large hull.
        if (spill.size() < quads)
            spill.resize(quads);
        planes = spill.data();
    }
    const float dx = p1.x - p0.x, dy = p1.y - p0.y, dz = p1.z - p0.z;
    const Four x0 = {p0.x, p0.x, p0.x, p0.x}, y0 = {p0.y, p0.y, p0.y, p0.y}, z0 = {p0.z, p0.z, p0.z, p0.z};
    const Four x1 = {p1.x, p1.x, p1.x, p1.x}, y1 = {p1.y, p1.y, p1.y, p1.y}, z1 = {p1.z, p1.z, p1.z, p1.z};
    const Four ux = {dx, dx, dx, dx}, uy = {dy, dy, dy, dy}, uz = {dz, dz, dz, dz};
    const Four zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    // Compared with the size of den, the distance the segment travels along the plane's normal:
    // segments nearly parallel to a plane do not count as crossing it.
    const Four least = {0.0001f, 0.0001f, 0.0001f, 0.0001f};
    const float infinity = std::numeric_limits<float>::infinity();
    // Minus infinity stands for a lane without a crossing, so that it loses against every real
    // time when the maximum is taken.
    const Four none = {-infinity, -infinity, -infinity, -infinity};
    // Clears the sign bit of a float, which gives its absolute value.
    const FourMask magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    // The latest crossing of each lane.
    Four latest = none;
    for (size_t q = 0; q < quads; ++q)
    {
        // Four faces' planes as rows, turned into lanes of a, b, c and d.
        Four rows[4];
        for (size_t r = 0; r < 4; ++r)
        {
            const size_t i = q * 4 + r;
            const Plane* plane = i < count ? &faces[i]->plane : nullptr;
            // The padding plane puts a finite point at distance -1, so its lane fails the start
            // test below and later finds no crossing point outside.
            rows[r] = plane ? Four{plane->a, plane->b, plane->c, plane->d} : Four{0.0f, 0.0f, 0.0f, -1.0f};
        }
        // A four by four transpose in two steps: ab01 holds a0 a1 b0 b1 and ab23 holds a2 a3 b2
        // b3, from which the second step takes a0 a1 a2 a3 and b0 b1 b2 b3.
        const Four ab01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
        const Four ab23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
        const Four cd01 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
        const Four cd23 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
        PlaneQuad& quad = planes[q];
        quad.a = __builtin_shufflevector(ab01, ab23, 0, 1, 4, 5);
        quad.b = __builtin_shufflevector(ab01, ab23, 2, 3, 6, 7);
        quad.c = __builtin_shufflevector(cd01, cd23, 0, 1, 4, 5);
        quad.d = __builtin_shufflevector(cd01, cd23, 2, 3, 6, 7);
        // Signed distances of the two ends from each plane. A one-sided crossing starts in front
        // or on the plane and finishes behind or on it.
        const Four start = quad.a * x0 + quad.b * y0 + quad.c * z0 + quad.d;
        const Four finish = quad.a * x1 + quad.b * y1 + quad.c * z1 + quad.d;
        const Four den = quad.a * ux + quad.b * uy + quad.c * uz;
        const Four size = reinterpret_cast<Four>(reinterpret_cast<FourMask>(den) & magnitude);
        // With start 3 and finish -1, den is -4 and the time 0.75. Lanes with den near zero may
        // divide to infinity or NaN here; the size test in the next step drops them.
        quad.times = -start / den;
        // Written as the negation of the failures because a compare with NaN is false: a lane that
        // is NaN throughout stays marked as crossed, as it would after a row of scalar early
        // exits. The fallback to the first crossed lane below exists for that case.
        const FourMask crossed =
            ~((start < zero) | (finish > zero) | (size < least) | (quad.times < zero) | (quad.times > one));
        quad.crossed = LaneBits(crossed);
        // A select without a branch: crossed lanes keep their time, the others get minus infinity.
        const Four time = reinterpret_cast<Four>((reinterpret_cast<FourMask>(quad.times) & crossed) |
                                                 (reinterpret_cast<FourMask>(none) & ~crossed));
        latest = latest > time ? latest : time;
    }
    // The face of the latest crossing: the first crossed lane that holds it, or (should it be no
    // number) the first crossed lane.
    const float latesttime = std::max(std::max(latest[0], latest[1]), std::max(latest[2], latest[3]));
    // The value count means not found for both.
    size_t entry = count, first = count;
    for (size_t q = 0; q < quads && entry == count; ++q)
        for (int32_t left = planes[q].crossed; left != 0 && entry == count; left &= left - 1)
        {
            // The loop condition keeps left from being 0, for which __builtin_ctz is undefined.
            // Clearing the lowest set bit after each turn visits lanes in rising order: 0b1010
            // gives lane 1, then lane 3.
            const int32_t k = __builtin_ctz(static_cast<unsigned>(left));
            first = std::min(first, q * 4 + size_t(k));
            // Exact equality is right here, because latesttime is a copy of one of these values
            // and not a new calculation.
            if (planes[q].times[k] == latesttime)
                entry = q * 4 + size_t(k);
        }
    // When no lane was crossed, entry stays at count, which is no valid face. It is not read then,
    // because the loop below runs over crossed lanes only.
    if (entry == count)
        entry = first;
    const Four tolerance = {CrossingTolerance, CrossingTolerance, CrossingTolerance, CrossingTolerance};
    // Candidates go in index order and not from entry, so that when a segment enters through an
    // edge or corner shared by several faces, the lowest index wins.
    for (size_t q = 0; q < quads; ++q)
        for (int32_t left = planes[q].crossed; left != 0; left &= left - 1)
        {
            const int32_t k = __builtin_ctz(static_cast<unsigned>(left));
            const size_t i = q * 4 + size_t(k);
            // A refused face cannot be the answer, but its plane still bounds the solid and goes
            // on turning other crossings away.
            if (skip(faces[i]))
                continue;
            const float t = planes[q].times[k];
            const float x = dx * t + p0.x, y = dy * t + p0.y, z = dz * t + p0.z;
            // The early exit: a point in front of the latest plane is reached before the segment
            // gets into the solid. The entry face is not tested against its own plane.
            if (i != entry && faces[entry]->plane.DistanceToPoint(x, y, z) > CrossingTolerance)
                continue;
            const Four px = {x, x, x, x}, py = {y, y, y, y}, pz = {z, z, z, z};
            int32_t outside = 0;
            for (size_t r = 0; r < quads && outside == 0; ++r)
            {
                const PlaneQuad& quad = planes[r];
                outside = LaneBits(quad.a * px + quad.b * py + quad.c * pz + quad.d > tolerance);
                // The face's own plane is left out, since the rounded crossing point may lie
                // slightly in front of it.
                if (r == q)
                    outside &= ~(1 << k);
            }
            if (outside == 0)
            {
                // Written on success only; after -1 the caller's crossing is as it was.
                crossing.x = x;
                crossing.y = y;
                crossing.z = z;
                return static_cast<int32_t>(i);
            }
        }
    return -1;
}

} // namespace

ConvexHull* ConvexHull::Create()
{
    return new ConvexHull;
}

// The limits themselves are allowed. The arguments are 64 bits wide so that callers can multiply a
// huge number of sides before the test without overflow.
bool ConvexHull::WithinLimits(int64_t vertices, int64_t faces, int64_t corners)
{
    return vertices <= MaxVertices && faces <= MaxFaces && corners <= MaxCorners;
}

// Ends each shape maker, in this order: Update builds edges, planes and bounds, then the faces are
// oriented, then the edges are built again so that their vertex order follows the corners as
// Orient leaves them.
void ConvexHull::Finish()
{
    Update();
    OrientFaces();
    BuildEdges();
}

ConvexHull* ConvexHull::CreateBox(float width, float height, float depth)
{
    ConvexHull* hull = BoxBottom(width, height, depth);
    const float hw = width / 2, hh = height / 2, hd = depth / 2;
    // Vertex i + 4 lies straight above vertex i.
    hull->AddVertex(-hw, hh, -hd);
    hull->AddVertex(hw, hh, -hd);
    hull->AddVertex(hw, hh, hd);
    hull->AddVertex(-hw, hh, hd);
    AddCorners(hull, {3, 2, 1, 0});
    AddCorners(hull, {4, 5, 6, 7});
    // The lists are not all wound the same way round as seen from outside: this side and the next
    // follow the same path on opposite ends of x. Finish has to orient the faces before their
    // winding means anything.
    AddCorners(hull, {0, 3, 7, 4});
    AddCorners(hull, {1, 2, 6, 5});
    AddCorners(hull, {0, 1, 5, 4});
    AddCorners(hull, {6, 7, 3, 2});
    hull->Finish();
    return hull;
}

// Full height at -x, sloping down to the bottom edge at +x. Vertices 4 and 5 lie above 0 and 3,
// and {1, 2, 5, 4} is the slope.
ConvexHull* ConvexHull::CreateWedge(float width, float height, float depth)
{
    ConvexHull* hull = BoxBottom(width, height, depth);
    const float hw = width / 2, hh = height / 2, hd = depth / 2;
    hull->AddVertex(-hw, hh, -hd);
    hull->AddVertex(-hw, hh, hd);
    AddCorners(hull, {3, 2, 1, 0});
    AddCorners(hull, {0, 3, 5, 4});
    AddCorners(hull, {1, 2, 5, 4});
    AddCorners(hull, {0, 1, 4});
    AddCorners(hull, {3, 5, 2});
    hull->Finish();
    return hull;
}

ConvexHull* ConvexHull::CreateCone(float width, float height, float depth, int32_t sides)
{
    // A base of sides corners and as many triangles make sides * 4 corners: 8 sides need 9
    // vertices, 9 faces and 32 corners.
    if (sides < 3 || !WithinLimits(int64_t(sides) + 1, int64_t(sides) + 1, int64_t(sides) * 4))
        return nullptr;
    ConvexHull* hull = new ConvexHull;
    const float hw = width / 2, hh = height / 2, hd = depth / 2;
    for (int32_t i = 0; i < sides; ++i)
    {
        const float a = TurnAngle(i, sides);
        hull->AddVertex(Math::Cos(a) * hw, -hh, Math::Sin(a) * hd);
    }
    // The apex gets index sides, right after the base ring, and the side triangles name it by
    // that.
    hull->AddVertex(0, hh, 0);
    Face* base = hull->AddFace();
    for (int32_t i = 0; i < sides; ++i)
        base->AddVertex(i);
    for (int32_t i = 0; i < sides; ++i)
        AddCorners(hull, {i, (i + 1) % sides, sides}, 1);
    hull->Finish();
    return hull;
}

ConvexHull* ConvexHull::CreateCylinder(float width, float height, float depth, int32_t sides)
{
    // Two caps of sides corners and four corners for each side face: 8 sides need 16 vertices, 10
    // faces and 48 corners.
    if (sides < 3 || !WithinLimits(int64_t(sides) * 2, int64_t(sides) + 2, int64_t(sides) * 6))
        return nullptr;
    ConvexHull* hull = new ConvexHull;
    const float hw = width / 2, hh = height / 2, hd = depth / 2;
    // The bottom ring comes first, so vertex i has its upper partner at sides + i.
    for (float y : {-hh, hh})
        for (int32_t i = 0; i < sides; ++i)
        {
            const float a = TurnAngle(i, sides);
            hull->AddVertex(Math::Cos(a) * hw, y, Math::Sin(a) * hd);
        }
    for (int32_t ring = 0; ring < 2; ++ring)
    {
        Face* cap = hull->AddFace();
        for (int32_t i = 0; i < sides; ++i)
            cap->AddVertex(ring * sides + i);
    }
    for (int32_t i = 0; i < sides; ++i)
    {
        const int32_t next = (i + 1) % sides;
        AddCorners(hull, {i, next, sides + next, sides + i}, 1);
    }
    hull->Finish();
    return hull;
}

// Poles at the top and bottom with n - 1 rings between them. Triangles close the first and last
// band, quads fill the others. With 4 sides n is 2, which leaves one ring, no quads and 8
// triangles.
ConvexHull* ConvexHull::CreateSphere(float width, float height, float depth, int32_t sides)
{
    if (sides < 4)
        return nullptr;
    // An odd count builds the rings of the even count below it, each still of sides vertices.
    const int64_t n = sides / 2;
    // With 8 sides n is 4: 2 + 3 * 8 = 26 vertices, 4 * 8 = 32 faces and 48 + 64 = 112 corners.
    if (!WithinLimits(2 + (n - 1) * sides, n * sides, int64_t(sides) * 6 + (n - 2) * sides * 4))
        return nullptr;
    ConvexHull* hull = new ConvexHull;
    const float hw = width / 2, hh = height / 2, hd = depth / 2;
    hull->AddVertex(0, hh, 0);
    for (int32_t i = 1; i < n; ++i)
    {
        // The angle down from the top pole: 45, 90 and 135 degrees for n = 4. The poles are left
        // out here because they are single vertices.
        const float p = static_cast<float>(i) / static_cast<float>(n) * 180.0f;
        for (int32_t j = 0; j < sides; ++j)
        {
            const float a = TurnAngle(j, sides);
            hull->AddVertex(Math::Sin(p) * Math::Cos(a) * hw, Math::Cos(p) * hh, Math::Sin(p) * Math::Sin(a) * hd);
        }
    }
    // The first vertex of the last ring, after the top pole and n - 2 full rings: 17 for 8 sides,
    // which puts the bottom pole at 17 + 8 = 25.
    const int32_t e = 1 + static_cast<int32_t>(n - 2) * sides;
    hull->AddVertex(0, -hh, 0);
    for (int32_t i = 1; i <= sides; ++i)
        AddCorners(hull, {0, i, i == sides ? 1 : i + 1}, 1);
    for (int32_t i = e; i < e + sides; ++i)
        AddCorners(hull, {e + sides, i, i == e + sides - 1 ? e : i + 1}, 1);
    for (int32_t k = 0; k + 2 < n; ++k)
        for (int32_t j = 0; j < sides; ++j)
        {
            // Ring k holds vertices k * sides + 1 to k * sides + sides, the top pole being 0, so
            // next counts from 1 and wraps to 1. For 8 sides, k = 0 and j = 7 give the quad 8, 1,
            // 9, 16.
            const int32_t row = k * sides, below = (k + 1) * sides;
            const int32_t next = j == sides - 1 ? 1 : j + 2;
            AddCorners(hull, {row + j + 1, row + next, below + next, below + j + 1}, 1);
        }
    hull->Finish();
    return hull;
}

ConvexHull::~ConvexHull() noexcept(false)
{
    ReleaseField(wireframe);
    ReleaseField(faceoverlay);
    // Has to come before the faces are deleted, because it writes to each of them.
    ClearSurfaces();
    for (Face* face : faces)
        delete face;
    for (Edge* edge : edges)
        delete edge;
}

std::string ConvexHull::GetClassName()
{
    return "ConvexHull";
}

// Takes the segment in hull space and ignores the radius and the flag after it. A segment that
// starts inside the solid crosses no plane from front to back and picks nothing; pick is written
// on a hit only.
bool ConvexHull::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float, bool, bool shadowCastersOnly)
{
    Vec3 crossing;
    const int32_t entry = FirstEntry(faces, p0, p1,
                                     [shadowCastersOnly](Face* face)
                                     {
                                         if (!shadowCastersOnly)
                                             return false;
                                         Material* material = face->GetMaterial();
                                         // A face without a material counts as casting a shadow.
                                         return material && !material->GetShadowMode();
                                     },
                                     crossing);
    if (entry < 0)
        return false;
    Face* face = faces[size_t(entry)];
    pick.SetFace(face);
    pick.position = crossing;
    pick.normal = face->plane.GetNormal();
    return true;
}

void ConvexHull::ClearSurfaces()
{
    std::vector<Surface*> list;
    // The member is emptied before the first Release, so that nothing run by a release can reach a
    // surface already given up through this hull.
    list.swap(materialsurfaces);
    for (Surface* surface : list)
        surface->Release();
    for (Face* face : faces)
    {
        // -1 tells SetVertexPosition that the face has no place in a merged surface, so it does
        // not index the emptied list.
        face->materialsurfaceindex = -1;
        face->materialsurfaceoffset = -1;
    }
}

Surface* ConvexHull::MakeSurface()
{
    // The driver must be set before any surface is built.
    Debug::Assert(driver != nullptr);
    Surface* surface = driver->CreateSurface();
    surface->ownerclass = BrushClass;
    return surface;
}

// Merges the faces' own surfaces, so BuildSurfaces has to run first: a face without a surface is
// passed over. The old merged surfaces are released and their offsets reset before anything is
// added.
void ConvexHull::BuildVisibleSurfaces()
{
    ClearSurfaces();
    const Mat4 identity;
    for (Face* face : faces)
    {
        if (!face->visible || !face->surface)
            continue;
        int32_t index = FindSurface(face->GetMaterial());
        if (index == -1)
        {
            Surface* surface = MakeSurface();
            surface->SetMaterial(face->GetMaterial());
            materialsurfaces.push_back(surface);
            index = static_cast<int32_t>(materialsurfaces.size()) - 1;
        }
        face->materialsurfaceindex = index;
        // Taken before Add, so it is the index of the face's first vertex in the merged surface.
        // If 8 vertices are there already, the offset is 8 and corner 2 of this face is vertex 10.
        face->materialsurfaceoffset = materialsurfaces[index]->CountVertices();
        face->surface->Add(materialsurfaces[index], identity);
    }
}

// Materials match by pointer. Null matches null, so faces without a material share one surface.
int32_t ConvexHull::FindSurface(Material* material)
{
    for (size_t i = 0; i < materialsurfaces.size(); ++i)
        if (materialsurfaces[i]->GetMaterial() == material)
            return static_cast<int32_t>(i);
    return -1;
}

// Copies the geometry, the bounds and the overlays, and shares the driver. The list of merged
// surfaces is not carried over.
ConvexHull* ConvexHull::Copy()
{
    ConvexHull* copy = new ConvexHull;
    copy->bounds = bounds;
    copy->vertices = vertices;
    copy->driver = driver;
    for (Face* face : faces)
    {
        Face* duplicate = face->Copy();
        duplicate->hull = copy;
        copy->faces.push_back(duplicate);
    }
    for (Edge* edge : edges)
    {
        Edge* duplicate = edge->Copy();
        // Edges point at faces, so the pointers are moved to the new hull through the face index.
        // This needs the faces copied first and in the same order.
        duplicate->face0 = edge->face0 ? copy->faces[edge->face0->GetIndex()] : nullptr;
        duplicate->face1 = edge->face1 ? copy->faces[edge->face1->GetIndex()] : nullptr;
        copy->edges.push_back(duplicate);
    }
    if (wireframe)
        copy->wireframe = wireframe->Copy();
    if (faceoverlay)
        copy->faceoverlay = faceoverlay->Copy();
    return copy;
}

// Shifts the vertices and the bounds with them, which keep their size. Planes and surfaces are not
// touched, so UpdatePlanes is needed before the next pick or containment test.
void ConvexHull::Translate(float x, float y, float z)
{
    const Vec3 offset(x, y, z);
    for (Vec3& vertex : vertices)
        vertex = vertex + offset;
    bounds.min = bounds.min + offset;
    bounds.max = bounds.max + offset;
    bounds.center = bounds.center + offset;
}

void ConvexHull::Rotate(float, float, float) {}

void ConvexHull::Scale(float x, float y, float z)
{
    const Vec3 center = bounds.center;
    const int32_t count = CountVertices();
    for (int32_t i = 0; i < count; ++i)
    {
        const Vec3 v = vertices[i];
        // With the centre at 2 and a factor of 2, a vertex at 5 goes to (5 - 2) * 2 + 2 = 8. The
        // overload with the flag is used so that the surfaces follow; the planes are left to the
        // caller.
        SetVertexPosition(i, (v.x - center.x) * x + center.x, (v.y - center.y) * y + center.y,
                          (v.z - center.z) * z + center.z, true);
    }
    UpdateAABB();
}

Face* ConvexHull::GetFace(int32_t index)
{
    if (index < 0 || index >= CountFaces())
        Debug::Error("Face index out of range.");
    return faces[index];
}

int32_t ConvexHull::CountVertices()
{
    return static_cast<int32_t>(vertices.size());
}

// Returns the index by which faces refer to the vertex. Bounds are not widened until UpdateAABB
// runs.
int32_t ConvexHull::AddVertex(float x, float y, float z)
{
    vertices.emplace_back(x, y, z);
    return CountVertices() - 1;
}

Face* ConvexHull::AddFace()
{
    Face* face = new Face;
    face->hull = this;
    // The hull owns the face from here on and deletes it in its destructor.
    faces.push_back(face);
    return face;
}

// The direction does not matter: (a, b) and (b, a) find the same edge.
Edge* ConvexHull::FindEdge(int32_t a, int32_t b)
{
    for (Edge* edge : edges)
        if ((edge->vertex0 == a && edge->vertex1 == b) || (edge->vertex0 == b && edge->vertex1 == a))
            return edge;
    return nullptr;
}

void ConvexHull::UpdateAABB()
{
    // A hull without vertices keeps the min and max it had.
    if (!vertices.empty())
    {
        bounds.min = vertices[0];
        bounds.max = vertices[0];
        for (const Vec3& vertex : vertices)
        {
            bounds.min = Math::Min(bounds.min, vertex);
            bounds.max = Math::Max(bounds.max, vertex);
        }
    }
    bounds.Update();
}

void ConvexHull::UpdatePlanes()
{
    for (Face* face : faces)
        face->UpdatePlane();
}

void ConvexHull::Update()
{
    // Edges are built here only when there are none. After a change to the faces of a hull that
    // has edges, BuildEdges must be called as well.
    if (edges.empty())
        BuildEdges();
    UpdatePlanes();
    UpdateAABB();
}

int32_t ConvexHull::CountFaces()
{
    return static_cast<int32_t>(faces.size());
}

// Inside means behind or on every face plane, which holds because the solid is convex. The radius
// pushes each plane outward by itself, so corners stay sharp: with radius 1, a point (1, 1, 1)
// beyond a box corner passes though it is about 1.73 away. Without faces the answer is true.
bool ConvexHull::ContainsPoint(float x, float y, float z, float radius)
{
    for (const Face* face : faces)
        if (face->plane.DistanceToPoint(x, y, z) > radius)
            return false;
    return true;
}

bool ConvexHull::ContainsPoint(const Vec3& point, float radius)
{
    return ContainsPoint(point.x, point.y, point.z, radius);
}

bool ConvexHull::ContainsPoint(const Vec3& point)
{
    return ContainsPoint(point.x, point.y, point.z, 0.0f);
}

bool ConvexHull::IntersectsSegment(const Vec3& a, const Vec3& b)
{
    if (!bounds.IntersectsLine(a, b))
        return false;
    // Covers segments that start inside or lie wholly inside; FirstEntry finds no entry for those.
    if (ContainsPoint(a) || ContainsPoint(b))
        return true;
    Vec3 crossing;
    return FirstEntry(faces, a, b, [](Face*) { return false; }, crossing) >= 0;
}

// Returns 0 for apart, 1 for overlapping and -1 for undecided. The centre and radius must be those
// of a sphere around the box: when the centre is further than the radius in front of one plane,
// the whole box is in front of it; when the centre is inside the hull, the two share that point.
int32_t ConvexHull::QuickBoxTest(const FloatBox& box, const Vec3& center, float radius)
{
    if (!FloatBox(bounds).Intersects(box))
        return 0;
    if (!ContainsPoint(center, radius))
        return 0;
    if (ContainsPoint(center))
        return 1;
    return -1;
}

bool ConvexHull::IntersectsBox(const FloatBox& box)
{
    Vec3 center;
    float radius = 0.0f;
    box.Sphere(center, radius);
    const int32_t quick = QuickBoxTest(box, center, radius);
    return quick >= 0 ? quick == 1 : IntersectsAABB(box.ToAABB());
}

// Tests in rising order of cost: corners in the hull, hull vertices in the box, box edges against
// the hull, hull edges against the box. Two convex solids that overlap without holding a vertex of
// each other must have an edge of one passing through a face of the other, so the last two steps
// settle what remains.
bool ConvexHull::IntersectsAABB(const AABB& box)
{
    const int32_t quick = QuickBoxTest(FloatBox(box), box.center, box.radius);
    if (quick >= 0)
        return quick == 1;
    Vec3 corners[8];
    BoxCorners(box, corners);
    for (const Vec3& corner : corners)
        if (ContainsPoint(corner))
            return true;
    for (const Vec3& vertex : vertices)
        if (box.IntersectsPoint(vertex))
            return true;
    // The twelve box edges: each pair of corners that differ in one axis bit.
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit) && IntersectsSegment(corners[i], corners[i | bit]))
                return true;
    for (const Edge* edge : edges)
        if (box.IntersectsLine(vertices[edge->vertex0], vertices[edge->vertex1]))
            return true;
    return false;
}

bool ConvexHull::ContainsAABB(const AABB& box)
{
    return ContainsBox(FloatBox(box));
}

// Eight corners are enough: a convex solid that holds them holds everything between them. Corners
// lying exactly on a face count as inside.
bool ConvexHull::ContainsBox(const FloatBox& box)
{
    for (int32_t i = 0; i < 8; ++i)
        if (!ContainsPoint(i & 1 ? box.max[0] : box.min[0], i & 2 ? box.max[1] : box.min[1],
                           i & 4 ? box.max[2] : box.min[2], 0.0f))
            return false;
    return true;
}

// Both hulls must be in the same space. The vertex tests come first and catch one hull lying
// within the other; the edge tests are needed both ways, as bars that cross have no vertex inside
// each other. Touching counts as overlap.
bool ConvexHull::IntersectsHull(ConvexHull* other)
{
    if (!bounds.IntersectsAABB(other->bounds))
        return false;
    for (const Vec3& vertex : vertices)
        if (other->ContainsPoint(vertex))
            return true;
    for (const Vec3& vertex : other->vertices)
        if (ContainsPoint(vertex))
            return true;
    for (const Edge* edge : edges)
        if (other->IntersectsSegment(vertices[edge->vertex0], vertices[edge->vertex1]))
            return true;
    for (const Edge* edge : other->edges)
        if (IntersectsSegment(other->vertices[edge->vertex0], other->vertices[edge->vertex1]))
            return true;
    return false;
}

void ConvexHull::CheckVertexIndex(int32_t index) const
{
    if (index < 0 || index >= static_cast<int32_t>(vertices.size()))
        Debug::Error("Vertex index out of range.");
}

void ConvexHull::SetVertexPosition(int32_t index, const Vec3& position)
{
    SetVertexPosition(index, position.x, position.y, position.z);
}

// Changes the stored vertex alone; planes, bounds and surfaces stay as they were.
void ConvexHull::SetVertexPosition(int32_t index, float x, float y, float z)
{
    CheckVertexIndex(index);
    vertices[index] = Vec3(x, y, z);
}

void ConvexHull::SetVertexPosition(int32_t index, float x, float y, float z, bool updatesurfaces)
{
    SetVertexPosition(index, x, y, z);
    // The wireframe can take the hull's own index because BuildSurfaces adds every vertex to it in
    // order, used or not.
    if (wireframe)
        wireframe->SetVertexPosition(index, x, y, z);
    if (!updatesurfaces)
        return;
    // Surfaces hold a vertex per face corner, so a point shared by three faces is moved three
    // times, once through each face's own corner number and offsets.
    for (Face* face : faces)
    {
        const int32_t corner = face->FindVertex(index);
        if (corner == -1)
            continue;
        if (face->visible && face->overlayoffset >= 0 && faceoverlay)
            faceoverlay->SetVertexPosition(corner + face->overlayoffset, x, y, z);
        if (face->surface)
            face->surface->SetVertexPosition(corner, x, y, z);
        if (face->materialsurfaceindex >= 0)
            materialsurfaces[face->materialsurfaceindex]->SetVertexPosition(corner + face->materialsurfaceoffset, x,
                                                                             y, z);
    }
}

Vec3 ConvexHull::GetVertexPosition(int32_t index)
{
    CheckVertexIndex(index);
    return vertices[index];
}

void ConvexHull::MakeOverlayMaterial(Surface* overlay)
{
    // An overlay that has a material keeps it, so repeated calls are harmless; one left without,
    // because the driver made none, is tried again on the next call.
    if (!overlay || overlay->GetMaterial())
        return;
    Material* material = driver->CreateMaterial();
    if (!material)
        return;
    material->driver = driver;
    material->alwaysuseshader = true;
    material->SetShader(WireframeShaderPath, 0);
    overlay->SetMaterial(material);
    // Gives up the reference from making the material, now that the overlay has it.
    material->Release();
}

void ConvexHull::MakeOverlayMaterials()
{
    MakeOverlayMaterial(wireframe);
    MakeOverlayMaterial(faceoverlay);
}

// Faces that have a surface keep it and get new texture coordinates only; the others build theirs.
// The overlays are made once and then cleared and refilled on each call.
void ConvexHull::BuildSurfaces(const Mat4& entitymatrix)
{
    for (Face* face : faces)
    {
        // Reset for every face first, so that faces hidden below keep -1 and SetVertexPosition
        // leaves the overlay alone for them.
        face->overlayoffset = -1;
        if (face->surface)
            face->UpdateTexCoords(entitymatrix);
        else
            face->BuildSurface(entitymatrix);
    }
    if (!wireframe)
        wireframe = MakeSurface();
    if (!faceoverlay)
        faceoverlay = MakeSurface();
    wireframe->primitivetype = Surface::Lines;
    wireframe->Clear();
    faceoverlay->Clear();
    for (const Vec3& vertex : vertices)
        wireframe->AddVertex(vertex, Vec3(), Vec2(), Vec2(), Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    // An edge is drawn when at least one of its faces is visible, as two indices for one line.
    for (const Edge* edge : edges)
        if ((edge->face0 && edge->face0->visible) || (edge->face1 && edge->face1->visible))
        {
            wireframe->AddIndice(edge->vertex0);
            wireframe->AddIndice(edge->vertex1);
        }
    const Mat4 identity;
    for (Face* face : faces)
    {
        if (!face->visible)
            continue;
        // Read before Add, as in BuildVisibleSurfaces, so it points at the face's first vertex.
        face->overlayoffset = faceoverlay->CountVertices();
        face->surface->Add(faceoverlay, identity);
    }
}

void ConvexHull::UpdateTexCoords(const Mat4& entitymatrix)
{
    for (Face* face : faces)
        face->UpdateTexCoords(entitymatrix);
}

void ConvexHull::OrientFaces()
{
    for (Face* face : faces)
        face->Orient();
}

// Deletes the old edges and walks each face's corners in a ring. The first face to name a vertex
// pair makes the edge and becomes face0, the next becomes face1: a box names 6 * 4 = 24 pairs and
// ends with 12 edges. Edge pointers held from before the call are no longer valid.
void ConvexHull::BuildEdges()
{
    for (Edge* edge : edges)
        delete edge;
    edges.clear();
    // The first edge of each unordered vertex pair, as FindEdge would find it.
    std::unordered_map<uint64_t, Edge*> found;
    for (Face* face : faces)
    {
        const int32_t count = face->CountVertices();
        if (count < 2)
            continue;
        for (int32_t j = 0; j < count; ++j)
        {
            const int32_t a = face->corners[j];
            const int32_t b = face->corners[(j + 1) % count];
            // The smaller index goes into the upper 32 bits, so (7, 3) and (3, 7), as two
            // neighbouring faces may name the pair, give the same key.
            const uint64_t key = uint64_t(uint32_t(std::min(a, b))) << 32 | uint32_t(std::max(a, b));
            auto [entry, added] = found.try_emplace(key, nullptr);
            if (!added)
            {
                entry->second->face1 = face;
                continue;
            }
            Edge* edge = new Edge;
            edge->vertex0 = a;
            edge->vertex1 = b;
            edge->face0 = face;
            edges.push_back(edge);
            entry->second = edge;
        }
    }
}

// True only with a vertex further than epsilon on each side. A plane that just touches a face
// fails: for a box from -1 to 1 and the plane at 1, the distances are 0 and -2. A hull without
// vertices gives false.
bool ConvexHull::IntersectsPlane(const Plane& plane, float epsilon)
{
    bool front = false;
    bool back = false;
    for (const Vec3& vertex : vertices)
    {
        const float distance = plane.DistanceToPoint(vertex);
        if (distance > epsilon)
            front = true;
        else if (distance < -epsilon)
            back = true;
        if (front && back)
            return true;
    }
    return false;
}

} // namespace Tandrevel
