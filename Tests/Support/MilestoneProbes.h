#pragma once

#include "LitScene.h"
#include "ProbeLighting.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The lit scene's probe pixels and what the shaders' lighting equations give them, for the
// milestone images of both OpenGL frames.
class MilestoneProbes
{
public:
    // A lit surface a probe looks at: a point of its plane, its outward normal and its colour.
    struct Surface
    {
        Vec3 point;
        Vec3 normal;
        Vec3 color;
    };

    // What the lighting equations give a probe pixel, and how much of the lamp's and the spot's
    // light reaches its point (falloff, times the cone factor for the spot).
    struct Lit
    {
        Vec3 color;
        float lamp = 0.0f;
        float spot = 0.0f;
    };

    struct Probe
    {
        const char* name;
        Vec3 pixel;
        Surface surface;
        bool lamp;
        bool spot;
    };

    // Probes on the ground, lit by the sun alone, under the lamp and inside the spot's cone, and on
    // the blue box's front face, out of the lamp's range and just outside the cone.
    static std::vector<Probe> Probes(Camera* camera)
    {
        const Vec3 up(0.0f, 1.0f, 0.0f);
        const Vec3 gray(0.6f, 0.6f, 0.6f);
        return {
            {"the sun alone", camera->Project(Vec3(1.0f, 0.0f, -6.0f)), {Vec3(), up, gray}, false, false},
            {"the lamp", camera->Project(Vec3(-4.0f, 0.0f, -3.0f)), {Vec3(), up, gray}, true, false},
            {"the spot", camera->Project(Vec3(6.5f, 0.0f, -3.0f)), {Vec3(), up, gray}, false, true},
            {"a box face",
             camera->Project(Vec3(4.0f, 1.0f, -1.0f)),
             {Vec3(4.0f, 1.0f, -1.0f), Vec3(0.0f, 0.0f, -1.0f), Vec3(0.2f, 0.3f, 0.9f)},
             false,
             false},
        };
    }

    // The README's equations at the point of the surface under the centre of pixel (x, y): the
    // world's ambient light and the sun's term, then the lamp's and the spot's terms added. The
    // boxes draw with the driver's default material, without texture or vertex colours.
    static Lit Expected(LitScene& scene, const Vec3& pixel, const Surface& surface)
    {
        using P = ProbeLighting;
        const Material* material = GraphicsDriver::GetCurrent()->GetDefaultMaterial();
        const Vec4 tint = material->colors[Material::Diffuse];
        Camera* camera = scene.camera;
        const Vec3 p =
            Transform::Point(P::PixelPoint(camera, pixel, surface.point, surface.normal), nullptr, camera);
        const Vec3 n = P::StoredNormal(Transform::Normal(surface.normal, nullptr, camera));
        const Vec3 albedo = P::Stored(surface.color * Vec3(tint.x, tint.y, tint.z));
        const Vec4 specular = material->colors[Material::Specular];
        const Vec3 shine = P::Stored(Vec3(specular.x, specular.y, specular.z));

        // The world point, a hair off its surface, for the segments towards the lights.
        const Vec3 world = Transform::Point(p, camera, nullptr) + surface.normal * 1e-3f;
        const Vec3 sunward = Transform::Vector(0.0f, 0.0f, -1.0f, scene.sun, nullptr).Normalize() * 100.0f;
        const Vec3 seen = P::Seen(camera, p);
        Lit lit;
        lit.color = P::Ambient(scene.world, albedo);
        if (!Shadowed(scene, scene.sun, world, world + sunward))
            lit.color += P::Term(scene.sun, seen, n, P::TowardsSun(scene.sun, camera), albedo, shine);
        Vec3 l;
        lit.lamp = P::Falloff(scene.lamp, camera, p, l);
        if (Shadowed(scene, scene.lamp, world, scene.lamp->GetPosition(true)))
            lit.lamp = 0.0f;
        lit.color += P::Term(scene.lamp, seen, n, l, albedo, shine) * lit.lamp;
        lit.spot = P::Falloff(scene.spot, camera, p, l);
        lit.spot *= P::Cone(scene.spot, camera, l);
        if (Shadowed(scene, scene.spot, world, scene.spot->GetPosition(true)))
            lit.spot = 0.0f;
        lit.color += P::Term(scene.spot, seen, n, l, albedo, shine) * lit.spot;
        return lit;
    }

    // Whether a light that casts shadows is cut off from `from` by one of the scene's boxes on the
    // segment to `to`.
    static bool Shadowed(LitScene& scene, Light* light, const Vec3& from, const Vec3& to)
    {
        if (light->GetShadowMode() == 0)
            return false;
        for (Model* box : scene.boxes)
            if (!box->Hidden() && SegmentMeetsBox(from, to, box->GetAABB(Entity::GlobalAABB)))
                return true;
        return false;
    }

    // The slab test of the segment from a to b against the box.
    static bool SegmentMeetsBox(const Vec3& a, const Vec3& b, const AABB& box)
    {
        float enter = 0.0f, leave = 1.0f;
        for (int32_t axis = 0; axis < 3; ++axis)
        {
            const float start = a[axis], along = b[axis] - a[axis];
            if (std::fabs(along) < 1e-9f)
            {
                if (start < box.min[axis] || start > box.max[axis])
                    return false;
                continue;
            }
            float t0 = (box.min[axis] - start) / along, t1 = (box.max[axis] - start) / along;
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
            if (enter > leave)
                return false;
        }
        return true;
    }

    static void ExpectColor(const std::array<uint8_t, 3>& pixel, const Vec3& color)
    {
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[size_t(c)], std::clamp(color[c], 0.0f, 1.0f) * 255.0f, 2.0f) << "channel " << c;
    }
};

} // namespace Tandrevel
