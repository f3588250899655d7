/*
 * Checks that Device starts in Landscape, keeps the orientation it is given and reports zero
 * acceleration.
 */
#include "platform/Device.h"

#include <gtest/gtest.h>

namespace Tandrevel
{
namespace
{

TEST(Device, KeepsTheOrientationAndReportsNoAcceleration)
{
    EXPECT_EQ(Device::Landscape, 0);
    EXPECT_EQ(Device::Portrait, 1);
    EXPECT_EQ(Device::GetOrientation(), Device::Landscape);

    Vec3 acceleration = Device::GetAcceleration();
    EXPECT_EQ(acceleration.x, 0.0f);
    EXPECT_EQ(acceleration.y, 0.0f);
    EXPECT_EQ(acceleration.z, 0.0f);
    // The result is a copy: changing it changes nothing stored.
    acceleration.x = 5.0f;
    EXPECT_EQ(Device::GetAcceleration().x, 0.0f);

    Device::SetOrientation(Device::Portrait);
    EXPECT_EQ(Device::GetOrientation(), Device::Portrait);
    Device::SetOrientation(Device::Portrait);
    EXPECT_EQ(Device::GetOrientation(), Device::Portrait);
    // The orientation is static and outlives the test, so Landscape is put back; otherwise a
    // repeated run in the same process would fail at the first check.
    Device::SetOrientation(Device::Landscape);
    EXPECT_EQ(Device::GetOrientation(), Device::Landscape);
}

} // namespace
} // namespace Tandrevel
