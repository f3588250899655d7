#pragma once

#include "graphics/Camera.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Tandrevel
{

class Buffer;
class GraphicsDriver;

// The base of the spot, point and directional lights: a camera that draws no frame of its own
// and renders shadow maps from its view. It keeps the shadow settings, the shadow-map buffers
// and the entities that cast shadows for it, and marks its shadows for redrawing when it or a
// caster changes.
class Light : public Camera
{
public:
    // Shadow-mode bits, shared with the entities' shadow modes. Scripts may change them, so code
    // reads them when it needs them.
    static int32_t Static;
    static int32_t Dynamic;
    static int32_t Buffered;

    // Position in the world's light list.
    Position lightsentry;
    // Casters by shadow mode; each caster's shadow links name the light back.
    std::map<Entity*, bool> staticcasters;
    std::map<Entity*, bool> dynamiccasters;
    // Outer and inner cone angles in degrees (spot lights).
    Vec2 coneangles = Vec2(0.0f, 90.0f);
    int32_t shadowmapsize = 512;
    // One per cube face or stage, made by the shadow rendering.
    Buffer* staticshadowmaps[6] = {};
    Buffer* dynamicshadowmaps[6] = {};
    Vec2 shadowoffsets[4];
    // Indexed by shadow mode 0, Static and Dynamic: that set of shadow maps must be drawn again.
    bool redraw[3] = {true, true, true};
    // The casters must be collected again.
    bool castersstale = false;
    float shadowsoftness = 1.0f;
    // The frustum no longer follows the pose, range or cone.
    bool frustumstale = true;
    // The occlusion test's volume no longer follows the range or cone: GetMesh builds it again.
    bool meshstale = true;
    // The shadow-mode bits of the pass being drawn, for the caster gathering.
    int32_t passbits = 0;

    Light();
    ~Light() noexcept(false) override;
    std::string GetClassName() override;

    // A light draws no frame, no boxes and no grid.
    void Render(Entity* entity) override;
    void DrawBox(const AABB& box, int32_t style) override;
    void DrawBackground() override;
    void SetGrid(float scale, int32_t majorinterval) override;
    void SetRange(float nearrange, float farrange) override;
    void SetShadowMode(int32_t mode, bool recursive = false) override;
    // Clears the casters and marks them for collection again.
    void QueueShadowUpdate() override;
    // Takes the light out of every caster's shadow links and empties the caster sets.
    void UnlinkShadowCasters() override;
    // Collects the casters whose boxes meet the light's.
    void RegisterShadowCaster() override;
    void UpdateOctreeNode(bool immediate) override;
    void RemoveFromOctree() override;
    void SetMatrix(const Mat4& m, bool global = true) override;
    void Show() override;
    void UpdateTransform() override;
    // A new light of the same kind from the entity's driver, with this light's camera and entity
    // settings (Copy) or sharing what an instance shares (Instance); the light's own settings stay
    // new. Null when the driver makes none.
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // Queues a light that a camera's lighting pass draws one by one, then draws the children.
    void Draw(Camera* camera, bool recursive, bool passflag) override;
    // The volume, built at the first ask after a change: a light that is never tested for
    // occlusion, as most that a map makes, never builds it.
    Object* GetMesh() override;

    // One range changes the far range only; the camera's form sets both.
    virtual void SetRange(float farrange);
    using Camera::SetRange;
    // A new size drops both shadow-map sets, which are made again at that size.
    virtual void SetShadowMapSize(int32_t size);
    virtual int32_t GetShadowMapSize();
    virtual void RenderShadows();
    // The edge of a spot or point light's maps: `size` halved at light quality 0, doubled at 2,
    // held to 1 .. `limit` (the driver's largest texture or cube map).
    static int32_t MapEdge(int32_t size, int32_t quality, int32_t limit);
    // `size` scaled by the light quality: halved at 0, doubled at 2, as it is at any other value.
    static int64_t ScaledMapSize(int32_t size, int32_t quality);
    // Stages 0 to 3; another stage changes nothing.
    virtual void SetShadowOffset(float offset, float second, int32_t stage);
    // Marks the dynamic shadow maps for redrawing when the bits hold Dynamic.
    virtual void InvalidateShadows(int32_t bits);
    // Marks both shadow-map sets for redrawing: the light's own pose, range, cone, map size or the
    // world's light quality changed, which a static map must follow too.
    void RedrawShadows();
    // (0, 0) for a stage outside 0 to 3.
    virtual Vec2 GetShadowOffset(int32_t stage);
    virtual void SetShadowSoftness(float softness);
    virtual float GetShadowSoftness();

    // For a camera's lighting pass (a camera, not a light, with deferred lighting): collects the
    // casters when they are stale and takes a reference for the camera's light list.
    bool QueueForLighting(Camera* camera);
    // Links the caster with the light when their modes match exactly; true when linked.
    bool LinkCaster(Entity* entity);

protected:
    // A new light of this kind from the driver; null when it makes none.
    virtual Light* CreateLike(GraphicsDriver* driver) = 0;
    // The camera's list of this kind of light for its lighting pass; null for a kind the pass does
    // not take from the draw.
    virtual std::vector<Entity*>* LightingList(Camera* camera);
    // What a light with a volume (point and spot) starts with: occlusion tests in group 1, drawn,
    // one renderable and one light.
    void SetUpVolume();
    // Releases the volume's surface and makes a new, empty one; null without a driver.
    Surface* RemakeMesh();
    void ReleaseShadowMaps(Buffer* (&maps)[6]);
    // Draws the casters of the pass's shadow modes; filtered, only those whose mode shares a bit
    // with the pass.
    void DrawCasters(bool filtered);

private:
    // Copy (mode 1) and Instance (mode 0).
    Entity* CopyLight(int32_t mode, bool recursive, bool callstart);
    // Which caster set the entity belongs in: 0 dynamic, 1 static, -1 none (the modes must match).
    int32_t CasterKind(const Entity* entity) const;
    std::map<Entity*, bool>& Casters(int32_t kind);
    // Unlinks every caster, in a shadow pass too.
    void ClearCasters();
    // Links a caster found by the collection, moving its entry from the previous sets (dynamic,
    // static) when it was there under the same mode.
    void RelinkCaster(Entity* entity, std::map<Entity*, bool> (&previous)[2]);
};

} // namespace Tandrevel
