#pragma once

#include "core/AABB.h"
#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec4.h"
#include "core/WalkList.h"
#include "physics/UserMeshCollideDesc.h"
#include "scene/Entity.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

class Buffer;
class Camera;
class Material;
class Model;
class Shader;
class Shape;
class Surface;
class Terrain;
class Texture;
class VegetationRecord;
class World;

// Copies of one model covering a terrain without a list of them: the ground is cut into square
// cells of edge `spacing`, each holding one instance whose offset, yaw, scale and colour come
// from a small tile of random values repeating every `variationmapresolution` cells, standing
// on the terrain. Every instance is a pure function of its cell, so the graphics card culls and
// draws them per camera (near ones as models, far ones as billboards rendered from the model)
// and the processor finds the same ones near a box. The work of every pass lives here in
// non-virtual helpers, so that every layer class runs one implementation of it.
class VegetationLayer : public Entity
{
public:
    // Entries of each per-camera instance list.
    static constexpr int32_t MaxInstances = 65536;
    // Views around the model in the side atlas, and pixels of one view's edge at level 0.
    static constexpr int32_t BillboardViews = 16;
    static constexpr int32_t BillboardSize = 256;
    static constexpr int32_t BillboardLevels = 9;

    // The variation data's seed: the number of the terrain's layers before this one.
    int32_t seed = 0;
    int32_t variationmapresolution = 0;
    Shader* diffuseshader = nullptr;
    float spacing = 0.0f;
    // Width 16 R and height R of Intensity32 texels: texel (16 cx + k, cz) is element k of cell
    // (cx, cz).
    Texture* variationmap = nullptr;
    // 16 floats per cell, cell (cx, cz) at (cz R + cx) 16: a yaw rotation in rows 0 to 2, the
    // colour factor in elements 3, 7 and 11, the x and z offsets in 12 and 14, the scale factor
    // in 15. Empty until built.
    std::vector<float> variationdata;
    // The layer's merged copy of its model, in the billboard world; hidden, its surfaces without
    // material.
    Model* model = nullptr;
    // Not counted; cleared by the terrain's destruction.
    Terrain* terrain = nullptr;
    float billboarddistance = 0.0f;
    // An upright and a flat unit quad, drawn once per billboard instance.
    Surface* billboardsurface = nullptr;
    Shader* cullshader = nullptr;
    // The 8192 points that the culling pass draws instanced, one vertex per candidate.
    Surface* pointsurface = nullptr;
    int32_t maxinstances = 0;
    Vec2 sloperange;
    Vec2 heightrange;
    // Hides the entity's int view range.
    float viewrange = 0.0f;
    // The side-view atlas (16 views in a row) and the top view, three colour textures each.
    Buffer* billboardbuffers[2] = {};
    // Per atlas (side, top) and level L, the rectangle (u0, v0, u1, v1) of a view's texture
    // coordinates outside which every linear sample of levels 0 to L is clear; the billboard
    // quads cover only the rectangle of the coarsest level their pixels can reach. Made with
    // the billboards; the whole view, (0, 0, 1, 1), when they could not be read back.
    Vec4 billboardoutlines[2][BillboardLevels];
    // Per surface of the model copy: the material it is drawn with (shader 0 the diffuse
    // shader), and the one it is photographed with.
    std::vector<Material*> drawmaterials;
    std::vector<Material*> billboardmaterials;
    // The per-camera and per-(camera, context) records of the culling pass.
    WalkList<VegetationRecord> records;
    Vec2 scalerange;
    Vec2 colorrange;
    // Hides the entity's field: the bits that a light's shadow mode is tested against.
    int32_t shadowmode = 0;
    // Width of the bands in which models and billboards fade into each other.
    float fadelength = 0.0f;
    bool billboardsenabled = false;
    // Cells per side of the window culled around the last camera.
    int32_t cellresolution = 0;
    // The collision template: the physics shape of the model last set (one reference), or null
    // when it has none with polygons; its vertices (x, y, z), face normals (x, y, z) and one
    // record of nine ints per triangle (corners, attribute 0, the normal's index V + t three
    // more times for the edges, size 1), V the vertex count and t the triangle.
    Shape* collisionshape = nullptr;
    std::vector<float> collisionvertices;
    std::vector<float> collisionnormals;
    std::vector<int32_t> collisionfaces;
    // Per physics thread, what its last query found and handed over: the instances' matrices,
    // the vertices and normals (V + T points per instance), the corner count of every face and
    // the face records. A query keeps them valid until the thread's next one.
    static constexpr int32_t CollisionThreads = 32;
    std::array<std::vector<Mat4>, CollisionThreads> threadinstances;
    std::array<std::vector<float>, CollisionThreads> threadvertices;
    std::array<std::vector<int32_t>, CollisionThreads> threadfacesizes;
    std::array<std::vector<int32_t>, CollisionThreads> threadfaceindices;

