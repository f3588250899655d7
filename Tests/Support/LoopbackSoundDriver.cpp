/*
 * Opens an OpenAL Soft loopback device for the base driver and pulls the mix out of it on request.
 * The device and the attributes are ready before the base constructor runs, and Render later asks
 * that same device for frames.
 */
#include "LoopbackSoundDriver.h"

#include "core/Debug.h"

#include <AL/alc.h>
#include <AL/alext.h>

namespace Tandrevel
{

namespace
{

// Gives null when the library has no function of that name.
template <class Function> Function Entry(const char* name)
{
    return reinterpret_cast<Function>(alcGetProcAddress(nullptr, name));
}

void* OpenLoopback()
{
    auto open = Entry<LPALCLOOPBACKOPENDEVICESOFT>("alcLoopbackOpenDeviceSOFT");
    ALCdevice* device = open ? open(nullptr) : nullptr;
    if (!device)
        Debug::Error("No loopback device.");
    return device;
}

} // namespace

// The list is read as key and value pairs, so the ALC_FALSE values do not end it; the 0 in a key's
// place does.
const int32_t LoopbackSoundDriver::Attributes[] = {ALC_FREQUENCY,
                                                   Rate,
                                                   ALC_FORMAT_CHANNELS_SOFT,
                                                   ALC_STEREO_SOFT,
                                                   ALC_FORMAT_TYPE_SOFT,
                                                   ALC_FLOAT_SOFT,
                                                   ALC_OUTPUT_LIMITER_SOFT,
                                                   ALC_FALSE,
                                                   ALC_HRTF_SOFT,
                                                   ALC_FALSE,
                                                   0};

LoopbackSoundDriver::LoopbackSoundDriver(int32_t channels)
    : OpenALSoundDriver(OpenLoopback(), Attributes), channellimit(channels)
{
}

int32_t LoopbackSoundDriver::GetChannelCount()
{
    return channellimit > 0 ? channellimit : OpenALSoundDriver::GetChannelCount();
}

std::vector<float> LoopbackSoundDriver::Render(int32_t frames)
{
    static auto render = Entry<LPALCRENDERSAMPLESSOFT>("alcRenderSamplesSOFT");
    // Two floats a frame, to match the stereo float attributes: 441 frames give 882 values. The
    // render call counts frames, not values.
    std::vector<float> mix(size_t(frames) * 2);
    Select();
    render(static_cast<ALCdevice*>(device), mix.data(), frames);
    return mix;
}

} // namespace Tandrevel
