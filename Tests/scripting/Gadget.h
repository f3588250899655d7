#pragma once

#include "core/Object.h"

#include <string>

namespace Tandrevel
{

// A class bound only in the tests' own package (TestAPI.pkg), whose entries hand scripts the
// references of the objects they make. hold keeps one counted reference to another gadget, as an
// engine object keeps its material or shape.
class Gadget : public Object
{
public:
    Gadget* hold = nullptr;

    static Gadget* Create() { return new Gadget; }

    ~Gadget() noexcept(false) override
    {
        if (hold)
            hold->Release();
    }

    std::string GetClassName() override { return "Gadget"; }
    virtual Gadget* Copy() { return new Gadget; }
    virtual Gadget* GetHeld() { return hold; }
    // Keeps another counted reference to the gadget given.
    virtual void Hold(Gadget* gadget)
    {
        if (gadget)
            gadget->AddRef();
        if (hold)
            hold->Release();
        hold = gadget;
    }
};

// A gadget whose class lets a script release one it does not hold when that ends its life, as
// scripts delete entities.
class Prop : public Gadget
{
public:
    static Prop* Create() { return new Prop; }
    std::string GetClassName() override { return "Prop"; }
};

} // namespace Tandrevel
