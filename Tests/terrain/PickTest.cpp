#include "TerrainTest.h"

#include "physics/Collision.h"
#include "physics/Shape.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

using PickTest = TerrainTest;

// The height a ray straight down at the world position meets, or NaN for a miss.
float Down(Terrain* terrain, float x, float z)
{
    PickInfo info;
    const float top = terrain->GetScale().y + 10;
    if (!terrain->Pick(Vec3(x, top, z), Vec3(x, -10, z), info, 0, true))
        return std::nanf("");
    EXPECT_EQ(info.GetEntity(), terrain);
    EXPECT_EQ(info.GetSurface(), nullptr);
    EXPECT_NEAR(info.position.x, x, 1e-3f);
    EXPECT_NEAR(info.position.z, z, 1e-3f);
    return info.position.y;
}

TEST_F(PickTest, RaysMeetTheSamples)
{
    Terrain* terrain = Make(64, Vec3(1, 100, 1));
    const struct
    {
        int x, z;
        uint16_t sample;
    } points[] = {{0, 0, 65535},   {63, 0, 1000},   {0, 63, 30000},
                  {63, 63, 65535}, {20, 30, 12345}, {31, 32, 65534}};
    for (const auto& p : points)
        SampleAt(terrain, p.x, p.z) = p.sample;
    for (const auto& p : points)
        EXPECT_NEAR(Down(terrain, float(p.x - 32), float(p.z - 32)), p.sample / 65535.0f * 100, 1e-3f)
            << p.x << "," << p.z;
}

TEST_F(PickTest, CellsSplitAlongTheDrawnDiagonal)
{
    Terrain* terrain = Make(64, Vec3(1, 100, 1));
    SampleAt(terrain, 11, 20) = 65535;
    // (10, 20), (10, 21) and (11, 21) stay 0: only the cell's corner (11, 20) is raised.
    const float x = 10.6f - 32, z = 20.1f - 32;
    EXPECT_NEAR(Down(terrain, x, z), 50.0f, 1e-2f);
    EXPECT_NEAR(terrain->GetElevation(x, z), 54.0f, 1e-2f);
}

TEST_F(PickTest, FiltersAndModes)
{
    Terrain* terrain = Make(64, Vec3(1, 100, 1));
    SampleAt(terrain, 32, 32) = 32768;
    PickInfo info;
    const Vec3 p0(0, 200, 0), p1(0, -10, 0);
    // Without closest the first hit answers at once.
    EXPECT_TRUE(terrain->Pick(p0, p1, info, 0, false));
    EXPECT_EQ(info.GetEntity(), terrain);
    PickInfo filtered;
    EXPECT_FALSE(terrain->Pick(p0, p1, filtered, 0, true, false, -1));
    terrain->SetShadowMode(1);
    EXPECT_TRUE(terrain->Pick(p0, p1, filtered, 0, true, false, -1));
    // A child in front of the hit keeps the pick's filter: a line of sight passes a prop.
    terrain->SetCollisionType(Collision::Scene);
    Pivot* prop = Pivot::Create(terrain);
    prop->SetPosition(Vec3(0, 80, 0), true);
    prop->SetPickMode(Entity::SpherePick);
    prop->SetPickRadius(0.2f); // under the terrain's scale of 100 in y
    prop->SetCollisionType(Collision::Prop);
    EXPECT_TRUE(terrain->Pick(p0, p1, info, 0, true, true, Collision::LineOfSight));
    EXPECT_EQ(info.GetEntity(), terrain);
    EXPECT_TRUE(terrain->Pick(p0, p1, info, 0, true, true, 0));
    EXPECT_EQ(info.GetEntity(), prop);
    prop->Release();
    // In sphere mode only the base's sphere around the terrain's origin answers.
    terrain->SetPickMode(Entity::SpherePick);
    PickInfo off;
    EXPECT_FALSE(terrain->Pick(Vec3(5, 200, 5), Vec3(5, -10, 5), off, 0, true));
    terrain->SetPickMode(Entity::PolygonPick);
    // A segment that misses, or one no number can place, gives the base pick's answer.
    EXPECT_FALSE(terrain->Pick(Vec3(0, 200, 0), Vec3(0, 150, 0), off, 0, true));
    EXPECT_FALSE(terrain->Pick(Vec3(std::nanf(""), 200, 0), Vec3(0, -10, 0), off, 0, true));
    EXPECT_FALSE(terrain->Pick(Vec3(0, 1e30f, 0), Vec3(0, -INFINITY, 0), off, 0, true));
}

