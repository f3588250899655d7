#pragma once

#include "scene/Driver.h"

namespace Tandrevel
{

// The sound back end; null until the first use of sound.
class SoundDriver : public Driver
{
public:
    static SoundDriver* current;

    static SoundDriver* GetCurrent();
    std::string GetClassName() override;
    // Once per world update: moves the listener and the sources along.
    virtual void Update();
};

} // namespace Tandrevel
