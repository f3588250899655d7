#pragma once

#include "scene/Asset.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Bank;
class SoundDriver;
class Stream;

// The PCM samples of one RIFF WAVE file (8- or 16-bit, mono or stereo), cached by path in the
// asset map of the driver that loaded it, and played through sources. Without a driver (no audio
// device, or its driver is gone) a sound still reads and keeps its samples but plays nothing.
class Sound : public Asset
{
public:
    static constexpr int32_t Mono8 = 1;
    static constexpr int32_t Stereo8 = 2;
    static constexpr int32_t Mono16 = 3;
    static constexpr int32_t Stereo16 = 4;
    static constexpr int32_t Mono32 = 5;
    static constexpr int32_t Stereo32 = 6;

    // The sample bytes as stored in the file; null while empty.
    Bank* data = nullptr;
    // Seconds.
    float length = 0.0f;
    int32_t channels = 0;
    int32_t format = 0;
    int32_t frequency = 0;
    int32_t bits = 0;
    // Loaded with LoadQuiet: its destruction prints nothing either.
    bool quiet = false;

    // The cached sound for the path (one more reference), or a newly read one; null for "" and
    // for a file that does not read (unless CreateNew keeps the empty sound).
    static Sound* Load(const std::string& path, int32_t flags = 0, uint64_t workshopitem = 0);

    ~Sound() noexcept(false) override;
    std::string GetClassName() override;

    // The driver that made the sound, or null.
    SoundDriver* GetDriver();
    // Reads the WAV file named by the path. A file the reader cannot trust fails with a line
    // naming it; nothing raises.
    bool Reload(int32_t flags) override;
    void Reset() override;
    // A sound of the same samples and format, uncached and without a path.
    Asset* Copy() override;
    virtual float GetLength();
    // Plays the sound once at the listener through a source that releases itself when done.
    virtual void Play();

protected:
    // Hands the samples to the back end; false when it cannot take them.
    virtual bool Upload();

private:
    // The chunk walk over the stream; false after printing why.
    bool Read(Stream* stream, bool quiet);
};

} // namespace Tandrevel
