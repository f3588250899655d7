#include "FakeClock.h"
#include "PrintCapture.h"
#include "TestCamera.h"
#include "TestSurface.h"
#include "WorldFixture.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Attractor.h"
#include "graphics/Batch.h"
#include "graphics/ColorSpace.h"
#include "graphics/Emitter.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "platform/Time.h"
#include "scene/Pivot.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

class EmitterTest : public WorldFixture
{
protected:
    FakeClock clock;

    static void Updates(World* world, int n)
    {
        for (int i = 0; i < n; ++i)
            world->Update();
    }
    static void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }
};

TEST_F(EmitterTest, ColourConversions)
{
    struct Case
    {
        Vec3 rgb, hsv;
    };
    // Ties go to the later branch: yellow is green's, white and grey blue's.
    const Case cases[] = {{Vec3(255, 0, 0), Vec3(0, 1, 255)},          {Vec3(255, 255, 0), Vec3(60, 1, 255)},
                          {Vec3(0, 255, 0), Vec3(120, 1, 255)},        {Vec3(0, 0, 255), Vec3(240, 1, 255)},
                          {Vec3(255, 0, 255), Vec3(300, 1, 255)},      {Vec3(128, 128, 128), Vec3(0, 0, 128)},
                          {Vec3(255, 0, 64), Vec3(344.94118f, 1, 255)}};
    for (const Case& test : cases)
    {
        ExpectNear(RGBToHSV(test.rgb.x, test.rgb.y, test.rgb.z), test.hsv, 1e-3f);
        ExpectNear(HSVToRGB(test.hsv.x, test.hsv.y, test.hsv.z), test.rgb * (1.0f / 255), 1e-3f);
    }
    // A hue of exactly 360 is red again, not grey or black.
    ExpectNear(HSVToRGB(360, 1, 255), Vec3(1, 0, 0));
    ExpectNear(HSVToRGB(720, 0.5f, 255), Vec3(1, 0.5f, 0.5f));
}

TEST_F(EmitterTest, ScheduleCurvesAndSettings)
{
    Emitter* emitter = Emitter::Create(10);
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->GetInterval(), 300.0f);
    EXPECT_EQ(emitter->CountAlphaControlPoints(), 4);
    // The default alpha curve, before, on and after its points.
    const std::pair<float, float> alphas[] = {{-1, 0},          {0, 0},    {1.0f / 12, 0.5f},
                                              {1.0f / 6, 1},    {0.5f, 1}, {2.0f / 3, 1},
                                              {5.0f / 6, 0.5f}, {1, 0},    {2, 0}};
    for (const auto& [t, alpha] : alphas)
        EXPECT_NEAR(emitter->GetAlphaAtTime(t), alpha, 1e-5f) << t;
    EXPECT_EQ(emitter->GetAlphaAtTime(std::nanf("")), 0.0f);
    EXPECT_EQ(emitter->GetScaleAtTime(0.5f), 1.0f);
    // Particle 0 lives from the first update; particle 9 nine intervals (162 updates) later.
    world->Update();
    EXPECT_EQ(emitter->CountLiveParticles(), 1);
    EXPECT_EQ(emitter->GetParticles()[0].size, 0.1f);
    Updates(world, 160);
    EXPECT_EQ(emitter->CountLiveParticles(), 9);
    Updates(world, 2);
    EXPECT_EQ(emitter->CountLiveParticles(), 10);
    // Two groups of five.
    emitter->SetReleaseQuantity(5);
    EXPECT_EQ(emitter->GetInterval(), 1500.0f);
    world->Update();
    EXPECT_EQ(emitter->CountLiveParticles(), 5);

    // Refused values change nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    emitter->SetReleaseQuantity(0);
    emitter->SetParticleCount(-1);
    emitter->SetParticleCount(65537);
    emitter->SetInterval(nan);
    emitter->SetInterval(-1);
    emitter->SetAnimationRows(0);
    emitter->SetAnimationColumns(1025);
    emitter->SetAnimationCycles(-3);
    emitter->SetVelocity(1, 2, 3, 2);
    emitter->SetParticleColor(1, 0, 0, 1, -1);
    emitter->AddAlphaControlPoint(nan, 1);
    EXPECT_EQ(emitter->GetReleaseQuantity(), 5);
    EXPECT_EQ(emitter->GetParticleCount(), 10);
    EXPECT_EQ(emitter->GetInterval(), 1500.0f);
    EXPECT_EQ(emitter->GetAnimationRows(), 1);
    EXPECT_EQ(emitter->GetAnimationColumns(), 1);
    EXPECT_EQ(emitter->GetAnimationCycles(), 1);
    EXPECT_EQ(emitter->GetVelocity(2), Vec3());
    EXPECT_EQ(emitter->GetParticleColor(7), Vec4(0, 0, 0, 0));
    EXPECT_EQ(emitter->CountAlphaControlPoints(), 4);
    EXPECT_EQ(emitter->GetAlphaControlPointTime(4), 0.0f);
    EXPECT_EQ(emitter->GetScaleControlPointValue(-1), 0.0f);
    // A product that overflows an int is computed in floating point.
    emitter->SetDuration(2000000000);
    EXPECT_EQ(emitter->GetInterval(), 1e9f);
    // Counts beyond the range make nothing.
    PrintCapture lines;
    EXPECT_EQ(Emitter::Create(65537), nullptr);
    EXPECT_EQ(Emitter::Create(-1), nullptr);
    EXPECT_EQ(lines.lines.back(), "Error: Emitter particle count must be 0 to 65536.");
}

