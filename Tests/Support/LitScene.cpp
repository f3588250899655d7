/*
 * Builds a fixed scene whose positions, ranges and colours MilestoneProbes relies on for its
 * expected pixels. The constructor makes the world first, then the camera, models and lights, and
 * last an optional cube map for the camera. The destructor lets go of the texture and the world,
 * and leaves no world current.
 */
#include "LitScene.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "scene/World.h"

#include <cmath>
#include <vector>

namespace Tandrevel
{

// Opposite faces have complementary colours, red against cyan for X, so a swapped or mirrored face
// shows at once.
const Vec4 LitScene::skycolors[6] = {Vec4(1.0f, 0.0f, 0.0f, 1.0f), Vec4(0.0f, 1.0f, 1.0f, 1.0f),
                                     Vec4(0.0f, 1.0f, 0.0f, 1.0f), Vec4(1.0f, 0.0f, 1.0f, 1.0f),
                                     Vec4(0.0f, 0.0f, 1.0f, 1.0f), Vec4(1.0f, 1.0f, 0.0f, 1.0f)};

LitScene::LitScene(bool skybox)
{
    world = World::Create();
    world->SetAmbientLight(0.2f, 0.2f, 0.25f);
    // The smallest maps, which the tests' frames need.
    world->SetLightQuality(0);

    camera = Camera::Create();
    camera->SetPosition(0.0f, 5.0f, -12.0f);
    camera->SetRotation(20.0f, 0.0f, 0.0f);

    ground = Model::Box(24.0f, 1.0f, 24.0f);
    ground->SetPosition(0.0f, GroundTop - 0.5f, 0.0f);
    ground->SetColor(0.6f, 0.6f, 0.6f);
    // Centres at height 1 put these 2-unit cubes on the ground. MilestoneProbes repeats the third
    // one's colour and its front face, at z = 0 - 1 = -1.
    const Vec3 places[3] = {Vec3(-4.0f, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 3.0f), Vec3(4.0f, 1.0f, 0.0f)};
    const Vec3 colors[3] = {Vec3(0.9f, 0.2f, 0.2f), Vec3(0.2f, 0.9f, 0.2f), Vec3(0.2f, 0.3f, 0.9f)};
    for (int32_t i = 0; i < 3; ++i)
    {
        boxes[i] = Model::Box(2.0f);
        boxes[i]->SetPosition(places[i]);
        boxes[i]->SetColor(colors[i].x, colors[i].y, colors[i].z);
    }

    // From above, behind the camera's left shoulder.
    sun = DirectionalLight::Create();
    sun->SetRotation(50.0f, 30.0f, 0.0f);
    sun->SetColor(0.6f, 0.6f, 0.5f);
    // Beside the red box, in front of it.
    lamp = PointLight::Create();
    lamp->SetPosition(-4.0f, 2.5f, -3.0f);
    // The sun-only probe at (1, 0, -6) is about 6.3 units away, just out of this range.
    lamp->SetRange(6.0f);
    lamp->SetColor(1.0f, 0.8f, 0.4f);
    // Straight down onto the ground beside the blue box.
    spot = SpotLight::Create();
    spot->SetPosition(6.5f, 6.0f, -3.0f);
    spot->SetRotation(90.0f, 0.0f, 0.0f);
    spot->SetRange(12.0f);
    // The box-face probe at (4, 1, -1) lies about 32.6 degrees off the axis, just outside the
    // cone.
    spot->SetConeAngles(30.0f, 20.0f);
    spot->SetColor(0.4f, 0.6f, 1.0f);

    if (skybox)
    {
        sky = Texture::CubeMap(4, 4, Texture::RGBA);
        for (int32_t face = 0; face < 6; ++face)
        {
            std::vector<uint8_t> texels;
            for (int32_t texel = 0; texel < 4 * 4; ++texel)
                for (float v : {skycolors[face].x, skycolors[face].y, skycolors[face].z, skycolors[face].w})
                    texels.push_back(uint8_t(std::lround(v * 255.0f)));
            sky->SetPixels(texels.data(), 0, 0, face);
        }
        camera->SetSkybox(sky);
    }
}

void LitScene::TurnShadowsOff()
{
    // MilestoneProbes::Shadowed reads mode 0 as unshadowed, so its expected colours follow this
    // change.
    sun->SetShadowMode(0);
    lamp->SetShadowMode(0);
    spot->SetShadowMode(0);
}

LitScene::~LitScene()
{
    // The world releases every entity it holds, whatever references they have.
    if (sky)
        sky->Release();
    if (world)
        world->Release();
    World::SetCurrent(nullptr);
}

} // namespace Tandrevel
