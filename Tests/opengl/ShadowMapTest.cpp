#include "EngineError.h"
#include "GLCallLog.h"
#include "GLTest.h"

#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "opengl/OpenGL4PointLight.h"
#include "opengl/OpenGL4ShadowPass.h"
#include "opengl/OpenGL4SpotLight.h"
#include "scene/World.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

// The window depth a perspective map of range (n, f) stores for a point `distance` along its axis.
float PerspectiveDepth(float distance, float n, float f)
{
    return ((f + n) / (f - n) - 2.0f * f * n / ((f - n) * distance)) * 0.5f + 0.5f;
}

// The depth texels of a map's texture (face `face` of a cube), rows as GL keeps them.
std::vector<float> ReadDepth(Buffer* map, int32_t face = 0)
{
    auto* texture = static_cast<OpenGL2Texture*>(map->GetDepthTexture());
    std::vector<float> texels(size_t(map->GetWidth()) * size_t(map->GetHeight()));
    const GLenum target = texture->GetGLTarget();
    glBindTexture(target, texture->name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : target, 0,
                  GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
    glBindTexture(target, 0);
    // The unit table still names the texture that unit held before.
    Texture::boundtextures[0] = nullptr;
    return texels;
}

// Every shadow render ends in the same state: colour writes on, depth test and writes off, front
// face CW, no shader, scissor off, and the render target and current camera it found.
void ExpectLeftState(Buffer* target, Camera* camera)
{
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    GLboolean depthwrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthwrites);
    EXPECT_FALSE(depthwrites);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    GLint face = 0;
    glGetIntegerv(GL_FRONT_FACE, &face);
    EXPECT_EQ(face, GL_CW);
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), target);
    EXPECT_EQ(Camera::current, camera);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// GL entry points swapped for the failure cases, put back when the swap goes.
template <class Entry> class Swap
{
public:
    Swap(Entry& entry, Entry replacement) : entry(entry), kept(entry) { entry = replacement; }
    ~Swap() { entry = kept; }
    Swap(const Swap&) = delete;
    Swap& operator=(const Swap&) = delete;

private:
    Entry& entry;
    Entry kept;
};

// Lets each new buffer pass its own check and refuses the texture attached to it next: a map's
// buffer is made, then its depth texture attached, so the checks alternate.
int32_t framebufferchecks = 0;

GLenum GLAPIENTRY RefuseAttachments(GLenum)
{
    return ++framebufferchecks % 2 == 1 ? GLenum(GL_FRAMEBUFFER_COMPLETE) : GLenum(GL_FRAMEBUFFER_UNSUPPORTED);
}

// A draw or blit that leaves a GL error behind.
void GLAPIENTRY FailingDraw(GLenum, GLsizei, GLenum, const void*, GLsizei)
{
    glEnable(GLenum(0xFFFF));
}

void GLAPIENTRY FailingBlit(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum)
{
    glEnable(GLenum(0xFFFF));
}

// The real blit, and a blit that copies the first time and leaves a GL error behind after that.
PFNGLBLITFRAMEBUFFERPROC realblit = nullptr;
int32_t blitcalls = 0;

void GLAPIENTRY FailingSecondBlit(GLint x0, GLint y0, GLint x1, GLint y1, GLint u0, GLint v0, GLint u1, GLint v1,
                                  GLbitfield mask, GLenum filter)
{
    if (blitcalls++ == 0)
        realblit(x0, y0, x1, y1, u0, v0, u1, v1, mask, filter);
    else
        glEnable(GLenum(0xFFFF));
}

// A draw-each hook that counts its calls.
int32_t drawcalls = 0;

void CountDraw(Entity*, Camera*)
{
    ++drawcalls;
}

// A depth map drawn with plain GL calls beside an engine map of the same size and depth format:
// the casters drawn one by one with the shadow program, their matrices as the engine's records,
// and the pass state set here. Whatever GL state it touches it puts back.
class PlainDepthMap
{
public:
    struct Caster
    {
        Surface* surface;
        Mat4 matrix;
    };

