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
};

} // namespace Tandrevel
