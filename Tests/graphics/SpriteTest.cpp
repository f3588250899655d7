#include "TestBatch.h"
#include "TestCamera.h"
#include "WorldFixture.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Transform.h"
#include "graphics/Emitter.h"
#include "graphics/LensFlare.h"
#include "graphics/Sprite.h"
#include "physics/Collision.h"
#include "scene/Pivot.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Tandrevel
{

namespace
{

// What one draw queued: the matrix's rows and the colour the record carries in its fourth column.
struct Queued
{
    int32_t count = 0;
    Vec3 x, y, z, position;
    Vec4 color;
};

class SpriteTest : public WorldFixture
{
protected:
    TestCamera* camera = nullptr;

    void SetUp() override
    {
        WorldFixture::SetUp();
        camera = TestCamera::Create();
    }

    // Draws the sprite for the camera outside the sorted pass and reads what its quad queued.
    static Queued Draw(Sprite* sprite, Camera* camera)
    {
        Batch* batch = sprite->GetSurface(0)->batches[camera->islight ? 1 : 0];
        batch->Clear();
        sprite->Draw(camera, true, false);
        Queued queued;
        queued.count = batch->count;
        if (batch->count > 0)
        {
            const Mat4 record = batch->GetRecord(0);
            queued.x = record.rows[0].xyz();
            queued.y = record.rows[1].xyz();
            queued.z = record.rows[2].xyz();
            queued.position = record.rows[3].xyz();
            queued.color = Vec4(record.rows[0].w, record.rows[1].w, record.rows[2].w, record.rows[3].w);
        }
        batch->Clear();
        camera->ClearBatches();
        return queued;
    }

    static bool Parallel(const Vec3& a, const Vec3& b)
    {
        return a.Normalize().Dot(b.Normalize()) > 1 - 1e-5f;
    }
};

TEST_F(SpriteTest, ViewModesTurnTheQuadAndPutTheMatrixBack)
{
    Sprite* sprite = Sprite::Create();
    ASSERT_NE(sprite, nullptr);
    sprite->SetPosition(1, 2, 3);
    sprite->SetRotation(10, 20, 30);
    sprite->SetSize(2, 0.5f);
    camera->SetPosition(5, 6, -7);
    const Mat4 s = sprite->GetMatrix(true);
    const Vec3 sx = s.rows[0].xyz(), sy = s.rows[1].xyz(), sz = s.rows[2].xyz(), at = s.rows[3].xyz();
    const Vec3 eye = camera->GetPosition(true);
    // The direction to the camera with its part along an axis removed.
    auto across = [&](const Vec3& axis)
    {
        const Vec3 d = eye - at, a = axis.Normalize();
        return d - a * d.Dot(a);
    };
    struct Case
    {
        int32_t mode;
        // The drawn axes that follow from the mode, as directions (zero: not checked).
        Vec3 x, y, z;
        bool sized;
    };
    const Case cases[] = {
        {0, Vec3(), Vec3(), eye - at, true},
        {1, sz * -1.0f, Vec3(), sx, true},
        {2, Vec3(), sz * -1.0f, sy, true},
        {3, sx, sy, sz, false},
        {4, sx, Vec3(), across(sx), true},
        {5, Vec3(), sy, across(sy) * -1.0f, true},
        {6, Vec3(), sz, across(sz) * -1.0f, true},
        {7, sx * -1.0f, sy, sz * -1.0f, true},
        {42, sx, sy, sz, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(test.mode));
        sprite->SetViewMode(test.mode);
        const Queued q = Draw(sprite, camera);
        ASSERT_EQ(q.count, 1);
        EXPECT_EQ(sprite->GetMatrix(true), s);
        EXPECT_NEAR((q.position - at).Length(), 0.0f, 1e-5f);
        if (test.x.Length() > 0)
        {
            EXPECT_TRUE(Parallel(q.x, test.x));
        }
        if (test.y.Length() > 0)
        {
            EXPECT_TRUE(Parallel(q.y, test.y));
        }
        EXPECT_TRUE(Parallel(q.z, test.z));
        EXPECT_NEAR(q.x.Dot(q.y), 0.0f, 1e-4f);
        EXPECT_NEAR(q.x.Dot(q.z), 0.0f, 1e-4f);
        EXPECT_NEAR(q.y.Dot(q.z), 0.0f, 1e-4f);
        EXPECT_NEAR(q.x.Length(), test.sized ? 2.0f : sx.Length(), 1e-4f);
        EXPECT_NEAR(q.y.Length(), test.sized ? 0.5f : sy.Length(), 1e-4f);
        EXPECT_NEAR(q.z.Length(), 1.0f, 1e-4f);
    }

    // The angle turns a facing quad a quarter about the line to the camera, and nothing else.
    sprite->SetViewMode(0);
    sprite->SetSize(1, 1);
    const Queued straight = Draw(sprite, camera);
    sprite->SetAngle(90);
    const Queued turned = Draw(sprite, camera);
    EXPECT_TRUE(Parallel(turned.z, straight.z));
    EXPECT_TRUE(Parallel(turned.x, straight.y) || Parallel(turned.x, straight.y * -1.0f));
    sprite->SetViewMode(1);
    const Queued side = Draw(sprite, camera);
    sprite->SetAngle(0);
    EXPECT_EQ(Draw(sprite, camera).x, side.x);

    // An orthographic camera faces every sprite along its view, wherever they stand.
    camera->SetRotation(30, 40, 0);
    camera->SetProjectionMode(Camera::Orthographic);
    Sprite* other = Sprite::Create();
    other->SetPosition(-20, 4, 9);
    sprite->SetViewMode(0);
    const Queued a = Draw(sprite, camera), b = Draw(other, camera);
    EXPECT_TRUE(Parallel(a.z, b.z));
    EXPECT_TRUE(Parallel(a.z, camera->GetMatrix(true).rows[2].xyz() * -1.0f));
}

TEST_F(SpriteTest, BoundsHoldTheQuadAsDrawn)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(4, 0, 0);
    struct Case
    {
        int32_t mode;
        Vec2 size;
        float scale;
        Vec3 half;
    };
    // A turning quad is held by the cube of its larger side, whatever the signs; one that keeps
    // its orientation by its unit square times the entity's scale.
    const Case cases[] = {
        {0, Vec2(2, 0.5f), 1, Vec3(2, 2, 2)},  {0, Vec2(-3, 1), 1, Vec3(3, 3, 3)},
        {5, Vec2(0.5f, -4), 2, Vec3(4, 4, 4)}, {3, Vec2(1, 1), 3, Vec3(1.5f, 1.5f, 0)},
        {9, Vec2(5, 5), 2, Vec3(1, 1, 0)},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(test.mode));
        sprite->SetViewMode(test.mode);
        sprite->SetScale(test.scale, test.scale, test.scale);
        sprite->SetSize(test.size.x, test.size.y);
        const AABB box = sprite->GetAABB(Entity::GlobalAABB);
        EXPECT_NEAR((box.min - (Vec3(4, 0, 0) - test.half)).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR((box.max - (Vec3(4, 0, 0) + test.half)).Length(), 0.0f, 1e-5f);
    }
}

TEST_F(SpriteTest, CopiesHoldOneQuadAndLightsDrawNone)
{
    Sprite* sprite = Sprite::Create();
    Model* extra = Model::Box();
    sprite->surfaces.push_back(extra->GetSurface(0));
    extra->GetSurface(0)->AddRef();
    sprite->SetViewMode(4);
    sprite->SetSize(3, 2);
    for (bool instance : {false, true})
    {
        SCOPED_TRACE(instance ? "instance" : "copy");
        auto* copy = static_cast<Sprite*>(instance ? sprite->Instance() : sprite->Copy());
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->CountSurfaces(), 2);
        EXPECT_EQ(copy->GetSurface(0) == sprite->GetSurface(0), instance);
        EXPECT_EQ(copy->GetSurface(0)->CountVertices(), 4);
        EXPECT_EQ(copy->GetSurface(1)->CountVertices(), 24);
        EXPECT_EQ(copy->GetViewMode(), 4);
        EXPECT_EQ(copy->GetSize().x, 3.0f);
        EXPECT_EQ(copy->GetSize().y, 2.0f);
        copy->Release();
    }
    extra->Release();

    // A light camera draws no quad but still walks the children.
    sprite->SetPosition(0, 0, 10);
    Model* child = Model::Box(sprite);
    camera->SetRange(0.1f, 1000);
    camera->UpdateFrustum();
    camera->islight = true;
    Batch* childbatch = child->GetSurface(0)->batches[1];
    Batch* quadbatch = sprite->GetSurface(0)->batches[1];
    sprite->Draw(camera, true, false);
    camera->islight = false;
    EXPECT_EQ(quadbatch->count, 0);
    EXPECT_EQ(childbatch->count, 1);
    camera->ClearBatches();

    // No graphics driver: nothing is made.
    GraphicsDriver* driver = GraphicsDriver::current;
    const int32_t entities = world->CountEntities();
    GraphicsDriver::current = nullptr;
    EXPECT_EQ(Sprite::Create(), nullptr);
    EXPECT_EQ(LensFlare::Create(), nullptr);
    EXPECT_EQ(Emitter::Create(), nullptr);
    EXPECT_EQ(world->CountEntities(), entities);
    GraphicsDriver::current = driver;
}

