/*
 * Implements a convex solid as a scene entity: one ConvexHull holds the geometry in the entity's
 * own space and the entity's matrix places it in the world. Edits to vertices and faces are
 * finished by Build, which renews the hull, face surfaces, bounds, smoothed normals, texture
 * coordinates and physics shape. For solid drawing the face surfaces are merged by material, and
 * the merged copies are made by the first draw after ClearRenderSurfaces. Smoothing also reads
 * touching brushes, through lists kept per thread. Picking, overlap tests and slicing carry their
 * input into a hull's space, and a slice sends its pieces through the same editing calls and
 * Build.
 */
#include "brushes/Brush.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "brushes/ConvexHull.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "core/Triangle.h"
#include "graphics/Batch.h"
#include "graphics/Blend.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace Tandrevel
{

// What smoothing reads of the brushes around the one being smoothed, in its space, in flat
// arrays: the neighbour vertices that may lie near enough to a corner (within the box of the
// corners grown by twice the reach), sorted along x, and per neighbour face its normal and
// smoothing groups, reached from each vertex through its face list. With the corners' positions
// and the call's other lists, it is kept from call to call, its storage reused.
struct NeighbourGeometry
{
    struct Point
    {
        Vec3 position;
        // The vertex's faces: first and end in faces.
        int32_t first;
        int32_t end;
    };
    std::vector<Point> points;
    std::vector<int32_t> faces;
    // Runs parallel to groups: entry g of both describes the same neighbour face, and the numbers
    // in faces index them.
    std::vector<Vec3> normals;
    std::vector<int32_t> groups;
    // The surface positions of the smoothed faces' corners, face after face, and their box.
    std::vector<Vec3> corners;
    // While no smoothed corner has been read, low is above high on each axis, which stands for an
    // empty box.
    Vec3 low, high;
    // The brushes whose bounds meet the box, in the order reached, repeats included.
    struct Search
    {
        AABB box;
        std::vector<Brush*> found;
    };
    // Scratch.
    Search search;
    std::vector<std::pair<Brush*, size_t>> order;
    // A starts list has one entry more than its hull has vertices, so that the last vertex's faces
    // also end at starts[v + 1].
    std::vector<int32_t> ownstarts, ownfaces, starts, last;
    std::vector<Vec3> moved;
    // The normals given at crowded vertices, by vertex, smoothing groups, face normal and corner
    // position (their bits): every face of one plane and groups there gets the same sum.
    std::map<std::array<uint32_t, 8>, Vec3> crowded;
    // Set for as long as a call is using these lists, so that a second call on the same thread can
    // tell they are taken.
    bool busy = false;
};

namespace
{

constexpr int32_t BrushCollision = 2;
constexpr int32_t BrushShadows = 1;
// PhysicsDriver::GetCollisionResponse's answer for a pair that collides.
constexpr int32_t CollideResponse = 1;
// A vertex of more faces than this sums its normal once for each plane and groups among them: a
// fan of thousands of copies of one face compared every face with every other.
constexpr int32_t CrowdedVertex = 16;
// How far apart two vertices of touching brushes may be and still smooth together.
constexpr float NeighbourDistance = 0.01f;
// How far the neighbour search reaches beyond the brush's bounds.
constexpr float NeighbourMargin = 0.1f;
// How far in front of the other faces a crossing may lie and still be on a face.
constexpr float FaceTolerance = 0.0001f;
// Vertices this close are one in a slice's outputs.
constexpr float SliceWeld = 0.001f;
const Vec4 SelectedColor(1.0f, 0.0f, 0.0f, 1.0f);
const Vec4 WireframeColor(1.0f, 1.0f, 0.0f, 1.0f);
// The draw mode that queues only the wireframe.
constexpr int32_t LinesDrawMode = 2;

// The column vector h carried by the matrix: m * h, rows being the matrix's rows.
Vec4 ColumnProduct(const Mat4& m, const Vec4& h)
{
    Vec4 out;
    for (int i = 0; i < 4; ++i)
        out[i] = m.rows[i].x * h.x + m.rows[i].y * h.y + m.rows[i].z * h.z + m.rows[i].w * h.w;
    return out;
}

// A plane carried exactly from one space into another (the inverse transpose), its normal made
// unit: points on it stay on it under any affine matrices, non-uniform scales included. The source
// space is given by its inverse.
Plane CarriedPlane(const Plane& plane, const Mat4& sourceinverse, const Mat4& destination)
{
    // The inner product takes the plane from its source space to the world, the outer one from the
    // world into the destination. With an identity source and a destination that scales x by 2 and
    // moves it by 3, the world plane x = 5, or (1, 0, 0, -5), becomes (2, 0, 0, -2) and, divided
    // by its length 2, (1, 0, 0, -1): local x = 1, which the matrix puts back at 5. The offset has
    // to be divided too, or distances measured from the plane would be off by the scale.
    const Vec4 h = ColumnProduct(destination, ColumnProduct(sourceinverse, Vec4(plane.a, plane.b, plane.c, plane.d)));
    const float length = Vec3(h.x, h.y, h.z).Length();
    return Plane(h.x / length, h.y / length, h.z / length, h.w / length);
}

// A face's surface attributes, as split and cap faces take them.
void CopyFaceAttributes(Face* from, Face* to)
{
    // A face fresh from AddFace has the brush's material, so this has to run after AddFace for the
    // source face's own material to last.
    to->SetMaterial(from->GetMaterial());
    to->finalmapping = from->finalmapping;
    to->scaledmapping = from->scaledmapping;
    to->texturetranslation = from->texturetranslation;
    to->texturescale = from->texturescale;
    to->texturerotation = from->texturerotation;
    to->smoothinggroups = from->smoothinggroups;
}

// The extra pointer must be a NeighbourGeometry::Search. An entity whose own box misses the search
// box ends the descent there, its children included.
void CollectBrushNeighbour(Entity* entity, void* extra)
{
    NeighbourGeometry::Search* search = static_cast<NeighbourGeometry::Search*>(extra);
    // Pending movement is applied first, because the box test on the next line reads the global
    // bounds.
    entity->SyncMove();
    if (!entity->globalaabb.IntersectsAABB(search->box))
        return;
    if (entity->GetClass() == Object::BrushClass)
        search->found.push_back(static_cast<Brush*>(entity));
    for (Entity* child : entity->kids)
        CollectBrushNeighbour(child, extra);
}

// Keeps the first of each brush in the list, in order; order is scratch.
void KeepFirstOfEach(std::vector<Brush*>& found, std::vector<std::pair<Brush*, size_t>>& order)
{
    order.clear();
    for (size_t i = 0; i < found.size(); ++i)
        order.emplace_back(found[i], i);
    // Sorting by pointer and then by index brings repeats together with the earliest first, so
    // every entry that equals the one before it is a later repeat. For the list A, B, A only the
    // third entry is cleared and A, B remains in its first order.
    std::sort(order.begin(), order.end());
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i].first == order[i - 1].first)
            found[order[i].second] = nullptr;
    std::erase(found, nullptr);
}

