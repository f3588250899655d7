// The sound driver's frame and the WAV load, each beside plain OpenAL doing the same work on a
// loopback device of the same settings.
#include "LoopbackSoundDriver.h"
#include "TempFolder.h"
#include "WavWriter.h"
#include "platform/System.h"
#include "sound/Sound.h"
#include "sound/Source.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t FrameSamples = 735; // 1/60 s at 44,100 Hz
constexpr float Range = 1000.0f;

// The position of source i in frame t: every source moves every frame and stays in range.
Vec3 Place(int64_t i, int64_t t)
{
    // x repeats every 50 sources and every 7 frames, z steps once per 50 sources: source 120 in
    // frame 9 stands at 20 + 0.2, 1, 2 + 2. Even source 999 stays within 50 units on x and 21 on
    // z, far inside Range.
    return Vec3(float(i % 50) + float(t % 7) * 0.1f, 1.0f, float(i / 50) + 2.0f);
}

std::string Tone()
{
    // 4,410 frames at 44,100 Hz last a tenth of a second, the time of six rendered frames of 735.
    return WavWriter::Pcm(1, 44100, 16, WavWriter::Samples(4410, 1, 16)).Bytes();
}

// Every source plays (count of sources playing; voices, the plain side's), and a rendered frame
// is not silence, or the benchmark is refused: silent sources cost the mix nothing.
void CheckPlaying(benchmark::State& state, int64_t playing, int64_t sources, bool render,
                  const std::vector<float>& mix)
{
    // Without rendering the mix stays empty and any_of would give false, so the silence test is
    // passed over.
    const bool heard =
        !render || std::any_of(mix.begin(), mix.end(), [](float sample) { return sample != 0; });
    if (playing != sources || sources == 0 || !heard)
        state.SkipWithError((std::to_string(playing) + " of " + std::to_string(sources) + " sources playing" +
                             (heard ? "" : ", and the mix is silent"))
                                .c_str());
}

void EngineFrame(benchmark::State& state, bool render)
{
    System::SetPrintMode(false);
    TempFolder folder;
    folder.Write("tone.wav", Tone());
    auto* driver = new LoopbackSoundDriver;
    SoundDriver::SetCurrent(driver);
    Sound* sound = Sound::Load(folder.Path("tone.wav"));
    std::vector<Source*> sources;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        Source* source = Source::Create();
        source->SetSound(sound);
        // The tone ends after six frames; looping keeps every source playing for the whole run and
        // for the count after it.
        source->SetLoopMode(true);
        source->SetRange(Range);
        source->SetPosition(Place(i, 0));
        source->Play();
        sources.push_back(source);
    }
    int64_t t = 0;
    std::vector<float> mixed;
    for (auto _ : state)
    {
        // The time advances before the first frame, so no frame repeats the positions of the one
        // before it.
        ++t;
        for (size_t i = 0; i < sources.size(); ++i)
            sources[i]->SetPosition(Place(int64_t(i), t));
        driver->Update();
        if (render)
        {
            // Kept past the loop, because the silence test looks at the last frame rendered.
            mixed = driver->Render(FrameSamples);
            benchmark::DoNotOptimize(mixed.data());
        }
    }
    int64_t playing = 0;
    for (Source* source : sources)
        playing += sound && source->GetState() == Source::Playing;
    CheckPlaying(state, playing, int64_t(sources.size()), render, mixed);
    // The sources go before the sound they play, and the driver stops being the current one before
    // its own reference is given up.
    for (Source* source : sources)
        source->Release();
    sound->Release();
    SoundDriver::SetCurrent(nullptr);
    driver->Release();
}