class LensFlareTest : public SpriteTest
{
protected:
    LensFlare* flare = nullptr;

    void SetUp() override
    {
        SpriteTest::SetUp();
        flare = LensFlare::Create();
        flare->SetPosition(0, 0, 25);
        flare->SetColor(0.8f, 0.6f, 0.4f, 1);
        // Off: visibility from the frustum and a line-of-sight pick.
        camera->SetOcclusionCullingMode(false);
        flare->SetMaterial(nullptr);
        camera->SetRange(0.1f, 1000);
        camera->UpdateFrustum();
    }

    // One camera frame's draws (the walk's and the sorted pass's).
    Queued Frame(int32_t draws = 1)
    {
        ++camera->framecounter;
        Queued q;
        for (int32_t i = 0; i < draws; ++i)
            q = Draw(flare, camera);
        EXPECT_EQ(flare->GetColor(), Vec4(0.8f, 0.6f, 0.4f, 1));
        return q;
    }
};

TEST_F(LensFlareTest, FadesOncePerFrameFromItsQuery)
{
    camera->SetOcclusionCullingMode(true);
    // Seen at once at full strength, then hidden: a fifteenth less per frame, however often the
    // frame draws it.
    flare->TestOcclusion(camera, false);
    LensFlare::View* view = flare->FindView(camera);
    ASSERT_NE(view, nullptr);
    view->visible = true;
    Queued q = Frame();
    ASSERT_EQ(q.count, 1);
    EXPECT_NEAR(q.color.x, 0.8f, 1e-6f);
    view->visible = false;
    for (int32_t frame = 1; frame <= 15; ++frame)
    {
        q = Frame(2);
        const float fade = 1 - frame / 15.0f;
        if (frame < 15)
        {
            ASSERT_EQ(q.count, 1) << frame;
            EXPECT_NEAR(q.color.x, 0.8f * fade, 1e-5f) << frame;
        }
        else if (q.count)
        {
            EXPECT_NEAR(q.color.x, 0.0f, 1e-5f);
        }
    }
    // A camera that is new at a destroyed one's address starts afresh.
    camera->Release();
    camera = TestCamera::Create();
    EXPECT_EQ(flare->FindView(camera), nullptr);
}

