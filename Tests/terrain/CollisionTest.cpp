#include "../physics/PhysicsWorld.h"

#include "terrain/Terrain.h"

namespace Tandrevel
{

namespace
{

using CollisionTest = PhysicsWorld;

// A ball of radius 0.5 dropped on a plateau at height 0.25 of a 100-high terrain rests on it,
// and the terrain's static body stands at the map's corner whatever the entity's place.
TEST_F(CollisionTest, ABallRestsOnAPlateau)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    terrain->SetScale(1.5f, 100, 2);
    terrain->SetPosition(7, 3, -5);
    terrain->SetRotation(0, 30, 0);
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

} // namespace

} // namespace Tandrevel
