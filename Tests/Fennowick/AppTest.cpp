#include "CurrentFolder.h"
#include "FakeClock.h"
#include "Image.h"
#include "RunTool.h"
#include "SceneWriter.h"
#include "TempFolder.h"

#include "App.h"

#include "assets/Texture.h"
#include "core/String.h"
#include "graphics/Blend.h"
#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/DirectionalLight.h"
#include "graphics/FeedbackQuery.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL2Camera.h"
#include "physics/Collision.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "sound/SoundDriver.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"
#include "terrain/VegetationRecord.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// The application started once for the whole suite, offscreen, in a temporary folder linked to
// the program folder's data with a map of resolution 64 from mapgen, on a clock the tests set.
// The cases run in order: the first frames come first.
class AppTest : public ::testing::Test
{
protected:
    static inline CurrentFolder* folder = nullptr;
    static inline TempFolder* generated = nullptr;
    static inline FakeClock* clock = nullptr;
    static inline App* app = nullptr;
    static inline bool started = false;

    static void SetUpTestSuite() { StartOn(64); }

    // The program started on mapgen's map of the resolution.
    static void StartOn(int32_t resolution)
    {
        folder = new CurrentFolder;
        for (const char* entry : {"Shaders", "Materials", "Scripts", "Models"})
            std::filesystem::create_directory_symlink(std::filesystem::path(FENNOWICK_FOLDER) / entry,
                                                      folder->Path(entry));
        generated = new TempFolder;
        std::string output;
        const std::string command = std::string(MAPGEN) + " --resolution " + std::to_string(resolution) +
                                    " --output " + generated->Path();
        if (RunTool(command, output) != 0)
            return;
        std::filesystem::create_directory_symlink(generated->Path("Maps"), folder->Path("Maps"));
        clock = new FakeClock;
        app = new App;
        started = app->Start();
    }

    static void TearDownTestSuite()
    {
        delete app;
        if (GraphicsDriver::current)
            GraphicsDriver::current->Release();
        delete clock;
        delete folder;
        delete generated;
    }

    void SetUp() override { ASSERT_TRUE(started); }

    // The physics steps taken while the function runs.
    template <typename Function> static int32_t Steps(Function function)
    {
        const int32_t before = app->world->simulation->stepCounter;
        function();
        return app->world->simulation->stepCounter - before;
    }

    // The player's speed along a held key after the steps, from the speed v: each step keeps 98
    // per cent and adds 100/60.
    static float Pushed(float v, int32_t steps)
    {
        for (int32_t i = 0; i < steps; ++i)
            v = v * 0.98f + 100.0f / 60.0f;
        return v;
    }

    // Presses or releases a key of the window as SDL reports it.
    static void Key(SDL_Scancode code, bool down)
    {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = SDL_GetWindowID(app->window->hwnd);
        event.key.keysym.scancode = code;
        event.key.keysym.sym = SDL_GetKeyFromScancode(code);
        SDL_PushEvent(&event);
    }

    // The frame as the last Loop left it, and the same view drawn again with exactly these lines
    // of text: the offscreen window keeps its frame after the swap.
    static void ExpectFrameWithText(const std::vector<std::string>& lines)
    {
        const Image frame = Image::Read(app->context);
        app->world->Render();
        const Image bare = Image::Read(app->context);
        app->context->SetBlendMode(Blend::Alpha);
        for (size_t i = 0; i < lines.size(); ++i)
            app->context->DrawText(lines[i], 0, float(20 * i), 1);
        app->context->SetBlendMode(Blend::Solid);
        const Image expected = Image::Read(app->context);
        EXPECT_EQ(frame.Differing(expected, 0), 0.0);
        if (lines.empty())
            EXPECT_EQ(frame.Differing(bare, 0), 0.0) << "no text was drawn";
        else
            EXPECT_GT(frame.Differing(bare, 0), 0.0) << "some text was drawn";
    }
};

