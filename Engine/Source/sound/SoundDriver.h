#pragma once

#include "core/Object.h"

namespace Tandrevel
{

// The sound back end; null until the first use of sound.
class SoundDriver : public Object
{
public:
    static SoundDriver* current;

    static SoundDriver* GetCurrent();
    std::string GetClassName() override;
};

} // namespace Tandrevel