TEST_F(EmitterTest, HuesWrapBothWays)
{
    Emitter* emitter = Emitter::Create(1);
    emitter->SetEmissionVolume(0, 0, 0);
    struct Case
    {
        float from, to;
    };
    for (const Case& test : {Case{350, 10}, Case{10, 350}})
    {
        emitter->SetParticleColor(1, 0, 0, 1, 0);
        emitter->SetParticleColor(1, 0, 0, 1, 1);
        // Hues set through their own colours.
        const Vec3 a = HSVToRGB(test.from, 1, 255), b = HSVToRGB(test.to, 1, 255);
        emitter->SetParticleColor(a.x, a.y, a.z, 1, 0);
        emitter->SetParticleColor(b.x, b.y, b.z, 1, 1);
        emitter->Reset();
        // Half the life: 90 updates of 3000 milliseconds' 180.
        Updates(world, 91);
        const float hue = emitter->GetParticles()[0].color.x;
        // Through 360 (0), never through the greens.
        EXPECT_TRUE(hue < 20 || hue > 340) << hue;
        EXPECT_LE(hue, 360.0f);
    }
}

TEST_F(EmitterTest, BoundsHoldTheLiveParticlesAsDrawn)
{
    // A child emitter with nothing alive is bounded at its own place, not its parent's origin.
    Pivot* parent = Pivot::Create();
    parent->SetPosition(10, 0, 0);
    Emitter* emitter = Emitter::Create(4, parent);
    emitter->SetPosition(0, 5, 0);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, 0, 0, 0);
    emitter->Pause();
    world->Update();
    ExpectNear(emitter->GetAABB(Entity::GlobalAABB).min, Vec3(10, 5, 0));
    ExpectNear(emitter->GetAABB(Entity::GlobalAABB).max, Vec3(10, 5, 0));
    // A growing quad: the bounds hold its half diagonal at its age, with the emitter's and the
    // particles' scales, not its size when released.
    emitter->Play();
    emitter->AddScaleControlPoint(0, 1);
    emitter->AddScaleControlPoint(1, 31);
    emitter->SetScale(2, 1, 1);
    emitter->SetMaxScale(1, 3);
    Updates(world, 91);
    const Particle& p = emitter->GetParticles()[0];
    const float size = emitter->GetScaleAtTime(p.age / 3000) / 10, w = size * 2, h = size * 3;
    const AABB box = emitter->GetAABB(Entity::GlobalAABB);
    EXPECT_GE(box.max.x - p.position.x, std::sqrt(w * w + h * h) - 1e-4f);
    EXPECT_GT(size, 1.0f);
    // The emitter keeps its global bounds itself once updated.
    const AABB kept = box;
    emitter->UpdateAABB(Entity::GlobalAABB);
    EXPECT_EQ(emitter->GetAABB(Entity::GlobalAABB).min, kept.min);
}

