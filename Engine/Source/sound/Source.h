#pragma once

#include "core/Object.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/WalkList.h"

#include <cstdint>

namespace Tandrevel
{

class Channel;
class Entity;
class Sound;
class SoundDriver;

// One playing instance of a sound in the world, with its own volume, pitch, range, loop mode and
// position. It holds a voice of its driver only while audible: Playing also covers waiting for a
// free voice and, for a source that does not loop, being silenced by its range. Setting a value
// without a voice costs no library call; the values are applied when a voice is bound.
class Source : public Object
{
public:
    static constexpr int32_t Stopped = 0;
    static constexpr int32_t Playing = 1;
    static constexpr int32_t Paused = 2;

    // The driver that made the source; null without sound, and once that driver is gone.
    SoundDriver* driver = nullptr;
    float volume = 1.0f;
    float pitch = 1.0f;
    // 0: no range, the source plays at the listener without attenuation.
    float range = 0.0f;
    bool loopmode = false;
    Vec3 position;
    Vec3 velocity;
    // One reference held.
    Sound* sound = nullptr;
    int32_t state = Stopped;
    WalkList<Source>::iterator listentry;
    // Lent by the driver; not a counted reference.
    Channel* channel = nullptr;
    // The playback position saved by Pause (and by Play and Cue).
    float time = 0.0f;
    Vec2 coneangles = Vec2(45, 90);
    float conevolume = 0.0f;
    // Set by Sound::Play: the driver releases the source when its voice ends.
    bool releasewhendone = false;
    // The entity whose list holds the source; not a counted reference.
    Entity* entity = nullptr;

    // A new source (one reference) on the current driver; without sound, a source that keeps its
    // values and never plays.
    static Source* Create();
    // Raises "OpenAL: AL_INVALID_VALUE" for a level the library refuses: negative or NaN.
    static void CheckLevel(float value);
    static bool Finite(const Vec3& value);
    // Raises "OpenAL: AL_INVALID_VALUE" unless every component is finite.
    static void CheckPosition(const Vec3& value);

    // Links the source into the driver's list (when there is a driver).
    explicit Source(SoundDriver* driver);
    // Unlinks it and gives back its voice.
    ~Source() noexcept(false) override;
    std::string GetClassName() override;

    // Whether the source's range keeps it silent where the driver's listener is.
    bool OutOfRange();

    virtual void SetTime(float seconds) = 0;
    virtual float GetTime() = 0;
    virtual void Play() = 0;
    virtual void Cue() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;
    virtual void SetConeVolume(float volume);
    virtual void SetConeAngles(float inner, float outer);
    virtual void SetSound(Sound* sound);
    virtual int32_t GetState();
    virtual void SetVolume(float volume) = 0;
    virtual void SetPitch(float pitch) = 0;
    // Ignored: the velocity is not used.
    virtual void SetVelocity(const Vec3& velocity);
    void SetVelocity(float velocity);
    virtual void SetRange(float range) = 0;
    virtual void SetLoopMode(bool mode) = 0;
    virtual void SetPosition(const Vec3& position) = 0;
    virtual float GetPitch() = 0;
    virtual float GetVolume() = 0;
};

} // namespace Tandrevel
