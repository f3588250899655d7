#pragma once

#include "sound/Sound.h"

#include <cstdint>

namespace Tandrevel
{

class OpenALSoundDriver;

// A sound whose samples also live in one OpenAL buffer of its driver.
class OpenALSound : public Sound
{
public:
    // 0 without a driver.
    uint32_t buffer = 0;

    explicit OpenALSound(OpenALSoundDriver* driver);
    ~OpenALSound() noexcept(false) override;

    void Reset() override;
    // Deletes the buffer, first taking it from every voice that holds it, and forgets the
    // driver: the sound goes on without one. For the driver's destruction.
    void Detach();

protected:
    bool Upload() override;

private:
    OpenALSoundDriver* GetOpenALDriver();
    // Deletes the buffer (the driver's context current); an error becomes a line.
    void DeleteBuffer();
    // Takes the buffer from every voice of the driver that holds it; the library refuses to
    // delete a buffer in use.
    void Unbind();
};

} // namespace Tandrevel
