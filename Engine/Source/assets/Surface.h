#pragma once

#include "assets/Vertex.h"
#include "core/AABB.h"
#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"

#include <cstdint>

namespace Tandrevel
{

class Batch;
class Entity;
class GraphicsDriver;
class IndiceArray;
class Material;
class PickInfo;
class Shape;
class Texture;
class VertexArray;

// One drawable piece of mesh: per-vertex attribute arrays (made on the first value that is not
// the attribute's default), an optional index array of 16- or 32-bit indices, a primitive type,
// a material and bounds. Surfaces are made by the graphics driver (Surface::Create), whose own
// class draws them. The vertex count is the size of the positions block over 12.
//
// Vertex and index positions are checked against the arrays: a position outside them is the
// bank's "Illegal bank offset.", also on a surface without positions.
class Surface : public Object
{
public:
    // Primitive types.
    static constexpr int32_t Triangles = 1;
    static constexpr int32_t Lines = 2;
    static constexpr int32_t Points = 3;
    static constexpr int32_t Quads = 4; // four-vertex patches

    // The attribute arrays, in the order of the array slots below.
    enum Attribute
    {
        Positions,
        Normals,
        TexCoords0,
        TexCoords1,
        Colors,
        Binormals,
        Tangents,
        BoneIndices,
        BoneWeights,
        AttributeCount
    };

    // Set when positions change; a model refreshes the bounds of surfaces that have it.
    bool boundsmodified = false;
    GraphicsDriver* driver;
    Material* material = nullptr;
    int32_t primitivetype = Triangles;
    // Bound to texture units 3 and 4 by Enable.
    Texture* textures[2] = {nullptr, nullptr};
    VertexArray* arrays[AttributeCount] = {};
    IndiceArray* indices = nullptr;
    AABB aabb;
    // Update recomputes the bounds, and the tangents and binormals, while these are set.
    bool boundsstale = false;
    bool tangentsstale = false;
    int32_t bytesperindice = 2;
    int32_t pointsize = 1;
    // The class code of the entity kind that owns the surface (the renderer's decal mode).
    int32_t ownerclass = 0;
    // The physics mesh that picks run on (one reference); any change of the positions or the
    // indices drops it.
    Shape* pickshape = nullptr;
    // The instances queued for ordinary cameras (0) and shadow cameras (1); made by the
    // driver's surface class, owned by the surface.
    Batch* batches[2] = {nullptr, nullptr};

    // A new surface of the current graphics driver; null without one.
    static Surface* Create();
    // A grid of xsegs by zsegs cells over -0.5..0.5 in x and z, facing +y; a count below 1
    // counts as 1. Null without a driver, or when the grid does not fit a surface's arrays.
    static Surface* Plane(int32_t xsegs = 1, int32_t zsegs = 1);
    // Whether one surface's arrays can hold so many vertices and indices. The counts are doubles so
    // that a builder can pass products of int32 counts without overflow: the comparison is exact
    // near the limit and only the far larger products round.
    static bool Holds(double vertices, double indices);

    Surface();
    ~Surface() noexcept(false) override;

    int32_t GetClass() override;
    std::string GetClassName() override;
    // The attribute arrays (bone data aside) and the indices.
    void Serialize(ByteStream* stream) override;
    // Reads the whole record and checks it before the surface changes: "Invalid surface
    // stream." for a record this surface could not hold.
    void Deserialize(ByteStream* stream) override;
    // Reads one record as Deserialize does, without keeping it: "" when Deserialize takes it,
    // else the error Deserialize raises.
    static std::string CheckStream(ByteStream* stream);
    // The smallest record: no arrays and no indices.
    static constexpr int32_t MinimumStreamBytes = 8;