    PlainDepthMap(Buffer* like, OpenGL4GraphicsDriver* driver) : width(like->GetWidth()), height(like->GetHeight())
    {
        program = static_cast<OpenGL2Shader*>(driver->GetShadowShader())->program;
        records = driver->uniformbuffers[1];
        auto* source = static_cast<OpenGL2Texture*>(like->GetDepthTexture());
        const GLenum target = source->GetGLTarget();
        GLint bound = 0, format = 0;
        glGetIntegerv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(target, source->name);
        glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X) : target, 0,
                                 GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(target, GLuint(bound));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        GLint framebuffer = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGenFramebuffers(1, &name);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    }

    ~PlainDepthMap()
    {
        glDeleteFramebuffers(1, &name);
        glDeleteTextures(1, &texture);
    }

    PlainDepthMap(const PlainDepthMap&) = delete;
    PlainDepthMap& operator=(const PlainDepthMap&) = delete;

    // Draws the casters into the viewport (x, y, w, h), after clearing the whole map when `clear`.
    void Draw(const std::vector<Caster>& casters, const Mat4& projectioncamera, const GLint (&viewport)[4],
              bool clear)
    {
        GLint framebuffer = 0, kept[4] = {}, face = 0, cull = 0, used = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_VIEWPORT, kept);
        glGetIntegerv(GL_FRONT_FACE, &face);
        glGetIntegerv(GL_CULL_FACE_MODE, &cull);
        glGetIntegerv(GL_CURRENT_PROGRAM, &used);
        const GLboolean culling = glIsEnabled(GL_CULL_FACE);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glFrontFace(GL_CCW);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glDepthFunc(GL_LEQUAL);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        if (clear)
        {
            glViewport(0, 0, width, height);
            glClearDepth(1.0);
            glClear(GL_DEPTH_BUFFER_BIT);
        }
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glUseProgram(program);
        float values[16];
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 4; ++column)
                values[row * 4 + column] = projectioncamera.rows[row][column];
        glUniformMatrix4fv(glGetUniformLocation(program, "projectioncameramatrix"), 1, GL_FALSE, values);
        glBindBuffer(GL_UNIFORM_BUFFER, records);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, records);
        for (const Caster& caster : casters)
        {
            float record[16];
            for (int32_t row = 0; row < 4; ++row)
                for (int32_t column = 0; column < 4; ++column)
                    record[row * 4 + column] = column < 3 ? caster.matrix.rows[row][column] : 0.0f;
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(record), record);
            caster.surface->Enable(0, 0);
            glUseProgram(program);
            glDrawElementsInstanced(GL_TRIANGLES, caster.surface->CountIndices(),
                                    caster.surface->bytesperindice == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr,
                                    1);
            caster.surface->Disable();
        }
        glUseProgram(GLuint(used));
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glFrontFace(GLenum(face));
        glCullFace(GLenum(cull));
        if (!culling)
            glDisable(GL_CULL_FACE);
        glViewport(kept[0], kept[1], kept[2], kept[3]);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    }

    std::vector<float> Read() const
    {
        std::vector<float> texels(size_t(width) * size_t(height));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        return texels;
    }

    bool complete = false;

private:
    int32_t width, height;
    GLuint program = 0, records = 0, texture = 0, name = 0;
};

// The texels in which two depth maps differ; how many of the first are nearer than the far plane.
std::pair<int32_t, int32_t> CompareDepth(const std::vector<float>& engine, const std::vector<float>& plain)
{
    int32_t differing = 0, covered = 0;
    for (size_t i = 0; i < engine.size() && i < plain.size(); ++i)
    {
        differing += engine[i] != plain[i] ? 1 : 0;
        covered += engine[i] < 1.0f ? 1 : 0;
    }
    return {differing + int32_t(engine.size() != plain.size()), covered};
}

// Every caster was drawn with the shadow program and the pass state: front face CCW, colour writes
// off, depth test and writes on, back faces culled, depth function LEQUAL, filled polygons, no
// scissor, into one of the viewports given.
void ExpectPassState(GLuint program, const std::vector<std::array<GLint, 4>>& viewports)
{
    ASSERT_FALSE(GLCallLog::states.empty());
    for (const GLCallLog::DrawState& state : GLCallLog::states)
    {
        EXPECT_EQ(state.program, program);
        EXPECT_EQ(state.frontface, GL_CCW);
        EXPECT_FALSE(state.colorwrites[0] || state.colorwrites[1] || state.colorwrites[2] || state.colorwrites[3]);
        EXPECT_TRUE(state.depthtest && state.depthwrites && state.culling);
        EXPECT_EQ(state.cullface, GL_BACK);
        EXPECT_EQ(state.depthfunc, GL_LEQUAL);
        EXPECT_EQ(state.polygonmode[0], GL_FILL);
        EXPECT_FALSE(state.scissor);
        const std::array<GLint, 4> viewport = {state.viewport[0], state.viewport[1], state.viewport[2],
                                               state.viewport[3]};
        EXPECT_NE(std::find(viewports.begin(), viewports.end(), viewport), viewports.end())
            << viewport[0] << " " << viewport[1] << " " << viewport[2] << " " << viewport[3];
    }
}

// The flip of the depth axis: the identity with its third diagonal element -1.
Mat4 FlipMatrix()
{
    Mat4 flip;
    flip.rows[2].z = -1.0f;
    return flip;
}

} // namespace

// Shadow renders of small scenes at light quality 0: a ground 20 units square whose top is at
// y = 0 and a unit box standing on it, both static casters.
class ShadowMapTest : public WindowTest<64, 64>
{
protected:
    World* world = nullptr;
    Model* ground = nullptr;
    Model* box = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        world = World::Create();
        world->SetLightQuality(0);
        ground = Model::Box(20.0f, 1.0f, 20.0f);
        ground->SetPosition(0.0f, -0.5f, 0.0f);
        box = Model::Box(1.0f);
        box->SetPosition(0.0f, 0.5f, 0.0f);
    }

    void TearDown() override
    {
        Camera::current = nullptr;
        if (world)
            world->Release();
        World::SetCurrent(nullptr);
        WindowTest::TearDown();
    }

    // A spot light 6 units above the ground looking straight down.
    SpotLight* DownwardSpot()
    {
        SpotLight* spot = SpotLight::Create();
        spot->SetPosition(0.0f, 6.0f, 0.0f);
        spot->SetRotation(90.0f, 0.0f, 0.0f);
        spot->SetConeAngles(30.0f, 20.0f);
        spot->RegisterShadowCaster();
        return spot;
    }
};

