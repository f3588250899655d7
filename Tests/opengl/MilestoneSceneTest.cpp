#include "GLTest.h"
#include "Image.h"
#include "ImageReference.h"
#include "LitScene.h"
#include "ProbeLighting.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Texture.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "scene/World.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace Tandrevel
{

// The lit scene of three boxes on a ground under a cube-map sky, with a directional, a point and a
// spot light, rendered at 320 by 240 into the window and into a render target with multisample
// modes 0, 1 and 4. Each window image is written as TGA under "milestone" in the working folder
// and compared with the reference under Tests/Data/opengl, which the run writes instead when
// TANDREVEL_UPDATE_REFERENCES is set.
class MilestoneSceneTest : public WindowTest<320, 240>
{
protected:
    // A lit surface the probes look at: a point of its plane, its outward normal and its colour.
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

    // The README's equations at the point of the surface under the centre of pixel (x, y): the
    // world's ambient light and the sun's term, then the lamp's and the spot's terms added. The
    // boxes draw with the driver's default material, without texture or vertex colours.
    Lit Expected(LitScene& scene, const Vec3& pixel, const Surface& surface)
    {
        using P = ProbeLighting;
        const Material* material = driver->GetDefaultMaterial();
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

TEST_F(MilestoneSceneTest, BoxesLitByTheThreeLightsUnderTheSkyInTheWindowAndATarget)
{
    LitScene scene;
    Camera* camera = scene.camera;
    context->Enable();
    // Probes on the ground, lit by the sun alone, under the lamp and inside the spot's cone, and on the
    // blue box's front face, out of the lamp's range and just outside the cone.
    const Vec3 up(0.0f, 1.0f, 0.0f);
    const Vec3 gray(0.6f, 0.6f, 0.6f);
    struct Probe
    {
        const char* name;
        Vec3 pixel;
        Surface surface;
        bool lamp;
        bool spot;
    };
    const Probe probes[] = {
        {"the sun alone", camera->Project(Vec3(1.0f, 0.0f, -6.0f)), {Vec3(), up, gray}, false, false},
        {"the lamp", camera->Project(Vec3(-4.0f, 0.0f, -3.0f)), {Vec3(), up, gray}, true, false},
        {"the spot", camera->Project(Vec3(6.5f, 0.0f, -3.0f)), {Vec3(), up, gray}, false, true},
        {"a box face", camera->Project(Vec3(4.0f, 1.0f, -1.0f)),
         {Vec3(4.0f, 1.0f, -1.0f), Vec3(0.0f, 0.0f, -1.0f), Vec3(0.2f, 0.3f, 0.9f)}, false, false},
    };
    std::vector<Lit> expected;
    for (const Probe& probe : probes)
    {
        expected.push_back(Expected(scene, probe.pixel, probe.surface));
        EXPECT_EQ(expected.back().lamp > 0.0f, probe.lamp) << probe.name;
        EXPECT_EQ(expected.back().spot > 0.0f, probe.spot) << probe.name;
    }
    const Vec3 sky(Width / 2, 4, 0);
    Texture* target = Texture::Create(Width, Height, Texture::RGBA, 0, 1, 0);
    for (int32_t samples : {0, 1, 4})
    {
        SCOPED_TRACE(samples);
        camera->SetMultisampleMode(samples);
        context->Enable();
        scene.world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const Image window = Image::Read(context);
        // The sky ahead is the cube map's +z face.
        const std::array<uint8_t, 3> top = window.At(int32_t(sky.x), int32_t(sky.y));
        EXPECT_NEAR(top[0], LitScene::skycolors[4].x * 255, 2);
        EXPECT_NEAR(top[1], LitScene::skycolors[4].y * 255, 2);
        EXPECT_NEAR(top[2], LitScene::skycolors[4].z * 255, 2);
        for (size_t i = 0; i < std::size(probes); ++i)
        {
            SCOPED_TRACE(probes[i].name);
            ExpectColor(window.At(int32_t(probes[i].pixel.x), int32_t(probes[i].pixel.y)), expected[i].color);
        }

        const std::string name = "milestone-" + std::to_string(samples) + ".tga";
        ExpectReferenceImage(window, std::filesystem::path("milestone") / name,
                             std::filesystem::path(TEST_DATA_DIR) / "opengl" / name);

        // The same view into a target, which holds its top row first.
        EXPECT_LE(RenderIntoTarget(camera, scene.world, target).Differing(window), 0.005);
    }
    target->Release();

    // Without a sky box the clear colour shows there.
    camera->SetSkybox(nullptr);
    camera->SetClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    context->Enable();
    scene.world->Render();
    const std::array<uint8_t, 3> top = Image::Read(context).At(int32_t(sky.x), int32_t(sky.y));
    EXPECT_NEAR(top[0], 64, 2);
    EXPECT_NEAR(top[1], 128, 2);
    EXPECT_NEAR(top[2], 191, 2);
}

} // namespace Tandrevel
