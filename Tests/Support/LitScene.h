#pragma once

#include "core/Vec4.h"

#include <cstdint>

namespace Tandrevel
{

class Camera;
class DirectionalLight;
class Model;
class PointLight;
class SpotLight;
class Texture;
class World;

// A small lit scene for the lighting, sky box and occlusion tests and the frame benchmarks: a new
// current world with its ambient light, a camera, a ground box, three coloured boxes, one
// directional, one point and one spot light, and a cube-map sky box of six solid faces. Made on the current
// graphics driver, which must be running; everything it made is released with the world when the scene goes.
class LitScene
{
public:
    static constexpr float GroundTop = 0.0f;
    // The sky box faces' colours in the cube map's face order (+X, -X, +Y, -Y, +Z, -Z).
    static const Vec4 skycolors[6];

    World* world = nullptr;
    Camera* camera = nullptr;
    Model* ground = nullptr;
    // Red, green and blue boxes of 2 by 2 by 2 standing on the ground.
    Model* boxes[3] = {};
    DirectionalLight* sun = nullptr;
    PointLight* lamp = nullptr;
    SpotLight* spot = nullptr;
    // The camera's sky box, when the scene was made with one.
    Texture* sky = nullptr;

    // At light quality 0, the lights casting the boxes' shadows.
    explicit LitScene(bool skybox = true);
    ~LitScene();
    LitScene(const LitScene&) = delete;
    LitScene& operator=(const LitScene&) = delete;

    // The three lights cast no shadows, as in a frame without shadow maps.
    void TurnShadowsOff();
};

} // namespace Tandrevel