// The spot light's map is a depth-only buffer holding the only reference to a 256-texel smooth,
// clamped depth-compare texture at quality 0; it holds the perspective depth of the box's top (5
// units away) under the light and of the ground (6 units) elsewhere.
TEST_F(ShadowMapTest, SpotMapHoldsTheCastersDepth)
{
    SpotLight* spot = DownwardSpot();
    context->Enable();
    spot->RenderShadows();
    ExpectLeftState(context, nullptr);
    EXPECT_FALSE(spot->redraw[1] || spot->redraw[2]);
    EXPECT_EQ(spot->passbits, Light::Static | Light::Dynamic);
    Buffer* map = spot->dynamicshadowmaps[0];
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(spot->staticshadowmaps[0], nullptr);
    EXPECT_EQ(map->CountColorTextures(), 0);
    Texture* texture = map->GetDepthTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetFormat(), Texture::DepthCompare);
    EXPECT_EQ(texture->GetFilter(), Texture::Smooth);
    EXPECT_EQ(texture->GetRefCount(), 1);
    EXPECT_EQ(map->GetWidth(), 256);
    EXPECT_EQ(map->GetHeight(), 256);

    const std::vector<float> depth = ReadDepth(map);
    const float n = spot->range.x, f = spot->range.y;
    EXPECT_NEAR(depth[128 * 256 + 128], PerspectiveDepth(5.0f, n, f), 1e-4f);
    EXPECT_NEAR(depth[10 * 256 + 10], PerspectiveDepth(6.0f, n, f), 1e-4f);
    // The box's top, 1 unit wide at 5 units in a cone of 30 degrees: 2 × 0.5 / (5 tan 30) of the
    // map's 256 texels across.
    int32_t top = 0;
    for (float d : depth)
        top += std::fabs(d - PerspectiveDepth(5.0f, n, f)) < 1e-4f ? 1 : 0;
    const float across = 256.0f * 0.5f / (5.0f * std::tan(30.0f * 3.14159265f / 180.0f));
    EXPECT_NEAR(float(top), across * across, across * 4.0f);

    // A new light quality makes the map anew at its size at the next render.
    world->SetLightQuality(1);
    EXPECT_TRUE(spot->redraw[1] && spot->redraw[2]);
    spot->RenderShadows();
    ASSERT_NE(spot->dynamicshadowmaps[0], nullptr);
    EXPECT_EQ(spot->dynamicshadowmaps[0]->GetWidth(), 512);
}

// A point light renders six faces around its position, whatever its rotation, and ends with its
// own matrix: face -Y sees the box's top 2 units below and the ground 3 below; face +Y nothing.
TEST_F(ShadowMapTest, PointCubeFacesIgnoreTheLightsRotation)
{
    PointLight* point = PointLight::Create();
    point->SetPosition(0.0f, 3.0f, 0.0f);
    point->SetRotation(30.0f, 40.0f, 10.0f);
    point->RegisterShadowCaster();
    const Mat4 before = point->mat;
    context->Enable();
    point->RenderShadows();
    ExpectLeftState(context, nullptr);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            EXPECT_EQ(point->mat.rows[row][column], before.rows[row][column]);
    for (int32_t face = 0; face < 6; ++face)
    {
        ASSERT_NE(point->dynamicshadowmaps[face], nullptr);
        EXPECT_EQ(point->dynamicshadowmaps[face]->GetDepthTexture(), point->dynamicshadowmaps[0]->GetDepthTexture());
    }
    EXPECT_EQ(point->dynamicshadowmaps[0]->GetDepthTexture()->GetTarget(), Texture::Cubemap);
    const float n = point->range.x, f = point->range.y;
    const std::vector<float> below = ReadDepth(point->dynamicshadowmaps[3], 3);
    EXPECT_NEAR(below[128 * 256 + 128], PerspectiveDepth(2.0f, n, f), 1e-4f);
    EXPECT_NEAR(below[2 * 256 + 2], PerspectiveDepth(3.0f, n, f), 1e-3f);
    for (float d : ReadDepth(point->dynamicshadowmaps[2], 2))
        ASSERT_EQ(d, 1.0f);
}

