#include "EngineError.h"
#include "GLCallLog.h"
#include "GLTest.h"
#include "Image.h"
#include "ImageReference.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Texture.h"
#include "brushes/Brush.h"
#include "graphics/Buffer.h"
#include "graphics/Decal.h"
#include "opengl/OpenGL4Camera.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

using Bytes = std::vector<uint8_t>;

// The checker's four cells, in texel order: row 0 (texture coordinate v near 0) first.
const Bytes CellColors[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

// The state each uniform-buffer upload of the decal pass meets, which is the state of the draw that
// follows it: depth test and writes, face culling, the depth function and each draw buffer's
// colour mask.
class PassStateLog
{
public:
    struct State
    {
        bool depthtest, depthwrites, culling;
        GLint depthfunction;
        std::vector<std::vector<GLboolean>> masks;
    };
    static inline std::vector<State> states;

    PassStateLog()
    {
        states.clear();
        next = __glewBufferSubData;
        __glewBufferSubData = &Record;
    }
    ~PassStateLog() { __glewBufferSubData = next; }
    PassStateLog(const PassStateLog&) = delete;
    PassStateLog& operator=(const PassStateLog&) = delete;

private:
    static inline PFNGLBUFFERSUBDATAPROC next = nullptr;

    static void GLAPIENTRY Record(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
    {
        if (target == GL_UNIFORM_BUFFER)
        {
            State state{glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, false, glIsEnabled(GL_CULL_FACE) == GL_TRUE, 0, {}};
            GLboolean writes = GL_FALSE;
            glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
            state.depthwrites = writes == GL_TRUE;
            glGetIntegerv(GL_DEPTH_FUNC, &state.depthfunction);
            for (GLuint i = 0; i < 3; ++i)
            {
                std::vector<GLboolean> mask(4);
                glGetBooleani_v(GL_COLOR_WRITEMASK, i, mask.data());
                state.masks.push_back(mask);
            }
            states.push_back(state);
        }
        next(target, offset, size, data);
    }
};

// One decal over a plain ground seen straight down, lit by a white ambient light alone, so a
// pixel shows its albedo as it is.
class DecalPassTest : public WindowTest<80, 60>
{
protected:
    World* world = nullptr;
    OpenGL4Camera* camera = nullptr;
    Model* ground = nullptr;
    Texture* checker = nullptr;
    Material* material = nullptr;
    Decal* decal = nullptr;
    // The ground's own colour.
    Bytes plain;

    void SetUp() override
    {
        WindowTest::SetUp();
        world = World::Create();
        world->SetAmbientLight(1.0f, 1.0f, 1.0f, 1.0f);
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        camera->SetPosition(0.0f, 10.0f, 0.0f);
        camera->SetRotation(90.0f, 0.0f, 0.0f);
        ground = Model::Box(40.0f, 1.0f, 40.0f);
        ground->SetPosition(0.0f, -0.5f, 0.0f);
        checker = Texture::Create(2, 2);
        ASSERT_NE(checker, nullptr);
        Bytes texels;
        for (const Bytes& cell : CellColors)
            texels.insert(texels.end(), cell.begin(), cell.end());
        checker->SetPixels(texels.data());
        checker->SetFilter(Texture::Pixel);
        material = Material::Create();
        ASSERT_TRUE(material->SetShader("Shaders/Decal/decal.shader"));
        material->SetTexture(checker, 0);
        decal = Decal::Create(material);
        decal->SetScale(4.0f, 2.0f, 4.0f);
        decal->Hide();
        plain = At(Vec3(0.0f, 0.0f, 0.0f));
        decal->Show();
    }

    void TearDown() override
    {
        for (Object* object : std::initializer_list<Object*>{decal, material, checker, ground, camera, world})
            if (object)
                object->Release();
        WindowTest::TearDown();
    }

    // The window's pixel where the world point shows, after a new frame.
    Bytes At(const Vec3& point)
    {
        world->Render();
        context->Enable();
        const Vec3 screen = camera->Project(point);
        EXPECT_TRUE(screen.x >= 0 && screen.x < Width && screen.y >= 0 && screen.y < Height);
        return Pixel(context, int32_t(screen.x), int32_t(screen.y));
    }

    // The decal's ground cell centres: texture coordinates (x + 0.5, 0.5 - z) of the box.
    static Vec3 CellCentre(int32_t cell)
    {
        const float u = (cell % 2) * 0.5f + 0.25f, v = (cell / 2) * 0.5f + 0.25f;
        return Vec3((u - 0.5f) * 4.0f, 0.0f, (0.5f - v) * 4.0f);
    }

    // Whether draw buffer i blends, and its colour mask.
    static bool Blends(GLuint i) { return glIsEnabledi(GL_BLEND, i) == GL_TRUE; }
    static bool MaskFull(GLuint i)
    {
        GLboolean mask[4] = {};
        glGetBooleani_v(GL_COLOR_WRITEMASK, i, mask);
        return mask[0] && mask[1] && mask[2] && mask[3];
    }

    // A frame, then the G-buffer current as the frame has it before its decal pass, with the
    // decal gathered again.
    void Gather()
    {
        world->Render();
        ASSERT_NE(camera->gbuffer, nullptr);
        camera->gbuffer->Enable();
        Camera::current = camera;
        decal->AddRef();
        camera->visibledecals.push_back(decal);
    }

    void ExpectPassStateRestored(const std::string& label)
    {
        EXPECT_EQ(Buffer::GetCurrent(), camera->gbuffer) << label;
        for (GLuint i = 0; i < 3; ++i)
        {
            EXPECT_FALSE(Blends(i)) << label << " " << i;
            EXPECT_TRUE(MaskFull(i)) << label << " " << i;
        }
    }
};

} // namespace

// The checker shows each cell where the mapping puts it, and nothing outside the box; a decal
// that does not show on models leaves the model ground as it is.
TEST_F(DecalPassTest, CellsShowWhereTheMappingPutsThem)
{
    for (int32_t cell = 0; cell < 4; ++cell)
        EXPECT_EQ(At(CellCentre(cell)), CellColors[cell]) << cell;
    for (const Vec3& outside : {Vec3(3.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -3.0f), Vec3(-2.5f, 0.0f, 2.5f)})
        EXPECT_EQ(At(outside), plain) << outside.x << " " << outside.z;
    // Raised above the ground, the box holds no surface.
    decal->SetPosition(0.0f, 2.0f, 0.0f);
    EXPECT_EQ(At(CellCentre(0)), plain);
    decal->SetPosition(0.0f, 0.0f, 0.0f);
    decal->SetRenderMode(Object::ModelClass, false);
    EXPECT_EQ(At(CellCentre(0)), plain);
    decal->SetRenderMode(Object::ModelClass, true);
    // The decal's colour tints it; hidden it draws nothing.
    decal->SetColor(Vec4(0.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(At(CellCentre(3)), Bytes({0, 255, 0, 255}));
    decal->Hide();
    EXPECT_EQ(At(CellCentre(3)), plain);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// On a brush floor in place of the model, the cells show while the decal shows on brushes, and
// not once it does not: brush surfaces carry the brush class as their owner.
TEST_F(DecalPassTest, CellsShowOnBrushes)
{
    ground->Hide();
    Brush* floor = Brush::Box(40.0f, 1.0f, 40.0f);
    floor->SetPosition(0.0f, -0.5f, 0.0f);
    floor->UpdateTexCoords();
    decal->SetRenderMode(Object::ModelClass, false);
    decal->Hide();
    const Bytes bare = At(Vec3(0.0f, 0.0f, 0.0f));
    decal->Show();
    for (int32_t cell = 0; cell < 4; ++cell)
        EXPECT_EQ(At(CellCentre(cell)), CellColors[cell]) << cell;
    decal->SetRenderMode(Object::BrushClass, false);
    EXPECT_EQ(At(CellCentre(0)), bare);
    floor->Release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// On a flat terrain in place of the ground, with a small box standing on it inside the decal's
// box: both show their cells while the decal shows on terrain and models; with the terrain mode
// off the terrain is left as it is and the box still marked.
TEST_F(DecalPassTest, CellsShowOnTerrainWhileItsModeIsOn)
{
    ground->Hide();
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    // A small cache: the pass, not the clipmap, is under test.
    camera->terraincache = new TerrainCache(256, 7, 2, terrain);
    Model* step = Model::Box(1.0f, 0.2f, 1.0f);
    const Vec3 top = CellCentre(3) + Vec3(0.0f, 0.2f, 0.0f);
    step->SetPosition(top - Vec3(0.0f, 0.1f, 0.0f));
    decal->Hide();
    const Bytes bare = At(CellCentre(0));
    const Bytes boxed = At(top);
    decal->Show();
    EXPECT_EQ(At(CellCentre(0)), CellColors[0]);
    EXPECT_EQ(At(top), CellColors[3]);
    decal->SetRenderMode(Object::TerrainClass, false);
    EXPECT_EQ(At(CellCentre(0)), bare);
    EXPECT_EQ(At(top), CellColors[3]);
    decal->SetRenderMode(Object::ModelClass, false);
    EXPECT_EQ(At(top), boxed);
    step->Release();
    terrain->Release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Decals of one material drawn one after the other each keep their own receivers and place, and a
// decal of another material beside them its own colour; the normals are copied on the first alone.
TEST_F(DecalPassTest, DecalsSharingAMaterialKeepTheirOwnReceivers)
{
    Decal* second = Decal::Create(material);
    second->SetScale(4.0f, 2.0f, 4.0f);
    second->SetPosition(8.0f, 0.0f, 0.0f);
    Material* cyan = Material::Create();
    ASSERT_TRUE(cyan->SetShader("Shaders/Decal/decal.shader"));
    cyan->SetTexture(checker, 0);
    cyan->SetColor(Vec4(0.0f, 1.0f, 1.0f, 1.0f));
    Decal* third = Decal::Create(cyan);
    cyan->Release();
    third->SetScale(4.0f, 2.0f, 4.0f);
    third->SetPosition(-8.0f, 0.0f, 0.0f);
    for (bool first : {true, false})
    {
        SCOPED_TRACE(first ? "first on models" : "second on models");
        decal->SetRenderMode(Object::ModelClass, first);
        second->SetRenderMode(Object::ModelClass, !first);
        EXPECT_EQ(At(CellCentre(0)), first ? CellColors[0] : plain);
        EXPECT_EQ(At(CellCentre(0) + Vec3(8.0f, 0.0f, 0.0f)), first ? plain : CellColors[0]);
        EXPECT_EQ(At(CellCentre(3) + Vec3(-8.0f, 0.0f, 0.0f)), Bytes({0, 255, 0, 255}));
    }
    // The normals are copied once for all three.
    {
        GLCallLog log;
        world->Render();
        const auto copies = std::count_if(log.blits.begin(), log.blits.end(),
                                          [](const GLCallLog::Blit& blit)
                                          { return blit.readbuffer == GL_COLOR_ATTACHMENT1; });
        EXPECT_EQ(copies, 1);
    }
    second->Release();
    third->Release();
}

// A decal turned a quarter about y whose centre lies beyond the view's edge still reaches into it:
// its bounds hold the turned box, so the camera collects it.
TEST_F(DecalPassTest, ATurnedDecalAtTheViewsEdgeDraws)
{
    decal->SetScale(30.0f, 2.0f, 1.0f);
    decal->SetRotation(0.0f, 90.0f, 0.0f);
    decal->SetPosition(0.0f, 0.0f, 12.5f);
    const Bytes marked = At(Vec3(0.0f, 0.0f, 5.0f));
    EXPECT_NE(marked, plain);
    EXPECT_EQ(At(Vec3(3.0f, 0.0f, 5.0f)), plain);
}

// The pass by itself: what it uploads and blits, the buffer it makes (again for a new size), the
// state it leaves, and the list it empties.
TEST_F(DecalPassTest, ThePassUploadsTheRecordAndLeavesTheGBufferCurrent)
{
    decal->SetPosition(0.5f, 0.0f, -0.25f);
    decal->SetRotation(0.0f, 30.0f, 0.0f);
    decal->SetColor(Vec4(0.25f, 0.5f, 0.75f, 0.5f));
    for (bool highlighted : {false, true})
    {
        SCOPED_TRACE(highlighted);
        decal->highlight = highlighted;
        Gather();
        const int32_t references = decal->GetRefCount();
        GLCallLog log;
        EXPECT_TRUE(camera->DrawDecals());
        EXPECT_EQ(decal->GetRefCount(), references - 1);
        EXPECT_TRUE(camera->visibledecals.empty());
        ExpectPassStateRestored("after");
        // One copy of the normals into the auxiliary buffer.
        ASSERT_EQ(log.blits.size(), 1u);
        EXPECT_EQ(log.blits[0].bits, GLbitfield(GL_COLOR_BUFFER_BIT));
        EXPECT_EQ(log.blits[0].readbuffer, GL_COLOR_ATTACHMENT1);
        EXPECT_EQ(log.blits[0].drawbuffer, GL_COLOR_ATTACHMENT1);
        // Record 0 of the instance block: the rows with the colour as the fourth column.
        std::vector<float> expected;
        const float colour[4] = {0.25f, 0.5f, 0.75f, 0.5f - (highlighted ? 10.0f : 0.0f)};
        for (int32_t row = 0; row < 4; ++row)
            for (float value : {decal->mat.rows[row].x, decal->mat.rows[row].y, decal->mat.rows[row].z, colour[row]})
                expected.push_back(value);
        ASSERT_EQ(log.uploads.size(), 1u);
        EXPECT_EQ(log.uploads[0].point, 1);
        EXPECT_EQ(log.uploads[0].size, 64);
        EXPECT_EQ(log.uploads[0].floats, expected);
        GLfloat stored[16] = {};
        glBindBuffer(GL_UNIFORM_BUFFER, static_cast<OpenGL4GraphicsDriver*>(driver)->uniformbuffers[1]);
        glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(stored), stored);
        EXPECT_EQ(std::vector<float>(stored, stored + 16), expected);
        // The receiver bits the shader was given.
        Shader* shader = material->GetShader(0);
        EXPECT_EQ(shader->GetInt("RenderMode"), 7);
    }
    decal->highlight = false;

    // The auxiliary buffer shares albedo and specular and owns its normals.
    Buffer* aux = camera->auxbuffer;
    ASSERT_NE(aux, nullptr);
    EXPECT_EQ(aux->GetColorTexture(0), camera->gbuffer->GetColorTexture(0));
    EXPECT_EQ(aux->GetColorTexture(2), camera->gbuffer->GetColorTexture(2));
    Texture* normals = aux->GetColorTexture(1);
    ASSERT_NE(normals, nullptr);
    EXPECT_NE(normals, camera->gbuffer->GetColorTexture(1));
    EXPECT_EQ(normals->GetFormat(), Texture::RGBA);
    EXPECT_EQ(normals->GetFilter(), Texture::Pixel);
    EXPECT_TRUE(normals->GetClampMode(0) && normals->GetClampMode(1) && normals->GetClampMode(2));
    EXPECT_EQ(normals->GetMultisampleMode(), camera->GetMultisampleMode());
    EXPECT_EQ(aux->GetWidth(), Width);
    EXPECT_EQ(aux->GetHeight(), Height);
    // A frame of another size makes it again at that size.
    Buffer* small = Buffer::Create(40, 30, 1, 1, 0);
    ASSERT_NE(small, nullptr);
    small->Enable();
    camera->Render(nullptr);
    context->Enable();
    small->Release();
    ASSERT_NE(camera->auxbuffer, nullptr);
    EXPECT_EQ(camera->auxbuffer->GetWidth(), 40);
    EXPECT_EQ(camera->auxbuffer->GetHeight(), 30);
    EXPECT_EQ(camera->auxbuffer->GetColorTexture(0), camera->gbuffer->GetColorTexture(0));

    // The receiver bits by table.
    const struct
    {
        bool brush, model, terrain;
        int32_t bits;
    } modes[] = {{true, false, false, 1}, {false, true, false, 2}, {false, false, true, 4}, {true, false, true, 5}};
    for (const auto& m : modes)
    {
        decal->SetRenderMode(Object::BrushClass, m.brush);
        decal->SetRenderMode(Object::ModelClass, m.model);
        decal->SetRenderMode(Object::TerrainClass, m.terrain);
        Gather();
        camera->DrawDecals();
        EXPECT_EQ(material->GetShader(0)->GetInt("RenderMode"), m.bits) << m.bits;
    }

    // The first eye keeps its list for the second.
    Gather();
    camera->eyeindex = 1;
    EXPECT_TRUE(camera->DrawDecals());
    camera->eyeindex = 0;
    EXPECT_EQ(camera->visibledecals.size(), 1u);
    camera->ClearVisibleDecals();
}

// A blended decal draws into albedo, normals and specular without their alpha; any other into
// albedo alone, alpha too. Every decal draws with depth test and writes off, back faces culled and
// the depth function GL_GEQUAL.
TEST_F(DecalPassTest, OnlyBlendedDecalsDrawIntoNormalsAndSpecular)
{
    const std::vector<GLenum> albedo = {GL_COLOR_ATTACHMENT0};
    for (int32_t blend : {Blend::Solid, Blend::Alpha, Blend::Light})
    {
        SCOPED_TRACE(blend);
        material->SetBlendMode(blend);
        Gather();
        GLCallLog log;
        {
            PassStateLog pass;
            EXPECT_TRUE(camera->DrawDecals());
        }
        ASSERT_EQ(PassStateLog::states.size(), 1u);
        const PassStateLog::State& state = PassStateLog::states[0];
        EXPECT_FALSE(state.depthtest);
        EXPECT_FALSE(state.depthwrites);
        EXPECT_TRUE(state.culling);
        EXPECT_EQ(state.depthfunction, GLint(GL_GEQUAL));
        const GLboolean alpha = blend == Blend::Alpha ? GL_FALSE : GL_TRUE;
        for (const std::vector<GLboolean>& mask : state.masks)
            EXPECT_EQ(mask, (std::vector<GLboolean>{GL_TRUE, GL_TRUE, GL_TRUE, alpha}));
        // The buffers' own draw sets are all three attachments; only an unblended decal names one.
        const auto single = std::count(log.drawbuffers.begin(), log.drawbuffers.end(), albedo);
        EXPECT_EQ(single, blend == Blend::Alpha ? 0 : 1);
        for (const std::vector<GLenum>& set : log.drawbuffers)
            EXPECT_TRUE(set == albedo || set.size() == 3u) << set.size();
        ExpectPassStateRestored("blend " + std::to_string(blend));
    }
}

// A blended decal draws its colour into the albedo but leaves the alpha of all three attachments
// as the receivers wrote it: the receiver bits in the normals' alpha, which every later decal
// tests, and the albedo's and specular's own.
TEST_F(DecalPassTest, BlendedDecalsKeepEveryAttachmentsAlpha)
{
    material->SetBlendMode(Blend::Alpha);
    decal->SetColor(Vec4(1.0f, 1.0f, 1.0f, 0.5f));
    decal->Hide();
    Gather();
    decal->Show();
    auto pixels = [&](Buffer* buffer, int32_t index)
    {
        Bytes texels(size_t(Width) * size_t(Height) * 4);
        buffer->GetColorTexture(index)->GetPixels(texels.data());
        return texels;
    };
    Bytes before[3];
    for (int32_t i = 0; i < 3; ++i)
        before[i] = pixels(camera->gbuffer, i);
    ASSERT_TRUE(camera->DrawDecals());
    size_t tinted = 0;
    for (int32_t i = 0; i < 3; ++i)
    {
        const Bytes after = pixels(camera->auxbuffer, i);
        for (size_t at = 0; at < after.size(); at += 4)
        {
            ASSERT_EQ(after[at + 3], before[i][at + 3]) << "attachment " << i << " texel " << at / 4;
            if (i == 0)
                tinted += after[at] != before[i][at] || after[at + 1] != before[i][at + 1] ||
                          after[at + 2] != before[i][at + 2];
        }
    }
    EXPECT_GT(tinted, 0u);
}

// Decals that cannot draw count as not drawn and leave the ground alone: without a material,
// with one without a shader, and with the engine's one-sample shader over a multisampled G-buffer.
// An error in the pass leaves the G-buffer current, masks full and the list empty.
TEST_F(DecalPassTest, DecalsThatCannotDrawAreSkippedAndErrorsRestoreTheState)
{
    Decal* bare = Decal::Create(nullptr);
    bare->SetScale(4.0f, 2.0f, 4.0f);
    Material* shaderless = Material::Create();
    decal->SetMaterial(shaderless);
    shaderless->Release();
    Gather();
    bare->AddRef();
    camera->visibledecals.push_back(bare);
    EXPECT_FALSE(camera->DrawDecals());
    EXPECT_EQ(camera->auxbuffer, nullptr);
    EXPECT_EQ(At(CellCentre(0)), plain);
    bare->Release();

    decal->SetMaterial(material);
    camera->SetMultisampleMode(4);
    EXPECT_EQ(At(CellCentre(0)), plain);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    camera->SetMultisampleMode(1);
    EXPECT_EQ(At(CellCentre(0)), CellColors[0]);

    Gather();
    glEnable(GLenum(0x7fff));
    EXPECT_NE(EngineError([&] { camera->DrawDecals(); }), "");
    ExpectPassStateRestored("error");
    EXPECT_TRUE(camera->visibledecals.empty());
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

// A decal whose last script reference goes in another entity's draw hook (its child's, drawn
// after it was gathered), in a frame rendered outside World::Render, is drawn from the camera's
// reference and freed afterwards, with its child.
TEST_F(DecalPassTest, ADecalReleasedMidFrameLivesUntilThePass)
{
    static Decal* doomed = nullptr;
    doomed = decal;
    Model* late = Model::Box(decal);
    decal = nullptr;
    late->SetPosition(Vec3(8.0f, 1.0f, 8.0f), true);
    late->AddHook(Entity::DrawHook, reinterpret_cast<void*>(+[](Object*)
                                                              {
                                                                  if (doomed)
                                                                      doomed->Release();
                                                                  doomed = nullptr;
                                                              }));
    camera->Render(nullptr);
    context->Enable();
    EXPECT_EQ(doomed, nullptr);
    const Vec3 screen = camera->Project(CellCentre(1));
    EXPECT_EQ(Pixel(context, int32_t(screen.x), int32_t(screen.y)), CellColors[1]);
    EXPECT_TRUE(camera->visibledecals.empty());
}

// The checker decal turned a little, seen at a slant: the frame the renderer is compared with.
TEST_F(DecalPassTest, TheSlantedFrameMatchesItsReference)
{
    camera->SetPosition(0.0f, 6.0f, -6.0f);
    camera->SetRotation(45.0f, 0.0f, 0.0f);
    decal->SetRotation(0.0f, 30.0f, 0.0f);
    world->Render();
    context->Enable();
    ExpectReferenceImage(Image::Read(context), std::filesystem::path("decal") / "decal.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "decal.tga");
}

} // namespace Tandrevel
