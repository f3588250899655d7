/*
 * Turns a list of hull vertex indices into a plane, a triangle fan and planar texture coordinates.
 * UpdatePlane needs the corners, Orient and UpdateTexCoords need a current plane, and BuildSurface
 * fills the fan before it ends with UpdateTexCoords. The face also writes into surfaces its hull
 * shares among faces, finding its vertices there by stored offsets. Changing the material
 * therefore clears the hull's merged surfaces.
 */
#include "brushes/Face.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "brushes/ConvexHull.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "core/Triangle.h"
#include "graphics/GraphicsDriver.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// How far in front of a face a hull vertex must lie for the face to be turned.
constexpr float OrientTolerance = 0.001f;
// A texture this wide spans one world unit at scale 1.
constexpr float TexelsPerUnit = 1024.0f;

// The automatic axes of a world normal: the dominant axis chooses, ties going to y over x and to
// z over both; a zero component counts as negative.
TextureMapping DominantAxes(const Vec3& n)
{
    // A normal of (0, 1, 0) gives u along +x and v along -z. With (0.7, 0.7, 0) the strict first
    // test fails and y wins; a zero vector falls through to the last branch.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    TextureMapping axes;
    if (ax > ay && ax > az)
    {
        axes.u = n.x > 0 ? Plane(0, 0, 1, 0) : Plane(0, 0, -1, 0);
        axes.v = Plane(0, -1, 0, 0);
    }
    else if (ay >= ax && ay > az)
    {
        axes.u = n.y > 0 ? Plane(1, 0, 0, 0) : Plane(-1, 0, 0, 0);
        axes.v = Plane(0, 0, -1, 0);
    }
    else
    {
        axes.u = n.z > 0 ? Plane(-1, 0, 0, 0) : Plane(1, 0, 0, 0);
        axes.v = Plane(0, -1, 0, 0);
    }
    return axes;
}

// The offset d is divided along with the axis, so the plane's zero line stays where it was.
void DividePlane(Plane& plane, float divisor)
{
    plane.a /= divisor;
    plane.b /= divisor;
    plane.c /= divisor;
    plane.d /= divisor;
}

} // namespace

bool Face::KeepBasePlanes = false;

Face::~Face() noexcept(false)
{
    ReleaseField(surface);
    ReleaseField(material);
}

std::string Face::GetClassName()
{
    return "Face";
}

Texture* Face::GetLightmap(int32_t)
{
    return nullptr;
}

void Face::SetLightmap(Texture*, int32_t) {}

Vec2 Face::GetVertexTexCoords(int32_t corner, int32_t set)
{
    return surface ? surface->GetVertexTexCoords(corner, set) : Vec2();
}

template <class Write> void Face::WriteCorner(int32_t corner, Write write)
{
    if (surface)
        write(surface, corner);
    // Corner 2 of a face at offset 8 is vertex 10 of the shared surface. The offset can be set
    // while the hull has no overlay, hence the second test.
    if (overlayoffset >= 0 && hull->faceoverlay)
        write(hull->faceoverlay, corner + overlayoffset);
    // No check beyond the sign: the index has to be reset whenever the hull drops its material
    // surfaces.
    if (materialsurfaceindex >= 0)
        write(hull->materialsurfaces[materialsurfaceindex], corner + materialsurfaceoffset);
}

void Face::SetVertexTexCoords(int32_t corner, float u, float v, int32_t set)
{
    WriteCorner(corner, [&](Surface* target, int32_t vertex) { target->SetVertexTexCoords(vertex, u, v, set); });
}

void Face::SetVertexNormal(int32_t corner, float x, float y, float z)
{
    WriteCorner(corner, [&](Surface* target, int32_t vertex) { target->SetVertexNormal(vertex, x, y, z); });
}

void Face::SetSelected(bool value)
{
    // Without this return, selecting a selected face again would count it twice in the hull.
    if (value == selected)
        return;
    selected = value;
    hull->selectedfaces += value ? 1 : -1;
}

bool Face::GetSelected()
{
    return selected;
}

bool Face::Hidden()
{
    return !visible;
}

void Face::Hide()
{
    // The flag alone changes; unlike SetMaterial, this leaves the merged surfaces standing.
    visible = false;
}

void Face::Show()
{
    visible = true;
}

void Face::SetSmoothingGroups(int32_t groups)
{
    smoothinggroups = groups;
}

int32_t Face::GetSmoothingGroups()
{
    return smoothinggroups;
}

Face* Face::Copy()
{
    Face* face = new Face;
    // The copy names the source's hull without joining its face list. It has to be set before
    // SetMaterial, which reaches through it.
    face->hull = hull;
    face->plane = plane;
    face->corners = corners;
    face->cornermap = cornermap;
    face->hasbaseplanes = hasbaseplanes;
    face->finalmapping = finalmapping;
    face->basemapping = basemapping;
    face->texturetranslation = texturetranslation;
    face->texturescale = texturescale;
    face->texturerotation = texturerotation;
    face->overlayoffset = overlayoffset;
    face->smoothinggroups = smoothinggroups;
    face->visible = visible;
    face->SetMaterial(material);
    if (surface)
        face->surface = surface->Copy();
    return face;
}

