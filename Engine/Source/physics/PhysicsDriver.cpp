#include "physics/PhysicsDriver.h"

namespace Tandrevel
{

PhysicsDriver* PhysicsDriver::current = nullptr;

PhysicsDriver* PhysicsDriver::GetCurrent()
{
    return current;
}

PhysicsDriver::PhysicsDriver()
{
    current = this;
}

PhysicsDriver::~PhysicsDriver() noexcept(false)
{
    if (current == this)
        current = nullptr;
}

std::string PhysicsDriver::GetClassName()
{
    return "PhysicsDriver";
}

} // namespace Tandrevel
