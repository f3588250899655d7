#pragma once

#include "LoopbackSoundDriver.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"
#include "WavWriter.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Tandrevel
{

// Sound tests hear the loopback mix: each test gets a loopback driver made current, and leaves
// current the driver it found.
class SoundFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        graphics = new TestGraphicsDriver;
        previous = SoundDriver::current;
        driver = new LoopbackSoundDriver;
        SoundDriver::SetCurrent(driver);
    }

    void TearDown() override
    {
        SoundDriver::SetCurrent(previous);
        driver->Release();
        graphics->Release();
    }

    // A pool of that many voices in place of the test's driver.
    void LimitVoices(int32_t count)
    {
        LoopbackSoundDriver* old = driver;
        driver = new LoopbackSoundDriver(count);
        SoundDriver::SetCurrent(driver);
        old->Release();
    }

    // Writes the file into the test's folder and loads it unmanaged.
    Sound* Load(const std::string& name, const WavWriter& file, int32_t flags = Asset::Unmanaged)
    {
        file.Save(folder.Path(name));
        return Sound::Load(folder.Path(name), flags);
    }

    // 16-bit samples all of one value: the mix of a constant is its gain times the value.
    static std::string Constant(int32_t frames, int32_t channels, int16_t value)
    {
        std::string bytes;
        for (int32_t i = 0; i < frames * channels; ++i)
            bytes += {char(uint16_t(value) & 0xFF), char(uint16_t(value) >> 8)};
        return bytes;
    }

    // A 44,100 Hz 16-bit mono sound of one value (0.5 of full scale by default).
    Sound* Tone(float seconds, int16_t value = 16384)
    {
        int32_t frames = int32_t(std::lround(seconds * LoopbackSoundDriver::Rate));
        return Load("tone" + std::to_string(tones++) + ".wav",
                    WavWriter::Pcm(1, LoopbackSoundDriver::Rate, 16, Constant(frames, 1, value)));
    }

    // The largest magnitude of one side of a mix (0 left, 1 right).
    static float Peak(const std::vector<float>& mix, int side)
    {
        float peak = 0;
        for (size_t i = size_t(side); i < mix.size(); i += 2)
            peak = std::max(peak, std::fabs(mix[i]));
        return peak;
    }

    TempFolder folder;
    // Entities need a graphics driver; this one needs no graphics interface.
    TestGraphicsDriver* graphics = nullptr;
    LoopbackSoundDriver* driver = nullptr;
    SoundDriver* previous = nullptr;
    int tones = 0;
};

} // namespace Tandrevel
