#include "ChunkWriter.h"
#include "DrawTest.h"
#include "GLCallLog.h"
#include "GLTest.h"
#include "Image.h"
#include "LitScene.h"
#include "ModelMutations.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/ModelFactory.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "opengl/OpenGL4Shader.h"
#include "platform/System.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

namespace Tandrevel
{

namespace
{

constexpr const char* SkinnedShader = "Shaders/Model/skinned.shader";

struct SkinnedVertex
{
    Vec3 position, normal;
};

// The shader README's skin of one vertex, in double precision: the weighted blend of its bones'
// matrices (the identity for an index past the list) over the weights' sum, a sum of 0 keeping
// the vertex as bound; the normal turned by the blend's upper 3 by 3 and normalised.
SkinnedVertex CpuSkin(Surface* surface, int32_t vertex, const std::vector<float>& matrices)
{
    double blend[4][4] = {};
    double total = 0;
    for (int32_t k = 0; k < 4; ++k)
    {
        const double weight = surface->GetVertexBoneWeight(vertex, k);
        const size_t index = size_t(surface->GetVertexBoneIndice(vertex, k));
        total += weight;
        for (size_t e = 0; e < 16; ++e)
        {
            const double value =
                (index + 1) * 16 <= matrices.size() ? matrices[index * 16 + e] : (e % 5 == 0 ? 1.0 : 0.0);
            blend[e / 4][e % 4] += weight * value;
        }
    }
    const Vec3 p = surface->GetVertexPosition(vertex);
    const Vec3 n = surface->GetVertexNormal(vertex);
    if (total == 0)
        return {p, n};
    double position[3], normal[3], length = 0;
    for (int j = 0; j < 3; ++j)
    {
        position[j] = (p.x * blend[0][j] + p.y * blend[1][j] + p.z * blend[2][j] + blend[3][j]) / total;
        normal[j] = (n.x * blend[0][j] + n.y * blend[1][j] + n.z * blend[2][j]) / total;
        length += normal[j] * normal[j];
    }
    length = length > 0 ? std::sqrt(length) : 1;
    return {Vec3(float(position[0]), float(position[1]), float(position[2])),
            Vec3(float(normal[0] / length), float(normal[1] / length), float(normal[2] / length))};
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Captures, while it lives, the points drawn with one program: transform feedback runs from the
// program's glUseProgram to the next (a program cannot change while feedback is active).
class FeedbackCapture
{
public:
    static inline GLuint program = 0;
    static inline bool active = false;
    static inline PFNGLUSEPROGRAMPROC use = nullptr;

    FeedbackCapture(GLuint captured, int32_t floats) : size(floats)
    {
        program = captured;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(floats) * 4, nullptr, GL_STATIC_READ);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
        glEnable(GL_RASTERIZER_DISCARD);
        use = __glewUseProgram;
        __glewUseProgram = &UseProgram;
    }

    ~FeedbackCapture()
    {
        if (active)
            glEndTransformFeedback();
        active = false;
        __glewUseProgram = use;
        glDisable(GL_RASTERIZER_DISCARD);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glDeleteBuffers(1, &buffer);
    }

    std::vector<float> Floats()
    {
        std::vector<float> values(size_t(size), 0.0f);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
        glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(size) * 4, values.data());
        return values;
    }

private:
    GLuint buffer = 0;
    int32_t size;

    static void GLAPIENTRY UseProgram(GLuint next)
    {
        if (active)
            glEndTransformFeedback();
        active = false;
        use(next);
        if (next == program)
        {
            glBeginTransformFeedback(GL_POINTS);
            active = true;
        }
    }
};

} // namespace

class SkinnedDrawTest : public DrawTest
{
protected:
    // The skinned shader, with the skinned position (and the weight sum) captured.
    Shader* LoadCaptureShader()
    {
        std::string text = ReadText(SkinnedShader);
        const std::string end =
            "    gl_Position = projectioncameramatrix * clipworld;\n}";
        const size_t at = text.find(end);
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos)
            return nullptr;
        text.replace(at, end.size(),
                     end.substr(0, end.size() - 1) + "    transformfeedback0 = vec4(position, total);\n}");
        text.replace(text.find("out vec4 color;"), 15, "out vec4 color;\nout vec4 transformfeedback0;");
        folder.Write("SkinFrustum.shader", text);
        return Shader::Load(folder.Path("SkinFrustum.shader"));
    }
};

