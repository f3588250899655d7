#pragma once

#include "core/Vec3.h"

namespace Tandrevel
{

class Camera;
class Context;
class Pivot;
class Window;
class World;

// The sample program's application: Start opens a 1024 by 768 window over the terrain map with a
// sky box, and Loop lets the player fly a physics sphere through it, one frame per call, with the
// update rate in the corner. The program entry makes one, starts it, runs it and deletes it.
class App
{
public:
    Window* window = nullptr;
    Context* context = nullptr;
    World* world = nullptr;
    Camera* camera = nullptr;

    App() = default;
    // Gives back the references it holds on the camera and the player, deletes the world (and so
    // every entity in it), releases the sound driver, then deletes the window with its context.
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the scene. False, after printing why, when the window or its context cannot be made.
    bool Start();
    // One frame; false, doing nothing else, when the window was closed or Escape hit.
    bool Loop();

private:
    // Whether the clock has had a frame: its first update starts it and measures no rate.
    bool clockstarted = false;
};

// The player's sphere, made by Start and held by the application as the camera is.
extern Pivot* player;
// The camera's Euler angles in degrees (pitch, yaw, roll); the mouse turns the first two, without
// limit, for the life of the process.
extern Vec3 camerarotation;

} // namespace Tandrevel
