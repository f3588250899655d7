/*
 * Draws a sprite whose size, brightness and angle are worked out at each draw from the distance to
 * the camera and a fade kept per camera. TestOcclusion leaves the query's answer in that camera's
 * View; Draw then fetches the View, has Step bring its fade up to the current frame, sets the
 * sprite's fields and hands over to Sprite::Draw. The fields Draw writes are shared by all
 * cameras, so they hold good only for the draw in progress.
 */
#include "graphics/LensFlare.h"
#include "assets/Material.h"
#include "assets/Surface.h"
#include "brushes/ConvexHull.h"
#include "core/Math.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Collision.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

LensFlare* LensFlare::Create(Entity* parent)
{
    if (!GraphicsDriver::current)
    {
        System::Print("Graphics driver does not exist.");
        return nullptr;
    }
    Entity::CheckNesting(parent, 1);
    LensFlare* flare = new LensFlare;
    flare->SetParent(parent, true);
    if (Material* material = Material::Load("Materials/Effects/lensflare.mat"))
    {
        flare->SetMaterial(material, false);
        material->Release();
    }
    return flare;
}

LensFlare::LensFlare()
{
    classcode = LensFlareClass;
    SetCollisionType(0);
    occlusionculling = true;
    occlusiongroup = 1;
    // A random start keeps flares with equal speed at equal distance from showing the same angle.
    initialangle = Math::Random(0.0f, 360.0f);
    UpdateAABB(LocalAABB | GlobalAABB);
}

LensFlare::~LensFlare() noexcept(false)
{
    if (Surface* held = occlusionsurface)
    {
        occlusionsurface = nullptr;
        held->Release();
    }
}

std::string LensFlare::GetClassName()
{
    return "LensFlare";
}

bool LensFlare::IntersectsPoint(const Vec3&, float)
{
    return false;
}

void LensFlare::SetRange(float value)
{
    range = value;
}

float LensFlare::GetRange()
{
    return range;
}

void LensFlare::SetRadius(float x, float y)
{
    radius = Vec2(x, y);
    UpdateAABB(LocalAABB | GlobalAABB);
    InvalidateRecursiveAABB();
    UpdateOctreeNode(false);
}

Vec2 LensFlare::GetRadius()
{
    return radius;
}

void LensFlare::SetRotationSpeed(float speed)
{
    rotationspeed = speed;
}

float LensFlare::GetRotationSpeed()
{
    return rotationspeed;
}

float LensFlare::Extent()
{
    // In perspective the drawn half side lies between the two radii, so the larger one bounds the
    // flare at any distance: 10 for the default 0.1 and 10.
    return std::max(std::fabs(radius.x), std::fabs(radius.y));
}

LensFlare::View* LensFlare::FindView(Camera* camera)
{
    for (View& view : views)
        if (view.camera == camera && view.serial == camera->serial)
            return &view;
    return nullptr;
}

LensFlare::View& LensFlare::ViewOf(Camera* camera)
{
    if (View* view = FindView(camera))
        return *view;
    // An entry of a destroyed camera at the same address is taken over, not consulted.
    for (View& view : views)
        if (view.camera == camera)
            return view = View{camera, camera->serial, false, false, 0.0f, -1};
    // With faded false, the first Step sets the fade outright instead of easing it. The reference
    // returned below is good only until the next push_back, which may move the entries.
    views.push_back(View{camera, camera->serial, false, false, 0.0f, -1});
    return views.back();
}

bool LensFlare::TestOcclusion(Camera* camera, bool)
{
    const bool occluded = Entity::TestOcclusion(camera, true);
    ViewOf(camera).visible = !occluded;
    // Draw must still run for an occluded flare, because the fade-out happens there.
    return false;
}

