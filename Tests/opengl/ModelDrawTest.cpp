#include "DrawTest.h"

#include "assets/Model.h"

#include <cmath>

namespace Tandrevel
{

using ModelDrawTest = DrawTest;

// A model's draw queues its surfaces into their batches with the entity colour times its
// intensity; the camera's batch drawing shows that colour through the default shader.
TEST_F(ModelDrawTest, ABoxShowsItsColourAtItsIntensity)
{
    UseClipSpace();
    TestCamera* camera = TestCamera::Create();
    Model* box = Model::Box(0.5f);
    Material* white = driver->CreateMaterial();
    box->SetMaterial(white);
    box->color[0] = Vec4(1, 0, 0, 1);
    box->intensity[0] = 0.5f;
    ClearWindow();
    box->Draw(camera, false, false);
    camera->DrawBatches();
    std::vector<uint8_t> pixels = Pixels();
    for (auto [x, y] : {std::pair{32, 32}, std::pair{26, 38}})
    {
        std::vector<uint8_t> pixel = Pixel(pixels, x, y);
        EXPECT_NEAR(pixel[0], 128, 1) << x << "," << y;
        EXPECT_EQ(pixel[1], 0);
        EXPECT_EQ(pixel[2], 0);
    }
    // Outside the box the window keeps its clear colour.
    EXPECT_EQ(Pixel(pixels, 2, 2)[0], 0);
    white->Release();
    box->Release();
    camera->Release();
}

} // namespace Tandrevel
