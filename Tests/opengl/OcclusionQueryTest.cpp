#include "EngineError.h"
#include "GLTest.h"
#include "TestCamera.h"

#include "opengl/NativeContext.h"
#include "opengl/OpenGL2OcclusionQuery.h"
#include "scene/OctreeNode.h"
#include "scene/Pivot.h"

#include <memory>

namespace Tandrevel
{

namespace
{

// A triangle covering the target at the depth the uniform gives (normalised device z).
constexpr const char* CoverVertex = "#version 400\n"
                                    "uniform float depth;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                                    "    gl_Position = vec4(corner, depth, 1.0);\n"
                                    "}";
constexpr const char* CoverFragment = "#version 400\n"
                                      "out vec4 fragment;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    fragment = vec4(1.0);\n"
                                      "}";

GLuint Compile(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

} // namespace

// One driver and one small window context for the whole suite: real query objects on llvmpipe.
class OcclusionQueryTest : public ::testing::Test
{
protected:
    static OpenGL4GraphicsDriver* driver;
    static Window* window;
    static OpenGL2Context* context;
    static GLuint program;

    static void SetUpTestSuite()
    {
        driver = dynamic_cast<OpenGL4GraphicsDriver*>(GraphicsDriver::GetCurrent());
        ASSERT_NE(driver, nullptr);
        window = Window::Create("GL", 0, 0, 32, 32, Window::Titlebar);
        ASSERT_NE(window, nullptr);
        context = static_cast<OpenGL2Context*>(Context::Create(window));
        ASSERT_NE(context, nullptr);
        GLuint vertex = Compile(GL_VERTEX_SHADER, CoverVertex);
        GLuint fragment = Compile(GL_FRAGMENT_SHADER, CoverFragment);
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ASSERT_TRUE(linked);
    }

    static void TearDownTestSuite()
    {
        if (context)
            context->Enable();
        glDeleteProgram(program);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        if (window)
            window->Release();
        if (driver)
            driver->Release();
        EXPECT_EQ(GraphicsDriver::current, nullptr);
        driver = nullptr;
        window = nullptr;
        context = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(context, nullptr);
        context->Enable();
    }

    void TearDown() override
    {
        context->Enable();
        EXPECT_FALSE(OpenGL2OcclusionQuery::anyactive);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    // Fills the depth buffer with a wall at that window depth and draws the cover at window
    // depth 0.5, which passes only in front of the wall.
    static void DrawBehindWall(OcclusionQuery* query, float wall)
    {
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glClearDepth(wall);
        glClear(GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "depth"), 0.0f);
        query->Begin();
        glDrawArrays(GL_TRIANGLES, 0, 3);
        query->End();
        glUseProgram(0);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glClearDepth(1.0);
    }

    // The state once the GPU has finished: results arrive only then.
    static int32_t SettledState(OcclusionQuery* query)
    {
        driver->Finish();
        return query->GetState();
    }

    using Owned = std::unique_ptr<OcclusionQuery>;
    static Owned Make() { return Owned(driver->CreateOcclusionQuery()); }
};

OpenGL4GraphicsDriver* OcclusionQueryTest::driver = nullptr;
Window* OcclusionQueryTest::window = nullptr;
OpenGL2Context* OcclusionQueryTest::context = nullptr;
GLuint OcclusionQueryTest::program = 0;

TEST_F(OcclusionQueryTest, MeasuresWhetherAnySamplePassed)
{
    Owned query = Make();
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->context, context);
    EXPECT_EQ(query->GetState(), OcclusionQuery::Idle);
    EXPECT_EQ(query->GetResult(), 100);

