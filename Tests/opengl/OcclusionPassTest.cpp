#include "CurrentFolder.h"
#include "DrawTest.h"
#include "EngineError.h"
#include "TestOcclusionQuery.h"

#include "graphics/Batch.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2OcclusionQuery.h"
#include "opengl/OpenGL4Surface.h"
#include "scene/Pivot.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// The OpenGL camera base with no frame of its own: the test runs its passes.
class PassCamera : public OpenGL2Camera
{
public:
    void Render(Entity*) override {}
};

// A surface whose draw leaves a GL error, as a failing draw inside the pass would.
class FailingSurface : public OpenGL4Surface
{
public:
    void Draw(int32_t) override
    {
        glEnable(0xFFFF);
        OpenGL::CheckError();
    }
};

// An entity whose occlusion shape is the surface it is given (none by default).
class ShapeEntity : public Pivot
{
public:
    Surface* shape = nullptr;
    Object* GetMesh() override { return shape; }
};

} // namespace

// The occlusion pass of the OpenGL cameras in clip space (the projection is the identity), against
// a depth wall cleared into the window.
class OcclusionPassTest : public DrawTest
{
protected:
    PassCamera* camera = nullptr;

    void SetUp() override
    {
        DrawTest::SetUp();
        camera = new PassCamera;
    }

    void TearDown() override
    {
        camera->Release();
        ExpectStateRestored();
        DrawTest::TearDown();
    }

    static void Wall(float depth)
    {
        glDepthMask(GL_TRUE);
        glClearDepth(depth);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClearDepth(1.0);
    }

    static void ExpectStateRestored()
    {
        GLboolean colors[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, colors);
        EXPECT_TRUE(colors[0] && colors[1] && colors[2] && colors[3]);
        GLboolean depth = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
        EXPECT_TRUE(depth);
        EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(OpenGL2OcclusionQuery::anyactive);
    }

    // A record the test drives, of the context that is GL-current.
    static TestOcclusionQuery* Record()
    {
        auto* query = new TestOcclusionQuery;
        query->context = driver->GetDrawingContext();
        return query;
    }
};

// Boxes behind the wall report no sample, boxes in front some; a box reaching through the wall
// is seen by its near face whichever winding is the front one.
TEST_F(OcclusionPassTest, BoxesBehindTheWallAreHidden)
{
    Pivot* owners[3] = {Pivot::Create(), Pivot::Create(), Pivot::Create()};
    const AABB boxes[3] = {AABB(Vec3(-0.5f, -0.5f, 0.2f), Vec3(0.5f, 0.5f, 0.8f)),
                           AABB(Vec3(-0.5f, -0.5f, -0.9f), Vec3(0.5f, 0.5f, -0.6f)),
                           AABB(Vec3(-0.5f, -0.5f, -0.9f), Vec3(0.5f, 0.5f, 0.9f))};
    const bool visible[3] = {false, true, true};
    for (GLenum front : {GL_CW, GL_CCW})
    {
        glFrontFace(front);
        Wall(0.5f);
        OcclusionQuery* queries[3];
        for (int32_t i = 0; i < 3; ++i)
        {
            queries[i] = owners[i]->GetOcclusionQuery(camera);
            ASSERT_NE(queries[i], nullptr);
            queries[i]->box = boxes[i];
            camera->querylists[0].push_back(queries[i]);
        }
        camera->RunOcclusionQueries();
        EXPECT_EQ(camera->queriesissued, 3);
        EXPECT_TRUE(camera->querylists[0].empty());
        driver->Finish();
        for (int32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(queries[i]->GetState(), OcclusionQuery::ResultReady);
            EXPECT_EQ(queries[i]->GetResult() > 0, visible[i]) << i << " front " << front;
        }
    }
    glFrontFace(GL_CW);
    for (Pivot* owner : owners)
        owner->Release();
}

