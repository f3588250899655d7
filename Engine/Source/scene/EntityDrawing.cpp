// Drawing the entity and its children, and its render settings, occlusion, shadows and material.
#include "scene/Entity.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "core/HookSnapshot.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "graphics/Light.h"
#include "graphics/OcclusionQuery.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Shape.h"
#include "platform/GCSuspendScope.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <optional>

namespace Tandrevel
{

bool Entity::lightpass = false;

// Runs the once-per-frame callbacks first, then the per-camera ones, then the debug marks, and the
// children last. A null camera ends the call before any callback runs.
void Entity::Draw(Camera* camera, bool recursive, bool passflag)
{
    if (!camera)
        return;
    // Deletion waits while scripts, hooks, the physics outline or the children's draws run; with
    // none of them to run there is nothing to hold back, and an entity drawn every frame skips it.
    // Script functions run only through a component.
    std::optional<GCSuspendScope> suspend;
    if ((component && (hasdraw || hasdraweach)) || hooks || camera->debugphysics || (recursive && !kids.Empty()))
        suspend.emplace();
    bool pass = camera->islight;
    // While this is set, QueueShadowUpdate returns at once, so changes that scripts or hooks make
    // during a light's pass queue no shadow work. It is cleared before the children are drawn, and
    // each child's Draw sets it again from the same camera.
    if (pass)
        lightpass = true;
    // The first camera to draw the entity in a world frame stamps it: with three cameras, Draw
    // runs once and DrawEach three times. The stamp is written before the callbacks, so a draw
    // they start does not run them again.
    if (world && lastdrawnframe != world->framecount)
    {
        lastdrawnframe = world->framecount;
        if (hasdraw && component)
            CallScriptFunction("Draw");
        if (hooks)
            CallHooks(DrawHook);
    }
    if (hasdraweach && component)
        CallScriptFunction("DrawEach", camera);
    RecordDraw(camera);
    if (hooks)
    {
        HookSnapshot functions(this, DrawEachHook);
        for (size_t i = 0; i < functions.Size(); ++i)
            reinterpret_cast<void (*)(Entity*, Camera*)>(functions[i])(this, camera);
    }
    if (pass)
        lightpass = false;
    // The editor's brush marks: the position of a brush that asks for one, in the selected list
    // when its first render flag is set.
    if (camera->markermode && camera->projectionmode == Camera::Orthographic && renderflags[1] &&
        classcode == BrushClass)
    {
        const Vec3 p = camera->Project(GetPosition(true));
        camera->markercrosses[renderflags[0] ? 1 : 0].push_back(Vec2(p.x, p.y));
    }
    // A vegetation layer's shape has polygons only per query; the layer draws its own view.
    if (camera->debugphysics && !camera->islight && body && classcode != VegetationLayerClass &&
        ((shape && (physicsmode == RigidBodyPhysics || physicsmode == KinematicPhysics)) ||
         (physicsmode == CharacterPhysics && charactercontroller)))
        DrawPhysicsShape(camera);
    if (recursive)
        DrawChildren(camera, passflag);
}

// Relies on the checks in Draw: there is a body to ask whether it is awake, and either a shape or,
// for a character, a controller.
void Entity::DrawPhysicsShape(Camera* camera)
{
    // A character shows its controller's upright cylinder at its feet, unturned.
    CharacterController* character = physicsmode == CharacterPhysics ? charactercontroller : nullptr;
    Surface* model = (character ? character->shapes[CharacterController::FullShape] : shape)->BuildDebugModel(1);
    Batch* batch = model ? model->batches[0] : nullptr;
    if (!batch)
        return;
    // Orange while the body or the controller is awake, blue once it rests.
    const bool awake = character ? !character->frozen : body->IsAwake();
    const Vec4 colour = awake ? Vec4(1.0f, 0.5f, 0.0f, 0.0f) : Vec4(0.5f, 0.5f, 1.0f, 1.0f);
    Mat4 matrix = mat;
    if (character)
    {
        // Row 3 holds the position, so copying it alone into a fresh matrix drops the entity's
        // turn and scale.
        matrix = Mat4();
        matrix.rows[3] = mat.rows[3];
    }
    // A terrain's shape stands where its body does, wherever the entity is.
    else if (classcode == TerrainClass)
        matrix = static_cast<Terrain*>(this)->GetCornerMatrix();
    batch->Add(camera, matrix, colour, this);
}

void Entity::DrawChildren(Camera* camera, bool passflag)
{
    if (!camera)
        return;
    ForEachChild(
        [&](Entity* child)
        {
            // A child that fails one of these tests is skipped with its whole subtree, so no
            // script or hook below it runs in this walk either.
            if (child->Hidden() || child->renderablecount == 0 || camera->CullsEntity(child))
                return;
            child->Draw(camera, true, passflag);
        });
}

void Entity::RenderChildren(Camera* camera, bool recursive)
{
    if (!camera || !recursive)
        return;
    ForEachChild(
        [&](Entity* child)
        {
            if (child->Hidden() || child->renderablecount == 0 || camera->CullsEntity(child))
                return;
            child->RenderChildren(camera, recursive);
        });
}

namespace
{

// Modes 0 to 2 pass. The accessors that take a mode call this before using it as an array index.
void CheckColorMode(int32_t mode)
{
    if (mode < 0 || mode > 2)
        Debug::Error("Color index out of range.");
}

} // namespace

void Entity::SetColor(float r, float g, float b, float a, int32_t mode, bool recursive)
{
    SetColor(Vec4(r, g, b, a), mode, recursive);
}

void Entity::SetColor(const Vec4& value, int32_t mode, bool recursive)
{
    CheckColorMode(mode);
    color[mode] = value;
    if (recursive)
        ForEachChild([&value, mode](Entity* child) { child->SetColor(value, mode, true); });
}

void Entity::SetColor(float r, float g, float b)
{
    // Changes slot 0 of this entity alone and keeps its alpha: (1, 1, 1, 0.5) set to red becomes
    // (1, 0, 0, 0.5).
    color[0] = Vec4(r, g, b, color[0].w);
}

Vec4 Entity::GetColor(int32_t mode)
{
    CheckColorMode(mode);
    return color[mode];
}

void Entity::SetIntensity(float value, int32_t mode, bool recursive)
{
    CheckColorMode(mode);
    intensity[mode] = value;
    if (recursive)
        ForEachChild([value, mode](Entity* child) { child->SetIntensity(value, mode, true); });
}

float Entity::GetIntensity(int32_t mode)
{
    CheckColorMode(mode);
    return intensity[mode];
}

void Entity::SetViewRange(int32_t range, bool recursive)
{
    // A range outside the bounds leaves the children untouched too, even in a recursive call.
    if (range < NearViewRange || range > InfiniteViewRange)
        return;
    // The range changes only while the entity is out of its octree node, so the node never sees it
    // differ between adding and removing. The pointer is kept locally to put the entity back into
    // the same node.
    OctreeNode* node = octreenode;
    if (node)
        node->RemoveEntity(this);
    viewrange = range;
    if (node)
        node->AddEntity(this);
    if (recursive)
        ForEachChild([range](Entity* child) { child->SetViewRange(range, true); });
}

int32_t Entity::GetViewRange()
{
    return viewrange;
}

void Entity::SetOcclusionCullingMode(bool mode, bool recursive)
{
    occlusionculling = mode;
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetOcclusionCullingMode(mode, true); });
}

