#pragma once

#include "core/Vec3.h"
#include "core/WalkList.h"
#include "scene/Driver.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Channel;
class Listener;
class Sound;
class Source;

// The audio back end: it makes the sounds, sources, listeners and voices of its device, keeps
// every live source and a fixed pool of voices (channels), and once per frame (the world update)
// takes back the voices of finished sources, silences sources out of range and starts sources
// waiting for a voice. Any number of sources may exist; only as many play as the pool holds.
class SoundDriver : public Driver
{
public:
    // The driver sources, sounds and listeners are made through; null until the first use, and
    // again after SetCurrent(nullptr).
    static SoundDriver* current;
    // The driver GetCurrent made; the engine holds its one reference until System::Shutdown.
    static SoundDriver* owned;

    // Every source made by this driver, newest first. The list holds no references: a source
    // unlinks itself when it is destroyed.
    WalkList<Source> sources;
    // The voices, made by the first GetFreeChannel and never resized after.
    std::vector<Channel*> channels;
    bool poolmade = false;
    int32_t activechannels = 0;
    // World position of the listener that moved last, for the range tests of sources.
    Vec3 listenerposition;

    // The current driver. With none current, the driver GetCurrent made becomes current again;
    // the first call opens the default audio device, once per process: when that fails it prints
    // one warning and the program runs without sound (null, now and on every later call).
    static SoundDriver* GetCurrent();
    // The previous driver stops its sources (they stay Playing and restart when it is current
    // again); the new one, when not null, runs an update at once. Takes no reference.
    static void SetCurrent(SoundDriver* driver);
    // Releases the driver GetCurrent made, current or not, and leaves none current.
    static void Shutdown();

    ~SoundDriver() noexcept(false) override;
    std::string GetClassName() override;

    // Takes every voice from the sources holding one; they keep their states.
    virtual void StopAll() = 0;
    virtual void Activate() = 0;
    virtual Listener* CreateListener() = 0;
    // The number of voices the device offers.
    virtual int32_t GetChannelCount() = 0;
    // A new voice, or null when the device refuses one.
    virtual Channel* CreateChannel() = 0;
    // The first free voice in pool order, taken; null when every voice is taken.
    virtual Channel* GetFreeChannel();
    virtual Sound* CreateSound() = 0;
    virtual Source* CreateSource() = 0;
    // The per-frame step.
    virtual void Update() = 0;
    virtual int32_t CountActiveChannels();

protected:
    // Deletes the voices (their owner's context must be current).
    void DeleteChannels();

private:
    // The default device could not be had: GetCurrent no longer tries.
    static bool unavailable;
};

} // namespace Tandrevel
