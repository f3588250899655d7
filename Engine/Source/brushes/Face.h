#pragma once

#include "brushes/TextureMapping.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Plane.h"
#include "core/Vec2.h"
#include "core/Vec3.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Tandrevel
{

class ConvexHull;
class Material;
class Surface;
class Texture;

// One planar, convex polygon of a convex hull: its corners index the hull's vertices. It owns a
// render surface holding the polygon as a triangle fan with world-aligned texture coordinates:
// a 1024-texel texture spans one world unit at texture scale 1.
class Face : public Object
{
public:
    // While set, UpdateTexCoords keeps the stored base planes of faces that have them, instead of
    // choosing axes from the face normal (maps store their brushes' planes).
    static bool KeepBasePlanes;

    // The owner; a face never exists without it.
    ConvexHull* hull = nullptr;
    // Outward once the hull has oriented its faces.
    Plane plane;
    // The hull vertex of each corner, in winding order.
    std::vector<int32_t> corners;
    // The second texture coordinate set, one per corner.
    std::vector<Vec2> lightmapcoords;
    // The polygon as a triangle fan, vertex i being corner i (one reference); null until
    // BuildSurface.
    Surface* surface = nullptr;
    // The mapping stages: final gives the coordinates; base holds the unrotated, unscaled axes;
    // rotated and scaled are the final mapping before scaling and before translation.
    TextureMapping finalmapping;
    TextureMapping basemapping;
    TextureMapping rotatedmapping;
    TextureMapping scaledmapping;
    Vec2 texturetranslation;
    Vec2 texturescale = Vec2(1.0f, 1.0f);
    // x turns the axes, in degrees; y is kept and not used.
    Vec2 texturerotation;
    // The material texture's size / 1024 times the mapping scale, of the last UpdateTexCoords;
    // (0, 0) before it.
    Vec2 texturesizefactor;
    // Where the face's vertices sit in its hull's material surface and face overlay; -1 for none.
    int32_t materialsurfaceindex = -1;
    int32_t materialsurfaceoffset = -1;
    int32_t overlayoffset = -1;
    // Faces whose masks share a bit are smoothed together.
    int32_t smoothinggroups = 0;
    bool visible = true;
    bool selected = false;
    bool hasbaseplanes = false;

    ~Face() noexcept(false) override;
    std::string GetClassName() override;

    // Always null: nothing stores lightmaps.
    virtual Texture* GetLightmap(int32_t index);
    virtual void SetLightmap(Texture* texture, int32_t index);
    // Read from and written to the own surface; writes also reach the face's vertices in the
    // hull's face overlay and material surfaces.
    virtual Vec2 GetVertexTexCoords(int32_t corner, int32_t set = 0);
    virtual void SetVertexTexCoords(int32_t corner, float u, float v, int32_t set = 0);
    virtual void SetVertexNormal(int32_t corner, float x, float y, float z);
    // A change moves the hull's selected face count by one.
    virtual void SetSelected(bool selected);
    virtual bool GetSelected();
    virtual bool Hidden();
    virtual void Hide();
    virtual void Show();
    virtual void SetSmoothingGroups(int32_t groups);
    virtual int32_t GetSmoothingGroups();
    // Attributes, plane, corners and own surface; the lightmap coordinates, the rotated and scaled
    // mappings, the size factor and the selection are not copied. Setting the copy's material
    // clears the material surfaces of the hull it names.
    virtual Face* Copy();
    // A change clears the hull's material surfaces.
    virtual void SetMaterial(Material* material);
    virtual Material* GetMaterial();
    // Inverts the face when a hull vertex that is not one of its corners lies in front of it.
    virtual void Orient();
    // The planar mapping in world space, the entity matrix leading there.
    virtual void UpdateTexCoords(const Mat4& entitymatrix);
    // Reverses the winding and flips the plane; the surfaces stay.
    virtual void Invert();
    // The fan, its normals and its texture coordinates. Asserts that the hull has a driver.
    virtual void BuildSurface(const Mat4& entitymatrix);
    // Through the first three corners; fewer give the zero plane.
    virtual void UpdatePlane();
    // The corner that uses the hull vertex, or -1.
    virtual int32_t FindVertex(int32_t vertex);
    virtual int32_t CountVertices();
    // Makes the vertex the next corner; returns the corner count. Raises "Vertex index out of
    // range." for an index that is not one of the hull's vertices.
    virtual int32_t AddVertex(int32_t vertex);
    // The hull vertex of a corner.
    virtual int32_t GetVertex(int32_t corner);
    // None of these recomputes coordinates. A scale component of 0 divides as 1; it is kept
    // and read back as given.
    virtual void SetTextureTranslation(float u, float v);
    virtual void SetTextureRotation(float x, float y);
    virtual void SetTextureScale(float u, float v);
    virtual Vec2 GetTextureTranslation();
    virtual Vec2 GetTextureRotation();
    virtual Vec2 GetTextureScale();
    // Axis 0 is u, 1 is v; mapping 1 is the final mapping, any other the base mapping (setting
    // it marks the face as having base planes).
    virtual void SetTextureMappingPlane(const Plane& plane, int32_t axis, int32_t mapping);
    virtual Plane GetTextureMappingPlane(int32_t axis, int32_t mapping);
    // The face's position in its hull's face list, or -1.
    virtual int32_t GetIndex();

    // The size factor UpdateTexCoords gives for the face's material.
    Vec2 SizeFactor();
    // The per-axis divisor of the scaling step: size factor times scale, a zero component
    // counting as 1.
    Vec2 ScaleDivisor(const Vec2& sizefactor) const;

private:
    // Writes the corner's vertex in the own surface and in the hull's face overlay and material
    // surface, where the face has a place.
    template <class Write> void WriteCorner(int32_t corner, Write write);

    Material* material = nullptr;
    // The corner of each hull vertex the face uses; memory follows the corners, not the hull.
    std::unordered_map<int32_t, int32_t> cornermap;
};

} // namespace Tandrevel