TEST_F(EmitterTest, SprayBouncesOffAFloorFarBelow)
{
    // A floor 20 units below a downward spray: the old candidate box, spanning only twice the
    // velocity from the emitter, never reached it.
    Model* floor = Model::Box(100, 1, 100);
    floor->SetPosition(0, -20.5f, 0);
    floor->SetCollisionType(Collision::Scene);
    PhysicsDriver::GetCurrent()->SetCollisionResponse(Collision::Debris, Collision::Scene,
                                                      Collision::Collide);
    Emitter* emitter = Emitter::Create(1);
    emitter->SetEmissionVolume(0, 0, 0);
    emitter->SetVelocity(0, -1, 0, 0);
    emitter->SetAcceleration(0, -25, 0);
    emitter->SetDuration(10000);
    emitter->SetCollisionType(Collision::Debris);
    const int32_t mode = emitter->GetPickMode();
    bool bounced = false;
    for (int i = 0; i < 180 && !bounced; ++i)
    {
        const Vec3 before = emitter->GetParticles()[0].velocity;
        world->Update();
        const Particle& p = emitter->GetParticles()[0];
        if (p.velocity.y > 0)
        {
            bounced = true;
            // Half the reflected velocity, the step's acceleration added before the reflection.
            EXPECT_NEAR(p.velocity.y, -(before.y - 25.0f / 60) * 0.5f, 1e-3f);
            EXPECT_GT(p.position.y, -20.0f - 1e-3f);
        }
        EXPECT_EQ(emitter->GetPickMode(), mode);
    }
    EXPECT_TRUE(bounced);
    // Collision type 0 passes through.
    emitter->SetCollisionType(0);
    emitter->Reset();
    Updates(world, 180);
    EXPECT_LT(emitter->GetParticles()[0].position.y, -21.0f);
}

TEST_F(EmitterTest, CopiesSpawnWhereTheyStandWithTheirOwnDefaults)
{
    Emitter* source = Emitter::Create(4);
    source->SetEmissionVolume(0, 0, 0);
    source->SetFacingDirection(1, 0, 0);
    source->SetAnimationRows(4);
    source->AddScaleControlPoint(0, 3);
    source->SetPosition(5, 0, 0);
    for (bool instance : {false, true})
    {
        auto* copy = static_cast<Emitter*>(instance ? source->Instance() : source->Copy());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->CountScaleControlPoints(), 1);
        EXPECT_EQ(copy->GetFacingDirection(), Vec3(0, -1, 0));
        EXPECT_EQ(copy->GetAnimationRows(), 1);
        for (const Particle& p : copy->GetParticles())
            EXPECT_EQ(Vec3(p.spawnposition), Vec3(5, 0, 0));
        copy->Release();
    }
}

TEST_F(EmitterTest, WorldListsAndAutoRelease)
{
    Emitter* a = Emitter::Create(2);
    Emitter* b = Emitter::Create(2);
    Attractor* attractor = Attractor::Create(5, 2);
    EXPECT_EQ(world->CountEntities(Object::EmitterClass), 2);
    EXPECT_EQ(world->attractors.Size(), 1u);
    EXPECT_EQ(attractor->GetRange(), 5.0f);
    EXPECT_EQ(attractor->GetForce(), 2.0f);
    EXPECT_TRUE(attractor->GetAlphaMode());
    EXPECT_EQ(attractor->Copy(), nullptr);
    // Without loop and with auto release an emitter goes once nothing lives: here in its first
    // update, with a zero count, while the world walks its list.
    a->SetParticleCount(0);
    a->SetLoopMode(false, true);
    world->Update();
    EXPECT_EQ(world->CountEntities(Object::EmitterClass), 1);
    EXPECT_EQ(world->GetEntity(0, Object::EmitterClass), b);
    attractor->Release();
    EXPECT_EQ(world->attractors.Size(), 0u);
    world->Clear();
    EXPECT_EQ(world->CountEntities(Object::EmitterClass), 0);
}