TEST_F(LensFlareTest, SizeAndColourFollowTheDistance)
{
    flare->SetRotationSpeed(0);
    struct Case
    {
        float distance;
        int32_t count;
        float width, red;
    };
    const Case cases[] = {{25, 1, 5.15f, 0.8f}, {75, 1, 2 * (0.1f + 0.75f * 9.9f), 0.4f}, {100, 0, 0, 0}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.distance);
        flare->SetPosition(0, 0, test.distance);
        const Queued q = Frame();
        ASSERT_EQ(q.count, test.count);
        if (!q.count)
            continue;
        EXPECT_NEAR(q.x.Length(), test.width, 1e-4f);
        EXPECT_NEAR(q.color.x, test.red, 1e-5f);
        EXPECT_EQ(flare->GetAngle(), 0.0f);
    }
    // Turning with the distance.
    flare->SetRotationSpeed(1);
    flare->SetPosition(0, 0, 30);
    Frame();
    const float first = flare->GetAngle();
    flare->SetPosition(0, 0, 40);
    Frame();
    EXPECT_NEAR(flare->GetAngle() - first, 10.0f, 1e-3f);

    // An orthographic camera draws it at any distance at the size of t = radius x, and never
    // with a radius x of 1 or more.
    camera->SetProjectionMode(Camera::Orthographic);
    flare->SetPosition(0, 0, 500);
    flare->SetRadius(0.5f, 2);
    Queued q = Frame();
    ASSERT_EQ(q.count, 1);
    EXPECT_NEAR(q.x.Length(), 0.5f * 2 * 1.5f + 1, 1e-4f);
    flare->SetRadius(1, 2);
    EXPECT_EQ(Frame().count, 0);
}

