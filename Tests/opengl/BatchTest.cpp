#include "CurrentFolder.h"
#include "DrawTest.h"
#include "EngineError.h"
#include "GLCallLog.h"

#include "assets/Texture.h"
#include "core/Object.h"
#include "graphics/Batch.h"
#include "opengl/OpenGL2Batch.h"
#include "opengl/OpenGL2Surface.h"
#include "opengl/OpenGL4Batch.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

// Takes the record from "entitymatrix" (colour in its fourth column); declares no block.
constexpr const char* EntityVertex =
    "#version 400\n"
    "in vec3 vertex_position;\n"
    "uniform mat4 entitymatrix;\n"
    "uniform mat4 projectioncameramatrix;\n"
    "out vec4 color;\n"
    "void main()\n"
    "{\n"
    "    mat4 m = entitymatrix;\n"
    "    color = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);\n"
    "    m[0][3] = 0.0; m[1][3] = 0.0; m[2][3] = 0.0; m[3][3] = 1.0;\n"
    "    gl_Position = projectioncameramatrix * (m * vec4(vertex_position, 1.0));\n"
    "}";
// The same through the bone block, which makes the shader draw one instance at a time.
constexpr const char* BoneVertex = "#version 400\n"
                                   "in vec3 vertex_position;\n"
                                   "uniform mat4 entitymatrix;\n"
                                   "uniform mat4 projectioncameramatrix;\n"
                                   "layout(std140) uniform bonematrices { mat4 matrix[256]; } bones;\n"
                                   "out vec4 color;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    mat4 m = entitymatrix;\n"
                                   "    color = vec4(m[0][3], m[1][3], m[2][3], m[3][3]);\n"
                                   "    m[0][3] = 0.0; m[1][3] = 0.0; m[2][3] = 0.0; m[3][3] = 1.0;\n"
                                   "    gl_Position = projectioncameramatrix * (m * (bones.matrix[0] * "
                                   "vec4(vertex_position, 1.0)));\n"
                                   "}";
constexpr const char* ColorFragment = "#version 400\n"
                                      "in vec4 color;\n"
                                      "uniform int decalmode;\n"
                                      "out vec4 fragData0;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    fragData0 = decalmode == 99 ? vec4(0.5) : color;\n"
                                      "}";

// The matrix that moves the origin to the centre of window pixel (x, y), counted from the top.
Mat4 AtPixel(int32_t x, int32_t y)
{
    Mat4 matrix;
    matrix.rows[3] = Vec4((float(x) + 0.5f) / 32.0f - 1.0f, 1.0f - (float(y) + 0.5f) / 32.0f, 0.0f, 1.0f);
    return matrix;
}

} // namespace

class BatchTest : public DrawTest
{
protected:
    // A material drawing with a shader of the test's own.
    Material* MaterialWith(Shader* shader)
    {
        Material* material = driver->CreateMaterial();
        material->SetShader(shader, 0);
        return material;
    }
};

