// A camera frame with deferred lighting against the plain GL calls that do the same work with the
// same programs, and the lit scene's frame at the sample program's size.
#include "LitScene.h"
#include "PlainDeferredTargets.h"
#include "PlainScreenQuad.h"
#include "WallStage.h"

#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Transform.h"
#include "graphics/Buffer.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL4Camera.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <vector>

using namespace Tandrevel;

namespace
{

using FrameStage = WallStage<OpenGL4Camera>;
constexpr int32_t Width = FrameStage::Width;
constexpr int32_t Height = FrameStage::Height;
constexpr int32_t Instances = FrameStage::Instances;
// A record is 16 floats, 64 bytes, so a full chunk fills 16,384 bytes of the uniform buffer.
constexpr int32_t Chunk = 256;

FrameStage& GetFrameStage()
{
    return GetWallStage<OpenGL4Camera>();
}

// Items are box instances, so the reported rate is boxes per second and can be read against
// GLLitFrame, which counts the same way.
void CameraRender(benchmark::State& state)
{
    FrameStage& stage = GetFrameStage();
    for (auto _ : state)
        stage.Frame();
    state.SetItemsProcessed(state.iterations() * Instances);
}
BENCHMARK(CameraRender)->Unit(benchmark::kMillisecond);

// The camera's frame written plainly: the G-buffer framebuffer, the default model program with
// the instance records uploaded 256 at a time, the camera's directional variant over the whole
// output and its point variant on the sphere for each light, with the matrices of the camera's
// last frame.
struct PlainFrame
{
    // Built by its member initialiser, before the constructor's body runs, so a GL context must be
    // current before a PlainFrame is made.
    PlainDeferredTargets targets{Width, Height};
    PlainScreenQuad quad;
    GLuint white = 0;
    GLuint programs[3] = {};
    std::vector<float> records;
    Surface* box = nullptr;
    Surface* sphere = nullptr;
    Mat4 projection;
    Mat4 projectioncamera;
    Mat4 cameramatrix;
    Mat4 ortho;

    // Order matters here: the programs, the matrices and the sphere are read from the camera only
    // after it has rendered once. The copies are not refreshed later, so the camera and the boxes
    // must stay where they are for the plain frame to keep matching.
    PlainFrame(FrameStage& stage)
    {
        // One engine frame loads the variants and leaves the matrices.
        stage.target->Enable();
        // Read between enabling the target and rendering, so it is the driver's projection before
        // the camera's frame can change it.
        ortho = GetGLStage().driver->projectionmatrix;
        stage.camera->Render(nullptr);
        OpenGL4Camera* camera = stage.camera;
        projectioncamera = camera->projectioncameramatrix;
        cameramatrix = camera->mat;
        // The variants the frame drew with: the camera keeps them by sample count, shadow use
        // and light quality.
        auto shadowed = [](Light* light) { return (light->shadowmode & (Light::Dynamic | Light::Static)) != 0; };
        programs[0] = ProgramOf(GetGLStage().driver->GetDefaultShader());
        programs[1] = ProgramOf(camera->GetLightingShader(OpenGL4Camera::DirectionalLighting, shadowed(stage.sun)));
        // The first lamp's variant serves each lamp in Frame, so the lamps must agree on whether
        // they cast shadows.
        programs[2] = ProgramOf(camera->GetLightingShader(OpenGL4Camera::PointLighting, shadowed(stage.lamps[0])));
        box = stage.box->GetSurface(0);
        sphere = camera->spheresurface;
        for (int32_t i = 0; i < Instances; ++i)
        {
            // Rows of 40, one unit apart: instance 0 lies at (-19.5, -12, 30) and instance 41,
            // column 1 of row 1, at (-18.5, -11, 30). The positions must match the stage's boxes
            // or the image comparison refuses the benchmark.
            Vec3 p(float(i % 40) - 19.5f, float(i / 40) - 12.0f, 30.0f);
            // Three unit axes and the position, each with 1 in its fourth place; a plain identity
            // matrix would hold 0 there in the first three.
            records.insert(records.end(), {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, p.x, p.y, p.z, 1});
        }
        const uint8_t texel[4] = {255, 255, 255, 255};
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        // A 1 by 1 texture is complete with level 0 alone, so the default mipmapped filter can
        // sample it without further parameters.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        quad.Make();
    }