TEST_F(AppTest, StartBuildsTheSceneAndCentresTheMouse)
{
    EXPECT_EQ(app->window->title, "Fennowick");
    EXPECT_EQ(app->context->GetWidth(), 1024);
    EXPECT_EQ(app->context->GetHeight(), 768);
    app->context->Enable();
    GLint samples = -1;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 0) << "a single-sampled window";
    EXPECT_EQ(World::GetCurrent(), app->world);
    // The camera's clipmap levels are 1024 wide.
    int32_t size = 0, levels = 0;
    OpenGL2Camera::GetTerrainCacheSize(app->world->terrainquality, app->camera->reflection, size, levels);
    EXPECT_EQ(size, 1024);
    ASSERT_NE(app->world->terrain, nullptr) << "the map's terrain";
    EXPECT_EQ(app->world->terrain->resolution, 64);
    // A flight's moved clipmap levels are rendered a quarter of a level a frame.
    EXPECT_EQ(app->world->terrain->clipmaprefreshbudget, 1024 * 256);
    ASSERT_EQ(app->world->lights.Size(), 1u) << "the map's light";
    EXPECT_EQ((*app->world->lights.begin())->GetClass(), Object::DirectionalLightClass);

    // The vegetation planted on the map's terrain: pines, bushes and grass.
    struct Layer
    {
        const char* name;
        float spacing;
        Vec2 sloperange;
        float billboarddistance;
        float viewrange;
        Vec2 colorrange;
        int32_t shadowmode;
    };
    const Layer layers[] = {
        {"pines", 8, Vec2(0, 35), 30, 300, Vec2(0.5f, 1.5f), Light::Dynamic},
        {"bushes", 8, Vec2(0, 35), 20, 100, Vec2(0.5f, 1.5f), Light::Dynamic},
        {"grass", 2, Vec2(0, 20), 10, 50, Vec2(1, 1), 0},
    };
    const std::vector<VegetationLayer*>& planted = app->world->terrain->vegetationlayers;
    ASSERT_EQ(planted.size(), std::size(layers));
    for (size_t i = 0; i < planted.size(); ++i)
    {
        SCOPED_TRACE(layers[i].name);
        const VegetationLayer* layer = planted[i];
        EXPECT_NE(layer->model, nullptr) << "the model loaded";
        EXPECT_EQ(layer->spacing, layers[i].spacing);
        EXPECT_EQ(layer->sloperange.x, layers[i].sloperange.x);
        EXPECT_EQ(layer->sloperange.y, layers[i].sloperange.y);
        EXPECT_EQ(layer->billboarddistance, layers[i].billboarddistance);
        EXPECT_EQ(layer->viewrange, layers[i].viewrange);
        EXPECT_EQ(layer->colorrange.x, layers[i].colorrange.x);
        EXPECT_EQ(layer->colorrange.y, layers[i].colorrange.y);
        EXPECT_EQ(layer->shadowmode, layers[i].shadowmode);
    }

    EXPECT_EQ(app->camera->GetPosition(true), Vec3(0, 0, -3));
    EXPECT_EQ(app->camera->GetFOV(), 70.0f);
    auto* sky = dynamic_cast<Texture*>(app->camera->skybox);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->GetTarget(), Texture::Cubemap);

    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetPosition(true), Vec3(224, 56, -500));
    EXPECT_FALSE(player->GetGravityMode());
    EXPECT_EQ(player->GetCollisionType(), Collision::Prop) << "it stops at what it meets";
    EXPECT_EQ(player->GetMass(), 1.0f);
    Shape* sphere = player->GetShape();
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->kind, Shape::SphereKind);
    // Start kept no reference: the sphere is held as a sphere given to a new pivot is.
    Pivot* other = Pivot::Create();
    Shape* same = Shape::Sphere();
    other->SetShape(same);
    same->Release();
    EXPECT_EQ(sphere->GetRefCount(), same->GetRefCount());
    other->Release();

    EXPECT_EQ(app->window->GetMousePosition(), Vec3(512, 384, 0));
}

