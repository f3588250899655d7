// The OpenGL 2 camera's frame of the wall scene, on Mesa told to report OpenGL 2.1 and GLSL 1.20,
// beside plain GL drawing the same boxes with the same program: one instance at a time, its record
// and its four forward lights uploaded before its draw. Its frame beside the OpenGL 4 camera's
// (CameraRender, in the OpenGL benchmark program) is a pair across the two programs.
#include "WallStage.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/AABB.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Light.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "scene/OctreeNode.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

using LegacyStage = WallStage<OpenGL2Camera>;
constexpr int32_t Lights = 4;
// Per instance: ranges, cone cosines, directions, positions, colours and highlights.
constexpr int32_t LightFloats = Lights * (1 + 2 + 3 + 4 + 4 + 4);

// The stage on the OpenGL 2 driver, which a program wanting it makes itself before anything asks
// for a driver; null when it does not start.
LegacyStage* GetLegacyStage()
{
    static const bool started = []
    {
        setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 0);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 0);
        GLStage::Prepare();
        auto* driver = new OpenGL2GraphicsDriver;
        if (driver->Initialize())
            return true;
        driver->Release();
        return false;
    }();
    return started ? &GetWallStage<OpenGL2Camera>() : nullptr;
}

void LegacyCameraRender(benchmark::State& state)
{
    LegacyStage* stage = GetLegacyStage();
    if (!stage)
    {
        state.SkipWithError("the OpenGL 2 driver did not start");
        return;
    }
    for (auto _ : state)
        stage->Frame();
    state.SetItemsProcessed(state.iterations() * LegacyStage::Instances);
}
BENCHMARK(LegacyCameraRender)->Unit(benchmark::kMillisecond);
BENCHMARK(LegacyCameraRender)->Name("LegacyCameraRenderBesideOpenGL4")->Unit(benchmark::kMillisecond);

struct LampNearBox
{
    Light* light;
    float distance;
};

struct LampSearch
{
    Vec3 place;
    std::vector<LampNearBox> found;
};

void NoteLampNearBox(Entity* entity, void* extra)
{
    auto* search = static_cast<LampSearch*>(extra);
    if (entity->GetClass() == Object::PointLightClass && !entity->Hidden())
        search->found.push_back(
            {static_cast<Light*>(entity), (entity->GetPosition(true) - search->place).Length()});
}

// The camera's frame written plainly: the default model program, its camera uniforms once, then
// for each box its record and light arrays and one draw. The arrays are worked out once, with the
// octree's light lists, as the camera's batches find them at every frame.
struct PlainForwardFrame
{
    LegacyStage& stage;
    GLuint program = 0;
    GLuint white = 0;
    Surface* box = nullptr;
    std::vector<float> records;
    std::vector<float> lights;
    GLint locations[8] = {};