// A buffered light draws its static casters once into their own map and copies it under the
// dynamic casters; the flags say what is drawn again.
TEST_F(ShadowMapTest, BufferedLightsDrawStaticCastersOnlyWhenFlagged)
{
    Model* mover = Model::Box(1.0f);
    mover->SetPosition(1.5f, 0.5f, 0.0f);
    mover->SetShadowMode(Light::Dynamic);
    SpotLight* spot = DownwardSpot();
    spot->SetShadowMode(Light::Static | Light::Dynamic | Light::Buffered);
    spot->RegisterShadowCaster();
    context->Enable();
    struct Step
    {
        const char* name;
        bool staticflag, dynamicflag;
        size_t draws, blits;
    };
    // First render: ground and box, then the blit, then the mover; then the mover alone.
    const Step steps[] = {{"first", true, true, 3, 1}, {"dynamic flag only", false, true, 1, 1},
                          {"static flag only", true, false, 3, 1}};
    for (const Step& step : steps)
    {
        spot->redraw[1] = step.staticflag;
        spot->redraw[2] = step.dynamicflag;
        GLCallLog log;
        spot->RenderShadows();
        EXPECT_EQ(GLCallLog::draws.size(), step.draws) << step.name;
        ASSERT_EQ(GLCallLog::blits.size(), step.blits) << step.name;
        EXPECT_EQ(GLCallLog::blits[0].bits, GLbitfield(GL_DEPTH_BUFFER_BIT));
        EXPECT_FALSE(spot->redraw[1] || spot->redraw[2]);
    }
    ASSERT_NE(spot->staticshadowmaps[0], nullptr);
    EXPECT_EQ(spot->staticshadowmaps[0]->GetDepthTexture()->GetFilter(), Texture::Pixel);

    // A light quality set behind the flags' back: the static map made anew is drawn before its copy.
    world->lightquality = 1;
    spot->redraw[2] = true;
    {
        GLCallLog log;
        spot->RenderShadows();
        EXPECT_EQ(GLCallLog::draws.size(), 3u);
    }
    const float n = spot->range.x, f = spot->range.y;
    EXPECT_NEAR(ReadDepth(spot->dynamicshadowmaps[0])[256 * 512 + 256], PerspectiveDepth(5.0f, n, f), 1e-4f);

    // Static only: a cleared map with the static casters; Static | Buffered is not buffered.
    for (int32_t mode : {Light::Static, Light::Static | Light::Buffered})
    {
        spot->SetShadowMode(mode);
        spot->RegisterShadowCaster();
        GLCallLog log;
        spot->RenderShadows();
        EXPECT_EQ(GLCallLog::draws.size(), 2u) << mode;
        EXPECT_TRUE(GLCallLog::blits.empty()) << mode;
    }
}

// A point light's faces share the casters one collection queued, as long as collecting them again
// would queue the same: a caster with a draw hook is still drawn (its hook called) once per face.
// Whatever ends the render, no shadow batch stays filled or listed with the light.
TEST_F(ShadowMapTest, PointFacesShareTheirCastersOnlyWhenNoDrawRunsCode)
{
    Model* mover = Model::Box(1.0f);
    mover->SetPosition(1.5f, 0.5f, 0.0f);
    mover->SetShadowMode(Light::Dynamic);
    PointLight* point = PointLight::Create();
    point->SetPosition(0.0f, 3.0f, 0.0f);
    point->RegisterShadowCaster();
    Batch* const batches[2] = {ground->GetSurface(0)->batches[1], box->GetSurface(0)->batches[1]};
    auto expectEmpty = [&](const char* step)
    {
        EXPECT_TRUE(point->batches.empty()) << step;
        for (Batch* batch : batches)
        {
            ASSERT_NE(batch, nullptr);
            EXPECT_EQ(batch->count, 0) << step;
            EXPECT_EQ(batch->listedwith, nullptr) << step;
        }
    };
    context->Enable();
    {
        GLCallLog log;
        point->RenderShadows();
        // The ground, the box and the mover (instances of no one surface) in each face.
        EXPECT_EQ(GLCallLog::draws.size(), 18u);
    }
    expectEmpty("shared");
    EXPECT_EQ(point->instancesdrawn, 18);

    box->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(&CountDraw));
    drawcalls = 0;
    point->RedrawShadows();
    {
        GLCallLog log;
        point->RenderShadows();
        EXPECT_EQ(GLCallLog::draws.size(), 18u);
    }
    EXPECT_EQ(drawcalls, 6);
    expectEmpty("collected per face");
    box->RemoveHook(Entity::DrawEachHook, reinterpret_cast<void*>(&CountDraw));

    // Buffered, dynamic flag only: the mover shared across the faces, each after its copy; the
    // second copy fails while the mover is kept.
    point->SetShadowMode(Light::Static | Light::Dynamic | Light::Buffered);
    point->RegisterShadowCaster();
    point->RenderShadows();
    point->InvalidateShadows(Light::Dynamic);
    realblit = __glewBlitFramebuffer;
    blitcalls = 0;
    {
        Swap<PFNGLBLITFRAMEBUFFERPROC> swap(__glewBlitFramebuffer, &FailingSecondBlit);
        EXPECT_NE(EngineError([&] { point->RenderShadows(); }), "");
    }
    EXPECT_EQ(blitcalls, 2);
    ExpectLeftState(context, nullptr);
    EXPECT_TRUE(point->redraw[2]);
    expectEmpty("cut short");
    {
        GLCallLog log;
        point->RenderShadows();
        EXPECT_EQ(GLCallLog::draws.size(), 6u);
        EXPECT_EQ(GLCallLog::blits.size(), 6u);
    }
    expectEmpty("buffered");
}

