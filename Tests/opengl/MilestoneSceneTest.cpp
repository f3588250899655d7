#include "GLTest.h"
#include "LitScene.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Texture.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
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

    // The G-buffer keeps albedo, normals and specular colours in 8 bits.
    static float Stored(float v) { return std::round(v * 255.0f) / 255.0f; }
    static Vec3 Stored(const Vec3& v) { return Vec3(Stored(v.x), Stored(v.y), Stored(v.z)); }

    // The README's equations at the point of the surface under the centre of pixel (x, y), in
    // camera space as the lighting shaders work: the world's ambient light and the sun's term, then
    // the lamp's and the spot's terms added. The boxes draw with the driver's default material,
    // without texture or vertex colours.
    Lit Expected(LitScene& scene, const Vec3& pixel, const Surface& surface)
    {
        const Material* material = driver->GetDefaultMaterial();
        const Vec4 tint = material->colors[Material::Diffuse];
        Camera* camera = scene.camera;
        // The pixel centre's ray meets the surface's plane.
        const Vec3 eye = camera->GetPosition(true);
        const Vec3 ray =
            camera->UnProject(Vec3(std::floor(pixel.x) + 0.5f, std::floor(pixel.y) + 0.5f, 1.0f)) - eye;
        const Vec3 point = eye + ray * ((surface.point - eye).Dot(surface.normal) / ray.Dot(surface.normal));

        const Vec3 p = Transform::Point(point, nullptr, camera);
        const Vec3 n =
            (Stored(Transform::Normal(surface.normal, nullptr, camera) * 0.5f + 0.5f) * 2.0f - 1.0f)
                .Normalize();
        const Vec3 albedo = Stored(surface.color * Vec3(tint.x, tint.y, tint.z));
        const Vec4 specular = material->colors[Material::Specular];
        const Vec3 shine = Stored(Vec3(specular.x, specular.y, specular.z));
        auto light = [&](Light* source, const Vec3& l)
        {
            const float diffuse = std::max(n.Dot(l), 0.0f);
            const float highlight =
                diffuse > 0.0f ? std::pow(std::max(n.Dot((l - p.Normalize()).Normalize()), 0.0f), 16.0f)
                               : 0.0f;
            const Vec4 c = source->color[0] * source->intensity[0];
            const Vec4 k = source->color[1] * source->intensity[1];
            return albedo * Vec3(c.x, c.y, c.z) * diffuse + shine * Vec3(k.x, k.y, k.z) * highlight;
        };
        // A point or spot light's falloff, reaching 0 at its far range.
        auto falloff = [&](Light* source, Vec3& l)
        {
            const Vec3 tolight = Transform::Point(source->GetPosition(true), nullptr, camera) - p;
            l = tolight.Normalize();
            return std::max(1.0f - tolight.Length() / source->range.y, 0.0f);
        };

        Lit lit;
        const Vec4 ambient = scene.world->GetAmbientLight();
        lit.color = albedo * Vec3(ambient.x, ambient.y, ambient.z) +
                    light(scene.sun, -Transform::Normal(0.0f, 0.0f, 1.0f, scene.sun, camera).Normalize());
        Vec3 l;
        lit.lamp = falloff(scene.lamp, l);
        lit.color += light(scene.lamp, l) * lit.lamp;
        const float reach = falloff(scene.spot, l);
        const float cosine = -l.Dot(Transform::Normal(0.0f, 0.0f, 1.0f, scene.spot, camera));
        const float outer = Math::Cos(scene.spot->coneangles.x);
        const float inner = Math::Cos(scene.spot->coneangles.y);
        lit.spot = reach * std::clamp((cosine - outer) / (inner - outer), 0.0f, 1.0f);
        lit.color += light(scene.spot, l) * lit.spot;
        return lit;
    }

    static void ExpectColor(const std::vector<uint8_t>& pixel, const Vec3& color)
    {
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[size_t(c)], std::clamp(color[c], 0.0f, 1.0f) * 255.0f, 2.0f) << "channel " << c;
    }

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
        for (size_t i = 0; i < std::size(probes); ++i)
        {
            SCOPED_TRACE(probes[i].name);
            ExpectColor(At(window, probes[i].pixel), expected[i].color);
        }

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
