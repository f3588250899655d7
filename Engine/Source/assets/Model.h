#pragma once

#include "scene/Entity.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tandrevel
{

class Material;
class ModelFactory;
class ByteStream;
class Stream;
class Surface;
class Texture;

// The entity that draws meshes: an ordered list of surfaces, each holding one reference. A loaded
// model is an instance of its file's template: it shares the template's surfaces and holds its
// factory, which lives as long as any instance does.
class Model : public Entity
{
public:
    // The current world's model list, when the model was made in a world.
    Position modelentry;
    bool inmodellist = false;
    ModelFactory* factory = nullptr;
    // Set on models merged from static brushes; each draw raises the world's BSP node count.
    bool collapsedfrombrushes = false;
    std::vector<Surface*> surfaces;

    // A new empty model; with a parent it keeps its local values under it.
    static Model* Create(Entity* parent = nullptr);
    // Centred boxes with 24 vertices and 12 triangles.
    static Model* Box(Entity* parent = nullptr);
    static Model* Box(float size, Entity* parent = nullptr);
    static Model* Box(float width, float height, float depth, Entity* parent = nullptr);
    // What one vertex of a built primitive costs in all, measured: its attribute arrays and its
    // share of the indices, with the room their growth leaves, and the driver's copies of them
    // (Cylinder(1000000), 4 million vertices, took 860 MB).
    static constexpr int64_t BytesPerBuiltVertex = 215;
    // The most one primitive may cost: 256 MiB, 1,248,537 vertices, a cone of up to 416,178
    // sides, a cylinder of 312,134, a sphere of 395. A larger one is refused before anything is
    // built, with an error line: a side count alone asked for more memory than the machine had.
    static constexpr int64_t LargestPrimitiveBytes = int64_t(256) << 20;
    // Height 1 and radius 0.5 around the y axis; null for fewer than 3 sides or a cost above
    // LargestPrimitiveBytes.
    static Model* Cone(int32_t sides = 16, Entity* parent = nullptr);
    static Model* Cylinder(int32_t sides = 16, Entity* parent = nullptr);
    // Radius 0.5: sides bands of latitude and twice as many segments; null for fewer than 2 or a
    // cost above LargestPrimitiveBytes.
    static Model* Sphere(int32_t sides = 16, Entity* parent = nullptr);
    // Adds the sphere's vertices (positions and texture coordinates, normals 0) and triangles to
    // a surface; nothing for fewer than 2 sides.
    static void AddSphere(Surface* surface, int32_t sides);
    // A model file, read once and instanced from its factory; null when it cannot be read, or when
    // the instance is past the open budget of the load (LoadBudget).
    static Model* Load(const std::string& path, int32_t flags = 0, uint64_t id = 0);
    // A model file from an open stream, through a factory of its own (no cache, no shape file).
    static Model* Load(Stream* stream, int32_t flags = 0);

    Model();
    ~Model() noexcept(false) override;

    std::string GetClassName() override;
    // The entity record, the surface count and each surface's record, then the children.
    void Serialize(ByteStream* stream) override;
    // A surface count that does not fit the bytes left raises "Invalid entity stream.".
    void Deserialize(ByteStream* stream) override;
    void PropagateScale() override;
    void CollectGeometry(Model* target) override;
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
              bool recursive = false, int32_t collisiontype = 0) override;
    void UpdateAABB(int32_t flags) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // An instance shares the surfaces and copies their list.
    int64_t BudgetBytes() override;
    void RenderChildren(Camera* camera, bool recursive) override;
    void SetMaterial(Material* material, bool recursive = false) override;
    using Entity::SetMaterial;
    void Draw(Camera* camera, bool recursive, bool passflag) override;
    void SetGeometryShape(int32_t kind) override;

    virtual void FlipNormals();
    virtual int32_t CountSurfaces();
    // "Surface index out of range." outside the list; no reference is added.
    virtual Surface* GetSurface(int32_t index);
    // Instances share the surfaces (and the factory); copies take copies of them.
    virtual void CopySurfaces(Model* target, bool copy);
    // The first surface with this material and this first extra texture (null matching null).
    virtual Surface* FindSurface(Material* material, Texture* texture = nullptr);
    virtual void DrawSurfaces(Camera* camera, bool recursive, bool sortedpass);
    // Bake a transform into the geometry; the entity's own transform stays.
    virtual void TranslateSurfaces(float x, float y, float z);
    virtual void RotateSurfaces(float pitch, float yaw, float roll);
    virtual void ScaleSurfaces(float x, float y, float z);

    // A new surface of the current driver at the end of the list, or null (with a line) without one.
    Surface* AddSurface();

private:
    // Whether a primitive of the kind ("cone") and side count, of so many vertices, costs at most
    // LargestPrimitiveBytes; prints the error line when not.
    static bool PrimitiveFits(const char* kind, int32_t sides, double vertices);
    // A builder's new model under the parent with one surface that fill makes; then tangents and
    // the surface's update when asked, the upload, the boxes from the surface's bounds and the
    // octree place. Null (and no model) without a graphics driver or when it makes no surface.
    static Model* BuildPrimitive(Entity* parent, bool tangents, bool update,
                                 const std::function<void(Surface*)>& fill);
    // After baking a transform: the boxes and the octree place again.
    void SurfacesMoved();
};

} // namespace Tandrevel