void Face::SetMaterial(Material* value)
{
    if (value == material)
        return;
    // The new reference is taken and stored before the old one goes, so the field does not name a
    // released material.
    if (value)
        value->AddRef();
    Material* old = material;
    material = value;
    if (old)
        old->Release();
    if (surface)
        surface->SetMaterial(material);
    hull->ClearSurfaces();
}

Material* Face::GetMaterial()
{
    return material;
}

void Face::Orient()
{
    const int32_t count = hull->CountVertices();
    // The face's own corners are skipped because rounding can leave them slightly off the plane.
    // One outlying vertex settles the matter, so the face turns at most once per call.
    for (int32_t i = 0; i < count; ++i)
    {
        // The distance first: on a convex hull most vertices lie behind, and need no lookup.
        if (plane.DistanceToPoint(hull->vertices[i]) > OrientTolerance && FindVertex(i) == -1)
        {
            Invert();
            return;
        }
    }
}

Vec2 Face::SizeFactor()
{
    if (!material)
        return Vec2(1.0f, 1.0f);
    // A 512-texel texture at mapping scale 1 gives 0.5, so it repeats every half unit.
    const Vec3 scale = material->GetMappingScale();
    return Vec2(material->GetTextureWidth() / TexelsPerUnit * scale.x,
                material->GetTextureHeight() / TexelsPerUnit * scale.y);
}

Vec2 Face::ScaleDivisor(const Vec2& sizefactor) const
{
    // A zero scale would make every coordinate infinite; it divides as 1.
    return Vec2(sizefactor.x * (texturescale.x == 0.0f ? 1.0f : texturescale.x),
                sizefactor.y * (texturescale.y == 0.0f ? 1.0f : texturescale.y));
}

void Face::UpdateTexCoords(const Mat4& entitymatrix)
{
    // The default matrix stands for world space in the transforms below.
    const Mat4 world;
    const Vec3 n = Transform::Plane(plane, entitymatrix, world).GetNormal();
    Surface* merged = materialsurfaceindex >= 0 ? hull->materialsurfaces[materialsurfaceindex] : nullptr;
    // Unless KeepBasePlanes is set, the axes are chosen anew on each call, replacing planes given
    // through SetTextureMappingPlane.
    if (!KeepBasePlanes || !hasbaseplanes)
    {
        hasbaseplanes = true;
        basemapping = DominantAxes(n);
    }
    finalmapping = basemapping;
    if (texturerotation.x != 0.0f)
    {
        const float c = Math::Cos(texturerotation.x), s = Math::Sin(texturerotation.x);
        const Vec3 u = finalmapping.u.GetNormal(), v = finalmapping.v.GetNormal();
        // Both axes turn within the plane they span. At 90 degrees c is 0 and s is 1, so u becomes
        // the old v and v the negated old u.
        const Vec3 ru = u * c + v * s, rv = v * c - u * s;
        finalmapping.u = Plane(ru.x, ru.y, ru.z, finalmapping.u.d);
        finalmapping.v = Plane(rv.x, rv.y, rv.z, finalmapping.v.d);
    }
    rotatedmapping = finalmapping;
    texturesizefactor = SizeFactor();
    const Vec2 divisor = ScaleDivisor(texturesizefactor);
    DividePlane(finalmapping.u, divisor.x);
    DividePlane(finalmapping.v, divisor.y);
    scaledmapping = finalmapping;
    // Translation comes after the division, so it counts in texture coordinates: with divisor 0.5
    // and translation 0.25, a point 3 units along u gets 6.25.
    finalmapping.u.d += texturetranslation.x;
    finalmapping.v.d += texturetranslation.y;
    // The mapping stages are stored even when there is no surface to write to.
    if (!surface)
        return;
    // The axes are in world space but the surface's vertices are in the hull's, so the directions
    // are taken back.
    const Vec3 tangent = Transform::Vector(finalmapping.u.GetNormal(), world, entitymatrix);
    const Vec3 binormal = Transform::Vector(finalmapping.v.GetNormal(), world, entitymatrix);
    const int32_t count = surface->CountVertices();
    for (int32_t i = 0; i < count; ++i)
    {
        const Vec3 p = Transform::Point(surface->GetVertexPosition(i), entitymatrix, world);
        const float u = finalmapping.u.DistanceToPoint(p), v = finalmapping.v.DistanceToPoint(p);
        surface->SetVertexTexCoords(i, u, v, 0);
        surface->SetVertexBinormal(i, binormal.x, binormal.y, binormal.z);
        surface->SetVertexTangent(i, tangent.x, tangent.y, tangent.z);
        if (merged)
        {
            merged->SetVertexTexCoords(materialsurfaceoffset + i, u, v, 0);
            merged->SetVertexBinormal(materialsurfaceoffset + i, binormal.x, binormal.y, binormal.z);
            merged->SetVertexTangent(materialsurfaceoffset + i, tangent.x, tangent.y, tangent.z);
        }
    }
}

