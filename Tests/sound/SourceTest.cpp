/*
 * Drives sound sources against an OpenAL driver that renders on request, so play time advances by
 * exact frame counts and not by the clock. A playing source needs a voice, seen here as its
 * channel pointer; it gets one at once or, when none is free, at a later driver update. State,
 * time and volume can be read from the source with or without a voice. A source holds a counted
 * reference to its sound, so a test releases its sources as well as its own reference.
 */
#include "SoundFixture.h"

#include "EngineError.h"
#include "scene/Pivot.h"
#include "sound/OpenALChannel.h"
#include "sound/Source.h"

#include <AL/al.h>
#include <limits>

using namespace Tandrevel;

namespace
{

class SourceTest : public SoundFixture
{
protected:
    // The caller owns the returned source and must release it.
    Source* Of(Sound* sound)
    {
        Source* source = Source::Create();
        source->SetSound(sound);
        return source;
    }

    // Reads the gain back from OpenAL, not from the volume the source stores. The source must have
    // a voice, because its channel is dereferenced. No real gain is -1, so a query that writes
    // nothing fails the comparison.
    float Gain(Source* source)
    {
        float gain = -1;
        driver->Select();
        alGetSourcef(static_cast<OpenALChannel*>(source->channel)->name, AL_GAIN, &gain);
        return gain;
    }
};

TEST_F(SourceTest, PlaysPausesResumesAndStops)
{
    Sound* sound = Tone(0.2);
    Source* source = Source::Create();
    EXPECT_EQ(source->GetState(), Source::Stopped);
    EXPECT_EQ(source->GetVolume(), 1.0f);
    EXPECT_EQ(source->GetPitch(), 1.0f);
    EXPECT_EQ(source->GetTime(), 0.0f);
    source->Play();
    EXPECT_EQ(source->GetState(), Source::Stopped); // no sound

    source->SetSound(sound);
    EXPECT_EQ(sound->GetRefCount(), 2);
    // Setting the same sound again must not take another reference: the count stays at 2, one for
    // the test and one for the source.
    source->SetSound(sound);
    EXPECT_EQ(sound->GetRefCount(), 2);
    // Cue marks the source as playing but leaves the binding of a voice to the next driver update.
    source->Cue();
    EXPECT_EQ(source->GetState(), Source::Playing);
    EXPECT_EQ(source->channel, nullptr);
    driver->Update();
    ASSERT_NE(source->channel, nullptr);

    // 2205 frames last 0.05 s, as the driver renders 44100 frames a second.
    driver->Render(2205);
    source->Pause();
    EXPECT_EQ(source->GetState(), Source::Paused);
    EXPECT_EQ(source->channel, nullptr);
    EXPECT_NEAR(source->GetTime(), 0.05f, 0.001f);
    // Pausing gave up the voice, so rendering on must not move the time. After Resume another 2205
    // frames take it from 0.05 to 0.1 s.
    driver->Render(2205);
    EXPECT_NEAR(source->GetTime(), 0.05f, 0.001f);
    source->Resume();
    driver->Render(2205);
    EXPECT_NEAR(source->GetTime(), 0.1f, 0.001f);

    source->Stop();
    EXPECT_EQ(source->GetState(), Source::Stopped);
    EXPECT_EQ(source->channel, nullptr);
    EXPECT_EQ(driver->CountActiveChannels(), 0);
    EXPECT_EQ(source->GetTime(), 0.0f);

    // A volume set without a voice is applied when one is bound.
    source->SetVolume(0.5f);
    EXPECT_EQ(source->GetVolume(), 0.5f);
    // Play binds a free voice without waiting for an update, which Gain depends on.
    source->Play();
    EXPECT_EQ(Gain(source), 0.5f);
    source->Release();
    sound->Release();
}

TEST_F(SourceTest, WaitingSourcesTakeTheNextFreeVoice)
{
    // With one voice, held by the first source, the others can play only in name until it is given
    // up.
    LimitVoices(1);
    Sound* sound = Tone(0.2);
    Source* holder = Of(sound);
    holder->Play();
    Source* paused = Of(sound);
    paused->Play();
    // Pausing and resuming while still waiting must keep the source in the queue for a voice.
    paused->Pause();
    paused->Resume();
    EXPECT_EQ(paused->GetState(), Source::Playing);
    EXPECT_EQ(paused->channel, nullptr);

    // Given no sound while it waits, it binds nothing and stops one update after its voice.
    Source* emptied = Of(sound);
    emptied->Play();
    emptied->SetSound(nullptr);
    holder->Stop();
    driver->Update(); // newest first: the emptied source takes the voice
    EXPECT_NE(emptied->channel, nullptr);
    // This update stops the emptied source, and the one after it passes the voice on to the
    // remaining source.
    driver->Update();
    EXPECT_EQ(emptied->GetState(), Source::Stopped);
    driver->Update();
    ASSERT_NE(paused->channel, nullptr);
    EXPECT_NEAR(paused->GetTime(), 0.0f, 1e-6); // from the beginning
    for (Source* source : {holder, paused, emptied})
        source->Release();
    sound->Release();
}

TEST_F(SourceTest, RefusesWhatOpenALRefuses)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Sound* sound = Tone(0.2);
    struct Setter
    {
        const char* name;
        void (*set)(Source*, float);
        float (*get)(Source*);
        // A level refuses what is negative; a coordinate what is not finite.
        bool level;
    };
    const Setter setters[] = {
        {"volume", [](Source* s, float v) { s->SetVolume(v); }, [](Source* s) { return s->GetVolume(); },
         true},
        {"pitch", [](Source* s, float v) { s->SetPitch(v); }, [](Source* s) { return s->GetPitch(); }, true},
        {"range", [](Source* s, float v) { s->SetRange(v); }, [](Source* s) { return s->range; }, true},
        {"position", [](Source* s, float v) { s->SetPosition(Vec3(0, v, 0)); },
         [](Source* s) { return s->position.y; }, false},
    };
    // Setters must behave the same with and without a voice, so each value is tried both ways on a
    // fresh source.
    for (bool voiced : {false, true})
        for (const Setter& setter : setters)
            for (float value : {-1.0f, nan, infinity})
            {
                Source* source = Of(sound);
                source->SetLoopMode(true);
                if (voiced)
                    source->Play();
                float before = setter.get(source);
                // Infinity passes for a level and -1 for a coordinate, while NaN is refused by
                // both. For example, volume takes infinity and reads it back, but position refuses
                // it.
                bool refused = std::isnan(value) || (setter.level ? value < 0 : std::isinf(value));
                std::string error = EngineError([&] { setter.set(source, value); });
                std::string name =
                    std::string(setter.name) + " " + std::to_string(value) + (voiced ? " voiced" : "");
                EXPECT_EQ(error, refused ? "Error: OpenAL: AL_INVALID_VALUE" : "") << name;
                // A refused value must leave the old one in place, so the getter is compared with
                // what it gave before the call.
                if (refused)
                    EXPECT_EQ(setter.get(source), before) << name;
                else
                    EXPECT_EQ(setter.get(source), value) << name;
                source->Release();
            }

    // Paused past the end of the sound it is then given: it resumes from the beginning.
    Sound* shorter = Tone(0.1);
    Source* source = Of(sound);
    source->Play();
    // 6615 frames are 0.15 s: inside the 0.2 s tone, but beyond the end of the 0.1 s one set next.
    driver->Render(6615);
    source->Pause();
    EXPECT_NEAR(source->GetTime(), 0.15f, 0.001f);
    source->SetSound(shorter);
    EXPECT_EQ(EngineError([&] { source->Resume(); }), "");
    EXPECT_NEAR(source->GetTime(), 0.0f, 1e-6);
    source->Release();

    Pivot* pivot = Pivot::Create();
    EXPECT_EQ(EngineError([&] { pivot->EmitSound(sound, 50, nan); }), "Error: OpenAL: AL_INVALID_VALUE");
    // The refused emission must not leave a half-made source registered with the driver.
    EXPECT_EQ(driver->sources.Size(), 0u);
    EXPECT_EQ(EngineError([&] { pivot->EmitSound(nullptr); }), "Error: Assert failed.");
    pivot->Release();
    shorter->Release();
    sound->Release();
}

} // namespace
