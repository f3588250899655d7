#pragma once

#include "GLStage.h"

#include "assets/Model.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "scene/World.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// 1,000 instances of one box in a 40 by 25 wall before the camera, a directional light and eight
// point lights over the wall, drawn into a 320 by 240 buffer. Occlusion culling is off. The camera
// is the running driver's, of the class given.
template <class CameraClass> struct WallStage
{
    static constexpr int32_t Width = 320;
    static constexpr int32_t Height = 240;
    static constexpr int32_t Instances = 1000;
    static constexpr int32_t PointLights = 8;

    World* world = nullptr;
    CameraClass* camera = nullptr;
    Model* box = nullptr;
    // The box and its instances.
    std::vector<Entity*> boxes;
    DirectionalLight* sun = nullptr;
    std::vector<PointLight*> lamps;
    Buffer* target = nullptr;

    WallStage()
    {
        // The camera loads its shaders and cube map from the build folder, the stage's working
        // folder.
        GetGLStage();
        world = World::Create();
        camera = dynamic_cast<CameraClass*>(Camera::Create());
        camera->occlusionculling = false;
        box = Model::Box(0.8f);
        for (int32_t i = 0; i < Instances; ++i)
        {
            Entity* copy = i == 0 ? box : box->Instance();
            copy->SetPosition(float(i % 40) - 19.5f, float(i / 40) - 12.0f, 30.0f);
            boxes.push_back(copy);
        }
        // Unshadowed lights, so that the frame and its plain counterpart do the same work.
        sun = DirectionalLight::Create();
        sun->SetRotation(30.0f, 20.0f, 0.0f);
        sun->SetShadowMode(0);
        for (int32_t i = 0; i < PointLights; ++i)
        {
            PointLight* lamp = PointLight::Create();
            lamp->SetPosition(float(i % 4) * 10.0f - 15.0f, float(i / 4) * 12.0f - 6.0f, 28.0f);
            lamp->SetRange(8.0f);
            lamp->SetColor(1.0f, 0.8f, 0.6f);
            lamp->SetShadowMode(0);
            lamps.push_back(lamp);
        }
        target = Buffer::Create(Width, Height, 1, 1, 0);
        // The first frame loads the shaders.
        target->Enable();
        camera->Render(nullptr);
        GetGLStage().driver->Finish();
    }

    // One frame of the camera into the buffer, finished.
    void Frame()
    {
        target->Enable();
        camera->Render(nullptr);
        GetGLStage().driver->Finish();
    }
};

// Made on first use; one for the whole run, whichever benchmarks draw it.
template <class CameraClass> WallStage<CameraClass>& GetWallStage()
{
    static WallStage<CameraClass> stage;
    return stage;
}

} // namespace Tandrevel