void Face::Invert()
{
    const int32_t last = CountVertices() - 1;
    // The map must mirror the reversed corner list or FindVertex would answer wrongly: of four
    // corners, 0 becomes 3 and 1 becomes 2.
    for (auto& [vertex, corner] : cornermap)
        corner = last - corner;
    plane.Invert();
    // With the winding reversed too, a later UpdatePlane arrives at the flipped plane again.
    std::reverse(corners.begin(), corners.end());
}

void Face::BuildSurface(const Mat4& entitymatrix)
{
    Debug::Assert(hull->driver != nullptr);
    if (!surface)
    {
        surface = hull->driver->CreateSurface();
        surface->ownerclass = BrushClass;
    }
    // Emptying the surface instead of replacing it keeps pointers to it valid.
    surface->Clear();
    const Vec3 normal = plane.GetNormal();
    const int32_t count = CountVertices();
    for (int32_t i = 0; i < count; ++i)
    {
        const Vec2 lightmap = i < static_cast<int32_t>(lightmapcoords.size()) ? lightmapcoords[i] : Vec2();
        surface->AddVertex(hull->vertices[corners[i]], normal, Vec2(), lightmap);
        // Four corners give the triangles (0, 1, 2) and (0, 2, 3); the fan covers the polygon
        // because it is convex.
        if (i > 1)
            surface->AddTriangle(0, i - 1, i);
    }
    surface->SetMaterial(material);
    // Runs last, since it walks the vertices just added and replaces their placeholder
    // coordinates.
    UpdateTexCoords(entitymatrix);
}

void Face::UpdatePlane()
{
    if (corners.size() < 3)
        plane = Plane();
    else
        plane = Plane(
            Triangle(hull->vertices[corners[0]], hull->vertices[corners[1]], hull->vertices[corners[2]]));
    if (!surface)
        return;
    const int32_t count = surface->CountVertices();
    // This replaces normals that SetVertexNormal wrote to the own surface.
    for (int32_t i = 0; i < count; ++i)
        surface->SetVertexNormal(i, plane.a, plane.b, plane.c);
}

int32_t Face::FindVertex(int32_t vertex)
{
    auto it = cornermap.find(vertex);
    return it == cornermap.end() ? -1 : it->second;
}

int32_t Face::CountVertices()
{
    return static_cast<int32_t>(corners.size());
}

int32_t Face::AddVertex(int32_t vertex)
{
    if (vertex < 0 || vertex >= hull->CountVertices())
        Debug::Error("Vertex index out of range.");
    corners.push_back(vertex);
    // A vertex added twice maps to its latest corner.
    cornermap[vertex] = static_cast<int32_t>(corners.size()) - 1;
    return static_cast<int32_t>(corners.size());
}

int32_t Face::GetVertex(int32_t corner)
{
    if (corner < 0 || corner >= CountVertices())
        Debug::Error("Vertex index out of range.");
    return corners[corner];
}

void Face::SetTextureTranslation(float u, float v)
{
    texturetranslation = Vec2(u, v);
}

void Face::SetTextureRotation(float x, float y)
{
    texturerotation = Vec2(x, y);
}

void Face::SetTextureScale(float u, float v)
{
    texturescale = Vec2(u, v);
}

Vec2 Face::GetTextureTranslation()
{
    return texturetranslation;
}

Vec2 Face::GetTextureRotation()
{
    return texturerotation;
}

Vec2 Face::GetTextureScale()
{
    return texturescale;
}

void Face::SetTextureMappingPlane(const Plane& value, int32_t axis, int32_t mapping)
{
    TextureMapping& target = mapping == 1 ? finalmapping : basemapping;
    (axis == 0 ? target.u : target.v) = value;
    // A final plane set here lasts until the next UpdateTexCoords, which rebuilds it from the
    // base.
    if (mapping != 1)
        hasbaseplanes = true;
}

Plane Face::GetTextureMappingPlane(int32_t axis, int32_t mapping)
{
    // After an update the final planes already include scale and translation; storing them as base
    // planes would apply both again.
    const TextureMapping& source = mapping == 1 ? finalmapping : basemapping;
    return axis == 0 ? source.u : source.v;
}

int32_t Face::GetIndex()
{
    if (!hull)
        return -1;
    // A linear search by address; a copy that has not joined the list gives -1.
    auto it = std::find(hull->faces.begin(), hull->faces.end(), this);
    return it == hull->faces.end() ? -1 : static_cast<int32_t>(it - hull->faces.begin());
}

} // namespace Tandrevel