// The same frame in plain OpenAL: the positions of the sources holding voices set, their states
// queried, every source's range tested over an array of positions, and the same mix.
void PlainFrame(benchmark::State& state, bool render)
{
    // Loopback entry points belong to an OpenAL extension and are looked up by name at run time.
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto mix = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* device = open(nullptr);
    ALCcontext* context = alcCreateContext(device, LoopbackSoundDriver::Attributes);
    alcMakeContextCurrent(context);
    alDistanceModel(AL_LINEAR_DISTANCE);
    std::string file = Tone();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // The first 44 bytes are the header of a plain PCM WAV file; the remaining 8,820 are 4,410
    // samples of two bytes.
    alBufferData(buffer, AL_FORMAT_MONO16, file.data() + 44, ALsizei(file.size() - 44), 44100);
    ALCint voices = 0;
    alcGetIntegerv(device, ALC_MONO_SOURCES, 1, &voices);
    int64_t count = state.range(0);
    // Sources stop at what the device can voice while positions cover the full count: with 255
    // voices, 1,000 positions drive 255 names, and the rest cost only their range test.
    std::vector<ALuint> names(size_t(std::min<int64_t>(count, voices)));
    alGenSources(ALsizei(names.size()), names.data());
    for (ALuint name : names)
    {
        alSourcei(name, AL_BUFFER, ALint(buffer));
        alSourcei(name, AL_LOOPING, AL_TRUE);
        alSourcef(name, AL_MAX_DISTANCE, Range);
        alSourcePlay(name);
    }
    std::vector<Vec3> positions(static_cast<size_t>(count));
    Vec3 listener;
    std::vector<float> output(FrameSamples * 2);
    int64_t t = 0;
    for (auto _ : state)
    {
        ++t;
        alcMakeContextCurrent(context);
        for (size_t i = 0; i < positions.size(); ++i)
        {
            positions[i] = Place(int64_t(i), t);
            // OpenAL looks along negative z by default, so z changes sign on the way in.
            if (i < names.size())
                alSource3f(names[i], AL_POSITION, positions[i].x, positions[i].y, -positions[i].z);
        }
        int32_t inrange = 0;
        for (const Vec3& position : positions)
            inrange += listener.DistanceToPoint(position) <= Range;
        benchmark::DoNotOptimize(inrange);
        for (ALuint name : names)
        {
            ALint playing = 0;
            alGetSourcei(name, AL_SOURCE_STATE, &playing);
            benchmark::DoNotOptimize(playing);
        }
        if (render)
        {
            mix(device, output.data(), FrameSamples);
            benchmark::DoNotOptimize(output.data());
        }
    }
    int64_t playing = 0;
    for (ALuint name : names)
    {
        ALint playstate = 0;
        alGetSourcei(name, AL_SOURCE_STATE, &playstate);
        playing += playstate == AL_PLAYING;
    }
    // Measured against the names, not the count, since only they were started.
    CheckPlaying(state, playing, int64_t(names.size()), render, output);
    // A buffer still attached to a source cannot be deleted, so the sources go first; likewise the
    // context is released before its destruction and destroyed before the device closes.
    alDeleteSources(ALsizei(names.size()), names.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

void SoundFrame(benchmark::State& state)
{
    EngineFrame(state, true);
}
void PlainOpenALFrame(benchmark::State& state)
{
    PlainFrame(state, true);
}
void SoundUpdate(benchmark::State& state)
{
    // Leaves the mix out, so the time is that of moving the sources and updating the driver.
    EngineFrame(state, false);
}
void PlainOpenALUpdate(benchmark::State& state)
{
    PlainFrame(state, false);
}
BENCHMARK(SoundFrame)->Arg(32)->Arg(255)->Arg(1000);
BENCHMARK(PlainOpenALFrame)->Arg(32)->Arg(255)->Arg(1000);
BENCHMARK(SoundUpdate)->Arg(32)->Arg(255)->Arg(1000);
BENCHMARK(PlainOpenALUpdate)->Arg(32)->Arg(255)->Arg(1000);

// A 10 MB 16-bit stereo file.
const TempFolder& LargeFile()
{
    static const TempFolder folder;
    // The lambda runs once, on the first call, so both load benchmarks read the same file.
    static const bool written = []
    {
        System::SetPrintMode(false);
        // 2,621,440 frames of two 2-byte samples make 10,485,760 bytes of sound.
        folder.Write("large.wav", WavWriter::Pcm(2, 44100, 16, WavWriter::Samples(2621440, 2, 16)).Bytes());
        return true;
    }();
    benchmark::DoNotOptimize(written);
    return folder;
}

void SoundLoad(benchmark::State& state)
{
    std::string path = LargeFile().Path("large.wav");
    auto* driver = new LoopbackSoundDriver;
    SoundDriver::SetCurrent(driver);
    // The loaded sound is released in the same iteration, so loads do not pile up in memory.
    for (auto _ : state)
        Sound::Load(path, Asset::Unmanaged)->Release();
    SoundDriver::SetCurrent(nullptr);
    driver->Release();
}

// Reading the file whole and the same buffer upload.
void PlainWavLoad(benchmark::State& state)
{
    std::string path = LargeFile().Path("large.wav");
    auto* driver = new LoopbackSoundDriver;
    for (auto _ : state)
    {
        // Read whole, as the engine's file stream does: byte-wise iteration would be the cost.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        // The file was opened at its end, so tellg gives its size; seeking back to 0 must come
        // before the read.
        std::string bytes(size_t(file.tellg()), '\0');
        file.seekg(0);
        file.read(bytes.data(), std::streamsize(bytes.size()));
        driver->Select();
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_STEREO16, bytes.data() + 44, ALsizei(bytes.size() - 44), 44100);
        // Deleted inside the timed loop, as the engine side releases its sound there too.
        alDeleteBuffers(1, &buffer);
    }
    driver->Release();
}
BENCHMARK(SoundLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainWavLoad)->Unit(benchmark::kMillisecond);

} // namespace
