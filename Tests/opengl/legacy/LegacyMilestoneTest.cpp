#include "GLTest.h"
#include "Image.h"
#include "LitScene.h"
#include "MilestoneProbes.h"

#include "opengl/OpenGL2GraphicsDriver.h"
#include "scene/World.h"

#include <filesystem>

namespace Tandrevel
{

namespace
{

class LegacyMilestoneTest : public WindowTest<320, 240, OpenGL2GraphicsDriver>
{
};

// The lit scene without its sky box, forward-lit: the README's equations at the probes, and the
// OpenGL 4 frame's image of the same scene (its milestone test writes the reference) within 3 per
// channel but for 0.5 % of the pixels.
TEST_F(LegacyMilestoneTest, TheLitSceneMatchesTheEquationsAndTheOpenGL4Frame)
{
    LitScene scene(false);
    // This frame has no shadow maps.
    scene.TurnShadowsOff();
    context->Enable();
    scene.world->Render();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const Image window = Image::Read(context);
    for (const MilestoneProbes::Probe& probe : MilestoneProbes::Probes(scene.camera))
    {
        SCOPED_TRACE(probe.name);
        MilestoneProbes::ExpectColor(window.At(int32_t(probe.pixel.x), int32_t(probe.pixel.y)),
                                     MilestoneProbes::Expected(scene, probe.pixel, probe.surface).color);
    }
    EXPECT_TRUE(window.WriteTGA(std::filesystem::path("milestone") / "legacy-nosky.tga"));
    const Image reference =
        Image::ReadTGA(std::filesystem::path(TEST_DATA_DIR) / "opengl" / "milestone-nosky.tga");
    ASSERT_FALSE(reference.Empty());
    EXPECT_LE(window.Differing(reference, 3), 0.005);
}

} // namespace

} // namespace Tandrevel