TEST_F(AppTest, TheFirstFramesBringTheCameraToThePlayerShowTheRateAndPushAlongTheView)
{
    // The first frame starts the clock and measures no rate: it shows none. Before, it showed the
    // speed factor of 1 the clock starts at, "60", which no frame had taken.
    ASSERT_TRUE(app->Loop());
    EXPECT_EQ(app->camera->GetPosition(true), Vec3(224, 56, -500));
    EXPECT_EQ(camerarotation, Vec3(0, 0, 0)) << "the mouse stayed at the centre";
    ExpectFrameWithText({});
    EXPECT_EQ(app->context->GetBlendMode(), Blend::Solid);
    // The second, 20 ms later, shows its measure: a speed factor of (1 + 1.2) / 2.
    FakeClock::now += 20;
    ASSERT_TRUE(app->Loop());
    ExpectFrameWithText({"54.5455"});

    // W held: each physics step keeps 98 per cent of the velocity and pushes 100 along the view,
    // 100/60 a step for the sphere of mass 1.
    player->SetVelocity(Vec3(), true);
    Key(SDL_SCANCODE_W, true);
    int32_t steps = 0;
    for (int32_t frame = 0; frame < 3 && steps == 0; ++frame)
    {
        FakeClock::now += 17;
        steps = Steps([] { ASSERT_TRUE(app->Loop()); });
    }
    Key(SDL_SCANCODE_W, false);
    ASSERT_GT(steps, 0);
    const Vec3 velocity = player->GetVelocity(true);
    EXPECT_NEAR(velocity.x, 0.0f, 1e-4f);
    EXPECT_NEAR(velocity.y, 0.0f, 1e-4f);
    EXPECT_NEAR(velocity.z, Pushed(0, steps), 1e-4f);

    // The slowing is per unit of time too: a frame without a physics step keeps the velocity,
    // one with steps loses two per cent a step.
    EXPECT_EQ(Steps([] { ASSERT_TRUE(app->Loop()); }), 0);
    EXPECT_EQ(player->GetVelocity(true), velocity);
    FakeClock::now += 17;
    steps = Steps([] { ASSERT_TRUE(app->Loop()); });
    ASSERT_GT(steps, 0);
    const Vec3 damped = player->GetVelocity(true);
    EXPECT_NEAR(damped.z, velocity.z * std::pow(0.98f, float(steps)), 1e-5f);
    EXPECT_EQ(damped.y, velocity.y) << "no gravity";
}

TEST_F(AppTest, OppositeKeysCancel)
{
    const Vec3 before = player->GetVelocity(true);
    for (SDL_Scancode code : {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_D})
        Key(code, true);
    FakeClock::now += 17;
    const int32_t steps = Steps([] { ASSERT_TRUE(app->Loop()); });
    for (SDL_Scancode code : {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_D})
        Key(code, false);
    const Vec3 after = player->GetVelocity(true);
    EXPECT_NEAR(after.x, before.x * std::pow(0.98f, float(steps)), 1e-5f);
    EXPECT_NEAR(after.z, before.z * std::pow(0.98f, float(steps)), 1e-5f);
}

// At 2 updates a second a frame is 30 physics steps: with W held the player gains speed as it
// does at 60 (never above the 100/60 / 0.02 that the push and the slowing balance at), and flown
// at a thin wall it stops there instead of passing through it in one long step.
TEST_F(AppTest, ASlowFrameIsManyStepsAndThePlayerStopsAtAWall)
{
    const Vec3 start(0, app->world->terrain->GetElevation(0, -20) + 20, -20);
    player->SetPosition(start, true);
    player->SetVelocity(Vec3(), true);
    EXPECT_TRUE(player->GetSweptCollisionMode());
    camerarotation = Vec3();
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        FakeClock::now += 17;
        ASSERT_TRUE(app->Loop());
    }
    // A wall 20 m wide and 0.2 m thick across the view, 60 m ahead: the player meets it at more
    // than a metre a step.
    Pivot* wall = Pivot::Create();
    wall->SetPhysicsMode(Entity::RigidBodyPhysics);
    wall->SetCollisionType(Collision::Scene);
    wall->SetPosition(start + Vec3(0, 0, 60), true);
    Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 20, 20, 0.2f);
    wall->SetShape(box);
    box->Release();
    wall->SetMass(0);

    Key(SDL_SCANCODE_W, true);
    FakeClock::now += 500;
    const int32_t steps = Steps([] { ASSERT_TRUE(app->Loop()); });
    // Half a second is 30 steps (give or take the one the clock's remainder moves), and the
    // speed is what they give.
    EXPECT_NEAR(steps, 30, 1);
    EXPECT_NEAR(player->GetVelocity(true).z, Pushed(0, steps), 0.01f);
    float furthest = 0, fastest = 0;
    for (int32_t frame = 0; frame < 8; ++frame)
    {
        FakeClock::now += 500;
        ASSERT_TRUE(app->Loop());
        furthest = std::max(furthest, player->GetPosition(true).z - start.z);
        fastest = std::max(fastest, player->GetVelocity(true).Length());
    }
    Key(SDL_SCANCODE_W, false);
    EXPECT_LE(fastest, 100.0f / 60.0f / 0.02f + 0.01f);
    // The sphere's radius of 0.5 before the wall's face, 59.9 m from the start.
    EXPECT_LT(furthest, 59.9f - 0.45f);
    EXPECT_GT(furthest, 59.9f - 0.6f) << "it reached the wall";
    EXPECT_NEAR(player->GetVelocity(true).z, 0.0f, 0.01f) << "held there";
    wall->Release();
    player->SetVelocity(Vec3(), true);
    FakeClock::now += 17;
    ASSERT_TRUE(app->Loop());
}

