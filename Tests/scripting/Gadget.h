#pragma once

#include "core/Object.h"

#include <cstdint>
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

// Entries of the tests' own package for the integer widths and 64-bit results that no engine entry
// has yet: each gives back what it received.
class Widths
{
public:
    static int32_t Int(int32_t value) { return value; }
    static uint32_t Unsigned(uint32_t value) { return value; }
    static char Char(char value) { return value; }
    static unsigned char UnsignedChar(unsigned char value) { return value; }
    static int16_t Short(int16_t value) { return value; }
    static long long Long(long long value) { return value; }
    static unsigned long long UnsignedLong(unsigned long long value) { return value; }
    static float Float(float value) { return value; }
    static int64_t Box(long long value) { return value; }
    static std::string BoxText(const int64_t& box) { return std::to_string(box); }
};

} // namespace Tandrevel
