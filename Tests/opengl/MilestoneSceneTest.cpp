#include "GLTest.h"
#include "LitScene.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "graphics/Camera.h"
#include "graphics/Light.h"
#include "scene/World.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    // RGBA, top row first.
    static std::vector<uint8_t> Image(Buffer* buffer)
    {
        std::vector<uint8_t> pixels(size_t(Width) * Height * 4);
        buffer->GetPixels(pixels.data(), Buffer::Color);
        return pixels;
    }

    static std::vector<uint8_t> At(const std::vector<uint8_t>& image, const Vec3& place)
    {
        size_t at = (size_t(place.y) * Width + size_t(place.x)) * 4;
        return {image[at], image[at + 1], image[at + 2]};
    }

    static int32_t Sum(const std::vector<uint8_t>& pixel) { return pixel[0] + pixel[1] + pixel[2]; }

    // The share of pixels that differ by more than 2 in some channel.
    static double Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        size_t count = 0;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
            for (size_t c = 0; c < 3; ++c)
                if (std::abs(int(a[i + c]) - int(b[i + c])) > 2)
                {
                    ++count;
                    break;
                }
        return double(count) / double(Width * Height);
    }

    // An uncompressed 24-bit TGA, top row first.
    static void WriteTGA(const std::filesystem::path& path, const std::vector<uint8_t>& image)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary);
        const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(Width & 255), uint8_t(Width >> 8),
                                    uint8_t(Height & 255), uint8_t(Height >> 8), 24, 0x20};
        file.write(reinterpret_cast<const char*>(header), sizeof header);
        for (size_t i = 0; i < image.size(); i += 4)
        {
            const char bgr[3] = {char(image[i + 2]), char(image[i + 1]), char(image[i])};
            file.write(bgr, 3);
        }
    }

    // RGBA again; empty when the file is missing or of another size.
    static std::vector<uint8_t> ReadTGA(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.size() != 18 + size_t(Width) * Height * 3)
            return {};
        std::vector<uint8_t> image;
        for (size_t i = 18; i + 2 < bytes.size(); i += 3)
            image.insert(image.end(), {bytes[i + 2], bytes[i + 1], bytes[i], 255});
        return image;
    }
};

TEST_F(MilestoneSceneTest, BoxesLitByTheThreeLightsUnderTheSkyInTheWindowAndATarget)
{
    LitScene scene;
    Camera* camera = scene.camera;
    // Probes on the ground: under the point light, inside the spot cone, and lit by the sun alone.
    const Vec3 lamp = camera->Project(Vec3(-4.0f, 0.0f, -3.0f));
    const Vec3 cone = camera->Project(Vec3(6.5f, 0.0f, -3.0f));
    const Vec3 sun = camera->Project(Vec3(1.0f, 0.0f, -6.0f));
    const Vec3 sky(Width / 2, 4, 0);
    const bool update = std::getenv("TANDREVEL_UPDATE_REFERENCES") != nullptr;
    Texture* target = Texture::Create(Width, Height, Texture::RGBA, 0, 1, 0);
    for (int32_t samples : {0, 1, 4})
    {
        SCOPED_TRACE(samples);
        camera->SetMultisampleMode(samples);
        context->Enable();
        scene.world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<uint8_t> window = Image(context);
        // The sky ahead is the cube map's +z face.
        std::vector<uint8_t> top = At(window, sky);
        EXPECT_NEAR(top[0], LitScene::skycolors[4].x * 255, 2);
        EXPECT_NEAR(top[1], LitScene::skycolors[4].y * 255, 2);
        EXPECT_NEAR(top[2], LitScene::skycolors[4].z * 255, 2);
        // Each light adds where it reaches: the sun's ground is lit, and more so under the lamp
        // and the spot, the lamp's warm and the spot's cool light showing in their channels.
        const std::vector<uint8_t> ground = At(window, sun), warm = At(window, lamp), cool = At(window, cone);
        EXPECT_GT(Sum(ground), 3 * 20);
        EXPECT_GT(Sum(warm), Sum(ground) + 30);
        EXPECT_GT(warm[0] - warm[2], ground[0] - ground[2] + 10);
        EXPECT_GT(Sum(cool), Sum(ground) + 30);
        EXPECT_GT(cool[2] - cool[0], ground[2] - ground[0] + 10);

        const std::string name = "milestone-" + std::to_string(samples) + ".tga";
        WriteTGA(std::filesystem::path("milestone") / name, window);
        const std::filesystem::path reference = std::filesystem::path(TEST_DATA_DIR) / "opengl" / name;
        if (update)
            WriteTGA(reference, window);
        std::vector<uint8_t> expected = ReadTGA(reference);
        ASSERT_FALSE(expected.empty()) << reference;
        EXPECT_LE(Differing(window, expected), 0.005);

        // The same view into a target, which holds its top row first.
        camera->SetRenderTarget(target);
        driver->DrawImage(target, 0, 0, 1, 1);
        scene.world->Render();
        EXPECT_LE(Differing(Image(camera->targetbuffer), window), 0.005);
        camera->SetRenderTarget(nullptr);
    }
    target->Release();

    // Without a sky box the clear colour shows there.
    camera->SetSkybox(nullptr);
    camera->SetClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    context->Enable();
    scene.world->Render();
    std::vector<uint8_t> top = At(Image(context), sky);
    EXPECT_NEAR(top[0], 64, 2);
    EXPECT_NEAR(top[1], 128, 2);
    EXPECT_NEAR(top[2], 191, 2);
}

} // namespace Tandrevel
