#include "GLTest.h"
#include "Image.h"
#include "ImageReference.h"
#include "LitScene.h"
#include "MilestoneProbes.h"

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
};

TEST_F(MilestoneSceneTest, BoxesLitByTheThreeLightsUnderTheSkyInTheWindowAndATarget)
{
    LitScene scene;
    Camera* camera = scene.camera;
    context->Enable();
    const std::vector<MilestoneProbes::Probe> probes = MilestoneProbes::Probes(camera);
    std::vector<MilestoneProbes::Lit> expected;
    for (const MilestoneProbes::Probe& probe : probes)
    {
        expected.push_back(MilestoneProbes::Expected(scene, probe.pixel, probe.surface));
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
        for (size_t i = 0; i < probes.size(); ++i)
        {
            SCOPED_TRACE(probes[i].name);
            MilestoneProbes::ExpectColor(window.At(int32_t(probes[i].pixel.x), int32_t(probes[i].pixel.y)),
                                         expected[i].color);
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

// The scene without its sky box at multisample mode 1: the probes, and the reference the OpenGL 2
// frame's image of the same scene is compared with.
TEST_F(MilestoneSceneTest, TheSceneWithoutItsSkyIsTheReferenceOfTheOpenGL2Frame)
{
    LitScene scene(false);
    // The OpenGL 2 frame has no shadow maps.
    scene.TurnShadowsOff();
    scene.camera->SetMultisampleMode(1);
    context->Enable();
    scene.world->Render();
    const Image window = Image::Read(context);
    for (const MilestoneProbes::Probe& probe : MilestoneProbes::Probes(scene.camera))
    {
        SCOPED_TRACE(probe.name);
        MilestoneProbes::ExpectColor(window.At(int32_t(probe.pixel.x), int32_t(probe.pixel.y)),
                                     MilestoneProbes::Expected(scene, probe.pixel, probe.surface).color);
    }
    ExpectReferenceImage(window, std::filesystem::path("milestone") / "milestone-nosky.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "milestone-nosky.tga");
}

} // namespace Tandrevel
