#pragma once

#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec4.h"
#include "core/WatchedLink.h"
#include "scene/Entity.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Tandrevel
{

class Batch;
class Buffer;
class Component;
class ConvexHull;
class OcclusionQuery;
class Stream;
class Surface;
class TerrainCache;
class VegetationRecord;
class Texture;
class WaterPlane;

// An entity that looks at its world and draws it. This base keeps the viewing settings, the
// frustum hull in world space, the per-frame lists the drawing fills and empties, and answers
// culling, projection and picking; the graphics driver's camera draws the frame.
class Camera : public Entity
{
public:
    static constexpr int32_t Perspective = 1;
    static constexpr int32_t Orthographic = 2;
    // A camera's own render hooks, called with the camera: before it gathers what it sees, and
    // after its sorted pass (not the entity post-render hook, which the world raises).
    static constexpr int32_t PreRenderHook = 102;
    static constexpr int32_t PostRenderHook = 101;

    // An entity queued for the depth-sorted pass, with its distance from the camera. The list
    // holds a reference to the entity until it is emptied.
    struct SortedEntry
    {
        Entity* entity = nullptr;
        Surface* surface = nullptr;
        float distance = 0.0f;
    };

    // The camera being rendered (a light while it renders its shadows); null outside a render.
    // The built-in shader uniforms and the material's choice of shader read it.
    static Camera* current;

    // Unique among all cameras ever made, so that records kept per camera never answer for a
    // later camera made at the same address.
    uint64_t serial = 0;
    // Drawn far to near by DrawSortedEntities.
    std::vector<SortedEntry> sortedlist;
    // A unit cube and its twelve edges, for entity and query boxes.
    Surface* boxsurfaces[2] = {};
    // tan(45 degrees) / zoom: the half height of the view at distance 1.
    float fovfactor = 1.0f;
    // The view volume in world space; corners 0 to 3 and 4 to 7 are its lower and upper edges.
    ConvexHull* frustum = nullptr;
    // Near and far range.
    Vec2 range = Vec2(0.1f, 1000.0f);
    // Perspective: the field of view is 2 atan(1 / zoom); orthographic: pixels per unit.
    float zoom = 1.0f;
    // Width over height of the frame; set by each render.
    float aspect = 1.0f;
    Mat4 projectionmatrix;
    Mat4 projectioncameramatrix;
    Mat4 previousprojectioncameramatrix;
    // The inverse of the camera's world matrix in the current frame.
    Mat4 cameramatrix;
    // Calls of CullsEntity in the current frame.
    int32_t cullingtests = 0;
    // 1 clears colour, 2 depth; lights never clear.
    int32_t clearmode = 0;
    Vec4 clearcolor = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // 0 is not rendered.
    int32_t projectionmode = Perspective;
    // Raised by each render of the camera.
    int32_t framecounter = 0;
    // 1 draws with deferred lighting into a G-buffer.
    int32_t lightingmode = 1;
    int32_t texturemode = 1;
    int32_t colormode = 1;
    // The editor grid: drawn when set, lines per tile, the axis, major and minor line colours,
    // and the cell size in world units.
    bool gridmode = false;
    int32_t gridmajorinterval = 10;
    Vec4 gridcolors[3];
    float gridscale = 1.0f;
    bool debugphysics = false;
    bool debugentityboxes = false;
    // Octree nodes visited in the current frame.
    int32_t nodesvisited = 0;
    // The octree walk draws each visited node's box.
    bool debugoctree = false;
    // Every occlusion query made for this camera (its octree nodes' and entities'); deleted with
    // the camera.
    WalkList<OcclusionQuery> occlusionqueries;
    // The vegetation layers' records of this camera (a light's included); deleted with it.
    WalkList<VegetationRecord> vegetationrecords;
    // Queries to issue this frame, by occlusion group; list 0 is the one run.
    std::vector<OcclusionQuery*> querylists[2];
    // The queries the occlusion pass of the current frame issued.
    int32_t queriesissued = 0;
    bool debugnavigation = false;
    int32_t multisamplemode = 1;
    // The spot and point lights drawn for this camera's lighting pass; each holds a reference to
    // its light until the list is emptied.
    std::vector<Entity*> visiblespotlights;
    std::vector<Entity*> visiblepointlights;
    // The decals gathered for this frame's decal pass, each holding a reference until the list is
    // emptied: a script may release a decal between gathering and the pass.
    std::vector<Entity*> visibledecals;
    // Selected entities are drawn differently in an editor view.
    bool editorview = true;
    // Surfaces whose material is invisible are drawn only when set.
    bool invisiblematerials = false;
    // The water plane's surface, made by GetWaterSurface when first wanted: every light is a
    // camera too, and few views ever draw water.
    Surface* watersurface = nullptr;
    // The mirrored camera that renders this camera's water reflection and the half-size buffer it
    // renders into, made by the driver's frame when first wanted (references).
    Camera* reflectioncamera = nullptr;
    Buffer* reflectionbuffer = nullptr;
    // The stand-in whose occlusion query tells whether the water shows (a reference).
    WaterPlane* waterplane = nullptr;
    // On a reflection camera, the camera it reflects for (no reference); null on every other.
    Camera* ownercamera = nullptr;
    // Three colour textures and a depth texture at the frame's size, made while the camera
    // lights deferred.
    Buffer* gbuffer = nullptr;
    // The post-effect chain in run order, each a script Component or a Shader; owned references.
    std::vector<Object*> posteffects;
    // Whether the last UpdateBuffers wanted the G-buffer.
    bool deferred = false;
    // The two images the post effects pass between them.
    Buffer* posteffectbuffers[2] = {};
    // Released with the G-buffer; made by the driver's camera.
    Buffer* auxbuffer = nullptr;
    // A cube-map Texture or a Material drawn behind the scene; owned.
    Object* skybox = nullptr;
    // The buffer whose colour texture 0 is the render target.
    Buffer* targetbuffer = nullptr;
    Texture* rendertarget = nullptr;
    // The clipmap levels of the world's terrain as this camera sees it; owned, deleted with the
    // camera or by the terrain's destruction.
    TerrainCache* terraincache = nullptr;
    Position cameraentry;
    // Polygon mode of the frame: 4 filled, 1 points, 2 lines.
    int32_t drawmode = 4;
    // 3 normal; 0 wireframe, 1 solid and 2 textured replace the materials' shaders.
    int32_t rendermode = 3;
    // 0 mono; 1 and 2 while a head-mounted display renders its first and second eye.
    int32_t eyeindex = 0;
    // Set only on the mirrored camera of a water reflection, which draws no shadows.
    bool reflection = false;
    // The batches that received an instance for this camera in the current frame.
    std::vector<Batch*> batches;
    // Editor markers of an orthographic view, collected by the draw pass while markermode is set
    // and drawn and emptied by the frame's marker pass: crosses at brushes' positions and points
    // at their vertices, in pixels; list 1 holds those of selected entities.
    bool markermode = false;
    std::vector<Vec2> markercrosses[2];
    std::vector<Vec3> markerpoints[2];
    // A selected brush the draw pass met, with its distance from the camera. The entity is
    // watched, not held, so a brush deleted meanwhile reads null.
    struct SelectedRecord
    {
        WatchedLink entity;
        float distance = 0.0f;
    };
    // The records of the last frame: emptied when the next one starts, so the list never grows.
    std::vector<SelectedRecord> selectedentities;
    // Per-frame counters.
    int32_t batchesdrawn = 0;
    int32_t instancesdrawn = 0;
    int32_t polygonsdrawn = 0;

    // A camera of the current graphics driver's class; null without a driver or when the driver
    // makes none. The caller owns the reference.
    static Camera* Create(Entity* parent = nullptr);

    Camera();
    // Deletes its occlusion queries and leaves the world's camera list.
    ~Camera() noexcept(false) override;
    std::string GetClassName() override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // The global box is the frustum hull's, grown by the pick sphere; cameras have no local box.
    // A camera's hull is rebuilt with its global box, which every move refreshes, so it follows
    // the camera at once however it moved; a light's follows when its shadow views need it.
    void UpdateAABB(int32_t flags) override;

    virtual void SetMultisampleMode(int32_t mode);
    virtual int32_t GetMultisampleMode();
    // Releases the G-buffer, the auxiliary buffer and both post-effect buffers.
    virtual void ReleaseBuffers();
    // Calls each script effect's "Detach" in order, releases every effect and clears the
    // deferred flag.
    virtual void ClearPostEffects();
    // Makes or drops the G-buffer and the post-effect buffers a frame of this size needs. A
    // G-buffer without colour textures 0 to 2 or a depth texture is made again.
    virtual void UpdateBuffers(int32_t width, int32_t height);
    Buffer* GetGBuffer();
    // The camera takes a reference to buffer (which may be null) and drops its old one.
    void SetGBuffer(Buffer* buffer);
    // A ".lua" script whose "Start" runs without error, or a ".shader" file: the new effect's
    // index, or -1.
    virtual int32_t AddPostEffect(const std::string& path, uint64_t itemid = 0);
    // Releases the effect without calling its "Detach"; an index out of range does nothing.
    virtual void RemovePostEffect(int32_t index);
    // Runs the chain, ping-ponging between the post-effect buffers from the one at sourceindex;
    // the last effect writes the target.
    virtual void RenderPostEffects(Buffer* target, int32_t sourceindex);
    // Loads a ".mat" or ".tex" file as the sky box; false (and no sky box) otherwise.
    virtual bool SetSkybox(const std::string& path, uint64_t itemid = 0);
    // A Texture or Material becomes the sky box, null clears it, anything else is ignored.
    virtual void SetSkybox(Object* object);
    virtual Object* GetSkybox();
    virtual float GetZoom();
    virtual int32_t GetLightingMode();
    virtual void SetDebugEntityBoxesMode(bool mode);
    virtual bool GetDebugEntityBoxesMode();
    virtual void SetDebugPhysicsMode(bool mode);
    virtual bool GetDebugPhysicsMode();
    virtual void SetDebugNavigationMode(bool mode);
    virtual bool GetDebugNavigationMode();
    // Zeroes the per-frame counters.
    virtual void ResetStats();
    // Draws the sorted list far to near and empties it (the second eye keeps it).
    virtual void DrawSortedEntities();
    virtual void RunOcclusionQueries();
    // Draws a box with the box surfaces.
    virtual void DrawBox(const AABB& box, int32_t style) = 0;
    // The marker pass: draws the marker lists over the finished orthographic frame and empties
    // them. Without a driver to draw them the lists are only emptied.
    virtual void DrawMarkers();
    // Draws the editor grid and the world's bounds behind the scene, right after the clear.
    virtual void DrawBackground() = 0;
    // The grid's cell size and lines per tile; a new line count drops the grid's geometry.
    virtual void SetGrid(float scale, int32_t majorinterval) = 0;
    // True when the camera does not draw the entity. With inview the caller knows the entity's
    // box to lie inside the view volume, which is then not tested.
    virtual bool CullsEntity(Entity* entity, bool inview = false);
    // Draws every visible entity: all of them for a camera, shadow casters for a light.
    virtual void CollectVisibleEntities();
    // Rebuilds the frustum hull from the pose, range and zoom.
    virtual void UpdateFrustum();
    // Picks along the ray through the pixel from the near to the far range; false without a world.
    virtual bool Pick(int32_t x, int32_t y, PickInfo& pick, float radius = 0.0f, bool closest = false,
                      int32_t collisiontype = 0);
    // World point to (pixel x, pixel y, depth) in the current buffer; (0, 0, 0) without one.
    virtual Vec3 Project(const Vec3& point);
    // (pixel x, pixel y, depth) in the current buffer to the world point; (0, 0, 0) without one.
    virtual Vec3 UnProject(const Vec3& screen);
    // The water plane's surface, a plane of 32 by 32 segments made on the first call; null
    // without a graphics driver.
    Surface* GetWaterSurface();
    // Releases the reflection camera, the reflection buffer and the water plane, each of the
    // two entities forgetting this camera first, so neither points back at it.
    void ReleaseWater();
    virtual void SetLightingMode(int32_t mode);
    virtual void SetTextureMode(int32_t mode);
    virtual void SetColorMode(int32_t mode);
    virtual void SetGridMode(bool mode);
    // Copies the clear settings, range, zoom and field of view, projection matrix and render
    // target, then the entity part; null does nothing.
    virtual void CopyCameraTo(Camera* destination, int32_t mode);
    // The entity record, then the field of view, clear colour, projection, draw and clear modes
    // and the range, then the child records. Entity streams do not use it: their camera records
    // end after the box.
    virtual void Write(Stream* stream);
    virtual Vec2 GetRange();
    virtual void SetRange(float nearrange, float farrange);
    virtual void SetProjectionMode(int32_t mode);
    virtual int32_t GetProjectionMode();
    virtual void SetClearColor(const Vec4& color);
    virtual void SetClearColor(float r, float g, float b, float a = 1.0f);
    virtual Vec4 GetClearColor();
    virtual void SetDrawMode(int32_t mode);
    virtual void SetRenderMode(int32_t mode);
    virtual int32_t GetRenderMode();
    // Draws every listed batch once for this camera and empties it and the list (the first eye
    // keeps both for the second). When a draw raises, every listed batch is emptied and the list
    // cleared before the error goes on, so no batch stays listed with stale instances.
    virtual void DrawBatches();
    // DrawBatches' work, the batches and the list kept when `keep` (a shadow pass that draws the
    // same batches into several views) and emptied otherwise; emptied when a draw raises.
    void DrawListedBatches(bool keep);
    // Empties every listed batch and the list, drawing nothing.
    void ClearBatches();
    // Queues the debug surfaces of the world's navigation tiles that the frustum reaches: edges in
    // black, the rest in their material's colour (white without one). DrawBatches draws them.
    virtual void DrawNavigationDebug();
    // Draws the world from the camera; World::Render passes null. A light's camera receives the
    // camera it renders its shadows for.
    virtual void Render(Entity* entity) = 0;
    virtual void SetZoom(float zoom);
    virtual void SetFOV(float degrees);
    virtual float GetFOV();
    // Draws into the texture (an RGBA or RGB one; another format is remade as mipmapped RGBA of
    // its size) through the target buffer; null draws to the screen again. False, with the
    // previous target kept, when the texture cannot be attached.
    virtual bool SetRenderTarget(Texture* texture);
    virtual Texture* GetRenderTarget();
    // The camera whose position and ranges decide what the octree walk and the culling report.
    virtual Camera* GetViewer();
    // Takes a query out of the run lists (it is being deleted).
    void ForgetQuery(OcclusionQuery* query);
    // Empties the sorted list, releasing its references.
    void ClearSortedList();
    // Empties the visible light lists, releasing their references.
    void ClearVisibleLights();
    // Empties the visible decals, releasing their references.
    void ClearVisibleDecals();

protected:
    // The post effects' "Detach" runs while the camera is whole.
    void EndAttachedScripts(DeferredError& errors) override;

private:
    // The frustum hull's box, grown by the pick sphere.
    void UpdateFrustumAABB();
    // Calls a function of a post-effect script with the objects after its table, under the
    // script's item id; false when it has no such function or the call failed.
    bool CallPostEffect(Component* effect, const char* name, std::initializer_list<Object*> arguments);
};

} // namespace Tandrevel