    // Shared by every layer: the world the model copies live and are photographed in, and its
    // camera. Made by the first layer, released with the last one.
    static World* billboardworld;
    static Camera* billboardcamera;

    // Leaves the terrain's list; releases everything it holds and deletes its records; the
    // collision it made answers nothing from then on, in whatever body still holds it.
    ~VegetationLayer() noexcept(false) override;

    std::string GetClassName() override;
    // One static user mesh over the whole terrain, grown by an instance's reach sideways and by
    // the model's height above, whose faces are the template at the instances a query meets.
    // The arguments are not used. False, with no shape made, without a model, a terrain or its
    // physics driver.
    bool BuildShape(bool dynamic = false, bool recursive = true) override;
    // Layers cannot be duplicated: null.
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    int32_t GetShadowMode() override;

    // Whether the box of any instance meets the box grown by the margin.
    virtual bool IntersectsAABB(const AABB& box, float margin);
    // (c, c, c, f): the colour and scale factors of grid point (x, z); zeros when no data can
    // be built.
    virtual Vec4 GetVariation(int32_t x, int32_t z);
    // Appends the matrix of every such instance, in walk order; returns how many.
    virtual int32_t GetInstancesInAABB(const AABB& box, std::vector<Mat4>& matrices, float margin);
    // Hides the entity's recursive setter, which leaves the layer's bits alone.
    virtual void SetShadowMode(int32_t mode);
    virtual void SetScaleRange(float minimum, float maximum);
    virtual void SetColorRange(float minimum, float maximum);
    virtual void SetBillboardDistance(float distance);
    // Hides the entity's int setter: an int argument sets the layer's range too.
    virtual void SetViewRange(float range);
    virtual void SetSlopeRange(float minimum, float maximum);
    virtual void SetHeightRange(float minimum, float maximum);
    virtual void BuildVariationMap();
    // The identity when no data can be built.
    virtual Mat4 GetInstanceMatrix(int32_t x, int32_t z);
    // False, with the layer unchanged, when the model does not load.
    virtual bool LoadModel(const std::string& path);
    // A null model changes nothing.
    virtual void SetModel(Model* model);
    // The culling and drawing passes also give the terrain's vegetation texture to unit 8.
    virtual void Cull(Camera* camera);
    virtual void Draw(Camera* camera);
    // Rebuilds the variation data at once when there is a model; empties it otherwise.
    virtual void SetSpacing(float spacing);
    // Loads the copy shader for this build only.
    virtual void BuildBillboards();
    // Queues the template's outline at every cell of one variation tile, unfiltered.
    virtual void DrawCollisionShapes(Camera* camera);

    // The user mesh's callbacks, the layer as their user data. Collide fills the descriptor with
    // the template at every instance that meets its box, checking its sizes; the box test
    // answers whether there is one; no faces are reported by box, and no ray hits.
    static void Collide(UserMeshCollideDesc* desc);
    static int32_t AABBTest(void* layer, const Vec3& p0, const Vec3& p1);
    static int32_t FacesInAABB(void* layer, const Vec3& p0, const Vec3& p1);
    static float RayHit(void* layer, const Vec3& p0, const Vec3& p1, Vec3& normal);

protected:
    // Constructs the entity part and empty members, and loads or makes nothing: a derived class
    // sets every field it uses itself.
    VegetationLayer();
    // A complete layer on the terrain, not yet in its list: the terrain's AddVegetationLayer
    // makes and lists it.
    explicit VegetationLayer(Terrain* terrain);
    friend class Terrain;

