// The WAV reader and the upload of what it read into an OpenAL buffer, on the loopback driver:
// every chunk size and format field is a claim of the input. A file loads or fails with a printed
// line; no error escapes, and nothing stays alive.
#include "FuzzInput.h"
#include "LoopbackSoundDriver.h"
#include "sound/Sound.h"
#include "sound/Source.h"

#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SoundDriver::SetCurrent(new LoopbackSoundDriver);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = FuzzInput::File("f.wav", data, size);
    auto* driver = static_cast<OpenALSoundDriver*>(SoundDriver::current);
    try
    {
        if (Sound* sound = Sound::Load(path, Asset::Unmanaged))
        {
            // A source of the target's own: a one-shot lives until its sound ends, which a
            // claimed rate of a few samples a second puts hours away.
            Source* source = Source::Create();
            source->SetSound(sound);
            source->Play();
            static_cast<LoopbackSoundDriver*>(driver)->Render(64);
            driver->Update();
            source->Release();
            sound->Release();
        }
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    if (!driver->sounds.empty())
        std::abort();
    return 0;
}