TEST_F(PickTest, UnequalCellSizesPickWhereTheTerrainIsDrawn)
{
    Terrain* terrain = Make(64, Vec3(2, 300, 3));
    SampleAt(terrain, 40, 10) = 65535;
    EXPECT_NEAR(Down(terrain, 16, -66), 300.0f, 1e-2f);
    EXPECT_FLOAT_EQ(terrain->GetElevation(16, -66), 300.0f);
}

TEST_F(PickTest, EditsAndScalesKeepTheShapeInStep)
{
    Terrain* terrain = Make(128, Vec3(1, 100, 1));
    Shape* shape = terrain->heightfield;
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(terrain->GetShape(), shape);
    terrain->SetHeight(64, 64, 0.25f);
    EXPECT_EQ(terrain->heightfield, shape);
    EXPECT_NEAR(Down(terrain, 0, 0), 25.0f, 1e-2f);

    terrain->SetScale(1, 100, 1);
    EXPECT_EQ(terrain->heightfield, shape);
    terrain->SetScale(1, 200, 1);
    EXPECT_NE(terrain->heightfield, shape);
    EXPECT_EQ(SampleAt(terrain, 64, 64), 16384);
    EXPECT_NEAR(Down(terrain, 0, 0), 50.0f, 1e-2f);

    // The terrain's own reference keeps the samples when the entity's shape goes.
    terrain->SetShape(nullptr);
    EXPECT_EQ(terrain->GetShape(), nullptr);
    terrain->SetHeight(10, 10, 1.0f);
    EXPECT_EQ(terrain->GetHeight(10, 10), 1.0f);
    EXPECT_NEAR(Down(terrain, 0, 0), 50.0f, 1e-2f);
    EXPECT_NEAR(Down(terrain, 10 - 64, 10 - 64), 200.0f, 1e-2f);
}

// A pivot that answers picks as a ball of its pick radius around its position.
class Ball : public Pivot
{
public:
    static Ball* Create(const Vec3& at)
    {
        auto* ball = new Ball;
        ball->SetPickMode(SpherePick);
        ball->SetPosition(at);
        return ball;
    }

    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float, bool, bool, int32_t) override
    {
        const Vec3 d = p1 - p0, c = GetPosition(true);
        const float t = std::clamp((c - p0).Dot(d) / d.Dot(d), 0.0f, 1.0f);
        const Vec3 nearest = p0 + d * t;
        if (nearest.DistanceToPoint(c) > pickradius)
            return false;
        info.SetEntity(this);
        info.position = nearest;
        return true;
    }
};

TEST_F(PickTest, WorldPicksReachTheTerrainAfterTheOctree)
{
    Terrain* terrain = Make(64, Vec3(1, 100, 1));
    for (int i = 0; i < 64 * 64; ++i)
        terrain->heights[i] = 32768;
    const float ground = 32768 / 65535.0f * 100;
    PickInfo info;
    ASSERT_TRUE(world->Pick(Vec3(3, 200, 4), Vec3(3, -10, 4), info, 0, true));
    EXPECT_EQ(info.GetEntity(), terrain);
    EXPECT_NEAR(info.position.y, ground, 1e-3f);

    // With closest the nearer of the two answers.
    Ball* above = Ball::Create(Vec3(3, 80, 4));
    PickInfo nearer;
    ASSERT_TRUE(world->Pick(Vec3(3, 200, 4), Vec3(3, -10, 4), nearer, 0, true));
    EXPECT_EQ(nearer.GetEntity(), above);
    above->SetPosition(3, 20, 4);
    PickInfo farther;
    ASSERT_TRUE(world->Pick(Vec3(3, 200, 4), Vec3(3, -10, 4), farther, 0, true));
    EXPECT_EQ(farther.GetEntity(), terrain);
    EXPECT_NEAR(farther.position.y, ground, 1e-3f);
    // Without closest an octree hit skips the terrain.
    PickInfo first;
    ASSERT_TRUE(world->Pick(Vec3(3, 200, 4), Vec3(3, -10, 4), first, 0, false));
    EXPECT_EQ(first.GetEntity(), above);
    above->Release();
}

} // namespace

} // namespace Tandrevel
