#include "ChunkWriter.h"
#include "DrawTest.h"
#include "ModelMutations.h"

#include "assets/Model.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "opengl/OpenGL4PointLight.h"
#include "opengl/OpenGL4SpotLight.h"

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

// The lights made on this driver are its own classes, listed in the current world.
TEST_F(ModelDrawTest, TheDriversLightsAreItsOwnClasses)
{
    SpotLight* spot = SpotLight::Create();
    PointLight* point = PointLight::Create();
    DirectionalLight* directional = DirectionalLight::Create();
    EXPECT_NE(dynamic_cast<OpenGL4SpotLight*>(spot), nullptr);
    EXPECT_NE(dynamic_cast<OpenGL4PointLight*>(point), nullptr);
    EXPECT_NE(dynamic_cast<OpenGL4DirectionalLight*>(directional), nullptr);
    EXPECT_EQ(world->lights.Front(), directional);
    for (Light* light : std::initializer_list<Light*>{spot, point, directional})
        light->Release();
}

// The model reader on the OpenGL driver, whose surfaces upload what they read: mutations and
// truncations of the engine's own files load or are refused with the reader's lines, and leave
// no GL error.
TEST_F(ModelDrawTest, MutatedFilesLoadOrAreRefused)
{
    LoadMutatedModels(ChunkWriter::SampleFiles(), 2718, 300, 300, folder, world);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace Tandrevel
