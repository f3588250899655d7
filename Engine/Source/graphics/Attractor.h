#pragma once

#include "scene/Entity.h"

namespace Tandrevel
{

// A point with a range and a force that particle effects may read; nothing moves by it.
class Attractor : public Entity
{
public:
    // The world's attractor list, when the attractor was made in a world.
    Position attractorentry;
    bool inattractorlist = false;

    // A new attractor (one reference) under the parent, keeping its global place.
    static Attractor* Create(float range = 10.0f, float force = 1.0f, Entity* parent = nullptr);

    Attractor();
    ~Attractor() noexcept(false) override;

    std::string GetClassName() override;
    // Attractors are neither copied nor instanced.
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;

    virtual bool GetAlphaMode();
    virtual void SetAlphaMode(bool mode);
    virtual float GetForce();
    virtual void SetForce(float force);
    virtual float GetRange();
    virtual void SetRange(float range);

private:
    float range = 0.0f;
    float force = 0.0f;
    bool alphamode = true;
};

} // namespace Tandrevel