    // Draws geometry, then the sun, then the lamps, and the order is fixed: the lighting passes
    // sample what the geometry pass wrote, and the lamps test against the depth the sun's pass
    // copied.
    void Frame(FrameStage& stage)
    {
        auto* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
        const Vec4 ambient = stage.world->ambientlight;
        const Vec2 range = stage.camera->range;
        const float zoom = stage.camera->zoom;

        // The batches into the G-buffer.
        targets.BeginGeometry();
        GLuint model = programs[0];
        // glUniform calls reach the program in use, so each pass binds its program before it sets
        // anything.
        glUseProgram(model);
        SetUniformMatrix(model, "projectioncameramatrix", projectioncamera);
        SetUniformMatrix(model, "camerainversenormalmatrix", Mat3(cameramatrix.Inverse()));
        // The driver's default material: the boxes have no material of their own.
        glUniform4f(glGetUniformLocation(model, "materialcolordiffuse"), 0.5f, 0.5f, 0.5f, 1.0f);
        glUniform4f(glGetUniformLocation(model, "materialcolorspecular"), 0.5f, 0.5f, 0.5f, 0.5f);
        glUniform1i(glGetUniformLocation(model, "decalmode"), 2);
        glActiveTexture(GL_TEXTURE0);
        // Bound again in each frame because BeginLighting puts the G-buffer's depth on unit 0.
        glBindTexture(GL_TEXTURE_2D, white);
        box->Enable(0, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, driver->uniformbuffers[1]);
        // Index 1 is borrowed from the driver together with its buffer, whose contents are
        // overwritten. The call also leaves the buffer on the general uniform target, which
        // glBufferSubData writes to.
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, driver->uniformbuffers[1]);
        // The last chunk may be short: 1,000 instances would go as 256, 256, 256 and 232.
        for (int32_t first = 0; first < Instances; first += Chunk)
        {
            int32_t count = std::min(Chunk, Instances - first);
            // Each chunk starts at offset 0 because gl_InstanceID restarts at 0 with each draw. GL
            // keeps the order of commands, so an earlier draw still sees its own records.
            glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(count) * 16 * sizeof(float),
                            &records[size_t(first) * 16]);
            glDrawElementsInstanced(GL_TRIANGLES, box->CountIndices(), GL_UNSIGNED_SHORT, nullptr, count);
        }
        box->Disable();

        // The full-output directional pass, writing the G-buffer's depth into the output.
        targets.BeginLighting();
        GLuint directional = programs[1];
        glUseProgram(directional);
        SetUniformMatrix(directional, "projectionmatrix", ortho);
        // Pixel positions in the order of the quad's corner indices, so index 2 stands for (Width,
        // Height).
        const float corners[8] = {0, 0, Width, 0, Width, Height, 0, Height};
        glUniform2fv(glGetUniformLocation(directional, "position"), 4, corners);
        glUniform2f(glGetUniformLocation(directional, "buffersize"), Width, Height);
        glUniform1i(glGetUniformLocation(directional, "isbackbuffer"), 0);
        // Ambient light goes into this pass alone; the lamps are added on top, and repeating it
        // there would count it once per lamp.
        glUniform4f(glGetUniformLocation(directional, "ambientlight"), ambient.x, ambient.y, ambient.z,
                    ambient.w);
        Vec4 color = stage.sun->color[0];
        glUniform4f(glGetUniformLocation(directional, "lightcolor"), color.x, color.y, color.z, color.w);
        glUniform4f(glGetUniformLocation(directional, "lightspecular"), 1, 1, 1, 1);
        // The sun's z axis, carried from its own space into the camera's.
        Vec3 direction = Transform::Normal(0.0f, 0.0f, 1.0f, stage.sun, stage.camera);
        glUniform3f(glGetUniformLocation(directional, "lightdirection"), direction.x, direction.y,
                    direction.z);
        glUniform2f(glGetUniformLocation(directional, "camerarange"), range.x, range.y);
        glUniform1f(glGetUniformLocation(directional, "camerazoom"), zoom);
        // The output needs no clear, since this pass covers it unblended with every depth passing.
        // Depth is written because the test and the mask are still on from BeginGeometry.
        quad.Draw();

