#include "GLTest.h"
#include "TestHeadset.h"

#include "assets/Model.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/VR.h"
#include "scene/World.h"

#include <cmath>
#include <memory>

namespace Tandrevel
{

// The head-mounted display on the OpenGL 4 driver, with the test headset's 256 by 256 eyes.
class VRDrawTest : public GLTest
{
protected:
    // Held apart: its poses' destructors may raise, which a test's may not.
    std::unique_ptr<TestHeadset> headset = std::make_unique<TestHeadset>();
    TestHeadset& kit = *headset;
    World* world = nullptr;
    Camera* camera = nullptr;
    OpenGL2Context* context = nullptr;

    void SetUp() override
    {
        GLTest::SetUp();
        kit.eyesize = iVec2(256, 256);
        kit.display.verticalangle = 0.6f;
        kit.frames[0].status = 0;
        VR::SetKit(headset.get());
        context = OpenContext(320, 240, Window::Titlebar | Window::VRDisplay);
        ASSERT_NE(context, nullptr);
        world = World::Create();
        camera = Camera::Create();
        ASSERT_NE(camera, nullptr);
        camera->SetLightingMode(0);
        camera->SetClearColor(0, 0, 0, 1);
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        if (world)
            world->Release();
        VR::SetKit(nullptr);
        VR::framecount = 0;
        GLTest::TearDown();
    }

    // The mean column of the pixels brighter than the background in an eye image, or -1.
    static double BrightColumn(const std::vector<uint8_t>& pixels, int32_t width)
    {
        double sum = 0.0;
        int64_t count = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            if (pixels[i] > 40)
            {
                sum += double((i / 4) % size_t(width));
                ++count;
            }
        return count ? sum / double(count) : -1.0;
    }
};

TEST_F(VRDrawTest, OnlyADisplayWindowsContextMakesDisplayFrames)
{
    EXPECT_TRUE(context->display);
    OpenGL2Context* plain = OpenContext(64, 64);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->display);
    context->Enable();
}

// A box 0.5 units ahead lands in each eye where Project puts it for that eye's place: further
// right in the left eye, by the disparity of the two eye positions.
TEST_F(VRDrawTest, TheEyesSeeTheBoxApartByItsDisparity)
{
    Model* box = Model::Box(0.05f);
    box->SetPosition(Vec3(0.0f, 0.0f, 0.5f));
    box->SetColor(1.0f, 1.0f, 1.0f);
    box->intensity[0] = 1.0f;
    for (int32_t first : {0, 1})
    {
        SCOPED_TRACE(first);
        VR::description.eyeorder[0] = first;
        VR::description.eyeorder[1] = 1 - first;
        context->Enable();
        world->Render();
        context->Sync(true);
        ASSERT_FALSE(kit.submissions.empty());
        const TestHeadset::Submission& submitted = kit.submissions.back();
        double measured[2], expected[2];
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            measured[eye] = BrightColumn(submitted.pixels[eye], 256);
            ASSERT_GE(measured[eye], 0.0) << eye;
            camera->SetPosition(Vec3(eye == 0 ? -VR::EyeOffset : VR::EyeOffset, 0.0f, 0.0f));
            VR::eyebuffers[eye]->Enable();
            expected[eye] = camera->Project(Vec3(0.0f, 0.0f, 0.5f)).x;
        }
        camera->SetPosition(Vec3(0.0f));
        context->Enable();
        EXPECT_GT(measured[0], measured[1]);
        EXPECT_NEAR(measured[0] - measured[1], expected[0] - expected[1], 1.0);
        EXPECT_EQ(camera->eyeindex, 0);
        EXPECT_EQ(Context::GetCurrent(), context);
        EXPECT_TRUE(camera->batches.empty());
        EXPECT_TRUE(camera->sortedlist.empty());
    }
    EXPECT_EQ(kit.Count("EndFrame"), 2);
    box->Release();
}

// The eye buffers have depth: a near box hides a far one in each eye, whichever draws first.
TEST_F(VRDrawTest, ANearBoxHidesAFarOneInEachEye)
{
    auto make = [](float size, float z, const Vec3& color)
    {
        Model* box = Model::Box(size);
        box->SetPosition(Vec3(0.0f, 0.0f, z));
        box->SetColor(color.x, color.y, color.z);
        box->intensity[0] = 1.0f;
        return box;
    };
    for (bool nearfirst : {true, false})
    {
        SCOPED_TRACE(nearfirst);
        Model* first = nearfirst ? make(0.2f, 1.0f, Vec3(0, 1, 0)) : make(2.0f, 5.0f, Vec3(1, 0, 0));
        Model* second = nearfirst ? make(2.0f, 5.0f, Vec3(1, 0, 0)) : make(0.2f, 1.0f, Vec3(0, 1, 0));
        context->Enable();
        world->Render();
        context->Sync(true);
        ASSERT_FALSE(kit.submissions.empty());
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            const std::vector<uint8_t>& pixels = kit.submissions.back().pixels[eye];
            const size_t centre = (size_t(128) * 256 + 128) * 4;
            EXPECT_GT(pixels[centre + 1], 60) << eye;
            EXPECT_LT(pixels[centre], 30) << eye;
        }
        first->Release();
        second->Release();
    }
}

} // namespace Tandrevel
