/*
 * Keeps a camera's view volume in world space, answers culling, picking and projection, and leaves
 * the drawing itself to the driver's class. Changes of pose, range, zoom or projection mode lead
 * to UpdateFrustum, which rebuilds the hull that CullsEntity tests. CollectVisibleEntities lets
 * visible entities queue themselves, and the draw methods consume the per-frame lists.
 * UpdateBuffers prepares the images that RenderPostEffects passes along the effect chain. Scripts
 * can run in the middle of these walks, so the code first takes a list out or holds its entries,
 * and several lists own counted references that must be released exactly once.
 */
#include "graphics/Camera.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/String.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Context.h"
#include "graphics/DirectionalLight.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/WaterPlane.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"
#include "scripting/DeferredError.h"
#include "scripting/Interpreter.h"
#include "terrain/TerrainCache.h"
#include "terrain/VegetationRecord.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Tandrevel
{

Camera* Camera::current = nullptr;

namespace
{

// Raised before each use, so the first camera gets serial 1 and 0 stays free to mean no camera.
uint64_t lastserial = 0;

using Held = std::unique_ptr<Object, Object::Releaser>;

// The box surfaces: a unit cube of six four-vertex faces (-z, +z, -x, +x, -y, +y, opposite faces
// wound alike) and its eight corners joined by twelve lines.
void BuildBoxSurfaces(Surface* cube, Surface* edges)
{
    static constexpr float h = 0.5f;
    struct Side
    {
        Vec3 normal;
        Vec3 corners[4];
    };
    static const Side sides[6] = {
        {Vec3(0, 0, -1), {Vec3(-h, -h, -h), Vec3(-h, h, -h), Vec3(h, h, -h), Vec3(h, -h, -h)}},
        {Vec3(0, 0, 1), {Vec3(-h, -h, h), Vec3(-h, h, h), Vec3(h, h, h), Vec3(h, -h, h)}},
        {Vec3(-1, 0, 0), {Vec3(-h, -h, -h), Vec3(-h, h, -h), Vec3(-h, h, h), Vec3(-h, -h, h)}},
        {Vec3(1, 0, 0), {Vec3(h, -h, -h), Vec3(h, h, -h), Vec3(h, h, h), Vec3(h, -h, h)}},
        {Vec3(0, -1, 0), {Vec3(-h, -h, -h), Vec3(-h, -h, h), Vec3(h, -h, h), Vec3(h, -h, -h)}},
        {Vec3(0, 1, 0), {Vec3(-h, h, -h), Vec3(-h, h, h), Vec3(h, h, h), Vec3(h, h, -h)}},
    };
    static const Vec2 texcoords[4] = {Vec2(0, 0), Vec2(0, 1), Vec2(1, 1), Vec2(1, 0)};
    for (const Side& side : sides)
    {
        // The sides share no vertices, since each corner carries the normal of its own side. With
        // an empty surface to start from, the third side begins at 8 and gets the triangles 8, 9,
        // 10 and 8, 10, 11.
        const int32_t first = cube->CountVertices();
        for (int32_t i = 0; i < 4; ++i)
            cube->AddVertex(side.corners[i], side.normal, texcoords[i]);
        cube->AddTriangle(first, first + 1, first + 2);
        cube->AddTriangle(first, first + 2, first + 3);
    }
    static const Vec3 corners[8] = {Vec3(-h, -h, -h), Vec3(h, -h, -h), Vec3(h, -h, h), Vec3(-h, -h, h),
                                    Vec3(-h, h, -h),  Vec3(h, h, -h),  Vec3(h, h, h),  Vec3(-h, h, h)};
    for (const Vec3& corner : corners)
        edges->AddVertex(corner);
    // Index pairs: the first four join the lower corners into a loop, the next four the upper
    // corners, and the last four connect each lower corner with the one above it, such as 2 with
    // 6.
    static constexpr int32_t lines[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6,
                                          6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
    for (int32_t index : lines)
        edges->AddIndice(index);
    edges->primitivetype = Surface::Lines;
}

// Empties a list of counted entities; the list is empty before the first release, whose
// destructor may reach the camera.
void ReleaseEntries(std::vector<Entity*>& list)
{
    std::vector<Entity*> entries;
    entries.swap(list);
    for (Entity* entity : entries)
        entity->Release();
}

// Entity streams make cameras of the current driver's class through Object::CreateFromStream.
Object* CreateForStream()
{
    Camera* camera = Camera::Create();
    if (!camera)
        Debug::Error("Graphics driver does not exist.");
    return camera;
}
// The comma expression registers the creator while static objects are initialised, before main
// runs; the constant exists only to give that call a place.
[[maybe_unused]] const bool camerastreamable =
    (Object::RegisterStreamCreator(Object::CameraClass, CreateForStream), true);

} // namespace

// Camera has pure virtual methods, so the driver's class must supply the object. Copy, Instance
// and CreateForStream each test for the null that comes back without a driver.
Camera* Camera::Create(Entity* parent)
{
    Entity::CheckNesting(parent, 1);
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    return driver ? driver->CreateCamera(parent) : nullptr;
}

// The final UpdateFrustum needs the hull to exist already, because it overwrites the hull's eight
// vertices. The box surfaces are filled only when the driver made both; if just one was made, it
// stays empty until the destructor releases it.
Camera::Camera()
{
    serial = ++lastserial;
    classcode = CameraClass;
    SetCollisionType(0);
    occlusionculling = true;
    if (graphicsdriver)
    {
        boxsurfaces[0] = graphicsdriver->CreateSurface();
        boxsurfaces[1] = graphicsdriver->CreateSurface();
        if (boxsurfaces[0] && boxsurfaces[1])
            BuildBoxSurfaces(boxsurfaces[0], boxsurfaces[1]);
    }
    frustum = ConvexHull::CreateBox(1, 1, 1);
    // The position is kept so the destructor can erase this camera's own entry from the world's
    // list.
    if (world)
        cameraentry = world->cameras.PushFront(this);
    // A camera sees from the moment it is made, not from its first move.
    Camera::UpdateFrustum();
}

Camera::~Camera() noexcept(false)
{
    // Batches it listed would otherwise keep their instances, and so never be listed again.
    ClearBatches();
    // Shader uniforms and material choices read this pointer, so it must not outlive the camera.
    if (current == this)
        current = nullptr;
    SetRenderTarget(nullptr);
    ReleaseWater();
    ReleaseField(watersurface);
    // A reflection camera going first leaves its owner without one.
    if (ownercamera && ownercamera->reflectioncamera == this)
        ownercamera->reflectioncamera = nullptr;
    ownercamera = nullptr;
    // Those the script's end added, or all of them when the camera is deleted outright.
    ClearPostEffects();
    // Effects a "Detach" added go without one.
    while (!posteffects.empty())
        RemovePostEffect(0);
    ReleaseBuffers();
    delete terraincache;
    terraincache = nullptr;
    if (world)
        world->cameras.Erase(cameraentry);
    // Directional lights that view the world for this camera forget it.
    for (World* w : World::worlds)
        for (Entity* light : w->lights)
            if (light->classcode == DirectionalLightClass &&
                static_cast<DirectionalLight*>(light)->shadowcamera == this)
                static_cast<DirectionalLight*>(light)->shadowcamera = nullptr;
    frustum->Release();
    frustum = nullptr;
    ReleaseField(skybox);
    // The queries made for this camera, its octree nodes' included, die with it. The frame's
    // lists are emptied first: each record leaving them would otherwise search them, which made
    // releasing a camera in the middle of its frame quadratic in its records.
    for (std::vector<OcclusionQuery*>& list : querylists)
        list.clear();
    // Each loop ends only because a deleted record takes itself off its list. The front is
    // therefore read anew on every pass instead of walking with an iterator that the deletion
    // would spoil.
    while (!occlusionqueries.Empty())
        delete occlusionqueries.Front();
    while (!vegetationrecords.Empty())
        delete vegetationrecords.Front();
    for (Surface*& surface : boxsurfaces)
    {
        if (surface)
            surface->Release();
        surface = nullptr;
    }
    ClearSortedList();
    ClearVisibleLights();
    ClearVisibleDecals();
}

void Camera::EndAttachedScripts(DeferredError& errors)
{
    // The qualified call runs this class's version even where a derived class overrides it. The
    // destructor clears the effects again, which by then finds only those added since.
    errors.Run([this] { Camera::ClearPostEffects(); });
}

std::string Camera::GetClassName()
{
    return "Camera";
}

// The camera settings are copied before the children, and "Start" is called last, so a script
// starts with its camera complete. Mode 1 is handed on to both the entity copy and the children;
// Instance runs the same steps with mode 0.
Entity* Camera::Copy(bool recursive, bool callstart)
{
    Camera* camera = Create(nullptr);
    if (!camera)
        return nullptr;
    CopyCameraTo(camera, 1);
    if (recursive)
        CopyKids(camera, 1, callstart);
    if (callstart)
        camera->CallScriptFunction("Start");
    return camera;
}

Entity* Camera::Instance(bool recursive, bool callstart)
{
    Camera* camera = Create(nullptr);
    if (!camera)
        return nullptr;
    CopyCameraTo(camera, 0);
    if (recursive)
        CopyKids(camera, 0, callstart);
    if (callstart)
        camera->CallScriptFunction("Start");
    return camera;
}

// The hull begins at the near range, so its box need not contain the camera's own position. With a
// sphere pick mode and a radius of 2 at the origin, the box is widened to reach at least from -2
// to 2 on each axis, so a pick near the camera itself is not ruled out by the box.
void Camera::UpdateFrustumAABB()
{
    globalaabb = frustum->bounds;
    if (pickmode == SpherePick)
    {
        const Vec3 p = mat.rows[3].xyz();
        globalaabb.min = Math::Min(globalaabb.min, p - pickradius);
        globalaabb.max = Math::Max(globalaabb.max, p + pickradius);
        globalaabb.Update();
    }
}

// A camera's hull is rebuilt here, and UpdateFrustum then sets the global box itself. A light only
// takes the box of the hull it already has. The recursive box comes last because it builds on the
// global one.
void Camera::UpdateAABB(int32_t flags)
{
    if (flags & GlobalAABB)
    {
        InvalidateRecursiveAABB();
        if (islight)
            UpdateFrustumAABB();
        else
            UpdateFrustum();
    }
    if (flags & RecursiveAABB)
        Entity::UpdateAABB(RecursiveAABB);
}

// Counts other than the listed powers of two become 0, and a count above the driver's limit is
// lowered: 8 with a limit of 4 is stored as 4, while 3 is stored as 0. The G-buffer is left alone
// here; the next UpdateBuffers sees the different sample count and replaces it.
void Camera::SetMultisampleMode(int32_t mode)
{
    if (mode == multisamplemode)
        return;
    if (mode == 1 || mode == 2 || mode == 4 || mode == 8 || mode == 16 || mode == 32)
        multisamplemode = graphicsdriver ? std::min(mode, graphicsdriver->GetMaxTextureSamples()) : mode;
    else
        multisamplemode = 0;
}

int32_t Camera::GetMultisampleMode()
{
    return multisamplemode;
}

float Camera::GetZoom()
{
    return zoom;
}

int32_t Camera::GetLightingMode()
{
    return lightingmode;
}

void Camera::SetDebugEntityBoxesMode(bool mode)
{
    debugentityboxes = mode;
}

bool Camera::GetDebugEntityBoxesMode()
{
    return debugentityboxes;
}

void Camera::SetDebugPhysicsMode(bool mode)
{
    debugphysics = mode;
}

bool Camera::GetDebugPhysicsMode()
{
    return debugphysics;
}

void Camera::SetDebugNavigationMode(bool mode)
{
    debugnavigation = mode;
}

bool Camera::GetDebugNavigationMode()
{
    return debugnavigation;
}

void Camera::ResetStats()
{
    polygonsdrawn = 0;
    nodesvisited = 0;
    batchesdrawn = 0;
    instancesdrawn = 0;
    cullingtests = 0;
    queriesissued = 0;
}

void Camera::ClearSortedList()
{
    // Swapped out first, as in ReleaseEntries, so a destructor that reaches the camera finds an
    // empty list and not one with released entries.
    std::vector<SortedEntry> entries;
    entries.swap(sortedlist);
    for (SortedEntry& entry : entries)
        entry.entity->Release();
}

void Camera::ClearVisibleLights()
{
    ReleaseEntries(visiblespotlights);
    ReleaseEntries(visiblepointlights);
}

void Camera::ClearVisibleDecals()
{
    ReleaseEntries(visibledecals);
}

void Camera::DrawSortedEntities()
{
    if (sortedlist.empty())
        return;
    // Far entities go first so that nearer ones blend over them. The sort is stable: distances 3,
    // 9, 9, 1 become 9, 9, 3, 1 with the two nines in their queued order, so equal entities do not
    // swap places between frames that queue them alike.
    std::stable_sort(sortedlist.begin(), sortedlist.end(),
                     [](const SortedEntry& a, const SortedEntry& b) { return a.distance > b.distance; });
    // The walk owns the entries (and their references): a script run by a draw may add to or
    // clear the list meanwhile.
    std::vector<SortedEntry> entries;
    entries.swap(sortedlist);
    for (SortedEntry& entry : entries)
        entry.entity->Draw(this, false, true);
    if (eyeindex == 1)
    {
        // The second eye draws the same list.
        sortedlist.insert(sortedlist.begin(), entries.begin(), entries.end());
        // The references went back into the list together with the entries, so releasing them here
        // would leave the second eye with entities it no longer holds.
        return;
    }
    for (SortedEntry& entry : entries)
        entry.entity->Release();
}

void Camera::DrawMarkers()
{
    for (int32_t k = 0; k < 2; ++k)
    {
        markercrosses[k].clear();
        markerpoints[k].clear();
    }
}

void Camera::RunOcclusionQueries()
{
    std::vector<OcclusionQuery*>& list = querylists[0];
    // The list is walked in place, so drawing a box must not add or forget queries. Each box is
    // drawn between Begin and End, so that the query measures that box alone.
    for (OcclusionQuery* query : list)
    {
        query->Begin();
        DrawBox(query->box, 0);
        query->End();
    }
    // Taken before the list is emptied, and assigned instead of added, so it tells the size of the
    // latest pass only.
    queriesissued = static_cast<int32_t>(list.size());
    list.clear();
}

// The tests run roughly from cheap to costly, and the first that rejects the entity ends the work:
// hull, then distance, then occlusion. The counter rises on every call, even for a null entity.
bool Camera::CullsEntity(Entity* entity, bool inview)
{
    ++cullingtests;
    if (!entity)
        return true;
    Camera* viewer = GetViewer();
    // The recursive box is refreshed only on demand; without this an entity that moved would be
    // judged by its old place.
    if (entity->recursiveaabbdirty)
        entity->UpdateAABB(RecursiveAABB);
    const FloatBox& bounds = entity->recursivebox;
    Vec3 center;
    float radius = 0.0f;
    bounds.Sphere(center, radius);
    // The bounding sphere is tried first, and the box only for what the sphere leaves in. Both
    // cover the entity with its children, so a parent outside the view does not hide a child
    // inside it.
    if (!inview && (!frustum->ContainsPoint(center, radius) || !frustum->IntersectsBox(bounds)))
        return true;
    if (viewer->projectionmode == Perspective)
    {
        // Distance is measured from the viewer, which for a derived class may be another camera
        // than the one whose hull was tested.
        const float d = viewer->mat.rows[3].xyz().DistanceToPoint(center);
        const int32_t viewrange = entity->viewrange;
        if (viewrange == MaxViewRange)
        {
            // The radius keeps an entity whose near side is still in reach: with a far range of
            // 1000 and a radius of 5, a centre at 1004 stays and one at 1006 is culled. The three
            // numbered view ranges compare the bare centre distance instead, and their bounds
            // check guards the index into the world's table.
            if (d > viewer->range.y + radius)
                return true;
        }
        else if (viewrange != InfiniteViewRange && world && viewrange >= 0 && viewrange < 3 &&
                 d > world->viewdistances[viewrange])
            return true;
    }
    // Lights stop here and make no occlusion queries of their own.
    if (islight || !occlusionculling)
        return false;
    return entity->TestOcclusion(this, false);
}

void Camera::CollectVisibleEntities()
{
    if (!world)
        return;
    // A light draws the casters of the pass it renders; a plain camera everything.
    Light* light = classcode == CameraClass ? nullptr : dynamic_cast<Light*>(this);
    world->ForEachVisibleEntityDo(
        this,
        [](Camera* camera, Entity* entity, void* extra)
        {
            // The void pointer was made from a Light pointer, so it has to be cast back to exactly
            // that type and not to Camera.
            auto* light = static_cast<Light*>(extra);
            // An entity is drawn when it shares at least one bit with the pass: shadow mode 3 with
            // pass bits 2 gives 2 and is drawn, mode 1 with pass bits 2 gives 0 and is skipped.
            if (!light || (entity->shadowmode & light->passbits) != 0)
                entity->Draw(camera, true, false);
        },
        light);
}

// Works out the half sizes of the near and far ends in camera space, moves the eight corners into
// the world and refreshes the hull. Mode 0 is shaped like a perspective view, though it is not
// rendered. For an unknown mode the corners stay as they were, but the later steps still run.
void Camera::UpdateFrustum()
{
    float halfwidth[2] = {};
    float halfheight[2] = {};
    bool shaped = true;
    if (projectionmode == 0 || projectionmode == Perspective)
    {
        for (int32_t i = 0; i < 2; ++i)
        {
            // Index 0 is the near end and 1 the far end. With a factor of 1, an aspect of 2 and a
            // range of 0.1 to 1000, the near half size is 0.2 by 0.1 and the far one 2000 by 1000.
            halfwidth[i] = range[i] * aspect * fovfactor;
            halfheight[i] = range[i] * fovfactor;
        }
    }
    else if (projectionmode == Orthographic)
    {
        // Without a buffer there is nothing to measure: the hull keeps its corners.
        Buffer* buffer = Buffer::GetCurrent();
        // The size comes from whichever buffer is current at the call, so an orthographic hull has
        // to be rebuilt after another buffer size comes into use.
        shaped = buffer != nullptr;
        if (shaped)
        {
            float w = buffer->GetWidth() / zoom;
            const float h = buffer->GetHeight() / zoom;
            if (classcode == DirectionalLightClass)
                w = h;
            // Both ends are equal, as an orthographic view does not widen with depth. A buffer of
            // 800 by 600 at zoom 2 covers 400 by 300 units, hence halves of 200 and 150; a
            // directional light takes the height for both and gets a square.
            halfwidth[0] = halfwidth[1] = w / 2;
            halfheight[0] = halfheight[1] = h / 2;
        }
    }
    else
        shaped = false;
    if (shaped)
    {
        // Corners by (x sign, y sign, depth): the box hull's vertex order.
        static constexpr int32_t signs[8][3] = {{-1, -1, 0}, {1, -1, 0}, {1, -1, 1}, {-1, -1, 1},
                                                {-1, 1, 0},  {1, 1, 0},  {1, 1, 1},  {-1, 1, 1}};
        for (int32_t i = 0; i < 8; ++i)
        {
            const int32_t depth = signs[i][2];
            const Vec3 corner(signs[i][0] * halfwidth[depth], signs[i][1] * halfheight[depth], range[depth]);
            frustum->vertices[i] = Transform::Point(corner, this, nullptr);
        }
    }
    // This must follow the new corners and precede the plane flips and the box update, which both
    // work on what it refreshes.
    frustum->Update();
    // A mirrored pose (a negative scale, the camera's or an ancestor's) turns the faces inward:
    // flip every plane the view's centre lies in front of.
    if (mat.rows[0].xyz().Cross(mat.rows[1].xyz()).Dot(mat.rows[2].xyz()) < 0)
    {
        // A point on the view axis halfway between the ranges, such as depth 500.05 for 0.1 to
        // 1000, lies inside the volume. Inside means a negative distance to each plane, so a
        // positive one marks a plane that faces the wrong way.
        const Vec3 centre = Transform::Point(Vec3(0, 0, range.x + (range.y - range.x) / 2), this, nullptr);
        for (Face* face : frustum->faces)
            if (face->plane.DistanceToPoint(centre) > 0)
                face->plane.Invert();
    }
    if (islight)
        return;
    UpdateFrustumAABB();
    InvalidateRecursiveAABB();
    // Only the recursive flag may be passed: the global flag would lead back into UpdateFrustum
    // without end. The octree node is updated after it, once the boxes are current.
    UpdateAABB(RecursiveAABB);
    UpdateOctreeNode(false);
}

bool Camera::Pick(int32_t x, int32_t y, PickInfo& pick, float radius, bool closest, int32_t collisiontype)
{
    if (!world)
        return false;
    // The same pixel at the near and the far depth gives the two ends of the ray. UnProject needs
    // a current buffer, and without one both ends are (0, 0, 0).
    const Vec3 a = UnProject(Vec3(static_cast<float>(x), static_cast<float>(y), range.x));
    const Vec3 b = UnProject(Vec3(static_cast<float>(x), static_cast<float>(y), range.y));
    return world->Pick(a, b, pick, radius, closest, collisiontype);
}

// In a buffer of 800 by 600 with a view factor of 1, the camera-space point (1, 1, 2) lands at x =
// 400 + 150 = 550 and y = 300 - 150 = 150, since pixel rows grow downward. Depth is returned
// unchanged, so a caller must check that it is positive before trusting a perspective pixel: the
// division by it mirrors points behind the camera.
Vec3 Camera::Project(const Vec3& point)
{
    Buffer* buffer = Buffer::GetCurrent();
    if (!buffer)
        return Vec3();
    const Vec3 p = Transform::Point(point, nullptr, this);
    const float w = static_cast<float>(buffer->GetWidth());
    const float h = static_cast<float>(buffer->GetHeight());
    const float bufferaspect = w / h;
    if (projectionmode == Perspective)
        return Vec3(w / 2 + (p.x / p.z) * w * 0.5f / bufferaspect / fovfactor,
                    h / 2 - (p.y / p.z) * h * 0.5f / fovfactor, p.z);
    if (projectionmode == Orthographic)
        return Vec3(p.x * zoom + w / 2, -p.y * zoom + h / 2, p.z);
    return p;
}

void Camera::ReleaseWater()
{
    // World::Clear may already have dropped the entities' references: each forgets this camera
    // before its reference goes, so whichever is deleted first, nothing dangles.
    if (WaterPlane* plane = waterplane)
    {
        waterplane = nullptr;
        plane->camera = nullptr;
        plane->Release();
    }
    if (Camera* mirror = reflectioncamera)
    {
        reflectioncamera = nullptr;
        mirror->ownercamera = nullptr;
        mirror->Release();
    }
    ReleaseField(reflectionbuffer);
}

Surface* Camera::GetWaterSurface()
{
    if (!watersurface && graphicsdriver)
        watersurface = Surface::Plane(32, 32);
    return watersurface;
}

// Undoes Project. The pixel (550, 150) at depth 2 in the same 800 by 600 view gives nx = 0.5 and
// ny = -0.5, and from them the camera-space point (1, 1, 2), which is then moved into the world.
Vec3 Camera::UnProject(const Vec3& screen)
{
    Buffer* buffer = Buffer::GetCurrent();
    if (!buffer)
        return Vec3();
    const float w = static_cast<float>(buffer->GetWidth());
    const float h = static_cast<float>(buffer->GetHeight());
    const float bufferaspect = w / h;
    const float nx = (screen.x - w / 2) / w * 2 * bufferaspect;
    const float ny = (screen.y - h / 2) / h * 2;
    const float depth = screen.z;
    Vec3 p(nx, ny, depth);
    // Both offsets are in halves of the buffer's height. Perspective spreads them with the depth;
    // orthographic turns them back into pixels and divides by the zoom, so 20 pixels right of the
    // centre at zoom 2 are 10 units.
    if (projectionmode == Perspective)
        p = Vec3(nx * depth * fovfactor, -ny * depth * fovfactor, depth);
    else if (projectionmode == Orthographic)
        p = Vec3(nx * h * 0.5f / zoom, -ny * h * 0.5f / zoom, depth);
    return Transform::Point(p, this, nullptr);
}

void Camera::SetLightingMode(int32_t mode)
{
    lightingmode = mode;
}

void Camera::SetTextureMode(int32_t mode)
{
    texturemode = mode;
}

void Camera::SetColorMode(int32_t mode)
{
    colormode = mode;
}

void Camera::SetGridMode(bool mode)
{
    gridmode = mode;
}

// A reader must take the values in exactly this order, so a value added or moved changes the
// layout. The field of view is written in degrees in place of the zoom, and the children come
// after the camera's own values.
void Camera::Write(Stream* stream)
{
    Entity::Serialize(stream);
    stream->WriteFloat(GetFOV());
    for (float value : {clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w})
        stream->WriteFloat(value);
    stream->WriteInt(projectionmode);
    stream->WriteInt(drawmode);
    stream->WriteInt(clearmode);
    stream->WriteFloat(range.x);
    stream->WriteFloat(range.y);
    SerializeChildren(stream);
}

void Camera::CopyCameraTo(Camera* destination, int32_t mode)
{
    if (!destination)
        return;
    destination->clearcolor = clearcolor;
    destination->clearmode = clearmode;
    // The zoom goes with the field-of-view factor it sets, or the copy would report another view
    // than it draws.
    destination->fovfactor = fovfactor;
    destination->zoom = zoom;
    // SetRange rebuilds the destination's hull at once, so the view factor is set before it.
    destination->SetRange(range.x, range.y);
    destination->projectionmatrix = projectionmatrix;
    // The texture is shared, but the destination makes its own target buffer for it and takes its
    // own reference.
    if (rendertarget)
        destination->SetRenderTarget(rendertarget);
    CopyTo(destination, mode);
    // The entity part takes the matrix as it is: the view volume follows it here.
    destination->UpdateFrustum();
}

Vec2 Camera::GetRange()
{
    return range;
}

void Camera::SetRange(float nearrange, float farrange)
{
    range = Vec2(nearrange, farrange);
    UpdateFrustum();
}

void Camera::SetProjectionMode(int32_t mode)
{
    projectionmode = mode;
    UpdateFrustum();
}

int32_t Camera::GetProjectionMode()
{
    return projectionmode;
}

void Camera::SetClearColor(const Vec4& color)
{
    clearcolor = color;
}

void Camera::SetClearColor(float r, float g, float b, float a)
{
    clearcolor = Vec4(r, g, b, a);
}

Vec4 Camera::GetClearColor()
{
    return clearcolor;
}

// The value must not be 0, since it is divided by. Zoom 2 gives a factor of 0.5, so the view is
// half as high at the same distance as with zoom 1.
void Camera::SetZoom(float value)
{
    if (value == zoom)
        return;
    zoom = value;
    fovfactor = Math::Tan(45.0f) / value;
    UpdateFrustum();
}

void Camera::SetFOV(float degrees)
{
    // Half the angle is used: 90 degrees gives zoom 1, and 60 degrees about 1.732, which GetFOV
    // turns back into 60. The angle has to lie between 0 and 180, both excluded, for the zoom to
    // be finite and positive.
    SetZoom(1.0f / Math::Tan(degrees / 2));
}

float Camera::GetFOV()
{
    return 2 * Math::ATan(1.0f / zoom);
}

bool Camera::SetRenderTarget(Texture* texture)
{
    // This relies on the target buffer existing exactly when a target texture does, which the
    // branches below keep true. Clearing an absent target therefore has nothing to release.
    if (texture == rendertarget)
        return true;
    Buffer* previous = Buffer::GetCurrent();
    if (texture && texture->GetFormat() != Texture::RGBA && texture->GetFormat() != Texture::RGB)
        texture->Initialize(texture->GetWidth(), texture->GetHeight(), Texture::RGBA, Texture::Mipmaps, 1, 0);
    // Kept only to compare addresses at the end. The buffer may be deleted by then, so it must not
    // be used through this pointer.
    Buffer* freed = nullptr;
    bool attached = true;
    if (texture)
    {
        const bool made = !targetbuffer;
        if (made)
            targetbuffer = Buffer::Create(64, 64, 1, 0, 0);
        attached = targetbuffer && targetbuffer->SetColorTexture(texture, 0, 0, 0);
        // A buffer made for a texture it cannot hold would draw into its own image.
        if (!attached && made && targetbuffer)
        {
            freed = targetbuffer;
            ReleaseField(targetbuffer);
        }
        if (attached)
        {
            // The texture gets its reference only after it was attached, so a failure leaves the
            // old target and the counts untouched.
            texture->AddRef();
            ReleaseField(rendertarget);
            rendertarget = texture;
        }
    }
    else
    {
        freed = targetbuffer;
        ReleaseField(targetbuffer);
        ReleaseField(rendertarget);
    }
    // Making a buffer may have made it current; a released one must not be named again.
    if (previous && previous != freed)
        previous->Enable();
    return attached;
}

Texture* Camera::GetRenderTarget()
{
    return rendertarget;
}

void Camera::ReleaseBuffers()
{
    ReleaseField(auxbuffer);
    ReleaseField(gbuffer);
    ReleaseField(posteffectbuffers[0]);
    ReleaseField(posteffectbuffers[1]);
}

Buffer* Camera::GetGBuffer()
{
    return gbuffer;
}

void Camera::SetGBuffer(Buffer* buffer)
{
    // The new reference comes first: when the same buffer is set again and the camera holds its
    // last reference, releasing first would delete it.
    if (buffer)
        buffer->AddRef();
    ReleaseField(gbuffer);
    gbuffer = buffer;
}

void Camera::UpdateBuffers(int32_t width, int32_t height)
{
    deferred = lightingmode == 1;
    if (gbuffer)
    {
        Texture* color = gbuffer->GetColorTexture(0);
        const int32_t samples = color ? color->GetMultisampleMode() : 0;
        // A buffer a script gave the camera may lack what the lighting pass reads.
        const bool whole =
            color && gbuffer->GetColorTexture(1) && gbuffer->GetColorTexture(2) && gbuffer->GetDepthTexture();
        // A mismatch drops the auxiliary and post-effect buffers along with the G-buffer, as they
        // belong to the same frame size. What is still wanted is made again below.
        if (!whole || samples != multisamplemode || !deferred || gbuffer->GetWidth() != width ||
            gbuffer->GetHeight() != height)
            ReleaseBuffers();
    }
    const int32_t effects = static_cast<int32_t>(posteffects.size());
    // A reflection draws no water; with shader quality 0 the water reads no scene image.
    const bool reflection = world && world->watermode && world->shaderquality > 0 && !ownercamera;
    // An effect cannot read the image it writes, so the number of buffers follows the number of
    // passes. One effect, or only a reflection, needs the first buffer; two effects, or one effect
    // with a reflection, need both. Without deferred lighting neither is kept.
    bool wanted[2];
    wanted[0] = deferred && (effects > 0 || reflection);
    wanted[1] = wanted[0] && (effects > 1 || (reflection && effects > 0));
    if (!deferred)
        ReleaseField(gbuffer);
    else if (!gbuffer)
        gbuffer = Buffer::Create(width, height, 3, 1, multisamplemode);
    for (int32_t i = 0; i < 2; ++i)
    {
        Buffer*& buffer = posteffectbuffers[i];
        if (!wanted[i])
        {
            ReleaseField(buffer);
            continue;
        }
        // Tested separately from the G-buffer, because SetGBuffer can replace that one without
        // touching these.
        if (buffer && (buffer->GetWidth() != width || buffer->GetHeight() != height))
            ReleaseField(buffer);
        if (!buffer)
            buffer = Buffer::Create(width, height, 1, 1, 0);
    }
}

bool Camera::CallPostEffect(Component* effect, const char* name, std::initializer_list<Object*> arguments)
{
    // The height on entry. Restoring it at the end discards the handler, the script's table and
    // whatever else was pushed, on every path out.
    const int n = Interpreter::GetStackSize();
    Interpreter::GetGlobal("LuaErrorHandler");
    const int handler = Interpreter::GetStackSize();
    bool ran = false;
    if (effect->PushTable())
    {
        Interpreter::GetField(name);
        if (Interpreter::IsFunction(-1))
        {
            // The script's table goes in as the first argument, the function's self, which is why
            // the call counts one argument more than the list holds.
            Interpreter::PushValue(-2);
            for (Object* argument : arguments)
                Interpreter::PushObject(argument);
            // Saved and put back, so that a script which causes another script to run gets its own
            // item id again afterwards.
            const uint64_t saved = Interpreter::currentworkshopitem;
            Interpreter::currentworkshopitem = effect->base ? effect->base->workshopitem : 0;
            // Turns the handler's absolute position into one relative to the top. From an empty
            // stack with one argument, the handler sits at 1 and the height is 5, so the result is
            // -5, which names slot 1 again.
            ran = Interpreter::Invoke(static_cast<int>(arguments.size()) + 1, 0,
                                      handler - Interpreter::GetStackSize() - 1);
            Interpreter::currentworkshopitem = saved;
        }
    }
    Interpreter::SetStackSize(n);
    return ran;
}

int32_t Camera::AddPostEffect(const std::string& path, uint64_t itemid)
{
    const std::string ext = String::Lower(FileSystem::ExtractExt(path));
    if (ext == "lua")
    {
        // The holder drops the component if "Start" is missing or fails; on success its reference
        // passes to the chain.
        Held effect(Component::Load(path, 0, itemid));
        if (!effect || !CallPostEffect(static_cast<Component*>(effect.get()), "Start", {this}))
            return -1;
        // Appended only after "Start" has run, so effects which that function adds come earlier in
        // the chain. The index is read after the push for the same reason.
        posteffects.push_back(effect.release());
        return static_cast<int32_t>(posteffects.size()) - 1;
    }
    if (ext == "shader")
    {
        Shader* shader = Shader::Load(path, 0, "", itemid);
        if (!shader)
            return -1;
        posteffects.push_back(shader);
        return static_cast<int32_t>(posteffects.size()) - 1;
    }
    return -1;
}

void Camera::RemovePostEffect(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(posteffects.size()))
        return;
    Object* effect = posteffects[size_t(index)];
    // Later effects move down by one, so indices handed out for them earlier no longer fit: after
    // index 0 is removed, the effect at 1 is found at 0.
    posteffects.erase(posteffects.begin() + index);
    // Inside a walk (a script's draw) it goes when the walk ends: added again by its path
    // meanwhile, it is found alive in the asset cache, not waiting there at a count of 0.
    System::ReleaseWhenResumed(effect);
}

void Camera::ClearPostEffects()
{
    // A "Detach" may add or remove effects: the walk owns the list it took out.
    std::vector<Held> effects;
    // The holders take over the chain's references without adding any, unlike the walk in
    // RenderPostEffects, which leaves the chain as it is and adds its own.
    for (Object* effect : posteffects)
        effects.emplace_back(effect);
    posteffects.clear();
    for (Held& effect : effects)
    {
        if (effect->classcode == ComponentClass)
            CallPostEffect(static_cast<Component*>(effect.get()), "Detach", {});
        // As in RemovePostEffect.
        System::ReleaseWhenResumed(effect.release());
    }
    deferred = false;
}

void Camera::RenderPostEffects(Buffer* target, int32_t sourceindex)
{
    if (graphicsdriver)
        graphicsdriver->SetShader(nullptr);
    if (posteffects.empty())
        return;
    // Scripts run from here may remove effects or drop buffers: the walk holds what it reads.
    std::vector<Held> effects;
    for (Object* effect : posteffects)
    {
        effect->AddRef();
        effects.emplace_back(effect);
    }
    auto hold = [](Buffer* buffer)
    {
        // A null buffer gives an empty holder, for which no release is made.
        if (buffer)
            buffer->AddRef();
        return Held(buffer);
    };
    Held held[4] = {hold(gbuffer), hold(posteffectbuffers[0]), hold(posteffectbuffers[1]), hold(target)};
    Buffer* g = static_cast<Buffer*>(held[0].get());
    Buffer* ping[2] = {static_cast<Buffer*>(held[1].get()), static_cast<Buffer*>(held[2].get())};
    Texture* depth = g ? g->GetDepthTexture() : nullptr;
    Texture* normals = g ? g->GetColorTexture(1) : nullptr;
    Texture* extra = g ? g->GetColorTexture(2) : nullptr;
    if (depth)
        depth->Bind(1);
    Context* context = Context::GetCurrent();
    if (context)
        context->SetBlendMode(Blend::Solid);
    const float w = target ? static_cast<float>(target->GetWidth()) : 0.0f;
    const float h = target ? static_cast<float>(target->GetHeight()) : 0.0f;
    // An effect added after the buffers were made (by a hook during the frame) may have no buffer
    // between it and the one before: the first effect would draw into its own source. The effects
    // past the buffers wait for the next frame's, as a first effect does.
    int32_t count = static_cast<int32_t>(effects.size());
    if (count > 1 && !ping[1 - sourceindex])
        count = 1;
    for (int32_t i = 0; i < count; ++i)
    {
        Object* effect = effects[size_t(i)].get();
        // Skips an effect that a script removed earlier in this walk. Comparing addresses is
        // enough, because the held reference keeps the address from being reused for a new effect.
        if (std::find(posteffects.begin(), posteffects.end(), effect) == posteffects.end())
            continue;
        // The chain swaps buffers at each step. With source index 0 and three effects, the first
        // reads buffer 0 and writes 1, the second reads 1 and writes 0, and the third reads 0 and
        // writes the target. Source index 1 starts from the other buffer.
        const bool fromsecond = i % 2 == 1 - sourceindex;
        Buffer* destination = i == count - 1 ? target : ping[fromsecond ? 0 : 1];
        Buffer* source = ping[fromsecond ? 1 : 0];
        if (destination)
            destination->Enable();
        Texture* image = source ? source->GetColorTexture(0) : nullptr;
        auto bind = [&]
        {
            if (depth)
                depth->Bind(0);
            if (image)
                image->Bind(1);
            if (normals)
                normals->Bind(2);
        };
        if (image)
            image->SetFilter(Texture::Smooth);
        if (normals)
            normals->SetFilter(Texture::Smooth);
        bind();
        if (effect->classcode == ComponentClass)
            CallPostEffect(static_cast<Component*>(effect), "Render",
                           {this, context, destination, depth, image, normals, extra});
        else if (effect->classcode == ShaderClass)
        {
            bind();
            static_cast<Shader*>(effect)->Enable();
            if (context)
                context->DrawRect(0, 0, w, h, 0);
        }
    }
    if (graphicsdriver)
        graphicsdriver->SetShader(nullptr);
}

bool Camera::SetSkybox(const std::string& path, uint64_t itemid)
{
    const std::string ext = String::Lower(FileSystem::ExtractExt(path));
    Held loaded;
    if (ext == "mat")
        loaded.reset(Material::Load(path, 0, itemid));
    else if (ext == "tex")
        loaded.reset(Texture::Load(path, 0, itemid));
    // SetSkybox adds its own reference, and the holder drops the one from loading on return. If
    // nothing was loaded, the null passed here clears the sky box.
    SetSkybox(loaded.get());
    return loaded != nullptr;
}

void Camera::SetSkybox(Object* object)
{
    if (object && object->classcode != TextureClass && object->classcode != MaterialClass)
        return;
    if (object == skybox)
        return;
    if (object)
        object->AddRef();
    // Inside a walk the old box goes when it ends, as a removed post effect does.
    System::ReleaseFieldWhenResumed(skybox);
    skybox = object;
}

Object* Camera::GetSkybox()
{
    return skybox;
}

void Camera::SetDrawMode(int32_t mode)
{
    drawmode = mode;
}

void Camera::SetRenderMode(int32_t mode)
{
    rendermode = mode;
}

int32_t Camera::GetRenderMode()
{
    return rendermode;
}

void Camera::DrawBatches()
{
    DrawListedBatches(eyeindex == 1);
}

void Camera::DrawListedBatches(bool keep)
{
    if (batches.empty())
        return;
    try
    {
        // The list is walked in place, so drawing a batch must not list another one for this
        // camera. The instance count is read before Clear empties the batch.
        for (Batch* batch : batches)
        {
            instancesdrawn += batch->count;
            batch->Draw(this, 0);
            if (!keep)
                batch->Clear();
        }
    }
    catch (...)
    {
        // This also happens when the batches were to be kept, because after an error the later
        // view cannot be counted on to empty them.
        ClearBatches();
        throw;
    }
    batchesdrawn += int32_t(batches.size());
    if (!keep)
        ClearBatches();
}

void Camera::DrawNavigationDebug()
{
    if (!world || !world->navmesh)
        return;
    for (auto& row : world->navmesh->tiles)
        for (NavTile* tile : row)
            for (Surface* surface : tile->debugger->surfaces)
            {
                // A surface without a batch here has nothing to queue and is passed over.
                Batch* batch = surface->batches[0];
                if (!batch || !frustum->IntersectsAABB(surface->aabb))
                    continue;
                Vec4 colour(1.0f, 1.0f, 1.0f, 1.0f);
                if (surface->primitivetype == Surface::Lines)
                    colour = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
                else if (surface->material)
                    colour = surface->material->colors[Material::Diffuse];
                // The surface's box was compared with the world-space frustum as it is, so its
                // vertices already lie in world space and a default matrix is enough.
                batch->Add(this, Mat4(), colour, nullptr);
            }
}

void Camera::ClearBatches()
{
    for (Batch* batch : batches)
    {
        batch->Clear();
        // While this is set the batch counts as listed, so it has to be reset for a later instance
        // to list the batch again.
        batch->listedwith = nullptr;
    }
    batches.clear();
}

Camera* Camera::GetViewer()
{
    return this;
}

void Camera::ForgetQuery(OcclusionQuery* query)
{
    // Searches both lists from end to end and keeps the order of the other queries; a query in
    // neither list changes nothing.
    for (std::vector<OcclusionQuery*>& list : querylists)
        list.erase(std::remove(list.begin(), list.end(), query), list.end());
}

} // namespace Tandrevel
