#pragma once

#include "sound/Listener.h"

namespace Tandrevel
{

class OpenALSoundDriver;

// The listener of the OpenAL driver.
class OpenALListener : public Listener
{
public:
    explicit OpenALListener(OpenALSoundDriver* driver);
    ~OpenALListener() noexcept(false) override;

    // Runs on every change of the global matrix (transform update, SetMatrix, a move under a
    // parent): the sources follow as for any entity, then the OpenAL listener and the driver's
    // listener position. A matrix with a non-finite position leaves them as they were.
    void UpdateSoundSources() override;
};

} // namespace Tandrevel