// The faces of each hull vertex, in face order, as offsets into one list: vertex v's faces are
// faces[starts[v]] to faces[starts[v + 1] - 1]; base is added to every face index. A vertex
// repeated in a face's corners counts once; last is scratch.
void FacesOfVertices(ConvexHull* hull, int32_t base, std::vector<int32_t>& starts, std::vector<int32_t>& faces,
                     std::vector<int32_t>& last)
{
    // A counting sort in two passes over the corners: the first counts the faces of each vertex,
    // the second writes them into place. The lists of several hulls can share one faces vector,
    // since new entries are appended behind those already there.
    const size_t count = hull->vertices.size();
    starts.assign(count + 1, 0);
    auto each = [&](auto visit)
    {
        // last holds, for each vertex, the latest face that visited it, which is how a corner
        // repeated within one face is passed over. It is reset for each pass, because both passes
        // must visit the same pairs.
        last.assign(count, -1);
        for (size_t f = 0; f < hull->faces.size(); ++f)
            for (int32_t vertex : hull->faces[f]->corners)
                if (last[size_t(vertex)] != static_cast<int32_t>(f))
                {
                    last[size_t(vertex)] = static_cast<int32_t>(f);
                    visit(vertex, static_cast<int32_t>(f));
                }
    };
    // Each count is stored one place further on, so that the running sum below leaves starts[v] at
    // the first slot of vertex v.
    each([&](int32_t vertex, int32_t) { ++starts[size_t(vertex) + 1]; });
    for (size_t v = 0; v < count; ++v)
        starts[v + 1] += starts[v];
    const size_t offset = faces.size();
    faces.resize(offset + size_t(starts[count]));
    // Here starts[v] serves as the write position of vertex v and ends up where the next vertex
    // begins. With two faces at vertex 0 and one at vertex 1, starts goes from 0, 2, 3 to 2, 3, 3,
    // and the shift below restores 0, 2, 3 before the offset is added.
    each([&](int32_t vertex, int32_t face) { faces[offset + size_t(starts[size_t(vertex)]++)] = base + face; });
    // Each start has moved to the next one's place.
    for (size_t v = count; v > 0; --v)
        starts[v] = starts[v - 1] + static_cast<int32_t>(offset);
    starts[0] = static_cast<int32_t>(offset);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

Brush* Brush::Create(Entity* parent)
{
    Entity::CheckNesting(parent, 1);
    Brush* brush = new Brush;
    brush->hull = ConvexHull::Create();
    brush->hull->driver = brush->graphicsdriver;
    if (parent)
        brush->SetParent(parent, false);
    return brush;
}

// Takes over the caller's hull: the brush keeps it in its field and the destructor releases it, so
// the caller must not release it as well.
Brush* Brush::Finish(ConvexHull* hull, bool smoothed, bool immediate, Entity* parent)
{
    Entity::CheckNesting(parent, 1);
    Brush* brush = new Brush;
    brush->hull = hull;
    // The driver is handed to the hull before its surfaces are built.
    hull->driver = brush->graphicsdriver;
    hull->BuildSurfaces(brush->mat);
    if (smoothed)
        brush->UpdateNormals();
    brush->UpdateAABB(LocalAABB);
    brush->UpdateAABB(GlobalAABB | RecursiveAABB);
    brush->UpdateOctreeNode(immediate);
    if (parent)
        brush->SetParent(parent, false);
    brush->BuildShape();
    return brush;
}

Brush* Brush::Box(float width, float height, float depth, Entity* parent)
{
    return Finish(ConvexHull::CreateBox(width, height, depth), false, true, parent);
}

Brush* Brush::Wedge(float width, float height, float depth, Entity* parent)
{
    return Finish(ConvexHull::CreateWedge(width, height, depth), false, false, parent);
}

Brush* Brush::Cone(float width, float height, float depth, int32_t sides, Entity* parent)
{
    // A null hull means that no shape was made from these arguments. The caller then gets null and
    // no brush is created, as with Cylinder and Sphere.
    ConvexHull* hull = ConvexHull::CreateCone(width, height, depth, sides);
    return hull ? Finish(hull, true, false, parent) : nullptr;
}

Brush* Brush::Cylinder(float width, float height, float depth, int32_t sides, Entity* parent)
{
    ConvexHull* hull = ConvexHull::CreateCylinder(width, height, depth, sides);
    return hull ? Finish(hull, true, false, parent) : nullptr;
}

Brush* Brush::Sphere(float width, float height, float depth, int32_t sides, Entity* parent)
{
    ConvexHull* hull = ConvexHull::CreateSphere(width, height, depth, sides);
    return hull ? Finish(hull, true, false, parent) : nullptr;
}

Brush::Brush()
{
    classcode = BrushClass;
    SetCollisionType(BrushCollision);
    navigationmode = true;
    SetShadowMode(BrushShadows, false);
    AddRenderableCount(1);
    shadowflag = true;
    // A brush made while there is no world stays out of the brush list, and inbrushlist records
    // that, so that the destructor does not erase an entry that was never added.
    if (world)
    {
        brushentry = world->brushes.PushFront(this);
        inbrushlist = true;
    }
}

Brush::~Brush() noexcept(false)
{
    ClearRenderSurfaces();
    if (inbrushlist)
    {
        // brushentry is the position PushFront returned, so the brush is removed without searching
        // the list.
        world->brushes.Erase(brushentry);
        inbrushlist = false;
    }
    ReleaseField(hull);
}

int32_t Brush::GetClass()
{
    return BrushClass;
}

std::string Brush::GetClassName()
{
    return "Brush";
}

Entity* Brush::Copy(bool recursive, bool callstart)
{
    // The target starts with an empty hull, which CopyTo replaces. The script's Start runs last,
    // when the geometry and any children are in place.
    Brush* target = Create(nullptr);
    CopyTo(target, 1);
    if (recursive)
        CopyKids(target, 1, callstart);
    if (callstart)
        target->CallScriptFunction("Start");
    return target;
}

Entity* Brush::Instance(bool recursive, bool callstart)
{
    // Differs from Copy in the mode passed on and in placing the result in the octree. The hull is
    // still duplicated, so editing an instance's geometry leaves this brush's geometry alone.
    Brush* target = Create(nullptr);
    CopyTo(target, 0);
    if (recursive)
        CopyKids(target, 0, callstart);
    target->UpdateOctreeNode(false);
    if (callstart)
        target->CallScriptFunction("Start");
    return target;
}

int64_t Brush::BudgetBytes()
{
    // A corner's share of its face, its edges and the vertices of the surfaces built from it.
    constexpr int64_t corner = 256;
    // An estimate, not a measurement: a hull of six faces with four corners each adds 24 * 256 =
    // 6144 bytes on top of its vertex positions and the entity's own share.
    int64_t bytes = Entity::BudgetBytes();
    if (hull)
    {
        bytes += int64_t(hull->vertices.size() * sizeof(Vec3));
        for (Face* face : hull->faces)
            bytes += int64_t(face->corners.size()) * corner;
    }
    return bytes;
}

void Brush::CopyTo(Brush* target, int32_t mode)
{
    // The hull is copied whatever the mode; the mode matters only to the entity's part of the
    // copy.
    ConvexHull* copy = hull->Copy();
    ReleaseField(target->hull);
    target->hull = copy;
    // Merged surfaces the target may already have were built from the hull just released, so they
    // must go with it.
    target->ClearRenderSurfaces();
    Entity::CopyTo(target, mode);
}

void Brush::UpdateTransform()
{
    Entity::UpdateTransform();
}

// ---------------------------------------------------------------------------------------------
// Editing

Face* Brush::GetFace(int32_t index)
{
    return hull->GetFace(index);
}

int32_t Brush::CountFaces()
{
    return hull->CountFaces();
}

void Brush::SetVertexPosition(int32_t index, float x, float y, float z)
{
    // Only the hull's vertex is moved here. The entity's bounds and its physics shape keep their
    // old state until Build or one of the bounds calls runs.
    hull->SetVertexPosition(index, x, y, z, true);
    MarkNavigationDirty();
}

Vec3 Brush::GetVertexPosition(int32_t index)
{
    return hull->GetVertexPosition(index);
}

int32_t Brush::AddVertex(const Vec3& position)
{
    return hull->AddVertex(position.x, position.y, position.z);
}

int32_t Brush::AddVertex(float x, float y, float z)
{
    return hull->AddVertex(x, y, z);
}

Face* Brush::AddFace()
{
    // The new face has no corners and no surface yet. Drawing and smoothing pass over such a face
    // until Build has given it a surface.
    ClearRenderSurfaces();
    Face* face = hull->AddFace();
    face->SetMaterial(GetMaterial());
    return face;
}

void Brush::Build()
{
    Rebuild(true);
}

void Brush::BuildWithoutShape()
{
    Rebuild(false);
}

// The order matters: surfaces must exist before normals and texture coordinates can be written to
// them, and before the physics shape, which is made from the wireframe built along with them.
// BuildWithoutShape leaves out only that last part, so a body keeps the shape it had.
void Brush::Rebuild(bool shape)
{
    ClearRenderSurfaces();
    hull->Update();
    hull->OrientFaces();
    hull->BuildSurfaces(mat);
    localaabb = hull->bounds;
    // The global box has to be current before the normals are updated, because the search for
    // neighbouring brushes starts from it.
    UpdateAABB(GlobalAABB | RecursiveAABB);
    UpdateNormals();
    UpdateTexCoords();
    if (shape)
        BuildShape();
    UpdateOctreeNode(false);
}

void Brush::UpdateAABB(int32_t flags)
{
    // Each bit handled here is removed from flags, and what is left goes to the base class at the
    // end. A call for the local box alone therefore does not reach Entity::UpdateAABB.
    if (flags & LocalAABB)
    {
        localaabb = hull->bounds;
        flags &= ~LocalAABB;
    }
    if (flags & GlobalAABB)
    {
        flags &= ~GlobalAABB;
        // The recursive box encloses this one, so it goes out of date whenever this one is
        // recomputed.
        InvalidateRecursiveAABB();
        globalaabbdirty = false;
        // A hull without vertices has no extent to measure, so the global box keeps its previous
        // value.
        if (!hull->vertices.empty())
        {
            const Mat4 world;
            // The box is measured from the transformed vertices and not from the corners of the
            // local box, which would be looser under a turn. A diamond with points at 1 and -1 on
            // two axes, turned by 45 degrees, reaches 0.707, while the corners of its turned local
            // box would reach 1.414.
            globalaabb.min = globalaabb.max = Transform::Point(hull->vertices[0], mat, world);
            for (const Vec3& vertex : hull->vertices)
            {
                const Vec3 p = Transform::Point(vertex, mat, world);
                globalaabb.min = Math::Min(globalaabb.min, p);
                globalaabb.max = Math::Max(globalaabb.max, p);
            }
            globalaabb.Update();
        }
    }
    if (flags)
        Entity::UpdateAABB(flags);
}

bool Brush::BuildShape(bool, bool)
{
    // Without a body there is nothing to give a shape to, and without a wireframe nothing to make
    // one from. Both count as success and leave any present shape as it is.
    if (!body || !hull->wireframe)
        return true;
    Shape* made = Shape::ConvexHull(hull->wireframe);
    SetShape(made, Mat4());
    // Only the reference held by this function is given up here, after SetShape has been handed
    // the shape.
    if (made)
        made->Release();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Surfaces, normals and drawing

void Brush::ClearRenderSurfaces()
{
    // The list is emptied before the first release, so the brush holds no pointer to a surface
    // that is being released.
    std::vector<Surface*> list;
    list.swap(rendersurfaces);
    for (Surface* surface : list)
        surface->Release();
    // Makes the next solid draw merge the faces again. Changes to faces, materials or texture
    // coordinates go through here, because the merged surfaces are copies that do not follow them.
    rendersurfacesbuilt = false;
}

Surface* Brush::GetRenderSurface(Material* material)
{
    // There is one merged surface per material, and faces without a material share one as well.
    // The search is linear over the materials in use.
    for (Surface* surface : rendersurfaces)
        if (surface->GetMaterial() == material)
            return surface;
    Surface* surface = graphicsdriver->CreateSurface();
    surface->ownerclass = BrushClass;
    surface->SetMaterial(material);
    rendersurfaces.push_back(surface);
    return surface;
}

int32_t Brush::UpdateTexCoords()
{
    // The face surfaces are about to get new coordinates, which the merged copies would lack. The
    // matrix is passed on because the mapping depends on where the brush stands.
    ClearRenderSurfaces();
    hull->UpdateTexCoords(mat);
    return hull->CountFaces();
}

void Brush::SetMaterial(Material* value, bool recursive)
{
    // Replaces the material of every face, so materials set on single faces are lost. The merged
    // surfaces are grouped by material and have to be regrouped.
    for (Face* face : hull->faces)
        face->SetMaterial(value);
    ClearRenderSurfaces();
    Entity::SetMaterial(value, recursive);
}

// Gives every corner its face's normal plus the normals of the faces meeting there, from this
// brush and from touching ones, as long as they share a smoothing group and pass the angle test. A
// face in no group keeps its flat normal. Only faces with a surface take part as receivers.
void Brush::UpdateNormals()
{
    // The angle is mapped linearly onto the range of a dot product, not through a cosine: 90 gives
    // 0 and 135 gives 0.5. A larger angle therefore raises the threshold and lets fewer faces
    // join.
    const double threshold = smoothingangle / 180.0 * 2.0 - 1.0;
    // The lists of the last call, or of a call of its own when one runs already.
    static thread_local NeighbourGeometry shared;
    std::optional<NeighbourGeometry> own;
    // own stays empty unless the shared lists are in use further up the call stack of this thread.
    // This call then works on lists of its own and does not overwrite those the outer call is
    // still reading.
    NeighbourGeometry& around = shared.busy ? own.emplace() : shared;
    // The destructor clears the flag however the function is left, an exception included. A flag
    // left set would make all later calls on the thread allocate their own lists.
    struct Busy
    {
        bool& flag;
        ~Busy() { flag = false; }
    } busy{around.busy};
    around.busy = true;
    // The corners that are smoothed, read once: a face added since the last build has no
    // surface to read or write.
    around.corners.clear();
    // Starting from an inverted, infinite box lets the first corner set all sides without a
    // special case.
    around.low = Vec3(std::numeric_limits<float>::infinity());
    around.high = Vec3(-std::numeric_limits<float>::infinity());
    for (Face* face : hull->faces)
    {
        if (!face->surface || face->smoothinggroups == 0)
            continue;
        for (int32_t c = 0, count = face->surface->CountVertices(); c < count; ++c)
        {
            const Vec3 p = face->surface->GetVertexPosition(c);
            around.corners.push_back(p);
            for (int k = 0; k < 3; ++k)
            {
                if (p[k] < around.low[k])
                    around.low[k] = p[k];
                if (p[k] > around.high[k])
                    around.high[k] = p[k];
            }
        }
    }
    bool searched = false;
    // Steps through around.corners in the order in which it was filled. Both loops must skip
    // exactly the same faces, those without a surface or without groups; a condition changed in
    // only one of them would pair corners with another face's positions.
    size_t next = 0;
    for (Face* face : hull->faces)
    {
        if (!face->surface)
            continue;
        const Vec3 n = face->plane.GetNormal();
        const int32_t count = face->surface->CountVertices();
        if (face->smoothinggroups == 0)
        {
            for (int32_t c = 0; c < count; ++c)
                face->SetVertexNormal(c, n.x, n.y, n.z);
            continue;
        }
        // The face lists and the neighbours are gathered at the first face that needs them, so a
        // brush with no smoothed faces does no search at all.
        if (!searched)
        {
            searched = true;
            FacesOfVertices(hull, 0, around.ownstarts, around.ownfaces, around.last);
            around.crowded.clear();
            around.points.clear();
            around.faces.clear();
            around.normals.clear();
            around.groups.clear();
            if (world)
                GatherNeighbours(around);
        }
        const std::vector<int32_t>& ownstarts = around.ownstarts;
        const std::vector<int32_t>& ownfaces = around.ownfaces;
        for (int32_t c = 0; c < count; ++c)
        {
            const Vec3& p = around.corners[next++];
            const int32_t vertex = face->GetVertex(c);
            // A vertex with 17 faces is crowded, one with 16 is not.
            const bool crowded = ownstarts[vertex + 1] - ownstarts[vertex] > CrowdedVertex;
            std::array<uint32_t, 8> key{};
            if (crowded)
            {
                // Everything the sum depends on that can differ between faces at a vertex is in
                // the key. The angle threshold is left out because it is fixed for the call, and
                // the map is emptied before each call's first use.
                key = {uint32_t(vertex),
                       uint32_t(face->smoothinggroups),
                       std::bit_cast<uint32_t>(n.x),
                       std::bit_cast<uint32_t>(n.y),
                       std::bit_cast<uint32_t>(n.z),
                       std::bit_cast<uint32_t>(p.x),
                       std::bit_cast<uint32_t>(p.y),
                       std::bit_cast<uint32_t>(p.z)};
                const auto found = around.crowded.find(key);
                if (found != around.crowded.end())
                {
                    face->SetVertexNormal(c, found->second.x, found->second.y, found->second.z);
                    continue;
                }
            }
            // Each contributing face adds its unit normal once, whatever its area or the angle it
            // takes up at the corner. Two faces with normals (1, 0, 0) and (0, 1, 0) that pass the
            // test give (1, 1, 0), normalised to about (0.707, 0.707, 0).
            Vec3 sum = n;
            for (int32_t k = ownstarts[vertex]; k < ownstarts[vertex + 1]; ++k)
            {
                Face* other = hull->faces[ownfaces[k]];
                if (other == face || !(other->smoothinggroups & face->smoothinggroups))
                    continue;
                // The test compares with the receiving face's normal, not with the growing sum, so
                // the order of the faces does not decide which of them join.
                const Vec3 m = other->plane.GetNormal();
                if (m.Dot(n) >= threshold)
                    sum = sum + m;
            }
            // The points are sorted along x, so only a thin slab has to be visited: for a corner
            // at x = 2, those from 1.99 to 2.01. The full distance is then checked, since points
            // in the slab may lie far off in y or z.
            auto it = std::lower_bound(around.points.begin(), around.points.end(), p.x - NeighbourDistance,
                                       [](const NeighbourGeometry::Point& point, float x)
                                       { return point.position.x < x; });
            for (; it != around.points.end() && it->position.x <= p.x + NeighbourDistance; ++it)
            {
                if ((it->position - p).Length() > NeighbourDistance)
                    continue;
                for (int32_t k = it->first; k < it->end; ++k)
                {
                    const int32_t g = around.faces[k];
                    if (!(around.groups[g] & face->smoothinggroups))
                        continue;
                    const Vec3& m = around.normals[g];
                    if (m.Dot(n) >= threshold)
                        sum = sum + m;
                }
            }
            const Vec3 unit = sum.Normalize();
            if (crowded)
                around.crowded.emplace(key, unit);
            face->SetVertexNormal(c, unit.x, unit.y, unit.z);
        }
    }
}

// Needs a world, and the corner box that UpdateNormals has just filled. All positions and normals
// are carried into this brush's space here, once per neighbour, so that the corner loop only has
// to compare.
void Brush::GatherNeighbours(NeighbourGeometry& around)
{
    // Applies pending movement before the matrix and the global box are read.
    SyncMove();
    NeighbourGeometry::Search& search = around.search;
    search.found.clear();
    search.box.min = globalaabb.min - Vec3(NeighbourMargin);
    search.box.max = globalaabb.max + Vec3(NeighbourMargin);
    search.box.Update();
    world->ForEachEntityInAABBDo(search.box, CollectBrushNeighbour, &search);
    // A brush left in twice would add its normals twice and pull the smoothed result towards
    // itself.
    KeepFirstOfEach(search.found, around.order);
    // A vertex farther than twice the reach outside the corners' box on any axis is near no
    // corner, whatever the rounding of the distance.
    const Vec3 low = around.low - Vec3(2 * NeighbourDistance), high = around.high + Vec3(2 * NeighbourDistance);
    auto inside = [&](const Vec3& q)
    { return q.x >= low.x && q.x <= high.x && q.y >= low.y && q.y <= high.y && q.z >= low.z && q.z <= high.z; };
    const Mat4 inverse = mat.Inverse();
    std::vector<Vec3>& moved = around.moved;
    for (Brush* other : search.found)
    {
        if (other == this || !other->hull)
            continue;
        ConvexHull* theirs = other->hull;
        // Holds every vertex of the neighbour, near or not, so that index j stays the vertex index
        // used by starts.
        moved.clear();
        bool near = false;
        for (const Vec3& vertex : theirs->vertices)
        {
            const Vec3 q = inverse * (other->mat * vertex);
            moved.push_back(q);
            near = near || inside(q);
        }
        // Most work is saved here: a neighbour with no vertex near the corners cannot contribute,
        // so its faces are not listed and no matrix is inverted for it.
        if (!near)
            continue;
        // The number of normals gathered so far is the index the neighbour's first face will get,
        // so this must run before its normals are appended.
        FacesOfVertices(theirs, static_cast<int32_t>(around.normals.size()), around.starts, around.faces, around.last);
        for (size_t j = 0; j < moved.size(); ++j)
        {
            const Vec3& q = moved[j];
            if (inside(q))
                around.points.push_back({q, around.starts[j], around.starts[j + 1]});
        }
        // Normals are carried as plane normals, so that a neighbour turned or scaled against this
        // brush adds the directions its faces really have.
        const Mat4 otherinverse = other->mat.Inverse();
        // Every face is appended in hull order, even one with no vertex near a corner, because the
        // indices just written count all of them. Skipping one would shift the rest onto wrong
        // normals.
        for (Face* g : theirs->faces)
        {
            around.normals.push_back(CarriedPlane(g->plane, otherinverse, mat).GetNormal());
            around.groups.push_back(g->smoothinggroups);
        }
    }
    // Points with equal x stay in the order they were gathered. The sums are in floating point and
    // depend slightly on the order of addition, so a stable sort keeps them repeatable.
    std::stable_sort(around.points.begin(), around.points.end(),
                     [](const NeighbourGeometry::Point& a, const NeighbourGeometry::Point& b)
                     { return a.position.x < b.position.x; });
}

void Brush::BuildRenderSurfaces()
{
    // Set even when no face turns out to be drawable, so that a fully hidden brush does not go
    // through its faces again at each draw.
    rendersurfacesbuilt = true;
    const Mat4 identity;
    for (Face* face : hull->faces)
    {
        if (face->Hidden() || !face->surface)
            continue;
        Material* material = face->surface->GetMaterial();
        if (material && material->blendmode == Blend::Invisible)
            continue;
        // The faces are already in the brush's space, so they are appended under an identity
        // matrix and the brush's own matrix is applied when the batch is queued.
        face->surface->Add(GetRenderSurface(material), identity);
    }
}

void Brush::EnsureWireframe()
{
    // Built with the brush's own matrix, so the faces' coordinates are those of where it stands.
    if (!hull->wireframe)
        hull->BuildSurfaces(mat);
    hull->MakeOverlayMaterials();
}

void Brush::Draw(Camera* camera, bool recursive, bool passflag)
{
    if (!camera)
        return;
    if (world)
        ++world->statistics[World::BrushesDrawn];
    Debug::Assert(!deleted);
    Vec4 c;
    // The fixed highlight colour replaces the brush's own colour only in texture mode 0. In other
    // modes a highlighted brush keeps its colour here.
    if (highlight && camera->texturemode == 0)
        c = SelectedColor;
    else
    {
        if (camera->colormode == 0 || camera->colormode == 1 || camera->colormode == 2)
        {
            // Colour modes 0 and 1 read slot 0, mode 2 reads slot 2. The intensity scales x, y and
            // z but not w.
            const int32_t slot = camera->colormode == 2 ? 2 : 0;
            c = color[slot];
            c.x *= intensity[slot];
            c.y *= intensity[slot];
            c.z *= intensity[slot];
        }
        if (camera->editorview && highlight)
            c.w -= 10.0f;
    }
    // Vertices are projected into one of two lists, index 1 for a highlighted brush and 0 for
    // others, which keeps the two apart on the camera.
    if (camera->markermode && camera->projectionmode == Camera::Orthographic)
    {
        std::vector<Vec3>& points = camera->markerpoints[highlight ? 1 : 0];
        for (const Vec3& vertex : hull->vertices)
            points.push_back(camera->Project(mat * vertex));
    }
    // The distance is measured to the centre of the global box and not to the pivot, which may lie
    // well outside the brush.
    if (!passflag && highlight)
        camera->selectedentities.push_back(
            {this, (camera->GetPosition(true) - GetAABB(GlobalAABB).center).Length()});
    // The entity's draw records the camera too, after its scripts and hooks: before them only
    // when there are any to see it (script functions run only through a component).
    if (passflag || (component && (hasdraw || hasdraweach)) || hooks)
        RecordDraw(camera);
    // A surface has separate batches for cameras and for lights, and this index picks between
    // them.
    const int32_t pass = camera->islight ? 1 : 0;
    if (camera->drawmode == LinesDrawMode)
    {
        EnsureWireframe();
        if (Batch* batch = hull->wireframe->batches[pass])
            batch->Add(camera, mat, c, this);
    }
    else
    {
        // The wireframe is laid over a highlighted brush for cameras only, not when a light draws
        // it.
        if (pass == 0 && highlight)
        {
            EnsureWireframe();
            if (Batch* batch = hull->wireframe->batches[0])
                batch->Add(camera, mat, WireframeColor, this);
        }
        if (!rendersurfacesbuilt)
            BuildRenderSurfaces();
        // The batches are found first, a few surfaces at a time, and then given their instances:
        // finding one does not wait for the instance before it to be queued.
        constexpr size_t Ahead = 8;
        Batch* batches[Ahead];
        size_t found = 0;
        for (Surface* surface : rendersurfaces)
        {
            Material* material = surface->GetMaterial();
            // Checked here as well as when merging, because a material's blend mode may have
            // changed since the surfaces were merged.
            if (material && material->blendmode == Blend::Invisible)
                continue;
            Batch* batch = surface->batches[pass];
            if (!batch)
                continue;
            // The full array is queued when one more batch turns up. With ten batches, the ninth
            // sends off the first eight and takes slot 0, and the loop after this one queues the
            // last two.
            if (found == Ahead)
            {
                for (Batch* queued : batches)
                    queued->Add(camera, mat, c, this);
                found = 0;
            }
            __builtin_prefetch(batch);
            batches[found++] = batch;
        }
        for (size_t i = 0; i < found; ++i)
            batches[i]->Add(camera, mat, c, this);
    }
    // With passflag unset the base class finishes the draw, scripts and hooks included. With it
    // set only the children are still to be drawn, since RecordDraw has already been called above.
    if (!passflag)
        Entity::Draw(camera, recursive, passflag);
    else if (recursive)
        DrawChildren(camera, passflag);
}

// ---------------------------------------------------------------------------------------------
// Picking and overlap

bool Brush::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                 int32_t collisiontype)
{
    // Invalid arguments end the whole pick, so the children are not tried either.
    if (!PickArgumentsValid(p0, p1, radius))
        return false;
    bool candidate = true;
    bool shadowcasters = false;
    // A collision type of -1 asks for shadow casters, a positive one for entities whose collision
    // type responds to it, and any other value accepts the brush without a test. A brush that is
    // ruled out still passes the pick on to the base class.
    if (collisiontype == -1)
    {
        candidate = shadowmode == BrushShadows;
        shadowcasters = true;
    }
    else if (collisiontype > 0)
        candidate = physicsdriver && physicsdriver->GetCollisionResponse(this->collisiontype, collisiontype) ==
                                         CollideResponse;
    if (!candidate)
        return Entity::Pick(p0, p1, pick, radius, closest, recursive, collisiontype);
    // Transform::Point's products, with the brush's inverse made once.
    static const Mat4 world;
    // The segment goes into the brush's space, so the hull can be tested with its own planes. A
    // hit is carried back to the world below.
    const Mat4 inverse = mat.Inverse();
    const Vec3 a = inverse * (world * p0);
    const Vec3 b = inverse * (world * p1);
    if (!hull->Pick(a, b, pick, radius, closest, shadowcasters))
        return Entity::Pick(p0, p1, pick, radius, closest, recursive, collisiontype);
    pick.SetEntity(this);
    pick.SetSurface(nullptr);
    // The hit lies on a hull face, not on a triangle of a surface, so the surface and triangle
    // fields are reset and do not keep values from an earlier candidate.
    pick.triangle = -1;
    static const Mat4 worldinverse = world.Inverse();
    pick.position = worldinverse * (mat * pick.position);
    // A normal carried as a direction leans under a non-uniform scale; as a plane's it does not.
    pick.normal = CarriedPlane(Plane(pick.normal.x, pick.normal.y, pick.normal.z, 0.0f), inverse, world).GetNormal();
    // The pick goes on along a segment that ends at this hit, so that only something nearer can
    // replace it. The result is true either way, because the brush itself was hit.
    if (closest)
        Entity::Pick(p0, pick.position, pick, radius, closest, recursive, collisiontype);
    return true;
}

bool Brush::IntersectsPoint(const Vec3& point, float radius)
{
    return hull->ContainsPoint(Transform::Point(point, Mat4(), mat), radius);
}

// Without a face the two solids are compared whole. With one, the face must belong to the other
// brush, and only the overlap of that face with this solid counts.
bool Brush::Intersects(Brush* other, Face* face)
{
    if (!face)
    {
        // The other hull is moved within a copy, so that the other brush is left as it is.
        // Positions are read from the original while the copy is being written.
        ConvexHull* moved = other->hull->Copy();
        for (int32_t i = 0; i < moved->CountVertices(); ++i)
        {
            const Vec3 p = Transform::Point(other->hull->vertices[i], other->mat, mat);
            moved->SetVertexPosition(i, p.x, p.y, p.z, true);
        }
        // The copy's derived data has to match its moved vertices before the hulls are compared.
        moved->Update();
        const bool result = hull->IntersectsHull(moved);
        moved->Release();
        return result;
    }
    const int32_t count = face->CountVertices();
    std::vector<Vec3> corners;
    for (int32_t c = 0; c < count; ++c)
        corners.push_back(Transform::Point(other->GetVertexPosition(face->GetVertex(c)), other->mat, mat));
    // Three tests follow, cheapest first: a corner of the face inside this hull, a side of the
    // face cutting through it, and an edge of this hull passing through the face. The last finds a
    // thin solid that pierces the middle of a large face without touching its outline.
    for (const Vec3& corner : corners)
        if (hull->ContainsPoint(corner, 0.0f))
            return true;
    for (int32_t c = 0; c < count; ++c)
        if (hull->IntersectsSegment(corners[c], corners[(c + 1) % count]))
            return true;
    for (Edge* edge : hull->edges)
    {
        // This test runs in the other brush's space, because the face's plane and those of its
        // neighbours are kept there.
        const Vec3 e0 = Transform::Point(hull->vertices[edge->vertex0], mat, other->mat);
        const Vec3 e1 = Transform::Point(hull->vertices[edge->vertex1], mat, other->mat);
        Vec3 crossing;
        if (!face->plane.IntersectsLine(e0, e1, crossing, true))
            continue;
        // On a convex hull, a point in a face's plane lies on the face exactly when it is behind
        // all the other planes, so no test against the outline is needed.
        bool inside = true;
        for (Face* g : other->hull->faces)
            if (g != face && g->plane.DistanceToPoint(crossing) > FaceTolerance)
            {
                inside = false;
                break;
            }
        if (inside)
            return true;
    }
    return false;
}

// Uses the same three tests as for a single face, here for each triangle. The model counts as a
// surface and not as a solid: a brush that lies inside a closed model without touching its
// triangles gives false.
bool Brush::IntersectsModel(Model* model)
{
    for (Surface* surface : model->surfaces)
    {
        // Only triangle lists have triangles to test; the model's surfaces stay as they are.
        if (surface->primitivetype != Surface::Triangles)
            continue;
        const int32_t count = surface->CountVertices();
        std::vector<Vec3> moved(count);
        for (int32_t v = 0; v < count; ++v)
        {
            // The moved positions are kept by vertex index, so a vertex shared by several
            // triangles is transformed once.
            moved[v] = Transform::Point(surface->GetVertexPosition(v), model->mat, mat);
            if (hull->ContainsPoint(moved[v], 0.0f))
                return true;
        }
        for (int32_t t = 0, n = surface->CountTriangles(); t < n; ++t)
        {
            const Vec3& v0 = moved[surface->GetTriangleVertex(t, 0)];
            const Vec3& v1 = moved[surface->GetTriangleVertex(t, 1)];
            const Vec3& v2 = moved[surface->GetTriangleVertex(t, 2)];
            if (hull->IntersectsSegment(v0, v1) || hull->IntersectsSegment(v1, v2) || hull->IntersectsSegment(v2, v0))
                return true;
            Triangle triangle(v0, v1, v2);
            for (Edge* edge : hull->edges)
            {
                Vec3 crossing;
                if (triangle.IntersectsLine(hull->vertices[edge->vertex0], hull->vertices[edge->vertex1], crossing, 0.0f))
                    return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Slicing

int32_t Brush::FindOrAddVertex(const Vec3& position, float tolerance)
{
    // The first vertex strictly closer than the tolerance wins. With a tolerance of zero nothing
    // matches, and a new vertex is added each time.
    for (size_t i = 0; i < hull->vertices.size(); ++i)
        if ((hull->vertices[i] - position).Length() < tolerance)
            return static_cast<int32_t>(i);
    return AddVertex(position);
}

// Closes the cut with one face. The vertices may come in any order and with repeats, as Slice
// collects them; fewer than three distinct ones give no face and the result is false.
bool Brush::BuildCapFace(Plane* plane, const std::vector<int32_t>& vertices, Brush* target, Face* captemplate)
{
    if (vertices.size() <= 2)
        return false;
    Mat4 frame;
    // Turns the plane's normal onto the frame's third axis, so that x and y alone describe the
    // positions within the cut.
    frame.AlignToVector(plane->GetNormal(), 2);
    const Mat4 world;
    std::vector<Vec3> flat;
    Vec3 low, high;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        flat.push_back(Transform::Point(target->GetVertexPosition(vertices[i]), world, frame));
        if (i == 0)
            low = high = flat[0];
        low = Math::Min(low, flat[i]);
        high = Math::Max(high, flat[i]);
    }
    // The centre of the bounding box of a convex outline lies within that outline, so going round
    // it by angle visits the vertices in outline order.
    const Vec3 centre = low + (high - low) / 2.0f;
    std::map<float, int32_t> byangle;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const Vec3 d = Vec3(flat[i].x - centre.x, flat[i].y - centre.y, 0.0f).Normalize();
        // The map does two jobs: it sorts by angle, and it merges repeats, because the same vertex
        // gives the same angle. Slice meets a cut edge once from each of its two faces and so
        // records its crossing twice.
        byangle[Math::ATan2(d.y, d.x)] = vertices[i];
    }
    if (byangle.size() <= 2)
        return false;
    // The count is checked before this point, so a cut too small for a face leaves no empty face
    // in the target.
    Face* cap = target->AddFace();
    if (captemplate)
        CopyFaceAttributes(captemplate, cap);
    for (const auto& [angle, vertex] : byangle)
        cap->AddVertex(vertex);
    return true;
}

// Either output may be null when only one side is wanted. The outputs should have empty hulls,
// since the pieces are added to whatever they hold. The caller's plane is overwritten with its
// form in the brush's space, even if the plane then misses the hull and the result is false.
bool Brush::Slice(Plane* plane, Brush* behind, Brush* infront, float epsilon, Face* captemplate)
{
    if (!behind && !infront)
        return false;
    // Carried exactly, so that under a non-uniform scale the cut lies on the world plane.
    *plane = CarriedPlane(*plane, Mat4(), mat);
    if (!hull->IntersectsPlane(*plane, epsilon))
        return false;
    Brush* outputs[2] = {behind, infront};
    // With the same matrix as this brush, the outputs can take the local vertex positions
    // unchanged.
    for (Brush* output : outputs)
        if (output)
            output->SetMatrix(mat);
    const int32_t vertexcount = hull->CountVertices();
    std::vector<int32_t> side(vertexcount);
    std::vector<float> distance(vertexcount);
    for (int32_t i = 0; i < vertexcount; ++i)
    {
        distance[i] = plane->DistanceToPoint(hull->vertices[i]);
        // Vertices within epsilon of the plane count as lying on it and go to both sides, which
        // avoids slivers cut just beside an existing vertex.
        side[i] = distance[i] < -epsilon ? -1 : distance[i] > epsilon ? 1 : 0;
    }
    // mapped remembers the index each source vertex got in each output, so the search for a
    // matching vertex runs once per vertex and side.
    std::vector<int32_t> mapped[2] = {std::vector<int32_t>(vertexcount, -1), std::vector<int32_t>(vertexcount, -1)};
    std::map<std::pair<int32_t, int32_t>, int32_t> crossings[2];
    std::vector<int32_t> caps[2];
    auto map = [&](int32_t k, int32_t vertex)
    {
        if (mapped[k][vertex] == -1)
            mapped[k][vertex] = outputs[k]->FindOrAddVertex(hull->vertices[vertex], SliceWeld);
        return mapped[k][vertex];
    };
    for (Face* face : hull->faces)
    {
        const int32_t n = face->CountVertices();
        std::vector<int32_t> lists[2];
        for (int32_t m = 0; m < n; ++m)
        {
            // Each step handles the segment from the previous corner e to the current corner c.
            // For sides -1, -1, 1, 1 the list behind becomes crossing, first, second, crossing,
            // and the list in front gets the two crossings followed by the third and fourth
            // corners.
            const int32_t c = face->corners[m];
            const int32_t e = face->corners[m == 0 ? n - 1 : m - 1];
            const int32_t sum = side[c] + side[e];
            if (side[c] != 0 && side[c] == -side[e])
            {
                // The crossing from the two distances already known: every segment whose ends
                // lie on opposite sides crosses, however short its step along the normal.
                const float t = distance[e] / (distance[e] - distance[c]);
                const Vec3 x = hull->vertices[e] + (hull->vertices[c] - hull->vertices[e]) * t;
                // Two faces that share an edge may walk it in opposite directions. Ordering the
                // pair gives both the same key and so the same new vertex, which keeps the pieces
                // closed along the cut.
                const std::pair<int32_t, int32_t> key(std::min(c, e), std::max(c, e));
                int32_t crossing[2] = {-1, -1};
                for (int32_t k = 0; k < 2; ++k)
                {
                    if (!outputs[k])
                        continue;
                    auto [entry, added] = crossings[k].try_emplace(key, -1);
                    if (added)
                        entry->second = outputs[k]->FindOrAddVertex(x, SliceWeld);
                    crossing[k] = entry->second;
                    caps[k].push_back(crossing[k]);
                }
                const int32_t own = side[c] == -1 ? 0 : 1;
                // The side that c lies on gets the crossing before c, to follow the face's order.
                // The other side ends its run at the crossing, since e was added by an earlier
                // step or will be by the wrap-around.
                if (outputs[own])
                {
                    lists[own].push_back(crossing[own]);
                    lists[own].push_back(map(own, c));
                }
                if (outputs[1 - own])
                    lists[1 - own].push_back(crossing[1 - own]);
            }
            else if (sum == 0)
            {
                for (int32_t k = 0; k < 2; ++k)
                    if (outputs[k])
                    {
                        lists[k].push_back(map(k, c));
                        caps[k].push_back(map(k, c));
                    }
            }
            else
            {
                // Neither end crosses over here, so the nonzero side decides. If only e lies on
                // the plane, it is added ahead of c, because the step that reached e may have
                // given it to the other side alone.
                const int32_t k = sum < 0 ? 0 : 1;
                if (!outputs[k])
                    continue;
                if (side[e] == 0)
                    lists[k].push_back(map(k, e));
                lists[k].push_back(map(k, c));
            }
        }
        for (int32_t k = 0; k < 2; ++k)
        {
            if (!outputs[k] || lists[k].size() <= 2)
                continue;
            std::vector<int32_t> kept;
            // Starting from the last entry removes a repeat across the wrap-around too: 5, 7, 9, 5
            // becomes 7, 9, 5. Repeats arise from corners on the plane and from crossings welded
            // to nearby vertices.
            int32_t previous = lists[k].back();
            for (int32_t entry : lists[k])
            {
                if (entry == previous)
                    continue;
                kept.push_back(entry);
                previous = entry;
            }
            // What is left after removing repeats may be only a line or a point, which cannot form
            // a face.
            if (kept.size() < 3)
                continue;
            Face* split = outputs[k]->AddFace();
            CopyFaceAttributes(face, split);
            for (int32_t entry : kept)
                split->AddVertex(entry);
        }
    }
    for (int32_t k = 0; k < 2; ++k)
        if (outputs[k])
        {
            // The cap is added before Build, so that the piece is built with it in a single pass.
            // Without a template the cap keeps the material of the output brush.
            BuildCapFace(plane, caps[k], outputs[k], captemplate);
            outputs[k]->Build();
        }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Transform baking and texture lock

void Brush::CenterPivot()
{
    // The global box and the position are read next and must reflect any pending movement.
    SyncMove();
    const Vec3 centre = globalaabb.center;
    const Vec3 offset = centre - GetPosition(true);
    const Mat4 world;
    // The vertices are shifted against the coming move, both ways through the matrix from before
    // it. If the box centre lies 5 to the right of the pivot, every vertex moves 5 to the left in
    // the world and SetPosition then brings the brush 5 to the right, so the solid stays where it
    // was.
    const Mat4 before = mat;
    for (int32_t i = 0; i < hull->CountVertices(); ++i)
    {
        const Vec3 p = Transform::Point(Transform::Point(hull->vertices[i], before, world) - offset, world, before);
        SetVertexPosition(i, p.x, p.y, p.z);
    }
    SetPosition(centre, true);
    hull->Update();
    // The local bounds are the moved vertices', whatever the brush's turn and scale.
    localaabb = hull->bounds;
}

void Brush::BakeTransform()
{
    const Mat4 world;
    for (int32_t i = 0; i < hull->CountVertices(); ++i)
    {
        const Vec3 p = Transform::Point(hull->vertices[i], mat, world);
        hull->SetVertexPosition(i, p.x, p.y, p.z, true);
    }
    hull->UpdatePlanes();
    // The matrix is reset only after every vertex has been read through it. The vertices now hold
    // world positions, so under an identity matrix the solid keeps its place.
    SetMatrix(world);
}

void Brush::Scale(float x, float y, float z)
{
    hull->Scale(x, y, z);
}

void Brush::TranslateVertices(float x, float y, float z)
{
    const Vec3 offset(x, y, z);
    // The local box is moved directly, and only the global one is requested below. Asking for
    // LocalAABB would copy the hull's stored bounds over it.
    localaabb.min = localaabb.min + offset;
    localaabb.max = localaabb.max + offset;
    localaabb.center = localaabb.center + offset;
    // The hull moves every surface of the vertex, the material surfaces included, once.
    for (int32_t i = 0; i < hull->CountVertices(); ++i)
    {
        const Vec3 p = hull->vertices[i] + offset;
        hull->SetVertexPosition(i, p.x, p.y, p.z, true);
    }
    UpdateAABB(GlobalAABB);
    UpdateOctreeNode(false);
}

void Brush::RotateVertices(float, float, float) {}

void Brush::ScaleVertices(float x, float y, float z)
{
    // Scales about the brush's local origin, so a vertex at x = 3 with a factor of 2 goes to 6,
    // and the local box is multiplied in the same way.
    const Vec3 factor(x, y, z);
    localaabb.min = localaabb.min * factor;
    localaabb.max = localaabb.max * factor;
    localaabb.center = localaabb.center * factor;
    for (int32_t i = 0; i < hull->CountVertices(); ++i)
    {
        const Vec3 p = hull->vertices[i] * factor;
        hull->SetVertexPosition(i, p.x, p.y, p.z, true);
    }
    UpdateAABB(GlobalAABB);
    UpdateOctreeNode(false);
}

void Brush::BakeTextureRotation()
{
    for (Face* face : hull->faces)
    {
        // The turned axes become the base and the angle is zeroed in the same step. Otherwise the
        // next mapping update would turn the texture a second time.
        face->basemapping = face->rotatedmapping;
        face->texturerotation = Vec2();
    }
}

void Brush::TransformTextureAxes(const Mat4& from, const Mat4& to)
{
    for (Face* face : hull->faces)
    {
        face->basemapping.u = Transform::Plane(face->basemapping.u, from, to);
        face->basemapping.v = Transform::Plane(face->basemapping.v, from, to);
    }
}

// Adjusts the mapping so that the texture follows the brush through a move (mode 0) or a turn
// about x, y or z (modes 1 to 3). In mode 0 x, y and z are a distance, in the others the angle for
// the matching axis.
void Brush::LockTextures(float x, float y, float z, int32_t mode, bool pivotgiven, float pivotx, float pivoty,
                         float pivotz)
{
    const Mat4 identity;
    if (mode == 0)
    {
        const Vec3 move(x, y, z);
        for (Face* face : hull->faces)
        {
            // A face never mapped yet divides by the factor its mapping would give.
            const Vec2 factor = face->texturesizefactor.x == 0.0f && face->texturesizefactor.y == 0.0f
                                    ? face->SizeFactor()
                                    : face->texturesizefactor;
            // The shift along each texture axis is the part of the move in that axis's direction,
            // in texture units. With a divisor of 2, a move of 4 along u lowers the u translation
            // by 2.
            const Vec2 divisor = face->ScaleDivisor(factor);
            // An axis not mapped yet has nothing to keep in place.
            const Vec3 u = face->scaledmapping.u.GetNormal(), v = face->scaledmapping.v.GetNormal();
            if (u.Length() > 0.0f)
                face->texturetranslation.x -= u.Normalize().Dot(move) / divisor.x;
            if (v.Length() > 0.0f)
                face->texturetranslation.y -= v.Normalize().Dot(move) / divisor.y;
        }
        return;
    }
    Mat4 r;
    if (mode == 1)
        r.MakeRotationX(x);
    else if (mode == 2)
        r.MakeRotationY(-y);
    else if (mode == 3)
        r.MakeRotationZ(z);
    if (pivotgiven)
        r.rows[3] = Vec4(pivotx, pivoty, pivotz, 1.0f);
    else
    {
        // Without a given pivot the brush turns about its own origin. The product may also have
        // turned the position row, so the brush's position is put back.
        r = mat.Multiply(r);
        r.rows[3] = mat.rows[3];
    }
    Mat4 pivot;
    pivot.rows[3] = Vec4(pivotx, pivoty, pivotz, 1.0f);
    // Each axis is taken into the frame before the turn and brought out of the frame after it, so
    // it turns along with the brush. With a zero angle the two frames are the same and the steps
    // cancel out.
    for (Face* face : hull->faces)
        for (Plane* b : {&face->basemapping.u, &face->basemapping.v})
        {
            *b = Transform::Plane(*b, identity, pivotgiven ? pivot : mat);
            *b = Transform::Plane(*b, r, identity);
        }
}

} // namespace Tandrevel