TEST_F(AppTest, WhileF11IsHeldTheVegetationCountsShowBelowTheRate)
{
    // Just above the small map's terrain, near enough for models and billboards: the player from
    // here on flies there.
    player->SetPosition(0, app->world->terrain->GetElevation(0, -20) + 3, -20);
    player->SetVelocity(Vec3(), true);
    camerarotation = Vec3(10, 0, 0);
    // The jump's clipmap levels are rendered at once, so that the frame drawn again is the same.
    app->world->terrain->clipmaprefreshbudget = 0;
    Key(SDL_SCANCODE_F11, true);
    // Two frames at one place: the sun's shadows draw what its previous render culled, here the
    // same as its last cull.
    ASSERT_TRUE(app->Loop());
    ASSERT_TRUE(app->Loop());
    // Every candidate of the three windows goes through the camera's culling pass: 75², 25² and
    // 50² cells; the sun culls the pines and the bushes for its shadows, not the grass.
    const int32_t culled = app->world->statistics[World::VegetationCulled];
    EXPECT_EQ(culled, 5625 + 625 + 2500 + 5625 + 625);
    // What is drawn is what the culling kept, near models and far billboards, as many as the
    // lists hold: the camera's once, the sun's in each of its two stages.
    DirectionalLight* sun = nullptr;
    for (Entity* light : app->world->lights)
        if (light->GetClass() == Object::DirectionalLightClass)
            sun = static_cast<DirectionalLight*>(light);
    ASSERT_NE(sun, nullptr);
    int64_t kept = 0;
    int64_t shadows = 0;
    for (VegetationLayer* layer : app->world->terrain->vegetationlayers)
        for (VegetationRecord* record : layer->records)
            // The queries of each viewer, read in the context they were issued in.
            if ((record->camera == app->camera || record->camera == sun) && record->context)
            {
                Context::SetCurrent(record->context);
                for (FeedbackQuery* query : record->queries)
                    (record->camera == sun ? shadows : kept) +=
                        std::min<int64_t>(query->GetResult(), layer->maxinstances);
            }
    Context::SetCurrent(app->context);
    const int32_t drawn = app->world->statistics[World::VegetationDrawn];
    EXPECT_GT(drawn, 0);
    EXPECT_GT(shadows, 0);
    EXPECT_EQ(drawn, kept + 2 * shadows);
    ExpectFrameWithText({String(double(Time::UPS(60))), String(culled) + " instances culled",
                         String(drawn) + " instances drawn"});
    Key(SDL_SCANCODE_F11, false);
    ASSERT_TRUE(app->Loop());
    ExpectFrameWithText({String(double(Time::UPS(60)))});
    app->world->terrain->clipmaprefreshbudget = 1024 * 256;
}

TEST_F(AppTest, ClosingTheWindowOrEscapeEndsTheFrameAtOnce)
{
    struct Case
    {
        const char* name;
        void (*request)();
    };
    const Case cases[] = {
        {"close",
         []
         {
             SDL_Event event = {};
             event.type = SDL_WINDOWEVENT;
             event.window.event = SDL_WINDOWEVENT_CLOSE;
             event.window.windowID = SDL_GetWindowID(app->window->hwnd);
             SDL_PushEvent(&event);
         }},
        {"escape",
         []
         {
             Key(SDL_SCANCODE_ESCAPE, true);
             Key(SDL_SCANCODE_ESCAPE, false);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t frames = app->world->framecount;
        const int32_t swaps = NativeContext::swapcount;
        const Vec3 position = app->camera->GetPosition(true);
        c.request();
        EXPECT_FALSE(app->Loop());
        EXPECT_EQ(app->world->framecount, frames);
        EXPECT_EQ(NativeContext::swapcount, swaps);
        EXPECT_EQ(app->camera->GetPosition(true), position);
        EXPECT_TRUE(app->Loop()) << "the request was answered";
    }
}

// The program's pines collide after Start: a sphere cast at a trunk meets it, and a ray passes.
TEST_F(AppTest, ThePinesCollideAndRaysPass)
{
    Terrain* terrain = app->world->terrain;
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->vegetationlayers.size(), 3u);
    VegetationLayer* pines = terrain->vegetationlayers[0];
    Shape* mesh = pines->GetShape();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->kind, Shape::UserMeshKind);
    std::vector<Mat4> found;
    ASSERT_GT(pines->GetInstancesInAABB(AABB(Vec3(-500, -1000, -500), Vec3(500, 1000, 500)), found, 0), 0);
    const Vec3 trunk = found[0].GetTranslation() + Vec3(0, 2, 0);
    const Vec3 a = trunk - Vec3(4, 0, 0), b = trunk + Vec3(4, 0, 0);
    PickInfo pick;
    EXPECT_FALSE(mesh->Pick(a, b, pick, Vec3(0, 0, 0), true));
    ASSERT_TRUE(mesh->Pick(a, b, pick, Vec3(0.3f, 0.3f, 0.3f), true));
    EXPECT_LT(pick.position.x, trunk.x);
}