// Each kind of map is a depth-only buffer over a depth-compare texture that only the map's buffers
// hold (one per face): the maps redrawn each render filter smoothly, the static ones of buffered
// lights by pixel; spot and point maps clamp on every axis, the directional atlas on none.
TEST_F(ShadowMapTest, MapTexturesFilterAndClampByKind)
{
    SpotLight* spot = DownwardSpot();
    spot->SetShadowMode(Light::Static | Light::Dynamic | Light::Buffered);
    spot->RegisterShadowCaster();
    PointLight* point = PointLight::Create();
    point->SetPosition(0.0f, 3.0f, 0.0f);
    point->SetShadowMode(Light::Static | Light::Dynamic | Light::Buffered);
    point->RegisterShadowCaster();
    auto* sun = dynamic_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
    sun->SetShadowMapSize(256);
    Camera* camera = Camera::Create();
    camera->SetPosition(0.0f, 5.0f, -12.0f);
    context->Enable();
    spot->RenderShadows();
    point->RenderShadows();
    sun->Render(camera);
    ExpectLeftState(context, nullptr);

    struct Case
    {
        const char* name;
        Buffer* map;
        int32_t faces, filter;
        bool clamp;
    };
    const Case cases[] = {{"spot", spot->dynamicshadowmaps[0], 1, Texture::Smooth, true},
                          {"spot static", spot->staticshadowmaps[0], 1, Texture::Pixel, true},
                          {"point", point->dynamicshadowmaps[0], 6, Texture::Smooth, true},
                          {"point static", point->staticshadowmaps[0], 6, Texture::Pixel, true},
                          {"atlas", sun->dynamicshadowmaps[0], 1, Texture::Smooth, false}};
    for (const Case& c : cases)
    {
        ASSERT_NE(c.map, nullptr) << c.name;
        EXPECT_EQ(c.map->CountColorTextures(), 0) << c.name;
        Texture* texture = c.map->GetDepthTexture();
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->GetFormat(), Texture::DepthCompare) << c.name;
        EXPECT_EQ(texture->GetRefCount(), c.faces) << c.name;
        EXPECT_EQ(texture->GetFilter(), c.filter) << c.name;
        for (int32_t axis = 0; axis < 3; ++axis)
            EXPECT_EQ(texture->GetClampMode(axis), c.clamp) << c.name << " " << axis;
    }
}

// A render cut short by a GL error in a caster's draw or in the copy leaves the same state, and
// its flags set; a framebuffer that refuses the map raises and keeps none.
TEST_F(ShadowMapTest, FailuresLeaveTheStateAndTheFlags)
{
    SpotLight* spot = DownwardSpot();
    spot->SetShadowMode(Light::Static | Light::Dynamic | Light::Buffered);
    spot->RegisterShadowCaster();
    Camera* camera = Camera::Create();
    Buffer* target = Buffer::Create(32, 32, 1, 1, 0);
    target->Enable();
    Camera::current = camera;
    {
        Swap<PFNGLDRAWELEMENTSINSTANCEDPROC> swap(__glewDrawElementsInstanced, &FailingDraw);
        EXPECT_NE(EngineError([&] { spot->RenderShadows(); }), "");
    }
    ExpectLeftState(target, camera);
    EXPECT_TRUE(spot->redraw[1] && spot->redraw[2]);
    {
        Swap<PFNGLBLITFRAMEBUFFERPROC> swap(__glewBlitFramebuffer, &FailingBlit);
        EXPECT_NE(EngineError([&] { spot->RenderShadows(); }), "");
    }
    ExpectLeftState(target, camera);
    EXPECT_TRUE(spot->redraw[1] && spot->redraw[2]);

    PointLight* point = PointLight::Create();
    point->SetPosition(0.0f, 3.0f, 0.0f);
    DirectionalLight* sun = DirectionalLight::Create();
    {
        Swap<PFNGLCHECKFRAMEBUFFERSTATUSPROC> swap(__glewCheckFramebufferStatus, &RefuseAttachments);
        framebufferchecks = 0;
        spot->SetShadowMapSize(128);
        // Releasing the maps made the context current.
        target->Enable();
        for (Light* light : std::initializer_list<Light*>{spot, point})
        {
            EXPECT_EQ(EngineError([&] { light->RenderShadows(); }), "Error: Failed to set shadowmap texture.");
            for (Buffer* map : light->dynamicshadowmaps)
                EXPECT_EQ(map, nullptr);
            ExpectLeftState(target, camera);
        }
        EXPECT_EQ(EngineError([&] { sun->Render(camera); }), "Error: Failed to set shadowmap texture.");
        EXPECT_EQ(sun->dynamicshadowmaps[0], nullptr);
        ExpectLeftState(target, camera);
    }
    Camera::current = nullptr;
    target->Release();
    context->Enable();
}

