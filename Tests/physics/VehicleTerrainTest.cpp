#include "VehicleWorld.h"

#include "terrain/Terrain.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <functional>

namespace Tandrevel
{
namespace
{

class VehicleTerrainTest : public VehicleTest
{
protected:
    Terrain* terrain = nullptr;
    void TearDown() override
    {
        if (terrain)
            terrain->Release();
        VehicleTest::TearDown();
    }
    // A terrain of 256 texels of the spacing, its heights (0 to 100) given in world x and z.
    void Land(const std::function<float(float, float)>& height, float spacing = 1)
    {
        constexpr int32_t Resolution = 256;
        terrain = Terrain::Create(Resolution);
        ASSERT_NE(terrain, nullptr);
        terrain->SetScale(spacing, 100, spacing);
        for (int32_t z = 0; z < Resolution; ++z)
            for (int32_t x = 0; x < Resolution; ++x)
            {
                const float h =
                    height(float(x - Resolution / 2) * spacing, float(z - Resolution / 2) * spacing);
                terrain->heights[size_t(z) * Resolution + size_t(x)] =
                    uint16_t(std::lround(std::clamp(h / 100.0f, 0.0f, 1.0f) * 65535.0));
            }
        terrain->UpdateCollisionShape();
        BodyOf(terrain)->SetFriction(0.9f, 0.5f);
    }
    // The car's energy over the height 0: motion, height, and the tires' spin and springs
    // (m k c^2 / 8 for each of the four).
    float Energy(BulletVehicle* vehicle)
    {
        btRigidBody* body = BodyOf(vehicle->chassis)->bulletBody;
        const btVector3 v = body->getLinearVelocity(), w = body->getAngularVelocity();
        const btVector3 spin = body->getInvInertiaTensorWorld().inverse() * w;
        float sum = 0.5f * 1000 * float(v.length2()) + 0.5f * float(w.dot(spin)) +
                    1000 * 25 * Origin(vehicle->chassis).y;
        for (const BulletVehicle::Tire& tire : vehicle->GetTires())
            sum += 0.5f * tire.Inertia() * tire.spin * tire.spin +
                   1000 * tire.spring * tire.compression * tire.compression / 8;
        return sum;
    }
};

// A car on its roof or its side rests on its chassis as any box does: its tires' casts meet the
// ground from behind their mounts and push nothing. Set down or dropped so beside a bare box of
// the chassis' shape and pose, the car gains no energy and sinks into the height field no deeper
// than the box does.
TEST_F(VehicleTerrainTest, ACarOnItsRoofOrSideRestsOnItsChassisAsABoxDoes)
{
    constexpr float Level = 50;
    Land([&](float, float) { return Level; });
    struct Case
    {
        float roll, drop, half;
    };
    // Off the texel lines: a box whose faces lie on them can fall through the field.
    float x = -39.63f;
    for (const Case& c : {Case{180, 0, 0.3f}, Case{90, 0, 1}, Case{180, 2, 0.3f}, Case{-90, 2, 1}})
    {
        SCOPED_TRACE(testing::Message() << "roll " << c.roll << ", drop " << c.drop);
        const Vec3 at(x, Level + c.half + 0.01f + c.drop, 0.31f);
        x += 20;
        Pivot* chassis = Chassis(1000, at);
        chassis->SetRotation(0, 0, c.roll, true);
        Pivot* box = Chassis(1000, at + Vec3(10, 0, 0));
        box->SetRotation(0, 0, c.roll, true);
        BulletVehicle* vehicle = Car(chassis);
        const float start = Energy(vehicle);
        float gain = 0, lowest = at.y, boxLowest = at.y;
        for (int step = 0; step < 120; ++step)
        {
            Step();
            gain = std::max(gain, Energy(vehicle) - start);
            lowest = std::min(lowest, Origin(chassis).y);
            boxLowest = std::min(boxLowest, Origin(box).y);
        }
        EXPECT_LE(gain, 0.001f * start);
        EXPECT_GT(lowest, boxLowest - 0.02f);
        EXPECT_GT(lowest, Level);
    }
}

} // namespace
} // namespace Tandrevel