TEST_F(LensFlareTest, HiddenBehindAWallOrOutsideTheView)
{
    Model* wall = Model::Box(10, 10, 1);
    wall->SetPosition(0, 0, 12);
    wall->SetCollisionType(Collision::Scene);
    world->Update();
    EXPECT_EQ(Frame().count, 0);
    wall->Hide();
    wall->SetCollisionType(0);
    EXPECT_EQ(Frame().count, 1);
    // Behind the camera: outside the frustum, no pick needed.
    flare->SetPosition(0, 0, -25);
    EXPECT_EQ(Frame().count, 0);
}

// A draw that raises in the sorted pass leaves the sprite's matrix and the flare's colour as they
// were, so the next frame does not start from a turned quad or a dimmed flare.
TEST_F(LensFlareTest, ADrawThatRaisesLeavesMatrixAndColour)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(1, 2, 3);
    sprite->SetRotation(10, 20, 30);
    sprite->SetSize(2, 0.5f);
    const Mat4 before = sprite->GetMatrix(true);
    // Three quarters of its range away, the flare draws at half its colour.
    flare->SetPosition(0, 0, 75);
    // The sorted pass draws at once only what a sorting material covers.
    Material* sorted = Material::Create();
    sorted->SetSortMode(true);
    for (Sprite* entity : {sprite, static_cast<Sprite*>(flare)})
    {
        entity->SetMaterial(sorted);
        auto* batch = static_cast<TestBatch*>(entity->GetSurface(0)->batches[0]);
        batch->raise = true;
        ++camera->framecounter;
        EXPECT_THROW(entity->Draw(camera, true, true), std::runtime_error);
        ASSERT_EQ(batch->drawn.size(), 1u);
        const Mat4& drawn = batch->drawn[0].record;
        if (entity == flare)
            EXPECT_NEAR(drawn.rows[0].w, 0.4f, 1e-5f);
        else
            EXPECT_NE(drawn.rows[0].xyz(), before.rows[0].xyz());
        batch->raise = false;
        batch->drawn.clear();
    }
    sorted->Release();
    EXPECT_EQ(sprite->GetMatrix(true), before);
    EXPECT_EQ(flare->GetColor(), Vec4(0.8f, 0.6f, 0.4f, 1));
}

} // namespace

} // namespace Tandrevel
