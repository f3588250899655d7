#include "TestCamera.h"
#include "TestBatch.h"
#include "TestGraphicsDriver.h"

#include "graphics/Batch.h"
#include "assets/Surface.h"
#include "graphics/Camera.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Tandrevel
{
namespace
{

// A batch whose draws raise, as a GL draw does on an error.
class RaisingBatch : public Batch
{
public:
    void Draw(Camera*, int32_t) override { throw std::runtime_error("Error: draw failed"); }
};

TEST(BatchQueueTest, ADrawInstanceThatRaisesLeavesTheBatchAsItWas)
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    TestCamera* camera = TestCamera::Create();
    RaisingBatch batch;
    for (int32_t held : {0, 2})
    {
        SCOPED_TRACE(held);
        camera->ClearBatches();
        batch.Clear();
        for (int32_t i = 0; i < held; ++i)
            batch.Add(camera, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_THROW(batch.DrawInstance(camera, Mat4(), Vec4(1.0f), nullptr), std::runtime_error);
        EXPECT_EQ(batch.count, held);
    }
    // Emptied, the batch is listed again by the next frame's first instance.
    camera->ClearBatches();
    EXPECT_THROW(batch.DrawInstance(nullptr, Mat4(), Vec4(1.0f), nullptr), std::runtime_error);
    batch.Add(camera, Mat4(), Vec4(1.0f), nullptr);
    ASSERT_EQ(camera->batches.size(), 1u);
    EXPECT_EQ(camera->batches[0], &batch);
    camera->ClearBatches();
    camera->Release();
    world->Release();
    driver->Release();
}

// A listed batch never outlives its place in the list: a surface released mid-frame leaves the
// camera's list, a camera released mid-frame lets go of its batches, and a batch lists with one
// camera at a time.
TEST(BatchQueueTest, ListsNeverHoldADeletedBatchOrKeepAStaleOne)
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    World* world = World::Create();
    TestCamera* camera = TestCamera::Create();
    TestCamera* other = TestCamera::Create();
    Surface* kept = driver->CreateSurface();
    auto* keptbatch = static_cast<TestBatch*>(kept->batches[0]);

    // Released with an instance queued: the next DrawBatches draws the other batch only.
    Surface* released = driver->CreateSurface();
    released->batches[0]->Add(camera, Mat4(), Vec4(1.0f), nullptr);
    keptbatch->Add(camera, Mat4(), Vec4(1.0f), nullptr);
    released->Release();
    EXPECT_EQ(camera->batches, std::vector<Batch*>{keptbatch});
    camera->DrawBatches();
    EXPECT_EQ(keptbatch->drawn.size(), 1u);

    // A batch emptied while listed moves to the camera that lists it next.
    keptbatch->Add(camera, Mat4(), Vec4(1.0f), nullptr);
    keptbatch->Clear();
    keptbatch->Add(other, Mat4(), Vec4(1.0f), nullptr);
    EXPECT_TRUE(camera->batches.empty());
    EXPECT_EQ(other->batches, std::vector<Batch*>{keptbatch});

    // A camera released with the batch listed empties it, so the next camera lists it afresh.
    other->Release();
    EXPECT_EQ(keptbatch->count, 0);
    keptbatch->Add(camera, Mat4(), Vec4(1.0f), nullptr);
    EXPECT_EQ(camera->batches, std::vector<Batch*>{keptbatch});
    kept->Release();
    EXPECT_TRUE(camera->batches.empty());
    camera->Release();
    world->Release();
    driver->Release();
}

} // namespace
} // namespace Tandrevel
