// The decal pass of 64 decals against the plain GL calls that draw the same decals with the same
// program, textures and G-buffer.
#include "../SameWork.h"
#include "GLStage.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Decal.h"
#include "opengl/OpenGL2Buffer.h"
#include "opengl/OpenGL4Camera.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t DecalWidth = 320;
constexpr int32_t DecalHeight = 240;
constexpr int32_t DecalCount = 64;

// A camera looking straight down on a ground lit by the world's ambient light, with eight rows of
// eight checker decals on it, each turned a little more than the last, drawn into a 320 by 240
// target. One frame leaves the G-buffer, the decal copy and the camera's matrices; the list of
// decals is then gathered for the passes below, kept between passes as for a first eye.
struct DecalStage
{
    World* world = nullptr;
    OpenGL4Camera* camera = nullptr;
    Buffer* target = nullptr;
    Material* material = nullptr;
    std::vector<Decal*> decals;

    DecalStage()
    {
        GetGLStage();
        world = World::Create();
        world->SetAmbientLight(1.0f);
        Model::Box(80.0f, 1.0f, 60.0f)->SetPosition(0.0f, -0.5f, 0.0f);
        Texture* checker = Texture::Create(2, 2);
        const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
        checker->SetPixels(texels);
        checker->SetFilter(Texture::Pixel);
        material = Material::Create();
        material->SetShader("Shaders/Decal/decal.shader");
        material->SetTexture(checker, 0);
        checker->Release();
        for (int32_t i = 0; i < DecalCount; ++i)
        {
            Decal* decal = Decal::Create(material);
            decal->SetScale(3.0f, 2.0f, 3.0f);
            decal->SetRotation(0.0f, float(i) * 7.0f, 0.0f);
            decal->SetPosition(float(i % 8) * 4.0f - 14.0f, 0.0f, float(i / 8) * 4.0f - 14.0f);
            decals.push_back(decal);
        }
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        camera->SetPosition(0.0f, 20.0f, 0.0f);
        camera->SetRotation(90.0f, 0.0f, 0.0f);
        target = Buffer::Create(DecalWidth, DecalHeight, 1, 1, 0);
        target->Enable();
        camera->Render(nullptr);
        camera->eyeindex = 1;
        for (Decal* decal : decals)
        {
            decal->AddRef();
            camera->visibledecals.push_back(decal);
        }
        GetGLStage().driver->Finish();
    }
};

DecalStage& GetDecalStage()
{
    static DecalStage stage;
    return stage;
}

// The decal buffer's colours after a pass, drawn into it cleared to no colour.
std::vector<uint8_t> DecalImage(const std::function<void()>& pass)
{
    DecalStage& stage = GetDecalStage();
    GraphicsDriver* driver = GetGLStage().driver;
    const Vec4 colour = driver->color;
    driver->SetColor(0, 0, 0, 0);
    stage.camera->auxbuffer->Clear(Buffer::Color);
    driver->SetColor(colour.x, colour.y, colour.z, colour.w);
    pass();
    glFinish();
    std::vector<uint8_t> pixels(size_t(DecalWidth) * DecalHeight * 4);
    stage.camera->auxbuffer->GetPixels(pixels.data(), Buffer::Color);
    stage.camera->gbuffer->Enable();
    Camera::current = nullptr;
    return pixels;
}

void EngineDecals()
{
    GetDecalStage().camera->gbuffer->Enable();
    GetDecalStage().camera->DrawDecals();
}

void PlainDecals();

// Both passes draw the same decals: a pass that draws nothing, or other pixels, does other work.
bool SameDecals(benchmark::State& state)
{
    const std::vector<uint8_t> engine = DecalImage(EngineDecals), plain = DecalImage(PlainDecals);
    return SameImage(state, engine, plain, DecalImage([] {}));
}

void DrawDecals(benchmark::State& state)
{
    DecalStage& stage = GetDecalStage();
    OpenGL4Camera* camera = stage.camera;
    if (!SameDecals(state))
        return;
    for (auto _ : state)
    {
        camera->gbuffer->Enable();
        if (!camera->DrawDecals())
        {
            state.SkipWithError("no decal drawn");
            break;
        }
        Camera::current = nullptr;
        glFinish();
    }
}
BENCHMARK(DrawDecals)->Unit(benchmark::kMicrosecond);

