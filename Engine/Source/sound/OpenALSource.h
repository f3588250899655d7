#pragma once

#include "sound/Source.h"

namespace Tandrevel
{

class OpenALChannel;
class OpenALSoundDriver;

// The source of the OpenAL driver. Without a driver it keeps its values and states and never
// takes a voice.
class OpenALSource : public Source
{
public:
    explicit OpenALSource(OpenALSoundDriver* driver);
    ~OpenALSource() noexcept(false) override;

    void SetTime(float seconds) override;
    float GetTime() override;
    void Play() override;
    void Cue() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void SetVolume(float volume) override;
    void SetPitch(float pitch) override;
    void SetRange(float range) override;
    void SetLoopMode(bool mode) override;
    void SetPosition(const Vec3& position) override;
    float GetPitch() override;
    float GetVolume() override;

private:
    // The voice when the source holds one, its driver's context made current.
    OpenALChannel* Voice();
    // Stops the voice, takes its buffer and gives it back to the pool.
    void LetGo();
    // Takes a free voice when holding none and binds it; the voice, or null to wait.
    OpenALChannel* Start();
};

} // namespace Tandrevel
