#include "brushes/ConvexHull.h"

#include "assets/Material.h"
#include "brushes/Edge.h"
#include "brushes/Face.h"
#include "core/Debug.h"
#include "scene/PickInfo.h"

namespace Tandrevel
{

namespace
{

// How far in front of a face plane a crossing point may lie and still count as on the hull.
constexpr float CrossingTolerance = 0.0001f;

// The eight corners of a box.
void BoxCorners(const AABB& box, Vec3 (&corners)[8])
{
    for (int32_t i = 0; i < 8; ++i)
        corners[i] =
            Vec3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z);
}

} // namespace

ConvexHull* ConvexHull::Create()
{
    return new ConvexHull;
}

ConvexHull* ConvexHull::CreateBox(float width, float height, float depth)
{
    ConvexHull* hull = new ConvexHull;
    const float hw = width / 2;
    const float hh = height / 2;
    const float hd = depth / 2;
    hull->AddVertex(-hw, -hh, -hd);
    hull->AddVertex(hw, -hh, -hd);
    hull->AddVertex(hw, -hh, hd);
    hull->AddVertex(-hw, -hh, hd);
    hull->AddVertex(-hw, hh, -hd);
    hull->AddVertex(hw, hh, -hd);
    hull->AddVertex(hw, hh, hd);
    hull->AddVertex(-hw, hh, hd);
    static constexpr int32_t corners[6][4] = {{3, 2, 1, 0}, {4, 5, 6, 7}, {0, 3, 7, 4},
                                              {1, 2, 6, 5}, {0, 1, 5, 4}, {6, 7, 3, 2}};
    for (const auto& face : corners)
    {
        Face* added = hull->AddFace();
        for (int32_t corner : face)
            added->AddVertex(corner);
    }
    hull->Update();
    hull->OrientFaces();
    hull->BuildEdges();
    return hull;
}

ConvexHull::~ConvexHull() noexcept(false)
{
    for (Face* face : faces)
        delete face;
    for (Edge* edge : edges)
        delete edge;
}

std::string ConvexHull::GetClassName()
{
    return "ConvexHull";
}

bool ConvexHull::OnFaces(const Vec3& point, const Face* skip, float tolerance) const
{
    for (const Face* face : faces)
        if (face != skip && face->plane.DistanceToPoint(point) > tolerance)
            return false;
    return true;
}

bool ConvexHull::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float, bool, bool shadowCastersOnly)
{
    for (Face* face : faces)
    {
        if (shadowCastersOnly)
        {
            Material* material = face->GetMaterial();
            if (material && !material->GetShadowMode())
                continue;
        }
        Vec3 crossing;
        if (face->plane.IntersectsLine(p0, p1, crossing) && OnFaces(crossing, face, CrossingTolerance))
        {
            pick.SetFace(face);
            pick.position = crossing;
            pick.normal = face->plane.GetNormal();
            return true;
        }
    }
    return false;
}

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

int32_t ConvexHull::AddVertex(float x, float y, float z)
{
    vertices.emplace_back(x, y, z);
    for (Face* face : faces)
        face->cornermap.push_back(-1);
    return CountVertices() - 1;
}

Face* ConvexHull::AddFace()
{
    Face* face = new Face;
    face->hull = this;
    face->cornermap.assign(vertices.size(), -1);
    faces.push_back(face);
    return face;
}

Edge* ConvexHull::FindEdge(int32_t a, int32_t b)
{
    for (Edge* edge : edges)
        if ((edge->vertex0 == a && edge->vertex1 == b) || (edge->vertex0 == b && edge->vertex1 == a))
            return edge;
    return nullptr;
}

void ConvexHull::UpdateAABB()
{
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
    if (edges.empty())
        BuildEdges();
    UpdatePlanes();
    UpdateAABB();
}

int32_t ConvexHull::CountFaces()
{
    return static_cast<int32_t>(faces.size());
}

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
    if (ContainsPoint(a) || ContainsPoint(b))
        return true;
    for (const Face* face : faces)
    {
        Vec3 crossing;
        if (face->plane.IntersectsLine(a, b, crossing) && OnFaces(crossing, face, CrossingTolerance))
            return true;
    }
    return false;
}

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

bool ConvexHull::ContainsBox(const FloatBox& box)
{
    for (int32_t i = 0; i < 8; ++i)
        if (!ContainsPoint(i & 1 ? box.max[0] : box.min[0], i & 2 ? box.max[1] : box.min[1],
                           i & 4 ? box.max[2] : box.min[2], 0.0f))
            return false;
    return true;
}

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

void ConvexHull::SetVertexPosition(int32_t index, float x, float y, float z)
{
    CheckVertexIndex(index);
    vertices[index] = Vec3(x, y, z);
}

Vec3 ConvexHull::GetVertexPosition(int32_t index)
{
    CheckVertexIndex(index);
    return vertices[index];
}

void ConvexHull::OrientFaces()
{
    for (Face* face : faces)
        face->Orient();
}

void ConvexHull::BuildEdges()
{
    for (Edge* edge : edges)
        delete edge;
    edges.clear();
    for (Face* face : faces)
    {
        const int32_t count = face->CountVertices();
        if (count < 2)
            continue;
        for (int32_t j = 0; j < count; ++j)
        {
            const int32_t a = face->corners[j];
            const int32_t b = face->corners[(j + 1) % count];
            if (Edge* edge = FindEdge(a, b))
            {
                edge->face1 = face;
                continue;
            }
            Edge* edge = new Edge;
            edge->vertex0 = a;
            edge->vertex1 = b;
            edge->face0 = face;
            edges.push_back(edge);
        }
    }
}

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