// The pass written plainly: the normals copied into the decal buffer, the program, its uniforms
// and textures set once, then per decal its record uploaded into the instance block and one
// instanced draw of the box; the G-buffer's state put back.
struct PlainDecalPass
{
    OpenGL4Camera* camera = GetDecalStage().camera;
    Buffer* aux = camera->auxbuffer;
    Surface* box = camera->decalboxsurface;
    GLuint program = ProgramOf(GetDecalStage().material->GetShader(0));
    OpenGL4GraphicsDriver* driver = static_cast<OpenGL4GraphicsDriver*>(GetGLStage().driver);
    GLuint gbuffer = 0, copy = 0, checker = 0, depth = 0, normals = 0;
    Mat4 projection;
    std::vector<float> records;
    Vec4 diffuse, specular;

    PlainDecalPass()
    {
        if (!Ready())
            return;
        DecalStage& stage = GetDecalStage();
        gbuffer = static_cast<OpenGL2Buffer*>(camera->gbuffer)->framebuffer;
        copy = static_cast<OpenGL2Buffer*>(aux)->framebuffer;
        camera->ApplyProjection(aux);
        projection = camera->projectioncameramatrix;
        for (Decal* decal : stage.decals)
        {
            const Vec4 colour = decal->GetColor(0);
            for (int32_t row = 0; row < 4; ++row)
            {
                const Vec4& axis = decal->mat.rows[row];
                records.insert(records.end(), {axis.x, axis.y, axis.z, colour[row]});
            }
        }
        diffuse = stage.material->GetColor(Material::Diffuse);
        specular = stage.material->GetColor(Material::Specular);
        checker = TextureName(stage.material->GetTexture(0));
        depth = TextureName(camera->gbuffer->GetDepthTexture());
        normals = TextureName(camera->gbuffer->GetColorTexture(1));
    }

    bool Ready() const { return program && aux && box; }

    void Draw() const
    {
        const GLenum albedo = GL_COLOR_ATTACHMENT0;
        static const GLenum all[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gbuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT1);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy);
        const GLenum normalsout = GL_COLOR_ATTACHMENT1;
        glDrawBuffers(1, &normalsout);
        glBlitFramebuffer(0, 0, DecalWidth, DecalHeight, 0, 0, DecalWidth, DecalHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, copy);
        glViewport(0, 0, DecalWidth, DecalHeight);
        glUseProgram(program);
        SetUniformMatrix(program, "projectioncameramatrix", projection);
        glUniform4f(glGetUniformLocation(program, "materialcolordiffuse"), diffuse.x, diffuse.y, diffuse.z, diffuse.w);
        glUniform4f(glGetUniformLocation(program, "materialcolorspecular"), specular.x, specular.y, specular.z,
                    specular.w);
        glUniform2f(glGetUniformLocation(program, "buffersize"), float(DecalWidth), float(DecalHeight));
        glUniform1i(glGetUniformLocation(program, "RenderMode"), 7);
        const std::pair<GLenum, GLuint> units[3] = {{GL_TEXTURE0, checker}, {GL_TEXTURE5, depth}, {GL_TEXTURE6, normals}};
        for (const auto& [unit, name] : units)
        {
            glActiveTexture(unit);
            glBindTexture(GL_TEXTURE_2D, name);
        }
        glActiveTexture(GL_TEXTURE0);
        glDisable(GL_BLEND);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_GEQUAL);
        glDrawBuffers(1, &albedo);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        box->Enable(0, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, driver->uniformbuffers[1]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, driver->uniformbuffers[1]);
        for (int32_t i = 0; i < DecalCount; ++i)
        {
            glBufferSubData(GL_UNIFORM_BUFFER, 0, 16 * sizeof(float), records.data() + size_t(i) * 16);
            glDrawElements(GL_TRIANGLES, box->CountIndices(), GL_UNSIGNED_SHORT, nullptr);
        }
        box->Disable();
        glBindFramebuffer(GL_FRAMEBUFFER, gbuffer);
        glDrawBuffers(3, all);
        glUseProgram(0);
    }
};

void PlainDecals()
{
    const PlainDecalPass pass;
    if (pass.Ready())
        pass.Draw();
}

void GLDecals(benchmark::State& state)
{
    const PlainDecalPass pass;
    if (!pass.Ready())
    {
        state.SkipWithError("no decal program or buffer");
        return;
    }
    if (!SameDecals(state))
        return;
    for (auto _ : state)
    {
        pass.Draw();
        glFinish();
    }
    // The engine's own idea of the current buffer and program is the G-buffer's and none.
    pass.camera->gbuffer->Enable();
}
BENCHMARK(GLDecals)->Unit(benchmark::kMicrosecond);

} // namespace