bool Entity::GetOcclusionCullingMode()
{
    return occlusionculling;
}

OcclusionQuery* Entity::GetOcclusionQuery(Camera* camera)
{
    return OcclusionQuery::Get(occlusionqueries, graphicsdriver, camera, this, nullptr);
}

bool Entity::GetCulled(Camera* camera)
{
    // Without a camera the question is whether any camera has drawn the entity in the current
    // world frame; an entity without a world counts as not culled.
    if (!camera)
        return world && lastdrawnframe != world->framecount;
    // Both stamps must match. An entity last drawn at the camera's frame 41 is culled at frame 42,
    // and an entry left by another camera at the same address fails on the serial.
    for (const DrawnCamera& entry : drawncameras)
        if (entry.camera == camera)
            return entry.serial != camera->serial || entry.frame != camera->framecounter;
    return true;
}

// Keeps one entry per camera address and overwrites it at each draw, so repeated draws by one
// camera do not lengthen the list.
void Entity::RecordDraw(Camera* camera)
{
    for (DrawnCamera& entry : drawncameras)
        if (entry.camera == camera)
        {
            entry.serial = camera->serial;
            entry.frame = camera->framecounter;
            return;
        }
    drawncameras.push_back({camera, camera->serial, camera->framecounter});
}

// Returns true for occluded. The caller's assumed answer comes back whenever no finished result is
// at hand.
bool Entity::TestOcclusion(Camera* camera, bool assumed)
{
    if (!occlusionculling)
        return assumed;
    // IntersectsPoint and the query's box below read recursiveaabb directly, so a stale one has to
    // be rebuilt first.
    if (recursiveaabbdirty)
        UpdateAABB(RecursiveAABB);
    // A camera inside the box is never occluded.
    const bool inside = IntersectsPoint(camera->GetPosition(true), camera->range.x * 1.01f);
    if (inside)
        return false;
    OcclusionQuery* query = GetOcclusionQuery(camera);
    if (!query)
        return assumed;
    // An entity made without a world has no frame to stamp.
    if (!camera->islight && world)
        query->Stamp(world->framecount);
    const int32_t state = query->GetState();
    // In any other state the query is neither listed again nor given a new box.
    if (state != OcclusionQuery::Idle && state != OcclusionQuery::ResultReady)
        return assumed;
    camera->querylists[occlusiongroup == 1 ? 1 : 0].push_back(query);
    query->box = recursiveaabb;
    // Uses the state read before the query was listed again, so the answer comes from an earlier
    // test. A result of 0 means occluded, 1 or more visible.
    if (state == OcclusionQuery::ResultReady)
        return query->GetResult() < 1;
    return assumed;
}

