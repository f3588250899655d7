#pragma once

#include "core/Vec2.h"
#include "scene/Entity.h"

#include <vector>

namespace Tandrevel
{

class Batch;
class OcclusionQuery;
class Texture;

// An entity that looks at its world and draws it. This base keeps the settings and per-frame
// lists that the scene reads; the graphics driver's camera draws.
class Camera : public Entity
{
public:
    static constexpr int32_t Perspective = 1;
    static constexpr int32_t Orthographic = 2;

    // The camera being rendered (a light while it renders its shadows); null outside a render.
    // The built-in shader uniforms and the material's choice of shader read it.
    static Camera* current;

    // Unique among all cameras ever made, so that records kept per camera never answer for a
    // later camera made at the same address.
    uint64_t serial = 0;
    // Near and far range.
    Vec2 range = Vec2(0.1f, 1000.0f);
    int32_t projectionmode = Perspective;
    // Raised by each render of the camera.
    int32_t framecounter = 0;
    // Octree nodes visited in the current frame.
    int32_t nodesvisited = 0;
    // Every occlusion query made for this camera (its octree nodes' and entities'); deleted with
    // the camera.
    WalkList<OcclusionQuery> occlusionqueries;
    // Queries to issue this frame, by occlusion group; list 0 is the one run.
    std::vector<OcclusionQuery*> querylists[2];
    // The octree walk draws each visited node's box.
    bool debugoctree = false;
    bool debugphysics = false;
    Texture* rendertarget = nullptr;
    Position cameraentry;
    // Polygon mode of the frame: 4 filled, 1 points, 2 lines.
    int32_t drawmode = 4;
    // 3 normal; 0 wireframe, 1 solid and 2 textured replace the materials' shaders.
    int32_t rendermode = 3;
    // 0 mono; 1 and 2 while a head-mounted display renders its first and second eye.
    int32_t eyeindex = 0;
    // The batches that received an instance for this camera in the current frame.
    std::vector<Batch*> batches;
    // Per-frame counters.
    int32_t batchesdrawn = 0;
    int32_t instancesdrawn = 0;
    int32_t polygonsdrawn = 0;

    Camera();
    // Deletes its occlusion queries and leaves the world's camera list.
    ~Camera() noexcept(false) override;
    std::string GetClassName() override;

    virtual int32_t GetProjectionMode();
    virtual Texture* GetRenderTarget();
    virtual void SetDrawMode(int32_t mode);
    virtual void SetRenderMode(int32_t mode);
    virtual int32_t GetRenderMode();
    // Draws every listed batch once for this camera and empties it and the list (the first eye
    // keeps both for the second). When a draw raises, every listed batch is emptied and the list
    // cleared before the error goes on, so no batch stays listed with stale instances.
    virtual void DrawBatches();
    // Draws the world from the camera.
    virtual void Render() = 0;
    virtual void DrawBox(const AABB& box) = 0;
    // True when the camera does not draw the entity.
    virtual bool CullsEntity(Entity* entity) = 0;
    // Whether the box lies at least partly inside the view volume.
    virtual bool ViewIntersects(const AABB& box) = 0;
    // The camera whose position and ranges decide what the octree walk reports.
    virtual Camera* GetViewer();
    // Takes a query out of the run lists (it is being deleted).
    void ForgetQuery(OcclusionQuery* query);
};

} // namespace Tandrevel