// Waiting records are skipped but counted; shape records without a shape are skipped; empty lists
// only set and restore state; the records are begun only in their own context.
TEST_F(OcclusionPassTest, SkipsCountsAndChecksTheContext)
{
    camera->RunOcclusionQueries();
    EXPECT_EQ(camera->queriesissued, 0);
    ExpectStateRestored();

    TestOcclusionQuery* twice = Record();
    TestOcclusionQuery* shapeless = Record();
    ShapeEntity* entity = new ShapeEntity;
    shapeless->entity = entity;
    camera->querylists[0] = {twice, twice};
    camera->querylists[1] = {shapeless};
    camera->RunOcclusionQueries();
    EXPECT_EQ(twice->begins, 1);
    EXPECT_EQ(twice->ends, 1);
    EXPECT_EQ(shapeless->begins, 0);
    EXPECT_EQ(camera->queriesissued, 3);
    shapeless->entity = nullptr;

    // A record of the background context in a pass drawing in the window's.
    TestOcclusionQuery* foreign = Record();
    foreign->context = driver->backgroundcontext;
    camera->querylists[0] = {foreign};
    camera->querylists[1] = {twice};
    EXPECT_EQ(EngineError([&] { camera->RunOcclusionQueries(); }), "Error: Assert failed.");
    EXPECT_TRUE(camera->querylists[0].empty());
    EXPECT_TRUE(camera->querylists[1].empty());
    ExpectStateRestored();
    delete foreign;
    delete twice;
    delete shapeless;
    entity->Release();
}

// A GL error while a shape is measured ends the active query and restores the state before the
// error goes on; without the occlusion shader nothing is issued, but the lists are counted and
// emptied.
TEST_F(OcclusionPassTest, ErrorsAndAMissingShaderLeaveAUsableState)
{
    ShapeEntity* entity = new ShapeEntity;
    auto* failing = new FailingSurface;
    failing->AddVertex(Vec3(0.0f));
    failing->AddVertex(Vec3(1.0f, 0.0f, 0.0f));
    failing->AddVertex(Vec3(0.0f, 1.0f, 0.0f));
    failing->AddTriangle(0, 1, 2);
    entity->shape = failing;
    OcclusionQuery* query = entity->GetOcclusionQuery(camera);
    ASSERT_NE(query, nullptr);
    camera->querylists[1] = {query};
    EXPECT_NE(EngineError([&] { camera->RunOcclusionQueries(); }), "");
    ExpectStateRestored();
    EXPECT_TRUE(camera->querylists[1].empty());
    // A later pass can begin queries again.
    camera->querylists[0] = {query};
    camera->RunOcclusionQueries();
    EXPECT_EQ(camera->queriesissued, 1);
    entity->shape = nullptr;
    failing->Release();
    entity->Release();

    ForgetBuiltInShader(GraphicsDriver::OcclusionQueryShader);
    {
        CurrentFolder elsewhere;
        PrintCapture lines;
        TestOcclusionQuery* record = Record();
        camera->querylists[0] = {record, record};
        camera->RunOcclusionQueries();
        EXPECT_EQ(record->begins, 0);
        EXPECT_EQ(camera->queriesissued, 2);
        EXPECT_TRUE(camera->querylists[0].empty());
        delete record;
    }
}

// A wire box on a shadow camera goes through the edge surface's shadow batch, which is listed
// with the camera and left empty.
TEST_F(OcclusionPassTest, DrawBoxUsesTheCamerasBatch)
{
    camera->islight = true;
    camera->DrawBox(AABB(Vec3(0.0f), Vec3(1.0f)), 1);
    Batch* batch = camera->boxsurfaces[1]->batches[1];
    EXPECT_NE(std::find(camera->batches.begin(), camera->batches.end(), batch), camera->batches.end());
    EXPECT_EQ(batch->count, 0);
    camera->DrawBatches();
    camera->islight = false;
}

} // namespace Tandrevel