Object* LensFlare::GetMesh()
{
    if (!occlusionsurface)
    {
        occlusionsurface = Surface::Create();
        // Nothing is stored on failure, so the next call tries again.
        if (!occlusionsurface)
            return nullptr;
        occlusionsurface->primitivetype = Surface::Points;
        occlusionsurface->pointsize = 16;
        occlusionsurface->AddVertex(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
        occlusionsurface->UploadArrays();
    }
    return occlusionsurface;
}

void LensFlare::Step(Camera* camera, View& view)
{
    if (view.frame == camera->framecounter)
        return;
    view.frame = camera->framecounter;
    const Vec3 position = GetPosition(true);
    if (!camera->GetOcclusionCullingMode())
    {
        // A point outside the frustum is settled here without the cost of a pick; without a world
        // the frustum alone decides.
        view.visible = camera->frustum && camera->frustum->ContainsPoint(position);
        if (view.visible && world)
        {
            // The field alone: the mode does not move the flare in the octree, and this runs
            // inside the camera's walk.
            const int32_t mode = pickmode;
            pickmode = 0;
            PickInfo pick;
            view.visible =
                !world->Pick(camera->GetPosition(true), position, pick, 0.0f, false, Collision::LineOfSight);
            pickmode = mode;
        }
        view.fade = view.visible ? 1.0f : 0.0f;
    }
    else if (camera->drawmode == 2)
    {
        view.visible = true;
        view.fade = 1.0f;
    }
    else
    {
        // The factor is 1/15: at a speed of 1 a full fade takes 15 frames.
        const float step = Time::GetSpeed() * 0.06666666666666667f;
        // The first step for a camera starts at the end value, so a flare already in view does not
        // fade in.
        if (!view.faded)
            view.fade = view.visible ? 1.0f : 0.0f;
        view.fade = Math::Clamp(view.visible ? view.fade + step : view.fade - step, 0.0f, 1.0f);
    }
    view.faded = true;
}

void LensFlare::Draw(Camera* camera, bool recursive, bool sortedpass)
{
    if (!camera)
        return;
    const bool perspective = camera->GetProjectionMode() == Camera::Perspective;
    const float d = (GetPosition(true) - camera->GetPosition(true)).Length();
    // Lights are cameras too, and their shadow passes must not draw flares. The range limits
    // perspective views only.
    if (!camera->islight && (d < range || camera->GetProjectionMode() == Camera::Orthographic))
    {
        View& view = ViewOf(camera);
        Step(camera, view);
        // A perspective draw gets here only with d below range, so the division never meets a zero
        // range.
        const float t = perspective ? d / range : radius.x;
        if (view.fade > 0 && t < 1)
        {
            // The dimmed colour lives for this draw only, also when it raises.
            struct Restore
            {
                LensFlare* flare;
                Vec4 saved;
                ~Restore() { flare->color[0] = saved; }
            } restore{this, color[0]};
            float dim = view.fade;
            // With fadestart at 0.5, the first half of the range is undimmed; at t = 0.75 the
            // factor is 0.25 / 0.5 = 0.5.
            if (perspective && t > 1 - fadestart)
                dim *= (1 - t) / fadestart;
            color[0].x *= dim;
            color[0].y *= dim;
            color[0].z *= dim;
            // The full side runs from twice radius.x at t = 0 to twice radius.y at t = 1. The
            // default radii give 0.2 and 20, and 10.1 halfway.
            const float side = t * 2 * (radius.y - radius.x) + 2 * radius.x;
            size = Vec2(side, side);
            angle = rotationspeed == 0 ? 0.0f : d * rotationspeed + initialangle;
            Sprite::Draw(camera, recursive, sortedpass);
            // Sprite::Draw was handed the recursive flag, so falling through to DrawChildren would
            // draw the children again.
            return;
        }
    }
    if (recursive)
        DrawChildren(camera, sortedpass);
}

// The start angle and the per-camera views are not passed on: a copy keeps its own random angle
// and begins its fades afresh.
void LensFlare::CopyTo(Entity* target, int32_t mode)
{
    if (target && target != this && target->GetClass() == LensFlareClass)
    {
        auto* flare = static_cast<LensFlare*>(target);
        flare->range = range;
        flare->radius = radius;
        flare->rotationspeed = rotationspeed;
    }
    Sprite::CopyTo(target, mode);
}

Entity* LensFlare::Copy(bool recursive, bool callstart)
{
    return Replicate(Create(), 1, recursive, callstart);
}

Entity* LensFlare::Instance(bool recursive, bool callstart)
{
    return Replicate(Create(), 0, recursive, callstart);
}

} // namespace Tandrevel