// Directional stages for a camera at a known pose, at qualities 0 to 2: each stage's size is twice
// the distance from its far corner to its centre, its position lies on its texel grid in the
// light's view, and a sideways move of the camera moves it in whole texels.
TEST_F(ShadowMapTest, DirectionalStagesFollowTheCamera)
{
    auto* sun = dynamic_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
    ASSERT_NE(sun, nullptr);
    sun->SetRotation(50.0f, 30.0f, 0.0f);
    Camera* camera = Camera::Create();
    camera->SetPosition(0.3f, 5.0f, -12.0f);
    camera->SetRotation(20.0f, 10.0f, 0.0f);
    camera->aspect = 4.0f / 3.0f;
    for (int32_t quality : {0, 1, 2})
    {
        SCOPED_TRACE(quality);
        world->lightquality = quality;
        context->Enable();
        sun->Render(camera);
        ExpectLeftState(context, nullptr);
        EXPECT_EQ(sun->shadowcamera, camera);
        EXPECT_EQ(sun->projectionmode, Camera::Orthographic);
        EXPECT_EQ(sun->range.x, -150.0f);
        EXPECT_EQ(sun->range.y, 150.0f);
        EXPECT_EQ(sun->aspect, 1.0f);
        Buffer* atlas = sun->dynamicshadowmaps[0];
        ASSERT_NE(atlas, nullptr);
        const iVec2 size = OpenGL4DirectionalLight::AtlasSize(2048, quality, driver->maxtexturesize);
        EXPECT_EQ(atlas->GetWidth(), size.x);
        EXPECT_EQ(atlas->GetHeight(), size.y);
        const float height = float(atlas->GetHeight());
        const int32_t stages = OpenGL4DirectionalLight::StageCount(quality);
        EXPECT_FLOAT_EQ(sun->zoom, height / sun->stagescales[stages - 1]);
        const Mat4 turn = sun->stagematrices[0];
        for (int32_t stage = 0; stage < stages; ++stage)
        {
            const float d0 = stage == 0 ? 0.0f : sun->stageranges[stage - 1], d1 = sun->stageranges[stage];
            const Vec3 centre = Transform::Point(Vec3(0.0f, 0.0f, (d0 + d1) / 2), camera, nullptr);
            const Vec3 corner =
                Transform::Point(Vec3(d1 * camera->fovfactor * camera->aspect, d1 * camera->fovfactor, d1), camera, nullptr);
            EXPECT_NEAR(sun->stagescales[stage], 2.0f * corner.DistanceToPoint(centre), 1e-3f);
            const float q = sun->stagescales[stage] / height;
            Mat4 rotation = turn;
            rotation.rows[3] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
            const Vec3 local = rotation.Inverse() * sun->stagepositions[stage];
            EXPECT_NEAR(local.x / q, std::round(local.x / q), 1e-2f);
            EXPECT_NEAR(local.y / q, std::round(local.y / q), 1e-2f);
            // The snapped centre is within half a texel of the true one across the light's view.
            const Vec3 truelocal = rotation.Inverse() * centre;
            EXPECT_NEAR(local.x, truelocal.x, q * 0.5f + 1e-4f);
            EXPECT_NEAR(local.y, truelocal.y, q * 0.5f + 1e-4f);
            // The stage's matrix: its orthographic projection of the stage's square, flipped, and
            // the inverse of the light's matrix there.
            Mat4 projection;
            const float h = sun->stagescales[stage] / 2;
            projection.MakeOrtho(-h, h, -h, h, 150.0f, -150.0f);
            const Mat4 expected = projection * OpenGL4ShadowPass::Flip() * sun->stagematrices[stage].Inverse();
            for (int32_t row = 0; row < 4; ++row)
                for (int32_t column = 0; column < 4; ++column)
                    EXPECT_NEAR(sun->shadowmatrices[stage].rows[row][column], expected.rows[row][column], 1e-4f);
        }
    }

    // An orthographic camera's stage is as wide as its output shows: the corner (a h, h, d1) with
    // h = output height / (2 zoom), not a perspective corner.
    Camera* flat = Camera::Create();
    flat->SetProjectionMode(Camera::Orthographic);
    flat->SetZoom(10.0f);
    flat->aspect = 4.0f / 3.0f;
    ASSERT_TRUE(sun->PlaceStage(0, flat, 1024.0f, 240.0f));
    const float h = 240.0f / 20.0f;
    EXPECT_NEAR(sun->stagescales[0], 2.0f * Vec3(flat->aspect * h, h, 3.0f).Length(), 1e-3f);

    // A sideways move along the light's x axis moves every stage centre by whole texels.
    world->lightquality = 0;
    context->Enable();
    sun->Render(camera);
    Vec3 before[2] = {sun->stagepositions[0], sun->stagepositions[1]};
    Mat4 rotation = sun->stagematrices[0];
    rotation.rows[3] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const Vec3 across = Vec3(rotation.rows[0].x, rotation.rows[0].y, rotation.rows[0].z);
    camera->Move(across * 0.37f, true);
    sun->Render(camera);
    for (int32_t stage = 0; stage < 2; ++stage)
    {
        const float q = sun->stagescales[stage] / float(sun->dynamicshadowmaps[0]->GetHeight());
        const Vec3 shift = rotation.Inverse() * sun->stagepositions[stage] - rotation.Inverse() * before[stage];
        EXPECT_NEAR(shift.x / q, std::round(shift.x / q), 1e-2f) << stage;
        EXPECT_NEAR(shift.y / q, std::round(shift.y / q), 1e-2f) << stage;
        EXPECT_GT(std::fabs(shift.x), 0.0f) << stage;
    }
}