    // Ties the layer to the terrain (seed from its list, appended when asked) and stores the
    // defaults.
    void Attach(Terrain* terrain, bool append);
    // The culling and diffuse shaders, the shared billboard world, the billboard surface and
    // atlases and the point surface, in that order.
    void LoadResources();

    // Fills the variation data from the seed and uploads it to the variation map.
    void BuildVariationData();
    // The variation record of grid point (x, z); the data must be built.
    const float* VariationEntry(int32_t x, int32_t z) const;
    Mat4 InstanceMatrix(int32_t x, int32_t z) const;
    Vec4 InstanceVariation(int32_t x, int32_t z) const;
    // The instances whose boxes meet the box grown by the margin and whose ground lies in the
    // slope and height ranges, in walk order: all appended to matrices, or only whether there
    // is one when matrices is null. Nothing without a model, a terrain, built data or a
    // window of cells the settings can hold.
    int32_t SearchInstances(const AABB& box, float margin, std::vector<Mat4>* matrices);

    // Cells per side of the culled window, and their count; false when the spacing or view
    // range give no count an int holds.
    bool GetWindow(int32_t& cells, int32_t& count) const;
    // The first grid point of the window of the given size around the viewer.
    Vec2 GetGridOffset(Camera* viewer, int32_t cells) const;

    // The culling pass for the camera: the candidates of its window through the culling shader
    // into its near and far lists; the extra texture, when given, goes to unit 8.
    void CullInstances(Camera* camera, Texture* extra);
    // Draws what the camera's last cull kept, models then billboards; the variation map,
    // height map and normal map go to units 5, 6 and 7, and, when given, the extra texture to
    // unit 8.
    void DrawInstances(Camera* camera, Texture* extra);

    // Replaces the model copy, its two material lists and billboards with the model's.
    void TakeModel(Model* model);
    // Photographs the model copy into the atlases through the copy shader; clears them where
    // nothing can be rendered. Measures the outlines of what it rendered.
    void RenderBillboards(Shader* copyshader);
    // Measures billboardoutlines from the coverage the normal atlases hold in alpha.
    void MeasureBillboardOutlines();

    // The collision template from the source model's physics shape; the same shape keeps it.
    void TakeCollisionTemplate(Model* source);
    // Makes the layer's user mesh with the collide callback and gives it to the layer.
    bool MakeCollisionShape(UserMeshCollideDesc::Collide collide);
    // Answers a collide question from the template arrays. Checked: the sizes are asserted;
    // otherwise a layer without a template shape answers at once.
    void CollideInstances(UserMeshCollideDesc& desc, bool checked);

private:
    // Sets what both culling passes share; false when a resource is missing.
    void SetCullUniforms(Camera* camera, Camera* viewer, VegetationRecord* record, int32_t cells,
                         int32_t count);
    // Sets what both drawing passes share on the shader.
    void SetDrawUniforms(Shader* shader, Camera* camera, Camera* viewer, VegetationRecord* record,
                         bool billboard);
    // Binds the variation, height and normal maps to units 5 to 7, and the extra texture, when
    // given, to unit 8.
    void BindMaps(Texture* extra);
    // Releases the model copy and both material lists.
    void ReleaseModel();
    // Detaches and releases the user mesh the layer made last.
    void DropUserMesh();
    // Releases the shared billboard world and camera when no layer is left.
    static void ReleaseBillboardWorld();
    static int32_t livelayers;
    // The user mesh made last, which other entities may hold too (one reference).
    Shape* usermesh = nullptr;
};

} // namespace Tandrevel
