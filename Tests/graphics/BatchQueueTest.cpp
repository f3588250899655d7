#include "TestCamera.h"
#include "TestGraphicsDriver.h"

#include "graphics/Batch.h"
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
        batch.Clear();
        camera->batches.clear();
        for (int32_t i = 0; i < held; ++i)
            batch.Add(camera, Mat4(), Vec4(1.0f), nullptr);
        EXPECT_THROW(batch.DrawInstance(camera, Mat4(), Vec4(1.0f), nullptr), std::runtime_error);
        EXPECT_EQ(batch.count, held);
    }
    // Emptied, the batch is listed again by the next frame's first instance.
    batch.Clear();
    camera->batches.clear();
    EXPECT_THROW(batch.DrawInstance(nullptr, Mat4(), Vec4(1.0f), nullptr), std::runtime_error);
    batch.Add(camera, Mat4(), Vec4(1.0f), nullptr);
    ASSERT_EQ(camera->batches.size(), 1u);
    EXPECT_EQ(camera->batches[0], &batch);
    camera->batches.clear();
    batch.Clear();
    camera->Release();
    world->Release();
    driver->Release();
}

} // namespace
} // namespace Tandrevel
