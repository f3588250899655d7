#pragma once

#include "core/Object.h"

namespace Tandrevel
{

class SoundDriver;
class Source;

// One voice of a driver's pool, lent to one source at a time.
class Channel : public Object
{
public:
    bool free = true;
    SoundDriver* driver = nullptr;

    explicit Channel(SoundDriver* driver);
    std::string GetClassName() override;

    // Gives the voice back to its driver's pool.
    virtual void Free();
    // Readies the voice to play the source's sound with its values; does not start it.
    virtual void Bind(Source* source) = 0;
};

} // namespace Tandrevel