void Entity::SetShadowMode(int32_t mode, bool recursive)
{
    if (mode != shadowmode)
    {
        // Unlinking cannot be left to QueueShadowUpdate, which may return before it gets that far;
        // the old links must go whatever the new mode is.
        UnlinkShadowCasters();
        shadowmode = mode;
        QueueShadowUpdate();
    }
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetShadowMode(mode, true); });
}

int32_t Entity::GetShadowMode()
{
    return shadowmode;
}

void Entity::SetMaterial(Material* m, bool recursive)
{
    // The new reference is taken before the old one is released, so setting the material already
    // held cannot free it in between.
    if (m)
        m->AddRef();
    ReleaseField(material);
    material = m;
    if (recursive)
        ForEachChild([m](Entity* child) { child->SetMaterial(m, true); });
}

bool Entity::SetMaterial(const std::string& path, bool recursive)
{
    Material* loaded = Material::Load(path);
    // A failed load passes null on, which clears the material here and, if recursive, in the
    // children, before false is returned.
    SetMaterial(loaded, recursive);
    if (!loaded)
        return false;
    // Each entity took its own reference in SetMaterial, so the one from the load is given back.
    loaded->Release();
    return true;
}

Material* Entity::GetMaterial()
{
    return material;
}

void Entity::QueueShadowUpdate()
{
    if (lightpass || shadowqueued || !world || !shadowflag)
        return;
    // Lights lose this caster at once rather than when the queue is worked through. With a mode of
    // 0 or less the entity is unlinked but not queued.
    UnlinkShadowCasters();
    if (shadowmode > 0)
    {
        shadowqueued = true;
        shadowentry = world->shadowupdates.PushFront(this);
    }
}

void Entity::UnlinkShadowCasters()
{
    // The destructor unlinks too: what must not happen is a caster whose destruction finished.
    Debug::Assert(!deleted);
    // Each link carries the mode it was made under, and that mode, not the current shadowmode,
    // picks the light's map to erase from.
    for (auto& link : shadowlinks)
    {
        Light* light = static_cast<Light*>(link.first);
        Debug::Assert(!light->deleted);
        std::map<Entity*, bool>& casters =
            link.second == Light::Dynamic ? light->dynamiccasters : light->staticcasters;
        Debug::Assert(casters.erase(this) == 1);
        light->InvalidateShadows(link.second);
    }
    shadowlinks.clear();
}

void Entity::RegisterShadowCaster()
{
    UnlinkShadowCasters();
    if (classcode == DirectionalLightClass || classcode == SpotLightClass || classcode == PointLightClass)
        Debug::Error("");
    // A deferred move may have left globalaabb stale, and the search below uses it as its area.
    SyncMove();
    // A hidden entity, or one under a hidden parent, casts no shadow until it is shown again.
    if (shadowmode != 0 && world && !Hidden())
        world->ForEachEntityInAABBDo(
            globalaabb,
            [](Entity* found, void* caster) { RegisterWithLights(found, static_cast<Entity*>(caster)); },
            this);
    // Set even when the entity is hidden or casts nothing and so was linked to no light.
    shadowregistered = true;
}

void Entity::RegisterWithLights(Entity* found, Entity* caster)
{
    // The search hands over every kind of entity it finds, so the class is checked before the cast
    // to Light. Directional lights are passed over here.
    if (found->classcode != PointLightClass && found->classcode != SpotLightClass)
        return;
    Light* light = static_cast<Light*>(found);
    caster->SyncMove();
    if (!light->globalaabb.IntersectsAABB(caster->globalaabb))
        return;
    // A light's shadows are invalidated only if LinkCaster returns true, and only for the caster's
    // current mode.
    if (light->LinkCaster(caster))
        light->InvalidateShadows(caster->shadowmode);
}

} // namespace Tandrevel
