#include "../physics/PhysicsWorld.h"
#include "SceneWriter.h"
#include "TestCamera.h"

#include "assets/Surface.h"
#include "graphics/Batch.h"
#include "scene/Map.h"
#include "scripting/Interpreter.h"
#include "terrain/Terrain.h"

namespace Tandrevel
{

namespace
{

class CollisionTest : public PhysicsWorld
{
protected:
    // A 64-texel terrain of scale (1.5, 100, 2), its entity moved and turned off the origin.
    static Terrain* MovedTerrain()
    {
        Terrain* terrain = Terrain::Create(64);
        if (terrain)
        {
            terrain->SetScale(1.5f, 100, 2);
            terrain->SetPosition(7, 3, -5);
            terrain->SetRotation(0, 30, 0);
        }
        return terrain;
    }
};

// A ball of radius 0.5 dropped on a plateau at height 0.25 of a 100-high terrain rests on it,
// and the terrain's static body stands at the map's corner whatever the entity's place.
TEST_F(CollisionTest, ABallRestsOnAPlateau)
{
    Terrain* terrain = MovedTerrain();
    ASSERT_NE(terrain, nullptr);
    for (int z = 20; z < 45; ++z)
        for (int x = 20; x < 45; ++x)
            terrain->SetHeight(x, z, 0.25f);
    auto* body = BodyOf(terrain);
    ASSERT_NE(body->bulletBody, nullptr);
    EXPECT_FALSE(body->IsDynamic());
    EXPECT_EQ(terrain->GetCollisionType(), 2);
    const Vec3 corner = body->GetBulletMatrix().GetTranslation();
    EXPECT_NEAR(corner.x, -32 * 1.5f, 1e-4f);
    EXPECT_NEAR(corner.y, 0, 1e-4f);
    EXPECT_NEAR(corner.z, -32 * 2.0f, 1e-4f);

    // Texel (32, 33) is the plateau's middle.
    Pivot* ball = Make(Shape::Sphere(), 1, Vec3(0, 40, 2));
    Step(300);
    EXPECT_NEAR(ball->GetPosition(true).y, 25.5f, 0.01f);
    EXPECT_NEAR(ball->GetPosition(true).x, 0, 0.01f);
    terrain->Release();
}

// A ball dropped on a map's terrain comes to rest on the heights the file stores, with no frame
// drawn in between: a plateau at three quarters of the height over ground at a quarter.
TEST_F(CollisionTest, ABallRestsOnALoadedTerrain)
{
    SceneWriter writer;
    writer.terrain.resolution = 64;
    writer.terrain.scale = {1, 100, 1};
    writer.terrain.heights.assign(64 * 64, 16384);
    for (int32_t z = 20; z < 45; ++z)
        for (int32_t x = 20; x < 45; ++x)
            writer.terrain.heights[size_t(z) * 64 + size_t(x)] = 49152;
    folder.Write("m.map", writer.Bytes());
    ASSERT_TRUE(Map::Load("m.map", 0));
    ASSERT_NE(world->terrain, nullptr);
    const float plateau = 100.0f * 49152 / 65535;
    EXPECT_NEAR(world->terrain->GetElevation(0, 1), plateau, 1e-3f);

    Pivot* ball = Make(Shape::Sphere(), 1, Vec3(0, 90, 1));
    Step(360);
    const Vec3 rest = ball->GetPosition(true);
    EXPECT_NEAR(rest.x, 0, 0.01f);
    EXPECT_NEAR(rest.y, plateau + 0.5f, 0.01f);
    EXPECT_NEAR(rest.z, 1, 0.01f);
}

// The physics debug view queues each body's shape outline, coloured by its body's state, with
// the entity's matrix; a terrain's with its field's corner, wherever the entity stands.
TEST_F(CollisionTest, DebugViewDrawsShapesWhereTheirBodiesAre)
{
    Terrain* terrain = MovedTerrain();
    ASSERT_NE(terrain, nullptr);
    TestCamera* camera = TestCamera::Create();
    camera->SetDebugPhysicsMode(true);
    // A heightfield has no outline to draw.
    terrain->Draw(camera, false, false);
    EXPECT_TRUE(camera->batches.empty());

    // Given a box in place of its field, the terrain shows where its body stands.
    Shape* box = Shape::Box();
    terrain->SetShape(box);
    Pivot* ball = Make(box, 1, Vec3(2, 40, 3));
    Batch* batch = box->BuildDebugModel(1)->batches[0];
    ASSERT_NE(batch, nullptr);
    terrain->Draw(camera, false, false);
    ball->Draw(camera, false, false);
    ASSERT_EQ(batch->count, 2);
    const Mat4 field = batch->GetRecord(0);
    EXPECT_NEAR(field[3][0], -32 * 1.5f, 1e-5f);
    EXPECT_NEAR(field[3][1], 0.0f, 1e-5f);
    EXPECT_NEAR(field[3][2], -32 * 2.0f, 1e-5f);
    EXPECT_NEAR(field[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(field[0][2], 0.0f, 1e-6f);
    // The colour stands in the fourth column: blue for the resting field, orange for the ball.
    EXPECT_EQ(field[0][3], 0.5f);
    EXPECT_EQ(field[2][3], 1.0f);
    const Mat4 moving = batch->GetRecord(1);
    EXPECT_NEAR(moving[3][1], 40.0f, 1e-4f);
    EXPECT_EQ(moving[0][3], 1.0f);
    EXPECT_EQ(moving[1][3], 0.5f);
    EXPECT_EQ(moving[2][3], 0.0f);
    camera->ClearBatches();

    // With the view off nothing is queued.
    camera->SetDebugPhysicsMode(false);
    ball->Draw(camera, false, false);
    EXPECT_EQ(batch->count, 0);
    camera->Release();
    terrain->Release();
}

// A terrain pushed to a script has its own type, with its base classes' methods.
TEST_F(CollisionTest, ScriptsSeeTheTerrainType)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    Interpreter::PushObject(terrain);
    Interpreter::SetGlobal("terrain");
    EXPECT_EQ(Eval("tolua.type(terrain)"), "Terrain");
    EXPECT_EQ(Eval("terrain:GetClassName()"), "Terrain");
    EXPECT_EQ(Eval("terrain:GetClass() == Object.TerrainClass"), "true");
    Interpreter::ExecuteString("terrain = nil");
    Interpreter::CollectGarbage();
    terrain->Release();
}

} // namespace

} // namespace Tandrevel
