#pragma once

#include "physics/BulletPhysicsDriver.h"

namespace Tandrevel
{

// A new current physics driver for one test, released (and so no longer current) afterwards:
// the driver is a program-wide singleton that keeps its response table.
class FreshDriver
{
public:
    FreshDriver() : driver(BulletPhysicsDriver::Create()) { PhysicsDriver::SetCurrent(driver); }
    ~FreshDriver() { driver->Release(); }
    FreshDriver(const FreshDriver&) = delete;
    FreshDriver& operator=(const FreshDriver&) = delete;

    BulletPhysicsDriver* operator->() const { return driver; }
    BulletPhysicsDriver* get() const { return driver; }

private:
    BulletPhysicsDriver* driver;
};

} // namespace Tandrevel