// The skinned shader's positions, captured by transform feedback, against the CPU skin, vertex by
// vertex: one bone, two-bone blends, weight sums of 254 and 256, no weight, an index naming an
// empty entry and one past the skeleton. Three instances of one batch, each posed apart and the
// middle one without an entity, draw after their own uploads.
TEST_F(SkinnedDrawTest, TheGPUSkinIsTheCPUSkin)
{
    Shader* shader = LoadCaptureShader();
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->bonematrices);
    ASSERT_FALSE(shader->instancing);
    Material* material = driver->CreateMaterial();
    material->SetShader(shader, 0);

    // Bones 0, 1 and 3 (entry 2 empty) under a root; binds taken as the reader takes them.
    Model* root = Model::Create();
    root->modelroot = true;
    root->SetPosition(0.5f, 0, 0);
    Bone* bones[4] = {};
    const int parents[4] = {-1, 0, -1, 1};
    for (int i : {0, 1, 3})
    {
        bones[i] = Bone::Create(parents[i] < 0 ? static_cast<Entity*>(root) : bones[parents[i]]);
        bones[i]->limb = true;
        bones[i]->boneindex = i;
        bones[i]->SetPosition(float(i) * 0.25f, 0.5f, 0);
        bones[i]->SetRotation(0, 0, float(i) * 10);
        bones[i]->inversebindmatrix = bones[i]->GetMatrix(true).Inverse() * root->GetMatrix(true);
    }
    for (Entity* child : root->kids)
        child->SetSkeletonOwner(root);
    ASSERT_EQ(root->bones.size(), 4u);
    Surface* surface = root->AddSurface();
    surface->primitivetype = Surface::Points;
    surface->SetMaterial(material);
    const struct
    {
        const char* what;
        int32_t indices[4];
        float weights[4];
    } cases[] = {
        {"one bone", {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"two-bone blend", {0, 1, 0, 0}, {0.25f, 0.75f, 0, 0}},
        {"four bones", {0, 1, 3, 1}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"weights summing to 254", {0, 3, 0, 0}, {127 / 255.0f, 127 / 255.0f, 0, 0}},
        {"weights summing to 256", {1, 3, 0, 0}, {128 / 255.0f, 128 / 255.0f, 0, 0}},
        {"no weight", {3, 1, 0, 0}, {0, 0, 0, 0}},
        {"an empty entry", {2, 0, 0, 0}, {1, 0, 0, 0}},
        {"past the skeleton", {7, 1, 0, 0}, {0.5f, 0.5f, 0, 0}},
    };
    const int32_t vertices = int32_t(std::size(cases));
    for (int32_t v = 0; v < vertices; ++v)
    {
        surface->AddVertex(Vec3(0.1f * float(v), 0.3f, -0.2f), Vec3(0, 0, 1));
        surface->AddIndice(v);
        for (int32_t k = 0; k < 4; ++k)
        {
            surface->SetVertexBoneIndice(v, k, cases[v].indices[k]);
            surface->SetVertexBoneWeight(v, k, cases[v].weights[k]);
        }
    }
    Entity* other = root->Instance();

    // Posed apart; each instance's matrices as the CPU computes them.
    bones[1]->SetRotation(30, 0, 45);
    bones[3]->SetPosition(0, 1, 0.5f);
    surface->UpdateSkinMatrices(root, false);
    const std::vector<float> first = root->bonematrices;
    other->bones[0]->SetRotation(0, 90, 0);
    surface->UpdateSkinMatrices(other, false);
    const std::vector<float> third = other->bonematrices;
    other->bonematrices.clear();
    root->bonematrices.clear();

    Batch* batch = surface->batches[0];
    batch->Add(nullptr, root->GetMatrix(true), Vec4(1), root);
    batch->Add(nullptr, Mat4(), Vec4(1), nullptr);
    batch->Add(nullptr, other->GetMatrix(true), Vec4(1), other);
    std::vector<float> captured;
    {
        GLCallLog log;
        FeedbackCapture capture(static_cast<OpenGL4Shader*>(shader)->program, 3 * vertices * 4);
        batch->Draw(nullptr, 0);
        captured = capture.Floats();
        // Each instance's skin, then the one identity (and the identities the vertices name past
        // it, up to index 7), then the other instance's.
        ASSERT_EQ(GLCallLog::uploads.size(), 5u);
        EXPECT_EQ(GLCallLog::uploads[0].size, 4 * 64);
        EXPECT_EQ(GLCallLog::uploads[1].size, 4 * 64);
        EXPECT_EQ(GLCallLog::uploads[2].size, 8 * 64);
        EXPECT_EQ(GLCallLog::uploads[3].size, 4 * 64);
        EXPECT_EQ(GLCallLog::uploads[4].size, 4 * 64);
        for (const GLCallLog::Upload& upload : GLCallLog::uploads)
            EXPECT_EQ(upload.point, 0);
        EXPECT_EQ(GLCallLog::uploads[0].floats, first);
        EXPECT_EQ(GLCallLog::uploads[3].floats, third);
    }
    batch->Clear();
    const std::vector<float>* instances[3] = {&first, nullptr, &third};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t v = 0; v < vertices; ++v)
        {
            const std::vector<float> none;
            const SkinnedVertex expected = CpuSkin(surface, v, instances[i] ? *instances[i] : none);
            const float* got = captured.data() + size_t(i * vertices + v) * 4;
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(got[j], expected.position[j], 1e-4) << "instance " << i << ": " << cases[v].what;
        }
    other->Release();
    root->Release();
    material->Release();
    shader->Release();
}