// Differential oracles: each map the lights render, read back, equals texel for texel the same
// casters drawn with plain GL calls by the same program under the pass state, with the matrices
// worked out here: a spot light's flipped frustum of its cone, a point light's six faces along
// the cube's axes at its position (its rotation ignored), and the directional stages' tiles placed
// in the atlas by table for two, three and four stages (the fourth tile cleared at three).
TEST_F(ShadowMapTest, MapsEqualPlainGLRendersOfTheSameCasters)
{
    auto* gl4 = static_cast<OpenGL4GraphicsDriver*>(driver);
    const GLuint program = static_cast<OpenGL2Shader*>(driver->GetShadowShader())->program;
    const std::vector<PlainDepthMap::Caster> casters = {{ground->GetSurface(0), ground->mat},
                                                        {box->GetSurface(0), box->mat}};
    const Mat4 flip = FlipMatrix();
    const float degrees = 3.14159265f / 180.0f;

    // The spot light, turned off its axis so its matrix is no plain one.
    SpotLight* spot = DownwardSpot();
    spot->SetRotation(80.0f, 20.0f, 0.0f);
    spot->SetShadowMapSize(256);
    spot->RegisterShadowCaster();
    context->Enable();
    {
        GLCallLog log;
        spot->RenderShadows();
        Buffer* map = spot->dynamicshadowmaps[0];
        ASSERT_NE(map, nullptr);
        ExpectPassState(program, {{0, 0, map->GetWidth(), map->GetHeight()}});
    }
    {
        Buffer* map = spot->dynamicshadowmaps[0];
        // The cone's tangent as the light keeps it (its field of view twice the outer angle).
        const float n = spot->range.x, f = spot->range.y, t = spot->fovfactor;
        EXPECT_NEAR(t, std::tan(30.0f * degrees), 1e-6f);
        Mat4 projection;
        projection.MakeFrustum(-n * t, n * t, n * t, -n * t, n, f);
        PlainDepthMap plain(map, gl4);
        ASSERT_TRUE(plain.complete);
        plain.Draw(casters, projection * flip * spot->mat.Inverse(), {0, 0, map->GetWidth(), map->GetHeight()},
                   true);
        const auto [differing, covered] = CompareDepth(ReadDepth(map), plain.Read());
        EXPECT_EQ(differing, 0) << "spot";
        EXPECT_GT(covered, 1000) << "spot";
        ExpectLeftState(context, nullptr);
    }

    // The point light: face i looks along cube face i from the light's position.
    PointLight* point = PointLight::Create();
    point->SetPosition(0.5f, 2.5f, -0.5f);
    point->SetRotation(30.0f, 40.0f, 10.0f);
    point->SetShadowMapSize(128);
    point->RegisterShadowCaster();
    {
        GLCallLog log;
        point->RenderShadows();
        ASSERT_NE(point->dynamicshadowmaps[0], nullptr);
        const int32_t edge = point->dynamicshadowmaps[0]->GetWidth();
        ExpectPassState(program, {{0, 0, edge, edge}});
    }
    const Vec3 axes[6][3] = {{Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},  {Vec3(0, 0, 1), Vec3(0, 1, 0), Vec3(-1, 0, 0)},
                             {Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)},  {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)},
                             {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},   {Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1)}};
    for (int32_t face = 0; face < 6; ++face)
    {
        Buffer* map = point->dynamicshadowmaps[face];
        ASSERT_NE(map, nullptr);
        Mat4 facematrix;
        for (int32_t axis = 0; axis < 3; ++axis)
            facematrix.rows[axis] = Vec4(axes[face][axis], 0.0f);
        facematrix.rows[3] = Vec4(0.5f, 2.5f, -0.5f, 1.0f);
        const float n = point->range.x, f = point->range.y;
        Mat4 projection;
        projection.MakeFrustum(-n, n, n, -n, n, f);
        PlainDepthMap plain(map, gl4);
        plain.Draw(casters, projection * flip * facematrix.Inverse(), {0, 0, map->GetWidth(), map->GetHeight()},
                   true);
        const auto [differing, covered] = CompareDepth(ReadDepth(map, face), plain.Read());
        EXPECT_EQ(differing, 0) << "face " << face;
        // Every face but +Y sees the ground.
        if (face != 2)
            EXPECT_GT(covered, 100) << "face " << face;
        else
            EXPECT_EQ(covered, 0);
    }

    // The directional light's tiles at two, three and four stages.
    auto* sun = static_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
    sun->SetRotation(50.0f, 30.0f, 0.0f);
    sun->SetShadowMapSize(128);
    Camera* camera = Camera::Create();
    camera->SetPosition(0.3f, 3.0f, -4.0f);
    camera->SetRotation(30.0f, 10.0f, 0.0f);
    camera->aspect = 4.0f / 3.0f;
    for (int32_t quality : {0, 1, 2})
    {
        SCOPED_TRACE(quality);
        world->lightquality = quality;
        context->Enable();
        const int32_t stages = OpenGL4DirectionalLight::StageCount(quality);
        std::vector<std::array<GLint, 4>> tiles;
        {
            GLCallLog log;
            sun->Render(camera);
            Buffer* atlas = sun->dynamicshadowmaps[0];
            ASSERT_NE(atlas, nullptr);
            const GLint w = atlas->GetWidth(), h = atlas->GetHeight();
            for (int32_t i = 0; i < stages; ++i)
                tiles.push_back(stages == 2 ? std::array<GLint, 4>{w * i / 2, 0, w / 2, h}
                                            : std::array<GLint, 4>{w * (i % 2) / 2, h / 2 * (i / 2), w / 2, h / 2});
            ExpectPassState(program, tiles);
        }
        Buffer* atlas = sun->dynamicshadowmaps[0];
        PlainDepthMap plain(atlas, gl4);
        for (int32_t i = 0; i < stages; ++i)
        {
            Mat4 projection;
            const float h = sun->stagescales[i] / 2;
            projection.MakeOrtho(-h, h, -h, h, 150.0f, -150.0f);
            plain.Draw(casters, projection * flip * sun->stagematrices[i].Inverse(), {tiles[i][0], tiles[i][1], tiles[i][2], tiles[i][3]},
                       i == 0);
        }
        const std::vector<float> engine = ReadDepth(atlas);
        const auto [differing, covered] = CompareDepth(engine, plain.Read());
        EXPECT_EQ(differing, 0);
        EXPECT_GT(covered, 100);
        // At three stages the fourth tile stays cleared.
        if (stages == 3)
        {
            const int32_t w = atlas->GetWidth(), h = atlas->GetHeight();
            int32_t drawn = 0;
            for (int32_t y = h / 2; y < h; ++y)
                for (int32_t x = w / 2; x < w; ++x)
                    drawn += engine[size_t(y) * size_t(w) + size_t(x)] < 1.0f ? 1 : 0;
            EXPECT_EQ(drawn, 0);
        }
        ExpectLeftState(context, nullptr);
    }
}