    virtual void SetTexture(Texture* texture, int32_t index);
    virtual AABB GetAABB();
    virtual Material* GetMaterial();
    // Appends this surface's vertices and indices to the target, moved from the source space
    // into the destination space. The surface itself as target doubles once; null does nothing.
    virtual void Add(Surface* target, const Mat4& source, const Mat4& destination, bool positionsonly);
    virtual void Add(Surface* target, const Mat4& matrix);
    virtual void CopyTo(Surface* target);
    virtual int32_t CountPrimitives();
    virtual int32_t CountIndicesPerPrimitive();
    virtual Vec3 GetVertexBinormal(int32_t vertex);
    virtual Vec3 GetVertexTangent(int32_t vertex);
    // Builds the pick shape anew: the physics driver's triangle mesh of the surface, or null for
    // a surface without triangles.
    virtual Shape* CreatePickShape();
    // A ray (radius 0) or swept ellipsoid against the pick shape, built when there is none.
    virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius = Vec3(),
                      bool closest = false);
    virtual void Update(bool force = false);
    virtual void FlipNormals();
    virtual void Clear();
    virtual void SetMaterial(Material* material);
    virtual int32_t CountVertices();
    virtual void UploadArrays();
    virtual void MarkArraysModified();
    virtual void UpdateAABB();
    virtual Surface* Copy() = 0;
    virtual int32_t CountTriangles();
    virtual int32_t CountIndices();
    virtual void UpdateNormals(bool byposition = false, float distancetolerance = 0.01f,
                               float angletolerance = 180.0f);
    virtual int32_t AddTriangle(int32_t a, int32_t b, int32_t c);
    // The new index's position; "Invalid vertex indice." for a vertex outside the vertices.
    virtual int32_t AddIndice(int32_t vertex);
    virtual int32_t AddVertex(const Vec3& position, const Vec3& normal = Vec3(),
                              const Vec2& texcoords0 = Vec2(), const Vec2& texcoords1 = Vec2(),
                              const Vec4& color = Vec4(1.0f, 1.0f, 1.0f, 1.0f));
    virtual int32_t AddVertex(float x, float y, float z, float nx, float ny, float nz, float s0, float t0,
                              float s1, float t1, float r, float g, float b, float a);
    virtual void SetVertexPosition(int32_t vertex, const Vec3& position);
    virtual void SetVertexPosition(int32_t vertex, float x, float y, float z);
    virtual void SetVertexNormal(int32_t vertex, const Vec3& normal);
    virtual void SetVertexNormal(int32_t vertex, float x, float y, float z);
    // Sets 0 and 1 only; another set writes nothing.
    virtual void SetVertexTexCoords(int32_t vertex, float u, float v, int32_t set = 0);
    virtual void SetVertexTexCoords(int32_t vertex, const Vec2& texcoords, int32_t set = 0);
    virtual void SetVertexColor(int32_t vertex, float r, float g, float b, float a);
    virtual void SetVertexColor(int32_t vertex, const Vec4& color);
    virtual void SetVertexTangent(int32_t vertex, float x, float y, float z);
    virtual void SetVertexBinormal(int32_t vertex, float x, float y, float z);
    virtual Vec3 GetVertexPosition(int32_t vertex);
    virtual Vec3 GetVertexNormal(int32_t vertex);
    virtual Vec2 GetVertexTexCoords(int32_t vertex, int32_t set = 0);
    virtual Vec4 GetVertexColor(int32_t vertex);
    virtual bool UpdateTangentsAndBinormals();
    virtual void Refresh();
    virtual int32_t GetTriangleVertex(int32_t triangle, int32_t corner);
    virtual Vec3 GetTriangleNormal(int32_t triangle);
    virtual int32_t GetIndiceVertex(int32_t position);
    virtual void Enable(int32_t mode, int32_t shaderindex);
    virtual void Draw(int32_t instances) = 0;
    virtual void Disable();
    // A new surface of the pick shape's triangles whose bounds meet the box (positions only), or
    // null when there are none.
    virtual Surface* Extract(const AABB& box);
    virtual void Facet();
    virtual void SetTriangleVertex(int32_t triangle, int32_t corner, int32_t vertex);
    // "Invalid vertex indice." for a vertex outside the vertices; widens to 32 bits above 65535.
    virtual void SetIndiceVertex(int32_t position, int32_t vertex);
    virtual void Weld(float tolerance);
    virtual void MapTexCoords(int32_t mode, const Mat4& matrix, float scaleu, float scalev, int32_t set);
    virtual void Transform(const Mat4& matrix);
    virtual void Unweld();
    virtual int32_t GetVertexBoneIndice(int32_t vertex, int32_t slot);
    virtual float GetVertexBoneWeight(int32_t vertex, int32_t slot);
    virtual void SetVertexBoneWeight(int32_t vertex, int32_t slot, float weight);
    virtual void SetVertexBoneIndice(int32_t vertex, int32_t slot, int32_t bone);
    virtual void Translate(float x, float y, float z);
    virtual void Rotate(float pitch, float yaw, float roll);
    virtual void Scale(float x, float y, float z);
    virtual Vec3 GetVertexSkinnedPosition(int32_t vertex);
    // The skin matrices of the entity's skeleton, from the root's space into the root's space as
    // posed: bone b's inverse bind matrix followed by the bone in the entity's space. On a driver
    // of feature level 400 they go into the entity's bone matrices (and, with alsobones, into each
    // bone's own matrix as well); below it into the bones' own matrices alone. At most the first
    // 256 entries are written; an entry without a bone gets the identity. A surface without bone
    // indices changes nothing.
    virtual void UpdateSkinMatrices(Entity* entity, bool alsobones);

protected:
    // The record of one vertex as the geometry operations carry it, as a Vertex or as plain
    // values (bone data 0 unless asked for).
    Vertex GetVertex(int32_t vertex, bool bones);
    Vertex::Plain GetPlain(int32_t vertex, bool bones);
    // Replaces the batches with the given pair, each pointing back at this surface; the old ones
    // are deleted.
    void SetBatches(Batch* ordinary, Batch* shadow);
    // Deletes every attribute array; the index array stays.
    void DeleteVertexArrays();
    // Adds a record through AddVertex, its tangents and binormals, and its bone data.
    void AddRecord(const Vertex& record, bool tangents, bool bones);

private:
    // Raises the bank's "Illegal bank offset." unless the vertex is one of the surface's.
    void CheckVertex(int32_t vertex);
    // The array of an attribute, made (zero-filled for every vertex) when it is missing.
    VertexArray* Make(Attribute attribute, GraphicsDriver* maker);
    // Writes an attribute of a vertex and marks the array modified; makes the array first unless
    // the value is the attribute's default.
    void WriteFloats(Attribute attribute, int32_t vertex, const float* values, bool isdefault);
    Vec3 ReadVec3(Attribute attribute, int32_t vertex);
    // Sets an index position without checking the vertex, widening the indices above 65535.
    void WriteIndice(int32_t position, int64_t vertex);
    // Turns 16-bit indices into 32-bit ones.
    void Widen();
    void ReleasePickShape();
};

} // namespace Tandrevel