// A shader without the bone block draws a skinned surface in its bind pose, instanced.
TEST_F(SkinnedDrawTest, AShaderWithoutBonesDrawsTheBindPoseInstanced)
{
    Model* rig = ChunkWriter::Rig();
    Model* model = LoadModelFromMemory(ChunkWriter::Write(rig));
    rig->Release();
    ASSERT_NE(model, nullptr);
    model->SetAnimationFrame(1.5, 1, "walk");
    Surface* surface = model->GetSurface(0);
    surface->batches[0]->Add(nullptr, Mat4(), Vec4(1), model);
    surface->batches[0]->Add(nullptr, Mat4(), Vec4(1), model);
    {
        GLCallLog log;
        surface->batches[0]->Draw(nullptr, 0);
        EXPECT_EQ(GLCallLog::draws, (std::vector<int32_t>{2}));
        ASSERT_EQ(GLCallLog::uploads.size(), 1u);
        EXPECT_EQ(GLCallLog::uploads[0].point, 1);
    }
    surface->batches[0]->Clear();
    EXPECT_TRUE(model->bonematrices.empty());
    model->Release();
}

// Frames of the lit scene at 320 by 240 through the camera's batches.
class SkinnedFrameTest : public WindowTest<320, 240>
{
protected:
    Material* skinned = nullptr;
    Material* plain = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        skinned = driver->CreateMaterial();
        ASSERT_TRUE(skinned->SetShader(SkinnedShader));
        // The rig's shadows are skinned as it is.
        ASSERT_TRUE(skinned->SetShader("Shaders/Model/Shadow/skinned.shader", 1));
        plain = driver->CreateMaterial();
    }

    void TearDown() override
    {
        if (skinned)
            skinned->Release();
        if (plain)
            plain->Release();
        WindowTest::TearDown();
    }

    // The rig without the box it carries, drawn with the skinned shader at the place given.
    Model* Rig(const Vec3& place)
    {
        Model* rig = ChunkWriter::Rig();
        Model* model = LoadModelFromMemory(ChunkWriter::Write(rig));
        rig->Release();
        if (!model)
            return nullptr;
        std::vector<Entity*> riders(model->bones[2]->kids.begin(), model->bones[2]->kids.end());
        for (Entity* rider : riders)
            rider->Release();
        model->GetSurface(0)->SetMaterial(skinned);
        model->SetPosition(place);
        model->SetScale(1.5f, 1.5f, 1.5f);
        return model;
    }

    // A static model whose surface holds the rig's vertices and normals skinned on the CPU for
    // its current pose, placed as the rig, drawn with the default shader.
    Model* SkinnedOnTheCPU(Model* model)
    {
        Surface* skin = model->GetSurface(0);
        skin->UpdateSkinMatrices(model, false);
        Model* copy = Model::Create();
        Surface* surface = copy->AddSurface();
        for (int32_t v = 0; v < skin->CountVertices(); ++v)
        {
            const SkinnedVertex moved = CpuSkin(skin, v, model->bonematrices);
            surface->AddVertex(moved.position, moved.normal);
        }
        for (int32_t t = 0; t < skin->CountTriangles(); ++t)
            surface->AddTriangle(skin->GetTriangleVertex(t, 0), skin->GetTriangleVertex(t, 1),
                                 skin->GetTriangleVertex(t, 2));
        surface->SetMaterial(plain);
        copy->SetMatrix(model->GetMatrix(true));
        copy->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
        return copy;
    }

    Image Frame(World* world)
    {
        context->Enable();
        world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return Image::Read(context);
    }
};