// The program on mapgen's full-size map, gentle around the start and hilly elsewhere.
class HillyAppTest : public AppTest
{
protected:
    static void SetUpTestSuite() { StartOn(1024); }
};

// A Prop ball of radius 0.5 rolled at 3 m/s straight at a pine from 3 m away, from four sides, at
// pines on ground of every slope the pines grow on: it never comes into the trunk further than a
// step's travel, and never passes the trunk's axis within the trunk's reach. The ground's slopes
// turn a ball's path, so one that meets the trunk off its centre glances off and may roll on past
// the axis beside it.
TEST_F(HillyAppTest, BallsStopAtThePines)
{
    Terrain* terrain = app->world->terrain;
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->vegetationlayers.size(), 3u);
    VegetationLayer* pines = terrain->vegetationlayers[0];
    const float edge = float(terrain->resolution) * terrain->scale.x * 0.5f - 8;
    std::vector<Mat4> found;
    ASSERT_GT(pines->GetInstancesInAABB(AABB(Vec3(-edge, -1000, -edge), Vec3(edge, 1000, edge)), found, 0),
              0);
    // The pines by the slope of their ground, and a spread of them from level to the steepest.
    const auto slope = [&](const Mat4& m) { return terrain->GetSlope(m.rows[3].x, m.rows[3].z); };
    std::sort(found.begin(), found.end(), [&](const Mat4& a, const Mat4& b) { return slope(a) < slope(b); });
    ASSERT_GT(found.size(), 100u);
    ASSERT_GT(slope(found.back()), 30.0f) << "the terrain has hills";
    std::vector<Mat4> chosen(found.begin(), found.begin() + 6);
    for (size_t i = 1; i <= 18; ++i)
        chosen.push_back(found[(found.size() - 1) * i / 18]);
    int32_t stopped = 0;
    for (const Mat4& m : chosen)
    {
        const Vec3 axis = m.GetTranslation();
        const float height = 9 * m.rows[1].y;
        // The ball's radius and the trunk's, scaled with its instance.
        const float reach = 0.5f + 0.25f * Vec3(m.rows[0].x, m.rows[0].y, m.rows[0].z).Length();
        for (const Vec3& direction : {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)})
        {
            const Vec3 start = axis - direction * 3;
            Pivot* ball = Pivot::Create();
            ball->SetPhysicsMode(Entity::RigidBodyPhysics);
            ball->SetCollisionType(Collision::Prop);
            ball->SetPosition(Vec3(start.x, terrain->GetElevation(start.x, start.z) + 0.55f, start.z), true);
            Shape* sphere = Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
            ball->SetShape(sphere);
            sphere->Release();
            ball->SetMass(1);
            ball->SetVelocity(direction * 3, true);
            // The ball's least distance from the axis beside the trunk, and how far past the axis it
            // came in all and within the trunk's reach to either side.
            float nearest = 1000, furthest = -1000, through = -1000;
            for (int32_t step = 0; step < 120; ++step)
            {
                FakeClock::now += 17;
                Time::Update();
                app->world->Update();
                const Vec3 offset = ball->GetPosition(true) - axis;
                if (offset.y > 0 && offset.y < height)
                    nearest = std::min(nearest, std::sqrt(offset.x * offset.x + offset.z * offset.z));
                const float along = offset.x * direction.x + offset.z * direction.z;
                furthest = std::max(furthest, along);
                if (std::abs(offset.x * direction.z - offset.z * direction.x) < reach - 0.1f)
                    through = std::max(through, along);
            }
            ball->Release();
            const std::string where = "pine at " + std::to_string(axis.x) + ", " + std::to_string(axis.z) +
                                      " on " + std::to_string(slope(m)) + " degrees, rolled along " +
                                      std::to_string(direction.x) + ", " + std::to_string(direction.z);
            EXPECT_GT(nearest, reach - 0.1f) << where;
            EXPECT_LT(through, 0.0f) << where;
            stopped += furthest < 0 ? 1 : 0;
        }
    }
    EXPECT_GT(stopped, int32_t(chosen.size() * 2)) << "most balls stop at the trunk";
}

