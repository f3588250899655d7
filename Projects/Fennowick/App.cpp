#include "App.h"
#include "VegetationLayerSample.h"

#include "core/String.h"
#include "core/Transform.h"
#include "graphics/Blend.h"
#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "physics/Collision.h"
#include "physics/Shape.h"
#include "platform/Key.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/Map.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "sound/SoundDriver.h"
#include "terrain/Terrain.h"

namespace Tandrevel
{

Pivot* player = nullptr;
Vec3 camerarotation;

namespace
{

constexpr int32_t Width = 1024;
constexpr int32_t Height = 768;
// Frames are measured against this rate: at it the speed factor is 1.
constexpr int32_t FrameRate = 60;
// The push of a held movement key, and the share of the player's velocity kept, for each physics
// step of 1/60 s: a slow frame is several steps, so flight is the same at any frame rate.
constexpr float Thrust = 100.0f;
constexpr float Damping = 0.98f;
// The clipmap texels a frame may render for levels the camera's flight moved: a quarter of a level
// of 1024 texels. On llvmpipe a whole level costs 120 to 140 CPU-ms, more than the rest of a frame,
// and a flight with slow frames crossed two or three level grids a frame. A still camera's levels
// are all current again within 24 frames (six moving levels, four frames each).
constexpr int64_t ClipmapRefreshBudget = 1024 * 256;
// Pixels of mouse movement per degree of turn.
constexpr double PixelsPerDegree = 10.0;

// The push of the movement keys held at the latest frame, along the view in world space.
Vec3 push;

// Each physics step slows the player, then pushes it.
void PushPlayer(Object* object)
{
    auto* entity = static_cast<Entity*>(object);
    entity->SetVelocity(entity->GetVelocity(true) * Damping, true);
    entity->AddForce(push, true);
}

} // namespace

App::~App()
{
    // The references the application holds on the entities it keeps go back before the world
    // deletes what is left of them.
    if (player)
        player->Release();
    player = nullptr;
    if (camera)
        camera->Release();
    camera = nullptr;
    if (world)
        world->Release();
    // The sound device goes with the scene that played on it: OpenAL's mixer thread must not
    // outlive the program's last frame, whoever ends the process after this.
    SoundDriver::Shutdown();
    if (window)
        window->Release();
}

bool App::Start()
{
    window = Window::Create("Fennowick", 0, 0, Width, Height, Window::Titlebar);
    if (!window)
        return false;
    context = Context::Create(window, 0);
    if (!context)
    {
        System::Print("Error: Failed to create graphics context.");
        return false;
    }
    world = World::Create();
    // Clipmap levels of 1024 texels: refreshing a level of the default 2048 stalls a frame for
    // a quarter of a second on 2 cores.
    world->SetTerrainQuality(0);
    // The sun's shadow atlas at 2048 by 1024: at quality 1 its 4096-texel square takes 35 ms a
    // frame to clear on 2 cores.
    world->SetLightQuality(0);

    // The application holds a reference of its own on each entity it keeps, beside the one the
    // entity is made with: a map's script may delete any entity by releasing it, but not one that
    // someone else still holds, and the next frame would read the freed camera or player.
    camera = Camera::Create();
    camera->AddRef();
    camera->Move(0, 0, -3);
    camera->SetSkybox("Materials/Sky/skybox_texture.tex");
    camera->SetFOV(70);

    player = Pivot::Create();
    player->AddRef();
    player->SetGravityMode(false);
    player->SetMass(1.0f);
    Shape* sphere = Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
    player->SetShape(sphere);
    sphere->Release();
    // A prop, it stops at the terrain, the pines and the map's solids instead of flying through
    // them; a step at full speed moves it further than its radius, so its steps are swept.
    player->SetCollisionType(Collision::Prop);
    player->SetSweptCollisionMode(true);
    push = Vec3();
    player->AddHook(Entity::UpdatePhysicsHook, reinterpret_cast<void*>(&PushPlayer));
    player->SetPosition(224, 56, -500);

    Map::Load("Maps/terrain.map", Map::LoadScripts);

    // The vegetation stands on the world's terrain; a world without one gets none.
    if (world->terrain)
    {
        VegetationLayerSample::PlantLayers(world->terrain);
        world->terrain->clipmaprefreshbudget = ClipmapRefreshBudget;
    }

    window->HideMouse();
    window->SetMousePosition(float(context->GetWidth() / 2), float(context->GetHeight() / 2));
    return true;
}

bool App::Loop()
{
    if (window->Closed())
        return false;
    if (window->KeyHit(Key::Escape))
        return false;

    Vec3 force;
    if (window->KeyDown(Key::W))
        force.z += Thrust;
    if (window->KeyDown(Key::S))
        force.z -= Thrust;
    if (window->KeyDown(Key::A))
        force.x -= Thrust;
    if (window->KeyDown(Key::D))
        force.x += Thrust;
    push = Transform::Vector(force, camera, nullptr);

    const float cx = float(context->GetWidth() / 2);
    const float cy = float(context->GetHeight() / 2);
    const Vec3 mouse = window->GetMousePosition();
    camerarotation.x = float(double(camerarotation.x) + double(mouse.y - cy) / PixelsPerDegree);
    camerarotation.y = float(double(camerarotation.y) + double(mouse.x - cx) / PixelsPerDegree);
    camera->SetRotation(camerarotation, false);
    camera->SetPosition(player->GetPosition(false), false);
    window->SetMousePosition(cx, cy);

    // The rate shows once a frame was measured: the first frame's update only starts the clock,
    // whose rate of 60 would be no measurement.
    const bool measured = clockstarted;
    Time::Update(FrameRate);
    clockstarted = true;
    world->Update();
    world->Render();

    context->SetBlendMode(Blend::Alpha);
    if (measured)
        context->DrawText(String(double(Time::UPS(FrameRate))), 0, 0, 1);
    if (window->KeyDown(Key::F11))
    {
        context->DrawText(String(world->statistics[World::VegetationCulled]) + " instances culled", 0, 20, 1);
        context->DrawText(String(world->statistics[World::VegetationDrawn]) + " instances drawn", 0, 40, 1);
    }
    context->SetBlendMode(Blend::Solid);
    context->Sync(false);
    return true;
}

} // namespace Tandrevel
