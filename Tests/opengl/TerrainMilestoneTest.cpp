/*
 * Renders one complete terrain frame and checks it in three ways: against lighting computed on the
 * CPU at chosen points, against a stored image, and against the same view drawn into a texture.
 * The hills come from a fixed seed, so the image can be repeated. Probe points are found by
 * scanning the ground and discarding those whose pixel could show something else, such as a blend
 * of layers, the sky or a nearer hill. The window image is read once after the first render, and
 * all three checks use it.
 */
#include "Image.h"
#include "ImageReference.h"
#include "LitScene.h"
#include "ProbeLighting.h"
#include "TerrainDraw.h"

#include "assets/Model.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "scene/PickInfo.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

namespace Tandrevel
{

namespace
{

using TerrainMilestoneTest = TerrainDrawTest;

// A lit, layered terrain of seeded hills under a sun and the world's ambient light, in the window
// and into a target: probe pixels follow the lighting equations, and each image matches the
// reference under Tests/Data/terrain, which the run writes instead when
// TANDREVEL_UPDATE_REFERENCES is set.
TEST_F(TerrainMilestoneTest, HillsOfTwoLayersLitUnderTheSkyInTheWindowAndATarget)
{
    // LitScene brings its own world, rendered below as scene.world, so the fixture's is released
    // first and its pointer cleared.
    world->Release();
    world = nullptr;
    LitScene scene;
    // With the lamp and the spot hidden, the sun and the ambient light are the only terms that the
    // expected colour has to add up.
    for (Entity* hidden : {static_cast<Entity*>(scene.ground), static_cast<Entity*>(scene.lamp),
                           static_cast<Entity*>(scene.spot)})
        hidden->Hide();
    for (Model* box : scene.boxes)
        box->Hide();
    Terrain* terrain = Terrain::Create(256);
    ASSERT_NE(terrain, nullptr);
    terrain->SetScale(1, 40, 1);
    std::mt19937 random(2027);
    std::uniform_real_distribution<float> place(40.0f, 216.0f), spread(10.0f, 20.0f), rise(0.15f, 0.5f);
    struct Hill
    {
        float x, z, s, h;
    };
    std::vector<Hill> hills;
    // Braced initialisers are evaluated from left to right, so the four random draws of a hill
    // have a fixed order. Changing that order, the seed or the count changes the landscape and
    // with it the reference image.
    for (int32_t i = 0; i < 12; ++i)
        hills.push_back({place(random), place(random), spread(random), rise(random)});
    for (int32_t z = 0; z < 256; ++z)
        for (int32_t x = 0; x < 256; ++x)
        {
            float h = 0.05f;
            for (const Hill& hill : hills)
                h += hill.h * std::exp(-((x - hill.x) * (x - hill.x) + (z - hill.z) * (z - hill.z)) /
                                       (2 * hill.s * hill.s));
            // Overlapping hills can add up to more than 1, the top of the height range. At the
            // vertical scale of 40, the base of 0.05 lies 2 units up and the cap 40.
            terrain->SetHeight(x, z, std::min(h, 1.0f));
        }
    const Vec3 colours[2] = {Vec3(0.35f, 0.6f, 0.2f), Vec3(0.55f, 0.5f, 0.45f)};
    Texture* textures[2] = {SolidTexture(colours[0]), SolidTexture(colours[1])};
    terrain->SetLayerTexture(0, textures[0]);
    terrain->SetLayerTexture(1, textures[1]);
    terrain->SetLayerAlpha(0, 1.0f);
    terrain->SetLayerAlpha(1, 1.0f);
    terrain->SetLayerSlopeConstraints(1, 30.0f, 90.0f, 5.0f);

    Camera* camera = scene.camera;
    camera->SetPosition(0.0f, 60.0f, -150.0f);
    camera->SetRotation(18.0f, 0.0f, 0.0f);
    camera->SetRange(0.5f, 1000.0f);
    camera->terraincache = new TerrainCache(256, 7, 2, terrain);
    context->Enable();
    scene.world->Render();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const Image window = Image::Read(context);

    // Probes: lit and shaded ground of each layer, away from the bands' edges and unhidden.
    using P = ProbeLighting;
    const Vec3 sun = P::TowardsSun(scene.sun, camera);
    struct Probe
    {
        Vec3 point;
        float light;
    };
    std::vector<Probe> probes[2];
    for (float z = -90.0f; z <= 90.0f; z += 3.0f)
        for (float x = -90.0f; x <= 90.0f; x += 3.0f)
        {
            const float slope = terrain->GetSlope(x, z);
            // Layer 1 starts at 30 degrees with a soft band of 5, so slopes from 20 to 40 are left
            // out: 25 gives -1, while 45 belongs to layer 1.
            const int32_t layer = slope < 20.0f ? 0 : slope > 40.0f ? 1 : -1;
            if (layer < 0)
                continue;
            bool smooth = true;
            // The ground 1.5 units away on four sides must have nearly the same slope and stay on
            // the layer's side. Around a layer 0 point of 19 degrees, a neighbour of 21.5 passes
            // and one of 22.5 does not.
            for (const Vec2& d : {Vec2(1.5f, 0), Vec2(-1.5f, 0), Vec2(0, 1.5f), Vec2(0, -1.5f)})
                smooth = smooth && std::abs(terrain->GetSlope(x + d.x, z + d.y) - slope) < 4.0f &&
                         (layer == 0 ? terrain->GetSlope(x + d.x, z + d.y) < 22
                                     : terrain->GetSlope(x + d.x, z + d.y) > 38);
            const Vec3 point(x, terrain->GetElevation(x, z), z);
            const Vec3 pixel = camera->Project(point);
            // The margin keeps the scan below, which reaches 3 pixels to each side, inside the
            // image.
            if (!smooth || pixel.x < 4 || pixel.y < 4 || pixel.x > Width - 5 || pixel.y > Height - 5)
                continue;
            // Coarser levels of detail cut hill tops: no probe near where the sky shows.
            bool sky = false;
            for (int32_t dy = -3; dy <= 3; ++dy)
                for (int32_t dx = -3; dx <= 3; ++dx)
                {
                    const std::array<uint8_t, 3> near =
                        window.At(int32_t(pixel.x) + dx, int32_t(pixel.y) + dy);
                    // A pixel counts as sky when all three channels lie within 3 of one face's
                    // colour; one such pixel among the 49 rejects the probe.
                    for (const Vec4& face : LitScene::skycolors)
                        sky = sky ||
                              (std::abs(near[0] - face.x * 255) < 3 && std::abs(near[1] - face.y * 255) < 3 &&
                               std::abs(near[2] - face.z * 255) < 3);
                }
            if (sky)
                continue;
            PickInfo pick;
            const Vec3 eye = camera->GetPosition(true);
            // The ray stops half a unit short of the point, so the probed ground does not count as
            // its own obstacle and a hit means that other terrain hides it.
            if (terrain->Pick(eye, point + (eye - point).Normalize() * 0.5f, pick, 0, true))
                continue;
            // Facing the camera, so that the pixel shows the point and not a neighbour of it.
            if (terrain->GetNormal(x, z).Normalize().Dot((eye - point).Normalize()) < 0.5f)
                continue;
            const Vec3 n = Transform::Normal(terrain->GetNormal(x, z), nullptr, camera).Normalize();
            probes[layer].push_back({point, n.Dot(sun)});
        }
    std::vector<Vec3> chosen;
    for (auto& list : probes)
    {
        // With two entries or more, minmax_element returns two different ones even when all are
        // equally lit, since it takes the first smallest and the last largest.
        ASSERT_GE(list.size(), 2u);
        auto [dim, bright] = std::minmax_element(
            list.begin(), list.end(), [](const Probe& a, const Probe& b) { return a.light < b.light; });
        chosen.push_back(dim->point);
        chosen.push_back(bright->point);
    }
    // Works in camera space, where the sun direction was also computed; position and normal must
    // both be transformed before they meet it.
    auto expected = [&](const Vec3& point, int32_t layer)
    {
        const Vec3 p = Transform::Point(point, nullptr, camera);
        const Vec3 n = P::StoredNormal(
            Transform::Normal(terrain->GetNormal(point.x, point.z), nullptr, camera).Normalize());
        const Vec3 albedo = P::Stored(colours[layer]);
        return P::Ambient(scene.world, albedo) + P::Term(scene.sun, p, n, sun, albedo, Vec3(0.0f));
    };
    for (size_t i = 0; i < chosen.size(); ++i)
    {
        const Vec3 pixel = camera->Project(chosen[i]);
        // The chosen list holds dim and bright for layer 0, then for layer 1, so half the index is
        // the layer: entry 3 gives 1.
        const Vec3 want = expected(chosen[i], int32_t(i / 2));
        const std::array<uint8_t, 3> got = window.At(int32_t(pixel.x), int32_t(pixel.y));
        // Light above 1 saturates in an 8-bit image, so the expected value is clamped first: 1.2
        // is compared as 255.
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(got[size_t(c)], std::clamp(want[c], 0.0f, 1.0f) * 255.0f, 3.0f)
                << "probe " << i << " at " << chosen[i].ToString() << " channel " << c;
    }

    ExpectReferenceImage(window, std::filesystem::path("terrain") / "terrain.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "terrain" / "terrain.tga");

    // The same view into a target.
    Texture* target = Texture::Create(Width, Height, Texture::RGBA, 0, 1, 0);
    EXPECT_LE(RenderIntoTarget(camera, scene.world, target).Differing(window), 0.005);
    target->Release();
    for (Texture* texture : textures)
        texture->Release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace

} // namespace Tandrevel
