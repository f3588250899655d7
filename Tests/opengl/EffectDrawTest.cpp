#include "DrawTest.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "graphics/Emitter.h"
#include "graphics/LensFlare.h"
#include "graphics/Sprite.h"
#include "opengl/OpenGL4Camera.h"
#include "physics/Collision.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Tandrevel
{

namespace
{

// Sprites, flares and particles drawn by an OpenGL 4 camera at the origin looking along +z, into
// the suite's 64 by 64 window over a known clear colour; every probe is computed from the
// projection and the blend modes.
class EffectDrawTest : public DrawTest
{
protected:
    OpenGL4Camera* camera = nullptr;
    static constexpr float Clear[3] = {0.0f, 0.0f, 0.25f};

    void SetUp() override
    {
        DrawTest::SetUp();
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        camera->SetClearColor(Clear[0], Clear[1], Clear[2], 1);
        camera->SetOcclusionCullingMode(false);
        context->Enable();
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        DrawTest::TearDown();
    }

    // The window pixel where the camera shows a world point.
    std::vector<uint8_t> At(const std::vector<uint8_t>& pixels, const Vec3& point)
    {
        const Vec3 p = camera->Project(point);
        return Pixel(pixels, int32_t(std::floor(p.x)), int32_t(std::floor(p.y)));
    }

    static std::string Text(const std::vector<uint8_t>& pixel)
    {
        return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
    }

    static bool Near(const std::vector<uint8_t>& pixel, float r, float g, float b, int tolerance = 3)
    {
        return std::abs(pixel[0] - int(std::lround(r * 255))) <= tolerance &&
               std::abs(pixel[1] - int(std::lround(g * 255))) <= tolerance &&
               std::abs(pixel[2] - int(std::lround(b * 255))) <= tolerance;
    }

    bool IsClear(const std::vector<uint8_t>& pixel) { return Near(pixel, Clear[0], Clear[1], Clear[2]); }
};

TEST_F(EffectDrawTest, SpritesFillTheirQuadUnlitInTheirColour)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(0, 0, 2.5f);
    sprite->SetColor(1, 0, 0);
    sprite->SetSize(2, 0.5f);
    // Without a material the driver's default one draws it at half its colour, unlit.
    const float red = 0.5f;
    struct Probe
    {
        float x, y;
        bool inside;
    };
    auto check = [&](const std::vector<Probe>& probes)
    {
        world->Render();
        const std::vector<uint8_t> pixels = Pixels();
        for (const Probe& probe : probes)
        {
            const std::vector<uint8_t> pixel = At(pixels, Vec3(probe.x, probe.y, 2.5f));
            if (probe.inside)
                EXPECT_TRUE(Near(pixel, red, 0, 0)) << probe.x << "," << probe.y << ": " << Text(pixel);
            else
                EXPECT_TRUE(IsClear(pixel)) << probe.x << "," << probe.y << ": " << Text(pixel);
        }
    };
    // Two wide and half a unit high, facing the camera.
    check({{0, 0, true}, {0.8f, 0, true}, {1.2f, 0, false}, {0, 0.15f, true}, {0, 0.4f, false}});
    // The angle turns the unit quad in its own space, before it is stretched: at 45 degrees the
    // square's corners reach (±√2, 0) and (0, ±√2 / 4).
    sprite->SetAngle(45);
    check({{1.2f, 0, true}, {0, 0.25f, true}, {0.7f, 0.25f, false}, {0.8f, -0.2f, false}});
    // Keeping its own orientation (turned to show its front to the camera), it shows the unit
    // square times the entity's scale.
    sprite->SetViewMode(3);
    sprite->SetRotation(0, 180, 0);
    sprite->SetScale(3);
    check({{1.3f, 1.3f, true}, {-1.3f, -1.3f, true}, {1.7f, 0, false}});
    sprite->Release();
}

// An orthographic camera faces every sprite along its view, not towards its position: two squares
// far to each side and at different depths show the same upright square of their full size.
TEST_F(EffectDrawTest, AnOrthographicCameraDrawsSpritesParallel)
{
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(8);
    Sprite* sprites[2] = {Sprite::Create(), Sprite::Create()};
    const Vec3 places[2] = {Vec3(-2.5f, 0, 2), Vec3(2.5f, 1, 6)};
    for (int32_t i = 0; i < 2; ++i)
    {
        sprites[i]->SetPosition(places[i]);
        sprites[i]->SetColor(1, 0, 0);
        sprites[i]->SetSize(1, 1);
    }
    world->Render();
    const std::vector<uint8_t> pixels = Pixels();
    for (const Vec3& at : places)
    {
        // Turned towards the camera's position, the squares would show about 0.3 units each side.
        for (const Vec3& offset : {Vec3(0, 0, 0), Vec3(0.4f, 0, 0), Vec3(-0.4f, 0, 0), Vec3(0, 0.4f, 0),
                                   Vec3(0, -0.4f, 0), Vec3(0.4f, 0.4f, 0)})
        {
            const std::vector<uint8_t> pixel = At(pixels, at + offset);
            EXPECT_TRUE(Near(pixel, 0.5f, 0, 0))
                << at.x << " + " << offset.x << "," << offset.y << ": " << Text(pixel);
        }
        for (const Vec3& offset : {Vec3(0.6f, 0, 0), Vec3(-0.6f, 0, 0), Vec3(0, 0.6f, 0), Vec3(0, -0.6f, 0)})
        {
            const std::vector<uint8_t> pixel = At(pixels, at + offset);
            EXPECT_TRUE(IsClear(pixel))
                << at.x << " + " << offset.x << "," << offset.y << ": " << Text(pixel);
        }
    }
    for (Sprite* sprite : sprites)
        sprite->Release();
}

TEST_F(EffectDrawTest, FlaresAddTheirGlowUnlessTheirPointIsHidden)
{
    LensFlare* flare = LensFlare::Create();
    ASSERT_NE(flare, nullptr);
    ASSERT_NE(flare->GetSurface(0)->material, nullptr);
    flare->SetPosition(0, 0, 3);
    flare->SetColor(1, 0.5f, 0);
    flare->SetRotationSpeed(0);
    // A quad of 4 at every distance; its glow, white at the centre and nothing at the edge, is
    // added to the clear colour.
    flare->SetRadius(2, 2);
    world->Render();
    std::vector<uint8_t> pixels = Pixels();
    const std::vector<uint8_t> centre = At(pixels, Vec3(0, 0, 3));
    EXPECT_GE(centre[0], 230) << Text(centre);
    EXPECT_NEAR(centre[1], centre[0] / 2, 3) << Text(centre);
    EXPECT_NEAR(centre[2], Clear[2] * 255, 3) << Text(centre);
    EXPECT_TRUE(IsClear(At(pixels, Vec3(2.5f, 0, 3))));
    // Halfway out, the glow has fallen to (1 - 0.5)² (3 - 2 × 0.5) = 0.5 of the colour.
    const std::vector<uint8_t> half = At(pixels, Vec3(1, 0, 3));
    EXPECT_NEAR(half[0], 128, 24) << Text(half);

    // Geometry in front of its quad but off the line of sight does not cut the quad: the glow is
    // added to it.
    Model* post = Model::Box(0.4f, 4, 0.1f);
    post->SetPosition(1, 0, 2.5f);
    post->SetCollisionType(Collision::Scene);
    flare->Hide();
    world->Render();
    const std::vector<uint8_t> bare = At(Pixels(), Vec3(1.2f, 0, 3));
    flare->Show();
    world->Render();
    const std::vector<uint8_t> lit = At(Pixels(), Vec3(1.2f, 0, 3));
    EXPECT_GT(lit[0], bare[0] + 40) << Text(bare) << " " << Text(lit);

    // A Scene wall between the camera and its point hides it from a camera without occlusion
    // culling: the wall shows as it does without the flare.
    post->SetPosition(0, 0, 1.5f);
    post->SetScale(20, 1, 1);
    flare->Hide();
    world->Render();
    const std::vector<uint8_t> wall = At(Pixels(), Vec3(0, 0, 3));
    flare->Show();
    world->Render();
    EXPECT_EQ(At(Pixels(), Vec3(0, 0, 3)), wall);
    post->Release();
    flare->Release();
}

TEST_F(EffectDrawTest, ParticlesBlendOverTheSceneOrDrawIntoTheGBuffer)
{
    Emitter* emitter = Emitter::Create(1);
    ASSERT_NE(emitter, nullptr);
    ASSERT_NE(emitter->GetSurface()->material, nullptr);
    emitter->SetPosition(0, 0, 4);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0, 0);
    emitter->SetParticleColor(1, 0, 0, 1, 0);
    emitter->SetParticleColor(1, 0, 0, 1, 1);
    emitter->AddScaleControlPoint(0, 20);
    // A sixth of its life in: the alpha curve is at 1, and the soft spot's centre nearly covers
    // what is behind it.
    for (int i = 0; i < 31; ++i)
        world->Update();
    world->Render();
    std::vector<uint8_t> pixels = Pixels();
    std::vector<uint8_t> centre = At(pixels, Vec3(0, 0, 4));
    EXPECT_GE(centre[0], 220) << Text(centre);
    EXPECT_LE(centre[2], 16) << Text(centre);
    EXPECT_TRUE(IsClear(At(pixels, Vec3(2.5f, 0, 4))));

    // A material that does not sort draws the particles with the frame's batches, unlit.
    Material* plain = driver->CreateMaterial();
    emitter->SetMaterial(plain);
    plain->Release();
    world->Render();
    pixels = Pixels();
    centre = At(pixels, Vec3(0, 0, 4));
    EXPECT_TRUE(Near(centre, 1, 0, 0, 8)) << Text(centre);
    EXPECT_TRUE(Near(At(pixels, Vec3(1.5f, 1.5f, 4)), 1, 0, 0, 8));
    emitter->Release();
}