// On a map without a terrain nothing is planted, and the program still starts and runs its frames.
TEST(AppWithoutTerrainTest, StartPlantsNothingAndTheFramesRun)
{
    CurrentFolder folder;
    for (const char* entry : {"Shaders", "Materials", "Scripts", "Models"})
        std::filesystem::create_directory_symlink(std::filesystem::path(FENNOWICK_FOLDER) / entry,
                                                  folder.Path(entry));
    std::filesystem::create_directory(folder.Path("Maps"));
    ASSERT_TRUE(SceneWriter().Save(folder.Path("Maps/terrain.map")));
    FakeClock clock;
    {
        App app;
        ASSERT_TRUE(app.Start());
        ASSERT_EQ(app.world->terrain, nullptr);
        for (Entity* entity : app.world->entities)
            EXPECT_NE(entity->GetClassName(), "VegetationLayer");
        for (int32_t frame = 0; frame < 3; ++frame)
        {
            FakeClock::now += 17;
            ASSERT_TRUE(app.Loop());
        }
        EXPECT_EQ(app.world->framecount, 3);
        EXPECT_EQ(app.world->statistics[World::VegetationCulled], 0);
        ASSERT_NE(SoundDriver::owned, nullptr) << "the frames' updates opened the sound device";
    }
    // Deleting the application closed the sound device: no mixer thread outlives it.
    EXPECT_EQ(SoundDriver::owned, nullptr);
    EXPECT_EQ(SoundDriver::current, nullptr);
    GraphicsDriver::current->Release();
}

// A map's script may delete the entities it finds by releasing them, but not those the program
// keeps: the application holds the camera and the player, so the script's releases of them are
// refused as not held, and the frames go on with both.
TEST(AppHoldsWhatItKeepsTest, AMapScriptCannotReleaseTheCameraOrThePlayer)
{
    CurrentFolder folder;
    for (const char* entry : {"Shaders", "Materials", "Scripts", "Models"})
        std::filesystem::create_directory_symlink(std::filesystem::path(FENNOWICK_FOLDER) / entry,
                                                  folder.Path(entry));
    folder.Write("Release.lua", "function Script:Start()\n"
                                "  local world = World:GetCurrent()\n"
                                "  local outcomes = {}\n"
                                "  for i = world:CountEntities() - 1, 0, -1 do\n"
                                "    local e = world:GetEntity(i)\n"
                                "    if e ~= self.entity then\n"
                                "      local name = e:GetClassName()\n"
                                "      local ok, message = pcall(e.Release, e)\n"
                                "      outcomes[#outcomes + 1] = name .. ' ' .. tostring(ok) .. ' ' .. tostring(message)\n"
                                "    end\n"
                                "  end\n"
                                "  table.sort(outcomes)\n"
                                "  released = table.concat(outcomes, ', ')\n"
                                "end\n");
    SceneWriter writer;
    SceneWriter::Record scripted;
    scripted.id = 1;
    scripted.scripts = {{folder.Path("Release.lua"), {}}};
    writer.records = {scripted};
    std::filesystem::create_directory(folder.Path("Maps"));
    ASSERT_TRUE(writer.Save(folder.Path("Maps/terrain.map")));
    FakeClock clock;
    {
        App app;
        ASSERT_TRUE(app.Start());
        Interpreter::GetGlobal("released");
        const std::string released = Interpreter::ToString(-1);
        Interpreter::Pop();
        const std::string refused = " false Object is not held by the script.";
        EXPECT_EQ(released, "Camera" + refused + ", Pivot" + refused);
        const auto listed = [&](Entity* kept)
        {
            for (Entity* entity : app.world->entities)
                if (entity == kept)
                    return true;
            return false;
        };
        ASSERT_TRUE(listed(app.camera));
        ASSERT_TRUE(listed(player));
        for (int32_t frame = 0; frame < 3; ++frame)
        {
            FakeClock::now += 17;
            ASSERT_TRUE(app.Loop());
        }
        EXPECT_EQ(app.camera->GetPosition(true), player->GetPosition(true));
    }
    EXPECT_EQ(player, nullptr) << "the application gave its references back";
    GraphicsDriver::current->Release();
}

} // namespace
} // namespace Tandrevel
