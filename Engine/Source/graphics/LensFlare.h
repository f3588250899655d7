#pragma once

#include "graphics/Sprite.h"

#include <vector>

namespace Tandrevel
{

// A sprite that glares at its point while the point is visible from the camera, fading in and
// out per camera, growing with the distance and dimming towards the end of its range. Cameras
// with occlusion culling learn the visibility from the flare's query (a 16-pixel point), the
// others from a line-of-sight pick.
class LensFlare : public Sprite
{
public:
    // A new flare (one reference) under the parent, keeping its global place, with the effects'
    // flare material; null, making nothing, without a graphics driver.
    static LensFlare* Create(Entity* parent = nullptr);

    LensFlare();
    ~LensFlare() noexcept(false) override;

    std::string GetClassName() override;
    // A camera is never inside a flare.
    bool IntersectsPoint(const Vec3& point, float radius) override;
    // Records the query's answer for the flare's own draw and never lets the camera cull it.
    bool TestOcclusion(Camera* camera, bool assumed) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    void Draw(Camera* camera, bool recursive, bool sortedpass) override;
    // The point the occlusion queries draw, made on first need.
    Object* GetMesh() override;
    // A flare target takes the range, radii and rotation speed too.
    void CopyTo(Entity* target, int32_t mode = 0) override;

    virtual void SetRange(float range);
    virtual float GetRange();
    // Half sizes at the camera (x) and at the end of the range (y).
    virtual void SetRadius(float x, float y);
    virtual Vec2 GetRadius();
    // Degrees of turn per unit of distance to the camera.
    virtual void SetRotationSpeed(float speed);
    virtual float GetRotationSpeed();

    // What one camera sees of the flare. A camera is known by its address and serial, so that a
    // new camera at a destroyed one's address starts afresh.
    struct View
    {
        Camera* camera;
        uint64_t serial;
        bool visible;
        bool faded;
        float fade;
        // The camera frame in which the fade last stepped: once per frame, however often drawn.
        int32_t frame;
    };
    View* FindView(Camera* camera);

protected:
    float Extent() override;

private:
    Vec2 radius = Vec2(0.1f, 10.0f);
    float range = 100.0f;
    float rotationspeed = 1.0f;
    std::vector<View> views;
    float fadestart = 0.5f;
    Surface* occlusionsurface = nullptr;
    float initialangle = 0.0f;

    View& ViewOf(Camera* camera);
    // Visibility and fade for this camera's frame.
    void Step(Camera* camera, View& view);
};

} // namespace Tandrevel