TEST_F(EffectDrawTest, AFrameGridShowsEachFrameAndFadesIntoTheNext)
{
    // Four frames of one texel each: red, green in the first row, blue, white in the second.
    Texture* frames = Texture::Create(2, 2, Texture::RGBA);
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    frames->SetPixels(texels);
    Material* material = driver->CreateMaterial();
    material->SetTexture(frames, 0);
    material->SetShader("Shaders/Effects/particle.shader");
    material->SetSortMode(true);
    material->SetDepthMaskMode(false);
    frames->Release();
    Emitter* emitter = Emitter::Create(1);
    emitter->SetMaterial(material);
    material->Release();
    emitter->SetPosition(0, 0, 10);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0, 0);
    emitter->SetParticleColor(1, 1, 1, 1, 0);
    emitter->SetParticleColor(1, 1, 1, 1, 1);
    emitter->ClearAlphaControlPoints();
    emitter->AddScaleControlPoint(0, 20);
    emitter->SetAnimationColumns(2);
    emitter->SetAnimationRows(2);
    // Each frame lasts 750 milliseconds of the 3000; at age a the shown frame fades into the next
    // by (a mod 750) / 750.
    const Vec3 colours[4] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 1)};
    int32_t updates = 0;
    for (int32_t target : {15, 60, 100, 150})
    {
        for (; updates < target; ++updates)
            world->Update();
        const float age = emitter->GetParticles()[0].age;
        const int32_t frame = int32_t(age / 750), next = std::min(frame + 1, 3);
        const float blend = std::fmod(age, 750.0f) / 750;
        const Vec3 expected = colours[frame] * (1 - blend) + colours[next] * blend;
        world->Render();
        const std::vector<uint8_t> centre = At(Pixels(), Vec3(0, 0, 10));
        EXPECT_TRUE(Near(centre, expected.x, expected.y, expected.z, 6))
            << "age " << age << ": " << Text(centre);
    }
    emitter->Release();
}

TEST_F(EffectDrawTest, AFlareFadesOutOnceItsQueryFindsItHidden)
{
    camera->SetOcclusionCullingMode(true);
    LensFlare* flare = LensFlare::Create();
    flare->SetPosition(0, 0, 3);
    flare->SetColor(1, 0.5f, 0);
    flare->SetRadius(2, 2);
    // Hidden until its query's first result is in, then faded in over 15 frames.
    for (int32_t frame = 0; frame < 24; ++frame)
        world->Render();
    EXPECT_GE(At(Pixels(), Vec3(0, 0, 3))[0], 230);
    // Behind a wall its 16-pixel point draws nothing: once the query says so, the flare fades
    // out over 15 frames and the wall shows as it does without it.
    Model* wall = Model::Box(20, 20, 0.1f);
    wall->SetPosition(0, 0, 1.5f);
    flare->Hide();
    world->Render();
    const std::vector<uint8_t> bare = At(Pixels(), Vec3(0, 0, 3));
    flare->Show();
    for (int32_t frame = 0; frame < 24; ++frame)
        world->Render();
    EXPECT_EQ(At(Pixels(), Vec3(0, 0, 3)), bare);
    wall->Release();
    flare->Release();
}

} // namespace

} // namespace Tandrevel
