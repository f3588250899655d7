/*
 * Creates attractors and keeps each one made in a world on that world's list until it is
 * destroyed. The constructor stores the list position and the destructor erases by it, so position
 * and flag must change together.
 */
#include "graphics/Attractor.h"
#include "scene/World.h"

namespace Tandrevel
{

Attractor* Attractor::Create(float range, float force, Entity* parent)
{
    Entity::CheckNesting(parent, 1);
    Attractor* attractor = new Attractor;
    attractor->SetParent(parent, true);
    // The constructor leaves range and force at zero, so they are filled in here.
    attractor->range = range;
    attractor->force = force;
    return attractor;
}

Attractor::Attractor()
{
    classcode = AttractorClass;
    // Without a world the flag stays false and the destructor touches no list.
    if (world)
    {
        attractorentry = world->attractors.PushFront(this);
        inattractorlist = true;
    }
}

Attractor::~Attractor() noexcept(false)
{
    if (inattractorlist)
    {
        world->attractors.Erase(attractorentry);
        inattractorlist = false;
    }
}

std::string Attractor::GetClassName()
{
    return "Attractor";
}

Entity* Attractor::Copy(bool, bool)
{
    return nullptr;
}

Entity* Attractor::Instance(bool, bool)
{
    return nullptr;
}

bool Attractor::GetAlphaMode()
{
    return alphamode;
}

void Attractor::SetAlphaMode(bool mode)
{
    alphamode = mode;
}

float Attractor::GetForce()
{
    return force;
}

void Attractor::SetForce(float value)
{
    force = value;
}

float Attractor::GetRange()
{
    return range;
}

void Attractor::SetRange(float value)
{
    range = value;
}

} // namespace Tandrevel