    explicit PlainForwardFrame(LegacyStage& stage) : stage(stage)
    {
        program = ProgramOf(GetGLStage().driver->GetDefaultShader());
        box = stage.box->GetSurface(0);
        Camera* camera = stage.camera;
        for (Entity* entity : stage.boxes)
        {
            const Vec4 color = entity->color[0] * entity->intensity[0];
            for (int32_t row = 0; row < 4; ++row)
                records.insert(records.end(), {entity->mat.rows[row].x, entity->mat.rows[row].y,
                                               entity->mat.rows[row].z, color[row]});
            // Ranges, cone cosines, directions, positions, colours, highlights; unused entries
            // are no light, with cone cosines (1, 0).
            float range[Lights] = {}, cone[Lights * 2] = {}, direction[Lights * 3] = {},
                  position[Lights * 4] = {}, diffuse[Lights * 4] = {}, highlight[Lights * 4] = {};
            for (int32_t i = 0; i < Lights; ++i)
                cone[i * 2] = 1.0f;
            auto set = [&](int32_t i, Light* light, bool directional)
            {
                const Vec3 axis = Transform::Vector(light->mat.rows[2].xyz(), nullptr, camera);
                std::copy_n(&axis.x, 3, direction + i * 3);
                range[i] = light->range.y;
                if (!directional)
                {
                    const Vec3 place = Transform::Point(light->GetPosition(true), nullptr, camera);
                    const float at[4] = {place.x, place.y, place.z, 1.0f};
                    std::copy_n(at, 4, position + i * 4);
                    cone[i * 2] = Math::Cos(light->coneangles.x);
                    cone[i * 2 + 1] = Math::Cos(light->coneangles.y);
                }
                const Vec4 c = light->color[0] * light->intensity[0];
                std::copy_n(&c.x, 4, diffuse + i * 4);
                const Vec4& shine = light->color[1];
                const float strength = light->intensity[1];
                const float h[4] = {shine.x * strength, shine.y * strength, shine.z * strength, shine.w};
                std::copy_n(h, 4, highlight + i * 4);
            };
            set(0, stage.sun, true);
            LampSearch search{entity->GetPosition(true), {}};
            stage.world->octree->ForEachLightInAABBDo(entity->GetAABB(Entity::GlobalAABB), NoteLampNearBox,
                                                      &search);
            std::stable_sort(search.found.begin(), search.found.end(),
                             [](const LampNearBox& a, const LampNearBox& b)
                             { return a.distance < b.distance; });
            for (size_t k = 0; k < search.found.size() && k + 1 < size_t(Lights); ++k)
                set(int32_t(k + 1), search.found[k].light, false);
            for (const auto& [values, count] : {std::pair{range, Lights},
                                                {cone, Lights * 2},
                                                {direction, Lights * 3},
                                                {position, Lights * 4},
                                                {diffuse, Lights * 4},
                                                {highlight, Lights * 4}})
                lights.insert(lights.end(), values, values + count);
        }
        const char* const names[8] = {"entitymatrix",   "lightrange",    "lightingconeanglescos",
                                      "lightdirection", "lightposition", "lightcolor",
                                      "lightspecular",  "texture0"};
        for (int32_t i = 0; i < 8; ++i)
            locations[i] = glGetUniformLocation(program, names[i]);
        const uint8_t texel[4] = {255, 255, 255, 255};
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void Frame()
    {
        Camera* camera = stage.camera;
        stage.target->Enable();
        const Vec4 clear = camera->clearcolor;
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        // A buffer stores the view's top row first, which turns the winding over.
        glFrontFace(GL_CCW);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        const Mat4 inverse = camera->mat.Inverse();
        SetUniformMatrix(program, "projectioncameramatrix", camera->projectioncameramatrix);
        SetUniformMatrix(program, "camerainversematrix", inverse);
        SetUniformMatrix(program, "camerainversenormalmatrix", Mat3(inverse));
        const Vec4 ambient = stage.world->ambientlight;
        glUniform4f(glGetUniformLocation(program, "ambientlight"), ambient.x, ambient.y, ambient.z,
                    ambient.w);
        // The driver's default material: the boxes have none of their own.
        Material* material = GetGLStage().driver->GetDefaultMaterial();
        const Vec4 diffuse = material->GetColor(0), specular = material->GetColor(1);
        glUniform4f(glGetUniformLocation(program, "materialcolordiffuse"), diffuse.x, diffuse.y, diffuse.z,
                    diffuse.w);
        glUniform4f(glGetUniformLocation(program, "materialcolorspecular"), specular.x, specular.y,
                    specular.z, specular.w);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, white);
        glUniform1i(locations[7], 0);
        box->Enable(0, 0);
        const GLsizei indices = box->CountIndices();
        for (size_t i = 0; i < stage.boxes.size(); ++i)
        {
            const float* light = &lights[i * LightFloats];
            glUniformMatrix4fv(locations[0], 1, GL_FALSE, &records[i * 16]);
            glUniform1fv(locations[1], Lights, light);
            glUniform2fv(locations[2], Lights, light + Lights);
            glUniform3fv(locations[3], Lights, light + Lights * 3);
            glUniform4fv(locations[4], Lights, light + Lights * 6);
            glUniform4fv(locations[5], Lights, light + Lights * 10);
            glUniform4fv(locations[6], Lights, light + Lights * 14);
            glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr);
        }
        box->Disable();
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }
};

// The share of colour bytes the two frames give apart by more than 2; all of them when the camera's
// frame is of one colour (it drew nothing to compare).
double Differing(LegacyStage& stage, PlainForwardFrame& plain)
{
    const size_t size = size_t(LegacyStage::Width) * LegacyStage::Height * 4;
    std::vector<uint8_t> engine(size), written(size);
    stage.Frame();
    stage.target->GetPixels(engine.data(), Buffer::Color);
    bool drawn = false;
    for (size_t i = 4; i < size && !drawn; ++i)
        drawn = engine[i] != engine[i % 4];
    if (!drawn)
        return 1.0;
    plain.Frame();
    glFinish();
    stage.target->GetPixels(written.data(), Buffer::Color);
    size_t apart = 0;
    for (size_t i = 0; i < size; ++i)
        apart += std::abs(int32_t(engine[i]) - int32_t(written[i])) > 2;
    return double(apart) / double(size);
}

void GLForwardFrame(benchmark::State& state)
{
    LegacyStage* stage = GetLegacyStage();
    if (!stage)
    {
        state.SkipWithError("the OpenGL 2 driver did not start");
        return;
    }
    static PlainForwardFrame plain(*stage);
    static const double apart = Differing(*stage, plain);
    if (apart > 0.001)
    {
        static const std::string message =
            "the plain frame draws another image than the camera: " + std::to_string(apart * 100.0) +
            " % apart";
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state)
    {
        plain.Frame();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * LegacyStage::Instances);
}
BENCHMARK(GLForwardFrame)->Unit(benchmark::kMillisecond);

} // namespace
