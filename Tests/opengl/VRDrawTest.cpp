/*
 * Checks stereo rendering on the OpenGL 4 driver; the fixture runs the disparity and collection
 * checks, while the depth test draws its own boxes and reads each eye's submitted pixels.
 */
#include "StereoFixture.h"

namespace Tandrevel
{

// The head-mounted display on the OpenGL 4 driver.
class VRDrawTest : public StereoFixture<OpenGL4GraphicsDriver>
{
};

TEST_F(VRDrawTest, OnlyADisplayWindowsContextMakesDisplayFrames)
{
    EXPECT_TRUE(context->display);
    OpenGL2Context* plain = OpenContext(64, 64);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->display);
    context->Enable();
}

TEST_F(VRDrawTest, TheEyesSeeTheBoxApartByItsDisparity)
{
    ExpectTheEyesSeeTheBoxApart();
}

TEST_F(VRDrawTest, OneCollectionServesBothEyes)
{
    ExpectOneCollectionForBothEyes();
}

// The eye buffers have depth: a near box hides a far one in each eye, whichever draws first.
TEST_F(VRDrawTest, ANearBoxHidesAFarOneInEachEye)
{
    auto make = [](float size, float z, const Vec3& color)
    { return Box(size, Vec3(0.0f, 0.0f, z), Vec4(color, 1.0f)); };
    for (bool nearfirst : {true, false})
    {
        SCOPED_TRACE(nearfirst);
        // Size over distance is 0.2 for the green box and 2 / 5 = 0.4 for the red, so without
        // depth a red box drawn last would cover the green.
        Model* first = nearfirst ? make(0.2f, 1.0f, Vec3(0, 1, 0)) : make(2.0f, 5.0f, Vec3(1, 0, 0));
        Model* second = nearfirst ? make(2.0f, 5.0f, Vec3(1, 0, 0)) : make(0.2f, 1.0f, Vec3(0, 1, 0));
        context->Enable();
        world->Render();
        context->Sync(true);
        ASSERT_FALSE(kit.submissions.empty());
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            const std::vector<uint8_t>& pixels = kit.submissions.back().pixels[eye];
            // Row 128, column 128 at four bytes a pixel: byte 131584 is red, the next green.
            const size_t centre = (size_t(128) * 256 + 128) * 4;
            EXPECT_GT(pixels[centre + 1], 60) << eye;
            EXPECT_LT(pixels[centre], 30) << eye;
        }
        // Both boxes go before the other order is tried with a new pair.
        first->Release();
        second->Release();
    }
}

} // namespace Tandrevel