        // The point volumes, added where their inner faces lie behind the lit surface.
        glDepthMask(GL_FALSE);
        // A fragment passes when it is at or beyond the stored depth: with a surface at 0.9, a
        // sphere's far side at 0.95 is lit and one at 0.8 is rejected.
        glDepthFunc(GL_GEQUAL);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        // Source and destination are both taken whole, so overlapping lamps sum.
        glBlendFunc(GL_ONE, GL_ONE);
        GLuint point = programs[2];
        glUseProgram(point);
        SetUniformMatrix(point, "projectioncameramatrix", projectioncamera);
        glUniform2f(glGetUniformLocation(point, "buffersize"), Width, Height);
        glUniform1i(glGetUniformLocation(point, "isbackbuffer"), 0);
        glUniform2f(glGetUniformLocation(point, "camerarange"), range.x, range.y);
        glUniform1f(glGetUniformLocation(point, "camerazoom"), zoom);
        sphere->Enable(0, 0);
        for (PointLight* lamp : stage.lamps)
        {
            Vec3 global = lamp->GetPosition(true);
            // The null source stands for world space, so the program gets the lamp's position in
            // both world and camera space.
            Vec3 local = Transform::Point(global, nullptr, stage.camera);
            Vec4 c = lamp->color[0];
            glUniform3f(glGetUniformLocation(point, "lightglobalposition"), global.x, global.y, global.z);
            glUniform3f(glGetUniformLocation(point, "lightposition"), local.x, local.y, local.z);
            glUniform2f(glGetUniformLocation(point, "lightrange"), lamp->range.x, lamp->range.y);
            glUniform4f(glGetUniformLocation(point, "lightcolor"), c.x, c.y, c.z, c.w);
            glUniform4f(glGetUniformLocation(point, "lightspecular"), 1, 1, 1, 1);
            glDrawElements(GL_TRIANGLES, sphere->CountIndices(), GL_UNSIGNED_SHORT, nullptr);
        }
        sphere->Disable();
        glDisable(GL_BLEND);
        glDepthFunc(GL_LEQUAL);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

void GLLitFrame(benchmark::State& state)
{
    FrameStage& stage = GetFrameStage();
    // Static because the library may call this function several times while it settles the
    // iteration count; the setup and the comparison below then happen once.
    static PlainFrame plain(stage);
    if (!plain.programs[0] || !plain.programs[1] || !plain.programs[2])
    {
        state.SkipWithError("no lighting programs");
        return;
    }
    static const bool same = plain.targets.SameImage(
        stage.target,
        [&]
        {
            stage.target->Enable();
            stage.camera->Render(nullptr);
        },
        [&] { plain.Frame(stage); });
    if (!same)
    {
        state.SkipWithError("the plain frame draws another image than the camera");
        return;
    }
    for (auto _ : state)
    {
        plain.Frame(stage);
        // Waits for the GPU in each iteration, so the time covers the drawing and not just the
        // submission of commands.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * Instances);
}
BENCHMARK(GLLitFrame)->Unit(benchmark::kMillisecond);

// The lit scene's frame at 1024 by 768 with one sample and with four: the sample program's budget.
void LitSceneFrame(benchmark::State& state)
{
    // Called for its effect alone: the shared stage must exist before the static scene and buffer
    // are made.
    GetFrameStage();
    static LitScene scene;
    static Buffer* target = Buffer::Create(1024, 768, 1, 1, 0);
    // Set on each call, since the static scene is shared by the runs with one sample and with
    // four.
    scene.camera->SetMultisampleMode(int32_t(state.range(0)));
    target->Enable();
    // An untimed frame first, so that shader variants this sample count needs are loaded before
    // the loop.
    scene.camera->Render(nullptr);
    for (auto _ : state)
    {
        target->Enable();
        scene.camera->Render(nullptr);
        GetGLStage().driver->Finish();
    }
}
BENCHMARK(LitSceneFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