// What the world's update did, in order: emitters by name and the physics steps.
std::vector<std::string> updates;

class NotingEmitter : public Emitter
{
public:
    explicit NotingEmitter(std::string name) : name(std::move(name)) {}
    void Update() override
    {
        updates.push_back(name);
        Emitter::Update();
    }

private:
    std::string name;
};

TEST_F(EmitterTest, TheWorldUpdatesEmittersInListOrderBeforePhysics)
{
    updates.clear();
    // The list holds the newest first.
    auto* older = new NotingEmitter("older");
    auto* newer = new NotingEmitter("newer");
    Pivot* stepped = Pivot::Create();
    stepped->AddHook(Entity::UpdatePhysicsHook,
                     reinterpret_cast<void*>(+[](Object*) { updates.push_back("physics"); }));
    int32_t steps = 0;
    for (int i = 0; i < 4; ++i)
    {
        // More than a step's worth of game time: the simulation steps in most updates.
        FakeClock::now += 20;
        Time::Update();
        updates.clear();
        world->Update();
        ASSERT_GE(updates.size(), 2u);
        EXPECT_EQ(updates[0], "newer");
        EXPECT_EQ(updates[1], "older");
        for (size_t k = 2; k < updates.size(); ++k)
            EXPECT_EQ(updates[k], "physics");
        steps += int32_t(updates.size()) - 2;
    }
    EXPECT_GT(steps, 0);
    older->Release();
    newer->Release();
    stepped->Release();
}

