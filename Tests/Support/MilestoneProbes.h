#pragma once

#include "LitScene.h"
#include "ProbeLighting.h"

#include "assets/Material.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

        Lit lit;
        lit.color = P::Ambient(scene.world, albedo) +
                    P::Term(scene.sun, p, n, P::TowardsSun(scene.sun, camera), albedo, shine);
        Vec3 l;
        lit.lamp = P::Falloff(scene.lamp, camera, p, l);
        lit.color += P::Term(scene.lamp, p, n, l, albedo, shine) * lit.lamp;
        lit.spot = P::Falloff(scene.spot, camera, p, l);
        lit.spot *= P::Cone(scene.spot, camera, l);
        lit.color += P::Term(scene.spot, p, n, l, albedo, shine) * lit.spot;
        return lit;
    }

    static void ExpectColor(const std::array<uint8_t, 3>& pixel, const Vec3& color)
    {
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[size_t(c)], std::clamp(color[c], 0.0f, 1.0f) * 255.0f, 2.0f) << "channel " << c;
    }
};

} // namespace Tandrevel
