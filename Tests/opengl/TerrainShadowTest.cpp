#include "Image.h"
#include "TerrainDraw.h"

#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "scene/PickInfo.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Tandrevel
{

namespace
{

// A small terrain seen from above at 160 by 120: flat ground of height 0 with one round hill 12
// units high beside the view's centre, lit by the world's ambient light and a sun 50 degrees high
// shining over the hill along +z.
class TerrainShadowTest : public TerrainDrawFixture<160, 120>
{
protected:
    Terrain* terrain = nullptr;
    DirectionalLight* sun = nullptr;
    Camera* camera = nullptr;
    Texture* layer = nullptr;

    void SetUp() override
    {
        TerrainDrawFixture::SetUp();
        world->SetAmbientLight(0.2f, 0.2f, 0.25f);
        world->SetLightQuality(0);
        // The smallest clipmap cache.
        world->SetTerrainQuality(0);
        terrain = Terrain::Create(64);
        ASSERT_NE(terrain, nullptr);
        terrain->SetScale(1, 24, 1);
        // A cosine bump of radius 5 cells around sample (32, 26), world (0, -6); zero beyond it,
        // so the ground around it is exactly flat.
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t x = 0; x < 64; ++x)
            {
                const float d = std::hypot(float(x - 32), float(z - 26));
                terrain->SetHeight(x, z, d < 5.0f ? 0.25f * (1.0f + std::cos(3.14159265f * d / 5.0f)) : 0.0f);
            }
        layer = SolidTexture(Vec3(0.6f, 0.6f, 0.6f));
        terrain->SetLayerTexture(0, layer);
        terrain->SetLayerAlpha(0, 1.0f);

        sun = DirectionalLight::Create();
        sun->SetRotation(50.0f, 0.0f, 0.0f);
        sun->SetColor(0.8f, 0.8f, 0.7f);
        // The ground, 16 units ahead of the camera, lies in stage 1: 67 units wide in 1024 texels
        // at the default map size, a zoom above 10 that draws the patches at their finest level.
        sun->stageranges[0] = 12.0f;
        sun->stageranges[1] = 20.0f;

        camera = Camera::Create();
        camera->SetPosition(0.0f, 16.0f, 0.0f);
        camera->SetRotation(90.0f, 0.0f, 0.0f);
    }

    void TearDown() override
    {
        if (layer)
            layer->Release();
        TerrainDrawFixture::TearDown();
    }

    Image Frame()
    {
        context->Enable();
        world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return Image::Read(context);
    }

    // Whether the hill stands between a ground point and the sun.
    bool Shadowed(const Vec3& point)
    {
        const Vec3 sunward = Transform::Vector(0.0f, 0.0f, -1.0f, sun, nullptr).Normalize() * 100.0f;
        const Vec3 from = point + Vec3(0.0f, 1e-3f, 0.0f);
        PickInfo pick;
        return terrain->Pick(from, from + sunward, pick);
    }
};

} // namespace

// With its shadow mode set the terrain casts into the sun's stages: flat ground where a pick
// toward the sun finds the hill reads the frame lit by the ambient light alone, and flat ground
// elsewhere (itself a caster) reads the frame of a terrain that casts nothing, with no acne. A new
// terrain casts nothing.
TEST_F(TerrainShadowTest, AHillShadowsTheGroundWhereAPickTowardTheSunFindsIt)
{
    EXPECT_EQ(terrain->GetShadowMode(), 0);
    const Image lit = Frame();
    sun->Hide();
    const Image ambient = Frame();
    sun->Show();
    terrain->SetShadowMode(Light::Static | Light::Dynamic);
    const Image shadowed = Frame();

    const Vec3 eye = camera->GetPosition(true);
    auto hidden = [&](const Vec3& point)
    {
        PickInfo pick;
        return terrain->Pick(eye, point + Vec3(0.0f, 0.05f, 0.0f), pick);
    };
    int32_t counts[2] = {};
    for (float z = -14.0f; z <= 14.0f; z += 0.5f)
        for (float x = -12.0f; x <= 12.0f; x += 0.5f)
        {
            const Vec3 point(x, 0.0f, z);
            const Vec3 pixel = camera->Project(point);
            if (pixel.x < 1 || pixel.y < 1 || pixel.x > Width - 2 || pixel.y > Height - 2)
                continue;
            // Flat ground (normal up), seen by the camera, with one answer a texel's blur around
            // and no edge of the hill's outline near it.
            std::vector<Vec3> around = {point};
            for (int32_t k = 0; k < 6; ++k)
            {
                const float a = float(k) * 3.14159265f / 3.0f;
                around.push_back(point + Vec3(std::cos(a), 0.0f, std::sin(a)) * 0.75f);
            }
            if (std::any_of(around.begin(), around.end(),
                            [&](const Vec3& p) { return terrain->GetElevation(p.x, p.z) != 0.0f; }) ||
                std::any_of(around.begin(), around.end(), hidden))
                continue;
            const bool here = Shadowed(point);
            if (std::any_of(around.begin() + 1, around.end(), [&](const Vec3& p) { return Shadowed(p) != here; }))
                continue;
            ++counts[here ? 1 : 0];
            const Image& expected = here ? ambient : lit;
            const std::array<uint8_t, 3> want = expected.At(int32_t(pixel.x), int32_t(pixel.y));
            const std::array<uint8_t, 3> got = shadowed.At(int32_t(pixel.x), int32_t(pixel.y));
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], 3) << x << ", " << z << (here ? " in shadow" : " in sun");
        }
    EXPECT_GT(counts[0], 50);
    EXPECT_GT(counts[1], 10);
    // The shadow is no ambient-only frame in disguise: the sun lights the flat ground.
    const Vec3 open = camera->Project(Vec3(10.0f, 0.0f, 8.0f));
    EXPECT_GT(lit.At(int32_t(open.x), int32_t(open.y))[0], ambient.At(int32_t(open.x), int32_t(open.y))[0] + 40);
}

} // namespace Tandrevel