TEST_F(EmitterTest, DrawnVerticesAreThePlainQuads)
{
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(3, 4, -20);
    struct Case
    {
        int32_t viewmode;
        bool byvelocity;
        int32_t columns, rows, cycles;
    };
    const Case cases[] = {{0, false, 1, 1, 1}, {1, false, 4, 2, 3}, {2, true, 1, 1, 1}, {0, true, 4, 2, 3}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE("view mode " + std::to_string(test.viewmode) + (test.byvelocity ? ", by velocity" : "") +
                     ", grid " + std::to_string(test.columns));
        Emitter* emitter = Emitter::Create(12);
        emitter->SetMaterial(nullptr);
        emitter->SetVelocity(1, 2, 0.5f, 0);
        emitter->SetVelocity(2, 2, 2, 1);
        emitter->SetRotationSpeed(40);
        emitter->SetRotationByVelocityMode(test.byvelocity);
        emitter->SetViewMode(test.viewmode);
        emitter->SetFacingDirection(1, 1, 0);
        emitter->SetAnimationColumns(test.columns);
        emitter->SetAnimationRows(test.rows);
        emitter->SetAnimationCycles(test.cycles);
        emitter->SetParticleColor(1, 0.5f, 0, 1, 0);
        emitter->SetParticleColor(0, 0.5f, 1, 1, 1);
        emitter->SetScale(2, 3, 1);
        emitter->SetMaxScale(1.5f, 0.5f);
        emitter->AddScaleControlPoint(0, 2);
        emitter->AddScaleControlPoint(1, 6);
        if (test.columns == 1)
        {
            // Whole-texture quads hold their coordinates after a grid drew them, and so do those of
            // particles that were waiting at the last draw.
            emitter->SetAnimationColumns(3);
            Updates(world, 20);
            emitter->Draw(camera, false, false);
            emitter->SetAnimationColumns(1);
            Updates(world, 20);
            emitter->Draw(camera, false, false);
            camera->ClearBatches();
            Updates(world, 60);
        }
        else
            Updates(world, 100);
        emitter->Draw(camera, false, false);
        Surface* surface = emitter->GetSurface();
        const Vec3 eye = camera->GetPosition(true);
        for (const Particle& p : emitter->GetParticles())
        {
            const int32_t base = 4 * p.block;
            Vec3 corner[4];
            for (int32_t k = 0; k < 4; ++k)
                corner[k] = surface->GetVertexPosition(base + k);
            if (!(p.age > 0 && p.age < 3000))
            {
                // Not alive: collapsed to a point.
                for (const Vec3& c : corner)
                    EXPECT_EQ(c, Vec3());
                continue;
            }
            const float size = (2 + 4 * p.age / 3000) / 10, w = size * 2 * 1.5f, h = size * 3 * 0.5f;
            // Corners (+w, +h), (+w, -h), (-w, -h), (-w, +h) of the particle's own quad.
            const Vec3 up = (corner[0] - corner[1]) * 0.5f, side = (corner[0] - corner[3]) * 0.5f;
            const Vec3 centre = (corner[0] + corner[2]) * 0.5f;
            EXPECT_NEAR(up.Length(), h, 1e-4f);
            EXPECT_NEAR(side.Length(), w, 1e-4f);
            EXPECT_NEAR(up.Dot(side), 0.0f, 1e-4f);
            EXPECT_NEAR((corner[1] + corner[3] - centre * 2).Length(), 0.0f, 1e-4f);
            const Vec3 position = p.position;
            Vec3 facing = test.viewmode == 0   ? position - eye
                          : test.viewmode == 1 ? position - Vec3(eye.x, position.y, eye.z)
                                               : Vec3(1, 1, 0);
            const Vec3 normal = side.Cross(up).Normalize();
            EXPECT_NEAR(std::fabs(normal.Dot(facing.Normalize())), 1.0f, 1e-4f);
            if (test.byvelocity)
            {
                // Half a width forward along the flight, its local up following the velocity.
                const Vec3 n = Vec3(p.velocity).Normalize();
                EXPECT_NEAR((centre - (position + n * w)).Length(), 0.0f, 1e-4f);
                const Vec3 along = n - normal * n.Dot(normal);
                EXPECT_GT(up.Normalize().Dot(along.Normalize()), 1 - 1e-4f);
            }
            else
                EXPECT_NEAR((centre - position).Length(), 0.0f, 1e-4f);
            const Vec3 rgb = HSVToRGB(p.color.x, p.color.y, p.color.z);
            for (int32_t k = 0; k < 4; ++k)
            {
                const Vec4 c = surface->GetVertexColor(base + k);
                ExpectNear(c.xyz(), rgb, 1.0f / 255);
                EXPECT_NEAR(c.w, p.color.w, 1.0f / 255);
            }
            // Texture sets: the whole texture, or this frame of the grid and the next.
            const float C = float(test.columns), R = float(test.rows), Y = float(test.cycles);
            float u0 = 0, v0 = 0, u1 = 0, v1 = 0, du = 1, dv = 1;
            if (test.columns > 1)
            {
                const double f = Y * p.age / 3000.0, frame = 3000.0 / (R * C * Y);
                const int32_t column = int32_t(std::fmod(f * C * R, double(C))), row = int32_t(f * R);
                u0 = column / C;
                v0 = row / R;
                u1 = (column + 1) % test.columns / C;
                v1 = int32_t((p.age + frame) * Y / 3000.0 * R) / R;
                du = 1 / C;
                dv = 1 / R;
            }
            const float sets[2][2] = {{u0, v0}, {test.columns > 1 ? u1 : u0, test.columns > 1 ? v1 : v0}};
            for (int32_t set = 0; set < 2; ++set)
            {
                const float u = sets[set][0], v = sets[set][1];
                const Vec2 expected[4] = {Vec2(u + du, v), Vec2(u + du, v + dv), Vec2(u, v + dv), Vec2(u, v)};
                for (int32_t k = 0; k < 4; ++k)
                {
                    const Vec2 t = surface->GetVertexTexCoords(base + k, set);
                    EXPECT_NEAR(t.x, expected[k].x, 1e-5f) << "set " << set << " corner " << k;
                    EXPECT_NEAR(t.y, expected[k].y, 1e-5f) << "set " << set << " corner " << k;
                }
            }
        }
        // Outside the sorted pass the quads are queued, drawn with the frame's batches.
        EXPECT_EQ(surface->batches[0]->count, 1);
        camera->ClearBatches();
        emitter->Release();
    }
    camera->Release();
}

} // namespace

} // namespace Tandrevel