// The skinned draw of the rig at its bind pose, bent by 90 degrees and at a blended frame shows
// the same pixels as its CPU skin drawn with the default shader; at the bind pose that is the
// unskinned surface.
TEST_F(SkinnedFrameTest, TheSkinnedDrawShowsTheCPUSkin)
{
    LitScene scene(false);
    Model* model = Rig(Vec3(-1.0f, 0.0f, -5.0f));
    ASSERT_NE(model, nullptr);
    const struct
    {
        const char* what;
        std::function<void()> pose;
    } poses[] = {
        {"bind pose", [] {}},
        {"bent by 90 degrees", [&] { model->bones[1]->SetRotation(0, 0, 90); }},
        {"a blended frame", [&] { model->SetAnimationFrame(1.5, 0.5f, "walk"); }},
    };
    for (const auto& pose : poses)
    {
        SCOPED_TRACE(pose.what);
        pose.pose();
        Model* reference = SkinnedOnTheCPU(model);
        reference->Hide();
        const Image gpu = Frame(scene.world);
        reference->Show();
        model->Hide();
        const Image cpu = Frame(scene.world);
        model->Show();
        reference->Release();
        int32_t differing = 0, covered = 0;
        const Image empty = [&]
        {
            model->Hide();
            Image image = Frame(scene.world);
            model->Show();
            return image;
        }();
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x)
            {
                const std::array<uint8_t, 3> a = gpu.At(x, y), b = cpu.At(x, y), c = empty.At(x, y);
                bool differs = false, shows = false;
                for (size_t k = 0; k < 3; ++k)
                {
                    differs = differs || std::abs(int32_t(a[k]) - int32_t(b[k])) > 2;
                    shows = shows || a[k] != c[k];
                }
                differing += differs;
                covered += shows;
            }
        // The model covers a good part of the frame, and at most 0.5 % of the pixels differ.
        EXPECT_GT(covered, 1000);
        EXPECT_LE(differing, Width * Height / 200) << covered;
    }
    model->Release();
}

// The rig's shadow follows its pose: with the column above bone 1 raised sideways, the ground
// where the sun carries the raised part's middle (ring 5, found by the CPU skin) is in shadow,
// and is lit as the empty ground is while the rig stands in its bind pose: the shadow pass skins
// the rig as its draw does.
TEST_F(SkinnedFrameTest, TheRaisedArmCastsItsShadow)
{
    LitScene scene(false);
    Model* model = Rig(Vec3(-1.0f, 0.0f, -5.0f));
    ASSERT_NE(model, nullptr);
    model->bones[1]->SetRotation(0, 0, 90);
    Surface* skin = model->GetSurface(0);
    skin->UpdateSkinMatrices(model, false);
    Vec3 middle;
    for (int32_t v = 20; v < 24; ++v)
        middle = middle + Transform::Point(CpuSkin(skin, v, model->bonematrices).position, model, nullptr) * 0.25f;
    const Vec3 travel = Transform::Vector(0.0f, 0.0f, 1.0f, scene.sun, nullptr).Normalize();
    const Vec3 ground = middle - travel * (middle.y / travel.y);
    // Seen from straight above, the ground there is clear of the arm itself.
    scene.camera->SetPosition(ground.x, 8.0f, ground.z);
    scene.camera->SetRotation(90.0f, 0.0f, 0.0f);
    const auto brightness = [&]
    {
        const std::array<uint8_t, 3> rgb = Frame(scene.world).At(Width / 2, Height / 2);
        return int32_t(rgb[0]) + int32_t(rgb[1]) + int32_t(rgb[2]);
    };
    const int32_t raised = brightness();
    model->bones[1]->SetRotation(0, 0, 0);
    const int32_t upright = brightness();
    model->Hide();
    const int32_t empty = brightness();
    EXPECT_NEAR(upright, empty, 6);
    // The sun's term on the ground is some 80 levels a channel.
    EXPECT_LT(raised, empty - 100) << ground.x << " " << ground.z;
    model->Release();
}

namespace
{

// Two entities whose draw releases the other once the other has been drawn (and so listed in the
// batches) in the same frame.
Entity* pair[2] = {};

void ReleaseTheOther(Object* self)
{
    for (Entity*& other : pair)
        if (other && other != self && other->lastdrawnframe == static_cast<Entity*>(self)->lastdrawnframe)
        {
            Entity* drawn = std::exchange(other, nullptr);
            drawn->Release();
            System::CollectGarbage();
            return;
        }
}

} // namespace

// A camera rendered on its own (outside the world's render), while one entity's draw releases
// another skinned entity of the frame and collects garbage: the batches still read it safely.
TEST_F(SkinnedFrameTest, ACameraOnItsOwnKeepsWhatItsBatchesRead)
{
    LitScene scene(false);
    // Two instances of one surface: the batch outlives the released one.
    pair[0] = Rig(Vec3(-1.0f, 0.0f, -5.0f));
    ASSERT_NE(pair[0], nullptr);
    pair[1] = pair[0]->Instance();
    pair[1]->SetPosition(1.0f, 0.0f, -5.0f);
    for (Entity* model : pair)
        model->AddHook(Entity::DrawHook, reinterpret_cast<void*>(&ReleaseTheOther));
    context->Enable();
    scene.camera->Render(nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_NE(pair[0] == nullptr, pair[1] == nullptr);
    for (Entity*& model : pair)
        if (model)
            std::exchange(model, nullptr)->Release();
}

} // namespace Tandrevel