// Atlas sizes by table, and what scripts may write: stage ranges that are not finite or not
// increasing draw nothing there and keep the stage's matrices; a directional render for anything
// but a camera renders nothing; a spot light's cone of 0 or 90 degrees renders no map.
TEST_F(ShadowMapTest, AtlasSizesAndWhatScriptsMayWrite)
{
    struct Case
    {
        int32_t size, quality, limit, width, height;
    };
    const Case cases[] = {{2048, 0, 16384, 2048, 1024}, {2048, 1, 16384, 4096, 4096}, {2048, 2, 16384, 4096, 4096},
                          {2048, 2, 2048, 2048, 2048},   {0, 1, 16384, 2, 2},          {-5, 0, 16384, 2, 1},
                          {1000000, 0, 16384, 4096, 2048}};
    for (const Case& c : cases)
    {
        const iVec2 size = OpenGL4DirectionalLight::AtlasSize(c.size, c.quality, c.limit);
        EXPECT_EQ(size.x, c.width) << c.size << " " << c.quality;
        EXPECT_EQ(size.y, c.height) << c.size << " " << c.quality;
    }

    auto* sun = dynamic_cast<OpenGL4DirectionalLight*>(DirectionalLight::Create());
    sun->SetShadowMapSize(256);
    Camera* camera = Camera::Create();
    camera->SetPosition(0.0f, 5.0f, -12.0f);
    context->Enable();
    sun->Render(camera);
    const Mat4 kept = sun->shadowmatrices[1];
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float range : {nan, inf, 6.0f, 2.0f})
    {
        sun->stageranges[1] = range;
        sun->Render(camera);
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t column = 0; column < 4; ++column)
            {
                EXPECT_EQ(sun->shadowmatrices[1].rows[row][column], kept.rows[row][column]) << range;
                EXPECT_TRUE(std::isfinite(sun->shadowmatrices[0].rows[row][column]));
            }
    }
    ExpectLeftState(context, nullptr);

    sun->shadowcamera = nullptr;
    for (Entity* other : std::initializer_list<Entity*>{nullptr, ground, sun})
    {
        sun->Render(other);
        EXPECT_EQ(sun->shadowcamera, nullptr);
    }

    SpotLight* spot = DownwardSpot();
    for (float outer : {0.0f, 90.0f})
    {
        spot->SetConeAngles(outer, 0.0f);
        spot->RenderShadows();
        EXPECT_EQ(spot->dynamicshadowmaps[0], nullptr) << outer;
        EXPECT_FALSE(spot->redraw[1] || spot->redraw[2]);
    }
    ExpectLeftState(context, nullptr);
}

} // namespace Tandrevel