// Each GPU surface owns two batches of its own family pointing back at it, and so does a copy;
// a surface released with queued instances leaks nothing.
TEST_F(BatchTest, BatchesBelongToTheirSurfaceAndListOnce)
{
    {
        Surface* surface = Square(0.1f);
        auto* direct = new OpenGL2Surface;
        Surface* copy = surface->Copy();
        for (Surface* each : {surface, copy})
            for (Batch* batch : each->batches)
            {
                ASSERT_NE(dynamic_cast<OpenGL4Batch*>(batch), nullptr);
                EXPECT_EQ(batch->surface, each);
            }
        for (Batch* batch : direct->batches)
        {
            ASSERT_NE(dynamic_cast<OpenGL2Batch*>(batch), nullptr);
            EXPECT_EQ(dynamic_cast<OpenGL4Batch*>(batch), nullptr);
            EXPECT_EQ(batch->surface, direct);
        }
        EXPECT_NE(copy->batches[0], surface->batches[0]);
        surface->batches[0]->Add(nullptr, Mat4(), Vec4(1.0f), nullptr);
        surface->batches[1]->Add(nullptr, Mat4(), Vec4(1.0f), nullptr);

        // Drawing the copy leaves the source's batches alone.
        copy->batches[0]->DrawInstance(nullptr, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_EQ(surface->batches[0]->count, 1);
        EXPECT_EQ(copy->batches[0]->count, 0);
        surface->Release();
        copy->Release();
        direct->Release();
    }
    // Only the first Add with a camera lists the batch; the record carries the colour in the
    // fourth column; DrawInstance draws its instance along with the held ones and keeps count.
    {
        Surface* surface = Square(0.1f);
        Batch* batch = surface->batches[0];
        TestCamera* camera = TestCamera::Create();
        Mat4 matrix;
        matrix.rows[0] = Vec4(2, 0, 0, 9);
        matrix.rows[3] = Vec4(1, 2, 3, 9);
        batch->Add(nullptr, matrix, Vec4(0.5f, 0.25f, 1.0f, 1.0f), nullptr);
        EXPECT_TRUE(camera->batches.empty());
        batch->Clear();
        batch->Add(camera, matrix, Vec4(0.5f, 0.25f, 1.0f, 1.0f), camera);
        batch->Add(camera, Mat4(), Vec4(1.0f), nullptr);
        ASSERT_EQ(camera->batches, std::vector<Batch*>{batch});
        const float* record = batch->instancedata.data();
        EXPECT_EQ(std::vector<float>(record + 12, record + 16), (std::vector<float>{1, 2, 3, 1}));
        EXPECT_EQ((std::vector<float>{record[3], record[7], record[11]}),
                  (std::vector<float>{0.5f, 0.25f, 1.0f}));
        EXPECT_EQ(record[0], 2.0f);
        EXPECT_EQ(batch->entities, (std::vector<Entity*>{camera, nullptr}));

        GLCallLog log;
        batch->DrawInstance(camera, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_EQ(batch->count, 2);
        EXPECT_EQ(camera->batches.size(), 1u);
        Batch* other = surface->batches[1];
        other->DrawInstance(camera, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_EQ(other->count, 0);
        EXPECT_EQ(GLCallLog::draws, (std::vector<int32_t>{3, 1}));
        camera->ClearBatches();
        camera->Release();
        surface->Release();
    }
}

// Instanced draws of at most 256, each after one upload of its records into the buffer at
// binding point 1, for the default shader and for a shader that declares neither block.
TEST_F(BatchTest, DrawCallsFollowTheShader)
{
    {
        Shader* shader = LoadShader("entity.shader", EntityVertex, ColorFragment);
        ASSERT_NE(shader, nullptr);
        Material* plain = MaterialWith(shader);
        Surface* surface = Square(0.01f);
        struct Case
        {
            int32_t instances;
            std::vector<int32_t> draws;
        };
        for (Material* material : {static_cast<Material*>(nullptr), plain})
        {
            surface->SetMaterial(material);
            for (const Case& each : {Case{256, {256}}, Case{257, {256, 1}}, Case{600, {256, 256, 88}}})
            {
                for (int32_t i = 0; i < each.instances; ++i)
                    surface->batches[0]->Add(nullptr, Mat4(), Vec4(float(i), 0, 0, 1), nullptr);
                GLCallLog log;
                surface->batches[0]->Draw(nullptr, 0);
                surface->batches[0]->Clear();
                EXPECT_EQ(GLCallLog::draws, each.draws) << each.instances;
                ASSERT_EQ(GLCallLog::uploads.size(), each.draws.size());
                for (size_t i = 0; i < each.draws.size(); ++i)
                {
                    const GLCallLog::Upload& upload = GLCallLog::uploads[i];
                    EXPECT_EQ(upload.size, int64_t(each.draws[i]) * 64);
                    EXPECT_EQ(upload.point, 1);
                    // Each chunk starts at its own first record.
                    EXPECT_EQ(upload.floats[3], float(i * 256));
                }
            }
        }
        surface->Release();
        plain->Release();
        shader->Release();
    }
    // A shader with the bone block only draws one instance at a time with "entitymatrix", after
    // one identity matrix went into the buffer at binding point 0.
    {
        Shader* shader = LoadShader("bone.shader", BoneVertex, ColorFragment);
        ASSERT_NE(shader, nullptr);
        ASSERT_FALSE(shader->instancing);
        Material* material = MaterialWith(shader);
        Surface* surface = Square(0.75f / 32.0f);
        surface->SetMaterial(material);
        ClearWindow();
        surface->batches[0]->Add(nullptr, AtPixel(10, 10), Vec4(1, 0, 0, 1), nullptr);
        surface->batches[0]->Add(nullptr, AtPixel(20, 30), Vec4(0, 1, 0, 1), nullptr);
        {
            GLCallLog log;
            surface->batches[0]->Draw(nullptr, 0);
            EXPECT_TRUE(GLCallLog::draws.empty());
            ASSERT_EQ(GLCallLog::uploads.size(), 1u);
            EXPECT_EQ(GLCallLog::uploads[0].size, 64);
            EXPECT_EQ(GLCallLog::uploads[0].point, 0);
            EXPECT_EQ(GLCallLog::uploads[0].floats,
                      (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
        }
        std::vector<uint8_t> pixels = Pixels();
        EXPECT_EQ(Pixel(pixels, 10, 10), (std::vector<uint8_t>{255, 0, 0, 255}));
        EXPECT_EQ(Pixel(pixels, 20, 30), (std::vector<uint8_t>{0, 255, 0, 255}));
        EXPECT_EQ(Pixel(pixels, 11, 10), (std::vector<uint8_t>{0, 0, 0, 0}));
        surface->Release();
        material->Release();
        shader->Release();
    }
    // The shader's "decalmode" follows the class of the surface's owner.
    {
        Shader* shader = LoadShader("entity.shader", EntityVertex, ColorFragment);
        ASSERT_NE(shader, nullptr);
        Material* material = MaterialWith(shader);
        Surface* surface = Square(0.01f);
        surface->SetMaterial(material);
        for (auto [owner, mode] : {std::pair{Object::BrushClass, 1}, std::pair{Object::ModelClass, 2},
                                   std::pair{Object::TerrainClass, 4}, std::pair{0, 0}})
        {
            shader->SetInt("decalmode", 7);
            surface->ownerclass = owner;
            surface->batches[0]->DrawInstance(nullptr, Mat4(), Vec4(1.0f), nullptr);
            EXPECT_EQ(shader->GetInt("decalmode"), mode) << owner;
        }
        surface->Release();
        material->Release();
        shader->Release();
    }
}

// The counters of the camera and the world, the camera's list, and the first eye keeping it.
TEST_F(BatchTest, TheCameraListCountsSkipsAndRecovers)
{
    {
        Surface* surface = Square(0.01f);
        TestCamera* camera = TestCamera::Create();
        TestCamera* light = ShadowCamera();
        int32_t* stats = world->statistics;
        std::fill(stats, stats + World::StatisticCount, 0);
        for (int i = 0; i < 3; ++i)
            surface->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);
        Surface* other = Square(0.01f);
        other->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);

        camera->eyeindex = 1;
        camera->DrawBatches();
        EXPECT_EQ(camera->batches.size(), 2u);
        EXPECT_EQ(surface->batches[0]->count, 3);
        camera->eyeindex = 0;
        {
            GLCallLog log;
            camera->DrawBatches();
            // The second eye draws the same instances again.
            EXPECT_EQ(GLCallLog::draws, (std::vector<int32_t>{3, 1}));
        }
        EXPECT_TRUE(camera->batches.empty());
        EXPECT_EQ(surface->batches[0]->count, 0);
        EXPECT_EQ(camera->instancesdrawn, 8);
        EXPECT_EQ(camera->batchesdrawn, 4);
        EXPECT_EQ(camera->polygonsdrawn, 16);
        EXPECT_EQ(stats[World::Polygons], 16);
        EXPECT_EQ(stats[World::Batches], 4);
        EXPECT_EQ(stats[World::ShadowPolygons], 0);

        // A shadow camera counts shadow polygons, through the shadow batch and the shadow shader.
        for (int i = 0; i < 2; ++i)
            surface->batches[1]->Add(light, Mat4(), Vec4(1.0f), nullptr);
        light->DrawBatches();
        EXPECT_EQ(stats[World::ShadowPolygons], 4);
        EXPECT_EQ(stats[World::Polygons], 16);
        EXPECT_EQ(light->polygonsdrawn, 4);
        light->Release();
        camera->Release();
        surface->Release();
        other->Release();
    }
    // These draw nothing, count nothing and change no GL state: a shadow camera with a material
    // that casts no shadow, material draw mode 0 and an empty listed batch. Draw mode 2 draws lines.
    {
        Shader* shader = LoadShader("entity.shader", EntityVertex, ColorFragment);
        ASSERT_NE(shader, nullptr);
        Surface* surface = Square(0.01f);
        Material* material = driver->CreateMaterial();
        surface->SetMaterial(material);
        TestCamera* camera = TestCamera::Create();
        TestCamera* light = ShadowCamera();
        int32_t* stats = world->statistics;
        std::fill(stats, stats + World::StatisticCount, 0);
        driver->SetShader(shader);
        glEnable(GL_BLEND);

        auto unchanged = [&](Camera* viewer, int32_t pass, const char* what)
        {
            GLCallLog log;
            if (pass >= 0)
                surface->batches[pass]->Add(viewer, Mat4(), Vec4(1.0f), nullptr);
            else
                viewer->batches.push_back(surface->batches[0]);
            viewer->DrawBatches();
            EXPECT_TRUE(GLCallLog::draws.empty()) << what;
            EXPECT_EQ(viewer->polygonsdrawn, 0) << what;
            EXPECT_EQ(stats[World::Batches] + stats[World::Polygons] + stats[World::ShadowPolygons], 0)
                << what;
            EXPECT_EQ(Shader::GetCurrent(), shader) << what;
            EXPECT_TRUE(glIsEnabled(GL_BLEND)) << what;
        };
        material->SetShadowMode(false);
        unchanged(light, 1, "no shadow");
        material->SetShadowMode(true);
        material->drawmode = 0;
        unchanged(camera, 0, "draw mode 0");
        material->drawmode = -1;
        unchanged(camera, -1, "empty batch");
        glDisable(GL_BLEND);

        material->drawmode = 2;
        surface->batches[0]->DrawInstance(camera, Mat4(), Vec4(1.0f), nullptr);
        GLint modes[2] = {};
        glGetIntegerv(GL_POLYGON_MODE, modes);
        EXPECT_EQ(modes[0], GL_LINE);
        light->Release();
        camera->Release();
        surface->Release();
        material->Release();
        shader->Release();
    }
    // A batch whose draw raises leaves no batch listed or filled: the next frame starts afresh.
    {
        Surface* good = Square(0.01f);
        Surface* bad = Square(0.01f);
        bad->primitivetype = 99;
        TestCamera* camera = TestCamera::Create();
        good->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);
        bad->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);
        Surface* after = Square(0.01f);
        after->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_EQ(EngineError([&] { camera->DrawBatches(); }), "Error: Invalid draw mode.");
        EXPECT_TRUE(camera->batches.empty());
        for (Surface* each : {good, bad, after})
            EXPECT_EQ(each->batches[0]->count, 0);
        // The raise left the surface's state enabled; put back the frame defaults.
        bad->Disable();
        driver->GetDefaultMaterial()->Disable();

        good->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_EQ(camera->batches.size(), 1u);
        camera->DrawBatches();
        EXPECT_EQ(good->batches[0]->count, 0);
        camera->Release();
        good->Release();
        bad->Release();
        after->Release();
    }
}

// 600 instances through the shipped default shader each show their colour at their place; a
// surface without a material draws in the default grey; with the default shader missing a
// batch drawn after another shader's draws nothing.
TEST_F(BatchTest, InstancesShowTheirColours)
{
    {
        Surface* surface = Square(0.75f / 32.0f);
        Material* material = driver->CreateMaterial();
        surface->SetMaterial(material);
        TestCamera* camera = TestCamera::Create();
        ClearWindow();
        auto colour = [](int32_t column, int32_t row)
        { return Vec4(float(column) / 29.0f, float(row) / 19.0f, 0.25f, 1.0f); };
        for (int32_t row = 0; row < 20; ++row)
            for (int32_t column = 0; column < 30; ++column)
                surface->batches[0]->Add(camera, AtPixel(column * 2, row * 3), colour(column, row), nullptr);
        camera->DrawBatches();
        std::vector<uint8_t> pixels = Pixels();
        int32_t wrong = 0;
        for (int32_t row = 0; row < 20; ++row)
            for (int32_t column = 0; column < 30; ++column)
            {
                Vec4 expected = colour(column, row);
                std::vector<uint8_t> got = Pixel(pixels, column * 2, row * 3);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(got[c]) - int(std::lround(expected[c] * 255.0f))) > 1)
                        ++wrong;
                if (Pixel(pixels, column * 2 + 1, row * 3)[0] != 0)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);

        Surface* plain = Square(0.75f / 32.0f);
        ClearWindow();
        plain->batches[0]->DrawInstance(camera, AtPixel(5, 5), Vec4(1.0f), nullptr);
        std::vector<uint8_t> grey = Pixel(Pixels(), 5, 5);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(grey[c], 128, 1);

        // Without the default shader file the default material has no shader to draw with.
        Shader* shader = LoadShader("bone.shader", BoneVertex, ColorFragment);
        ASSERT_NE(shader, nullptr);
        material->SetShader(shader, 0);
        driver->defaultshader->Release();
        driver->defaultshader = nullptr;
        {
            CurrentFolder elsewhere;
            PrintCapture lines;
            ClearWindow();
            surface->batches[0]->Add(camera, AtPixel(10, 10), Vec4(1, 0, 0, 1), nullptr);
            plain->batches[0]->Add(camera, AtPixel(20, 20), Vec4(1.0f), nullptr);
            camera->DrawBatches();
            pixels = Pixels();
            EXPECT_EQ(Pixel(pixels, 10, 10), (std::vector<uint8_t>{255, 0, 0, 255}));
            EXPECT_EQ(Pixel(pixels, 20, 20), (std::vector<uint8_t>{0, 0, 0, 0}));
            EXPECT_EQ(Shader::GetCurrent(), nullptr);
        }
        camera->Release();
        plain->Release();
        surface->Release();
        material->Release();
        shader->Release();
    }
    // An OpenGL 2 batch draws each instance with its "entitymatrix" and counts only the camera's
    // polygons.
    {
        Shader* shader = LoadShader("entity.shader", EntityVertex, ColorFragment);
        ASSERT_NE(shader, nullptr);
        Material* material = MaterialWith(shader);
        Surface* surface = Square(0.75f / 32.0f, new OpenGL2Surface);
        surface->SetMaterial(material);
        TestCamera* camera = TestCamera::Create();
        int32_t* stats = world->statistics;
        std::fill(stats, stats + World::StatisticCount, 0);
        ClearWindow();
        surface->batches[0]->Add(camera, AtPixel(3, 4), Vec4(0, 0, 1, 1), nullptr);
        surface->batches[0]->Add(camera, AtPixel(40, 50), Vec4(1, 1, 0, 1), nullptr);
        {
            GLCallLog log;
            camera->DrawBatches();
            EXPECT_TRUE(GLCallLog::draws.empty());
        }
        std::vector<uint8_t> pixels = Pixels();
        EXPECT_EQ(Pixel(pixels, 3, 4), (std::vector<uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(Pixel(pixels, 40, 50), (std::vector<uint8_t>{255, 255, 0, 255}));
        EXPECT_EQ(camera->polygonsdrawn, 4);
        EXPECT_EQ(stats[World::Polygons] + stats[World::Batches], 0);
        camera->Release();
        surface->Release();
        material->Release();
        shader->Release();
    }
}

// The default shader samples texture 0: a material without one, drawn after a textured one, shows
// its own colour rather than the texture the other left in unit 0.
TEST_F(BatchTest, DefaultShaderMaterialsWithoutTextureShowTheirColour)
{
    Texture* red = driver->CreateTexture(1, 1, Texture::RGBA, 0, 1);
    ASSERT_NE(red, nullptr);
    const uint8_t texel[4] = {255, 0, 0, 255};
    red->SetPixels(texel);
    Material* textured = driver->CreateMaterial();
    textured->SetTexture(red, 0);
    Material* plain = driver->CreateMaterial();
    plain->SetColor(0.0f, 0.5f, 1.0f, 1.0f);
    Surface* first = Square(0.75f / 32.0f);
    Surface* second = Square(0.75f / 32.0f);
    first->SetMaterial(textured);
    second->SetMaterial(plain);
    TestCamera* camera = TestCamera::Create();
    ClearWindow();
    first->batches[0]->DrawInstance(camera, AtPixel(5, 5), Vec4(1.0f), nullptr);
    second->batches[0]->DrawInstance(camera, AtPixel(20, 20), Vec4(1.0f), nullptr);
    std::vector<uint8_t> pixels = Pixels();
    EXPECT_EQ(Pixel(pixels, 5, 5), (std::vector<uint8_t>{255, 0, 0, 255}));
    std::vector<uint8_t> own = Pixel(pixels, 20, 20);
    EXPECT_EQ(own[0], 0);
    EXPECT_NEAR(own[1], 128, 1);
    EXPECT_EQ(own[2], 255);
    camera->Release();
    first->Release();
    second->Release();
    textured->Release();
    plain->Release();
    red->Release();
}

} // namespace Tandrevel