    // Behind a wall nearer than the cover, no sample passes; with the wall behind it, some do.
    struct Case
    {
        float wall;
        bool visible;
    } cases[] = {{0.25f, false}, {1.0f, true}, {0.25f, false}};
    for (const Case& test : cases)
    {
        DrawBehindWall(query.get(), test.wall);
        int32_t state = query->GetState();
        EXPECT_TRUE(state == OcclusionQuery::Waiting || state == OcclusionQuery::ResultReady) << state;
        EXPECT_EQ(SettledState(query.get()), OcclusionQuery::ResultReady);
        EXPECT_EQ(query->GetResult() > 0, test.visible) << test.wall;
        EXPECT_EQ(query->GetState(), OcclusionQuery::ResultReady);
    }
}

TEST_F(OcclusionQueryTest, ResetForgetsTheTestInFlight)
{
    // A waiting record: ready with 1000, the pending result never read.
    Owned waiting = Make();
    DrawBehindWall(waiting.get(), 0.25f);
    waiting->Reset();
    EXPECT_EQ(waiting->GetState(), OcclusionQuery::ResultReady);
    EXPECT_EQ(waiting->GetResult(), 1000);
    driver->Finish();
    EXPECT_EQ(waiting->GetResult(), 1000);

    // A record never ended stays unissued.
    Owned fresh = Make();
    fresh->Reset();
    EXPECT_EQ(fresh->GetState(), OcclusionQuery::Idle);
    EXPECT_EQ(fresh->GetResult(), 1000);
}

TEST_F(OcclusionQueryTest, CallsOutOfOrderFailTheirAssertion)
{
    Owned first = Make();
    Owned second = Make();
    glUseProgram(program);

    // (Restarting a waiting record cannot be timed here: llvmpipe may finish the count between any
    // two calls. The pass's skip of waiting records is tested with the test driver's record.)
    first->Begin();
    first->End();
    EXPECT_EQ(SettledState(first.get()), OcclusionQuery::ResultReady);

    EXPECT_EQ(EngineError([&] { first->End(); }), "Error: Assert failed.");
    first->Begin();
    EXPECT_EQ(first->GetState(), OcclusionQuery::Active);
    EXPECT_EQ(EngineError([&] { second->Begin(); }), "Error: Assert failed.");
    EXPECT_EQ(EngineError([&] { second->End(); }), "Error: Assert failed.");
    first->End();
    SettledState(first.get());
    glUseProgram(0);
}

TEST_F(OcclusionQueryTest, PollingWhileCountingAndForeignContextsFail)
{
    Owned first = Make();
    Owned second = Make();
    DrawBehindWall(first.get(), 1.0f);
    second->Begin();
    EXPECT_EQ(EngineError([&] { first->GetState(); }), "Error: Assert failed.");
    second->End();
    EXPECT_EQ(SettledState(first.get()), OcclusionQuery::ResultReady);
    SettledState(second.get());

    // A record of the window context cannot count in the background context.
    driver->MakeBackgroundContextCurrent();
    EXPECT_EQ(driver->GetDrawingContext(), driver->backgroundcontext);
    EXPECT_EQ(EngineError([&] { first->Begin(); }), "Error: Assert failed.");
    EXPECT_FALSE(OpenGL2OcclusionQuery::anyactive);
}

TEST_F(OcclusionQueryTest, RecordsAreKeptPerCameraAndGLCurrentContext)
{
    auto* background = static_cast<OpenGL2Context*>(driver->backgroundcontext);
    Pivot* entity = Pivot::Create();
    OctreeNode* node = OctreeNode::Create(AABB(Vec3(-8.0f), Vec3(8.0f)), 0);
    node->driver = driver;
    auto* camera = new TestCamera;

    // The window context is GL-current: records belong to it, one per owner.
    OcclusionQuery* windowrecord = entity->GetOcclusionQuery(camera);
    ASSERT_NE(windowrecord, nullptr);
    EXPECT_EQ(entity->GetOcclusionQuery(camera), windowrecord);
    EXPECT_EQ(windowrecord->entity, entity);
    EXPECT_EQ(entity->occlusionqueries[camera][context], windowrecord);
    OcclusionQuery* noderecord = node->GetOcclusionQuery(camera);
    ASSERT_NE(noderecord, nullptr);
    EXPECT_EQ(noderecord->node, node);
    EXPECT_EQ(noderecord->box.max, Vec3(8.0f));

    // Off-screen work runs in the background context while the window stays the current
    // context: the record there is another one, of the background context.
    driver->MakeBackgroundContextCurrent();
    EXPECT_EQ(Context::GetCurrent(), context);
    OcclusionQuery* backgroundrecord = entity->GetOcclusionQuery(camera);
    ASSERT_NE(backgroundrecord, nullptr);
    EXPECT_NE(backgroundrecord, windowrecord);
    EXPECT_EQ(backgroundrecord->context, background);
    EXPECT_EQ(camera->occlusionqueries.Size(), 3u);
    EXPECT_EQ(context->occlusionqueries.Size(), 2u);
    EXPECT_EQ(background->occlusionqueries.Size(), 1u);

    // Deleted while the window context is GL-current, the background record's query object
    // goes in its own context, and the window context is GL-current again afterwards.
    uint32_t id = static_cast<OpenGL2OcclusionQuery*>(backgroundrecord)->id;
    DrawBehindWall(backgroundrecord, 1.0f);
    context->Enable();
    camera->querylists[0].push_back(backgroundrecord);
    delete backgroundrecord;
    EXPECT_EQ(NativeContext::GetCurrent(), context->handle);
    EXPECT_TRUE(camera->querylists[0].empty());
    EXPECT_EQ(background->occlusionqueries.Size(), 0u);
    EXPECT_EQ(entity->occlusionqueries[camera].count(background), 0u);
    driver->MakeBackgroundContextCurrent();
    EXPECT_FALSE(glIsQuery(id));
    context->Enable();

    // Deleting the entity or the node takes its records out of every list, scheduled ones too.
    camera->querylists[0].push_back(windowrecord);
    camera->querylists[1].push_back(windowrecord);
    entity->Release();
    EXPECT_TRUE(camera->querylists[0].empty());
    EXPECT_TRUE(camera->querylists[1].empty());
    EXPECT_EQ(camera->occlusionqueries.Size(), 1u);
    EXPECT_EQ(context->occlusionqueries.Size(), 1u);
    delete node;
    EXPECT_EQ(camera->occlusionqueries.Size(), 0u);
    EXPECT_EQ(context->occlusionqueries.Size(), 0u);
    camera->Release();
}

TEST_F(OcclusionQueryTest, CamerasAndContextsDeleteTheirRecords)
{
    Pivot* entity = Pivot::Create();
    auto* first = new TestCamera;
    auto* second = new TestCamera;
    entity->GetOcclusionQuery(first);
    entity->GetOcclusionQuery(second);

    first->Release();
    EXPECT_EQ(entity->occlusionqueries.count(first), 0u);
    EXPECT_EQ(entity->occlusionqueries.count(second), 1u);
    EXPECT_EQ(context->occlusionqueries.Size(), 1u);

    // A second window's context takes its records with it.
    Window* other = Window::Create("GL", 0, 0, 16, 16, Window::Titlebar);
    ASSERT_NE(other, nullptr);
    Context* othercontext = Context::Create(other);
    ASSERT_NE(othercontext, nullptr);
    OcclusionQuery* record = entity->GetOcclusionQuery(second);
    EXPECT_EQ(record->context, othercontext);
    EXPECT_EQ(second->occlusionqueries.Size(), 2u);
    other->Release();
    EXPECT_EQ(second->occlusionqueries.Size(), 1u);
    EXPECT_EQ(entity->occlusionqueries[second].size(), 1u);
    context->Enable();

    second->Release();
    EXPECT_TRUE(entity->occlusionqueries.empty());
    EXPECT_EQ(context->occlusionqueries.Size(), 0u);
    entity->Release();
}

} // namespace Tandrevel
