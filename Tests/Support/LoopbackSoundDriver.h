#pragma once

#include "sound/OpenALSoundDriver.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The OpenAL driver on a loopback device: 44,100 Hz stereo float output, limiter and HRTF off,
// mixed only when asked. The mix is sample-exact, so tests hear exactly what the voices play.
class LoopbackSoundDriver : public OpenALSoundDriver
{
public:
    static constexpr int32_t Rate = 44100;
    // The context attributes of that output, zero-terminated pairs.
    static const int32_t Attributes[];

    // With a channel count, the pool holds at most that many voices.
    explicit LoopbackSoundDriver(int32_t channels = 0);

    int32_t GetChannelCount() override;
    // Mixes the next frames: left and right interleaved. Every voice moves on by frames / 44,100 s.
    std::vector<float> Render(int32_t frames);

private:
    int32_t channellimit;
};

} // namespace Tandrevel
