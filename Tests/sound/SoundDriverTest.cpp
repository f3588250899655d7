/*
 * Checks which driver is current, how sources share its voices and what survives when it goes.
 * Most tests render by hand: Render advances playback by a number of frames, and Update then frees
 * ended voices and hands them to waiting sources. A source's state and its channel are separate:
 * Playing with a null channel means that it waits for a voice. The last tests use the default
 * device in real time and drivers made by scripts.
 */
#include "SoundFixture.h"

#include "EngineError.h"
#include "PrintCapture.h"
#include "ScriptTest.h"
#include "platform/System.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "sound/Listener.h"
#include "sound/OpenALChannel.h"
#include "sound/OpenALSoundDriver.h"
#include "sound/Source.h"

#include <AL/al.h>
#include <chrono>
#include <thread>

using namespace Tandrevel;

namespace
{

class SoundDriverTest : public SoundFixture
{
protected:
    // A looping source of the sound, playing.
    Source* Looping(Sound* sound)
    {
        // The caller owns the source and must release it.
        Source* source = Source::Create();
        source->SetSound(sound);
        source->SetLoopMode(true);
        source->Play();
        return source;
    }

    // Null for a source without a voice, since the cast keeps a null pointer null.
    static OpenALChannel* Voice(Source* source) { return static_cast<OpenALChannel*>(source->channel); }
};

TEST_F(SoundDriverTest, SwitchingDriversSilencesTheOldOneAndStartsTheNew)
{
    // The second tone has twice this one's amplitude, 16000 against 8000, so the peaks tell which
    // driver is heard and the comparison further down expects half.
    Sound* soundA = Tone(1.0, 8000);
    Source* sourceA = Looping(soundA);
    auto* other = new LoopbackSoundDriver;
    SoundDriver::SetCurrent(other);
    Sound* soundB = Tone(1.0, 16000);
    Source* waiting = Source::Create();
    waiting->SetSound(soundB);
    waiting->Cue();
    SoundDriver::SetCurrent(driver);
    // Switching back gave A a voice again; the next switch takes it away once more.
    ASSERT_NE(sourceA->channel, nullptr);
    SoundDriver::SetCurrent(other);

    // The first switch stopped A's voice; B's update started its waiting source at once.
    EXPECT_EQ(sourceA->GetState(), Source::Playing);
    EXPECT_EQ(sourceA->channel, nullptr);
    ASSERT_NE(waiting->channel, nullptr);
    EXPECT_EQ(Peak(driver->Render(256), 0), 0.0f);
    float heardB = Peak(other->Render(256), 0);
    EXPECT_GT(heardB, 0.0f);

    // Both first voices are OpenAL source 1: each driver reaches only its own.
    SoundDriver::SetCurrent(driver);
    ASSERT_NE(sourceA->channel, nullptr);
    // OpenAL numbers sources per context, so equal names are no clash, but a call made with the
    // wrong context selected would change the other driver's voice.
    EXPECT_EQ(Voice(sourceA)->name, 1u);
    EXPECT_EQ(Voice(waiting), nullptr);
    EXPECT_EQ(static_cast<OpenALChannel*>(other->channels.at(0))->name, 1u);
    EXPECT_EQ(waiting->GetState(), Source::Playing);
    EXPECT_NEAR(sourceA->GetTime(), 0.0f, 1e-6); // restarted from the beginning
    EXPECT_EQ(Peak(other->Render(256), 0), 0.0f);
    EXPECT_NEAR(Peak(driver->Render(256), 0), heardB * 8000.0f / 16000.0f, 1e-4);

    SoundDriver::SetCurrent(driver); // the current driver: nothing changes
    EXPECT_NE(sourceA->channel, nullptr);
    // The 256 frames just rendered put A at about 0.0058 s; a restart by the repeated SetCurrent
    // would read 0.
    EXPECT_NEAR(sourceA->GetTime(), 256.0f / 44100.0f, 1e-4);

    waiting->Release();
    soundB->Release();
    other->Release();
    sourceA->Release();
    soundA->Release();
}

// The engine's own driver is kept in owned, apart from current. Clearing current must not lose it:
// the next world update makes the same object current again.
TEST_F(SoundDriverTest, TheEngineKeepsTheDriverItMade)
{
    World* world = World::Create();
    SoundDriver::SetCurrent(nullptr);
    world->Update();
    SoundDriver* made = SoundDriver::owned;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(SoundDriver::current, made);
    EXPECT_EQ(SoundDriver::GetCurrent(), made);
    for (int round = 0; round < 10; ++round)
    {
        SoundDriver::SetCurrent(nullptr);
        world->Update();
        EXPECT_EQ(SoundDriver::current, made) << round;
    }
    // Ten rounds of clearing and updating have neither made another driver nor added a reference
    // to this one.
    EXPECT_EQ(made->GetRefCount(), 1);

    // A script's driver is current at shut-down: the engine lets go of its own driver only.
    SoundDriver::SetCurrent(driver);
    System::Shutdown();
    EXPECT_EQ(SoundDriver::owned, nullptr);
    EXPECT_EQ(SoundDriver::current, nullptr);
    // The reference left is the fixture's; Shutdown cleared current without releasing a driver
    // that the engine does not own.
    EXPECT_EQ(driver->GetRefCount(), 1);
    world->Release();
    World::SetCurrent(nullptr);
}

TEST_F(SoundDriverTest, WaitingSourcesStartFromTheBeginningAsVoicesFree)
{
    LimitVoices(3);
    Sound* sound = Tone(0.05);
    std::vector<Source*> sources;
    for (int i = 0; i < 5; ++i)
    {
        sources.push_back(Source::Create());
        sources.back()->SetSound(sound);
        sources.back()->Play();
    }
    // Five sources ask for three voices. The two left over still read Playing, at time 0, and only
    // their null channel shows that they wait.
    EXPECT_EQ(driver->CountActiveChannels(), 3);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(sources[i]->GetState(), Source::Playing) << i;
        EXPECT_EQ(sources[i]->channel != nullptr, i < 3) << i;
        EXPECT_EQ(sources[i]->GetTime(), 0.0f) << i;
    }
    // The 0.05 s tone lasts 2205 frames, so the three voices have ended, but their sources keep
    // them until an update notices.
    driver->Render(2205 + 64);
    driver->Update(); // the walk meets the waiting sources first, then frees the three voices
    driver->Update();
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(sources[i]->GetState(), i < 3 ? Source::Stopped : Source::Playing) << i;
        EXPECT_EQ(sources[i]->channel != nullptr, i >= 3) << i;
    }
    // Waiting does not count as playing: the last source starts at 0, though a whole tone's length
    // has been rendered since its Play.
    EXPECT_NEAR(sources[4]->GetTime(), 0.0f, 1e-6);
    driver->Render(2205 + 64);
    driver->Update();
    EXPECT_EQ(driver->CountActiveChannels(), 0);
    for (Source* source : sources)
    {
        EXPECT_EQ(source->GetState(), Source::Stopped);
        source->Release();
    }
    sound->Release();
}

TEST_F(SoundDriverTest, OneShotsReleaseThemselvesWhenDone)
{
    PrintCapture lines;
    Sound* sound = Tone(0.05);
    // The peak of one voice over its first 64 frames. The pair below is measured over the same
    // stretch, so a fade-in at the start weighs equally on both sides.
    float once = 0;
    {
        Source* probe = Source::Create();
        probe->SetSound(sound);
        probe->Play();
        once = Peak(driver->Render(64), 0);
        probe->Release();
    }
    sound->Play();
    sound->Play();
    EXPECT_EQ(driver->sources.Size(), 2u);
    EXPECT_EQ(driver->CountActiveChannels(), 2);
    EXPECT_NEAR(Peak(driver->Render(64), 0), 2 * once, 1e-4); // two voices
    // Only 64 of the 2205 frames have played, so this update must keep both sources. The 2205
    // frames rendered next take them past the end.
    driver->Update();
    EXPECT_EQ(driver->sources.Size(), 2u);
    driver->Render(2205);
    driver->Update();
    EXPECT_EQ(driver->sources.Size(), 0u);
    EXPECT_EQ(driver->CountActiveChannels(), 0);

    // The one-shot's source holds the sound past the caller's last reference.
    sound->Play();
    sound->Release();
    driver->Render(2205 + 64);
    driver->Update();
    EXPECT_EQ(driver->sources.Size(), 0u);
    // The source held the last reference, so the sound has left the driver's list as well.
    EXPECT_EQ(driver->sounds.size(), 0u);
    for (const std::string& line : lines.lines)
        EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
}

TEST_F(SoundDriverTest, RangeFadesSourcesWithDistance)
{
    Sound* sound = Tone(0.5);
    Source* reference = Looping(sound);
    // The peak without a range is the measure for the cases below, which give the left and right
    // peaks as fractions of it.
    float full = Peak(driver->Render(256), 0);
    reference->Release();
    ASSERT_GT(full, 0.0f);

    struct Case
    {
        const char* name;
        float range;
        Vec3 position;
        float left, right; // of the reference
    };
    // The gain falls in a straight line with distance: at range 10, a distance of 5 leaves 1 -
    // 5/10 = 0.5 and a distance of 10 leaves 0. Range 0 turns both fading and panning off, so a
    // source 30 to the side is equally loud on both sides.
    const Case cases[] = {
        {"range 10, 5 ahead", 10, Vec3(0, 0, 5), 0.5f, 0.5f},
        {"range 10, 10 ahead", 10, Vec3(0, 0, 10), 0.0f, 0.0f},
        {"range 0, far to the side", 0, Vec3(30, 0, 0), 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        Source* source = Source::Create();
        source->SetSound(sound);
        source->SetLoopMode(true);
        source->SetRange(c.range);
        source->SetPosition(c.position);
        source->Play();
        driver->Render(64); // past the voice's fade-in
        std::vector<float> mix = driver->Render(256);
        EXPECT_NEAR(Peak(mix, 0), c.left * full, 0.02f * full) << c.name;
        EXPECT_NEAR(Peak(mix, 1), c.right * full, 0.02f * full) << c.name;
        source->Release();
    }

    // Out of range, a one-shot waits without a voice (and without restarting every other frame)
    // and starts from the beginning once back in range; a looping one plays at any distance.
    Source* once = Source::Create();
    once->SetSound(sound);
    once->SetRange(10);
    once->SetPosition(Vec3(0, 0, 11));
    once->Play();
    Source* looping = Source::Create();
    looping->SetSound(sound);
    looping->SetLoopMode(true);
    looping->SetRange(10);
    looping->SetPosition(Vec3(0, 0, 11));
    looping->Play();
    // Beyond its range even a looping source gets no voice from Play itself; the first update
    // gives it one.
    EXPECT_EQ(looping->channel, nullptr);
    for (int frame = 0; frame < 4; ++frame)
    {
        driver->Update();
        EXPECT_EQ(once->channel, nullptr) << frame;
        EXPECT_EQ(once->GetState(), Source::Playing) << frame;
        EXPECT_NE(looping->channel, nullptr) << frame;
    }
    // A distance equal to the range still counts as in range, so the source gets a voice although
    // its gain there is 0.
    once->SetPosition(Vec3(0, 0, 10));
    driver->Update();
    ASSERT_NE(once->channel, nullptr);
    EXPECT_NEAR(once->GetTime(), 0.0f, 1e-6);
    once->SetPosition(Vec3(0, 0, 11));
    driver->Update();
    EXPECT_EQ(once->channel, nullptr);
    EXPECT_EQ(once->GetState(), Source::Playing);
    once->Release();
    looping->Release();
    sound->Release();
}

TEST_F(SoundDriverTest, ErrorsRaiseFromTheCallThatCausedThem)
{
    const std::pair<int32_t, const char*> texts[] = {
        {0xA001, "OpenAL: AL_INVALID_NAME"},  {0xA002, "OpenAL: AL_INVALID_ENUM"},
        {0xA003, "OpenAL: AL_INVALID_VALUE"}, {0xA004, "OpenAL: AL_INVALID_OPERATION"},
        {0xA005, "OpenAL: AL_OUT_OF_MEMORY"}, {0xA006, "OpenAL: Unknown error"},
        {1, "OpenAL: Unknown error"},
    };
    // Codes on either side of the known ones get the fallback text.
    for (auto [code, text] : texts)
        EXPECT_EQ(OpenALSoundDriver::ErrorText(code), text) << code;

    driver->Select();
    // No source has this name, so OpenAL records an error, which stays pending until it is read.
    alSourcef(12345, AL_GAIN, 1.0f);
    EXPECT_EQ(EngineError([] { OpenALSoundDriver::CheckError(nullptr); }), "Error: OpenAL: AL_INVALID_NAME");
    // Reading the error cleared it, so a second check finds nothing.
    EXPECT_EQ(EngineError([] { OpenALSoundDriver::CheckError(nullptr); }), "");

    Sound* sound = Tone(0.1);
    Source* source = Source::Create();
    source->SetSound(sound);
    source->Play();
    // The sound lasts 0.1 s, so an offset of 5 s is out of range. SetTime must raise this itself:
    // an error left pending would be blamed on the next call, which the update and the volume
    // change below rule out.
    EXPECT_EQ(EngineError([&] { source->SetTime(5); }), "Error: OpenAL: AL_INVALID_VALUE");
    PrintCapture lines;
    EXPECT_EQ(EngineError([&] { driver->Update(); }), "");
    EXPECT_EQ(EngineError([&] { source->SetVolume(0.5f); }), "");
    source->Release();
    sound->Release();
    for (const std::string& line : lines.lines)
        EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
}

// A driver goes while what it made lives on: those objects keep their values, play nothing,
// make no OpenAL call and die quietly.
TEST_F(SoundDriverTest, ObjectsOutliveTheirDriver)
{
    // A driver can end in two ways, by the engine's shut-down or by the release of its last
    // reference, and both must leave the objects in the same state.
    for (bool shutdown : {false, true})
    {
        SCOPED_TRACE(shutdown ? "System::Shutdown" : "a script's release");
        PrintCapture lines;
        SoundDriver* own;
        if (shutdown)
        {
            SoundDriver::SetCurrent(nullptr);
            // Here GetCurrent supplies the driver that Shutdown ends, so the test has no reference
            // of its own to release.
            own = SoundDriver::GetCurrent();
        }
        else
        {
            own = new LoopbackSoundDriver;
            SoundDriver::SetCurrent(own);
        }
        WavWriter file = WavWriter::Pcm(1, 44100, 16, Constant(441, 1, 1000));
        file.Save(folder.Path("kept.wav"));
        Sound* cached = Sound::Load(folder.Path("kept.wav"));
        Sound* unmanaged = Load("loose.wav", file);
        auto* copy = static_cast<Sound*>(cached->Copy());
        Source* source = Source::Create();
        source->SetSound(cached);
        source->SetLoopMode(true);
        source->Play();
        Pivot* parent = Pivot::Create();
        Listener* listener = Listener::Create(parent);
        // A one-shot still playing holds its sound; with no driver left to see it end, it goes
        // with the driver and lets the sound go.
        unmanaged->Play();
        // One reference is the test's and one belongs to the source that the one-shot made.
        EXPECT_EQ(unmanaged->GetRefCount(), 2);

        if (shutdown)
            System::Shutdown();
        else
            own->Release();
        EXPECT_EQ(SoundDriver::current, nullptr);
        EXPECT_EQ(cached->GetDriver(), nullptr);
        // The objects' pointers to the driver are cleared as it goes; later calls see null and
        // never reach the freed driver.
        EXPECT_EQ(source->driver, nullptr);
        EXPECT_EQ(listener->driver, nullptr);
        EXPECT_EQ(unmanaged->GetRefCount(), 1);
        EXPECT_EQ(source->GetState(), Source::Playing);
        EXPECT_EQ(source->GetVolume(), 1.0f);
        // The state still read Playing with nothing left to play it. Once stopped, the source
        // cannot be started again without a driver, so Play leaves it Stopped.
        source->Stop();
        source->Play();
        EXPECT_EQ(source->GetState(), Source::Stopped);
        cached->Play();
        parent->SetPosition(1, 2, 3);
        EXPECT_EQ(listener->GetPosition(true), Vec3(1, 2, 3));
        auto* again = static_cast<Sound*>(cached->Copy());
        EXPECT_EQ(again->GetDriver(), nullptr);
        // The copy made without a driver still has its samples: 441 frames at 44100 Hz are 0.01 s.
        EXPECT_NEAR(again->GetLength(), 0.01f, 1e-6);

        for (Object* object :
             std::initializer_list<Object*>{again, copy, unmanaged, source, cached, listener, parent})
            object->Release();
        for (const std::string& line : lines.lines)
            EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
        // The next round starts with the fixture's driver current again.
        SoundDriver::SetCurrent(driver);
    }
}

// The null backend plays in real time: a short one-shot ends within a generous wait.
TEST_F(SoundDriverTest, TheDefaultDeviceOpensAtTheFirstWorldUpdate)
{
    World* world = World::Create();
    // Drops a driver the engine may already own, so that the update below has to open the device
    // anew.
    System::Shutdown();
    SoundDriver::SetCurrent(nullptr);
    world->Update();
    auto* made = static_cast<OpenALSoundDriver*>(SoundDriver::owned);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetChannelCount(), 255);
    // 4410 frames are 0.1 s, far below the 20 s limit of the wait.
    WavWriter::Pcm(1, 44100, 16, Constant(4410, 1, 1000)).Save(folder.Path("short.wav"));
    Sound* sound = Sound::Load(folder.Path("short.wav"));
    sound->Play();
    sound->Release();
    EXPECT_EQ(made->sources.Size(), 1u);
    auto start = std::chrono::steady_clock::now();
    while (!made->sources.Empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Sleeping lets the device play on, but the ended source leaves the list only in an
        // update.
        world->Update();
    }
    EXPECT_TRUE(made->sources.Empty());
    System::Shutdown();
    EXPECT_EQ(SoundDriver::owned, nullptr);
    EXPECT_EQ(SoundDriver::current, nullptr);
    world->Release();
    World::SetCurrent(nullptr);
}

class SoundScriptTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        graphics = new TestGraphicsDriver;
    }
    void TearDown() override
    {
        // The reverse of SetUp: the graphics driver outlives whatever the base class still tears
        // down.
        ScriptTest::TearDown();
        graphics->Release();
    }
    TestGraphicsDriver* graphics = nullptr;
};

TEST_F(SoundScriptTest, ScriptsMakeAndSwitchDrivers)
{
    // The driver current before the script's, put back at the end.
    SoundDriver* found = SoundDriver::current;
    Interpreter::ExecuteString("made = OpenALSoundDriver:Create() SoundDriver:SetCurrent(made)");
    auto* made = SoundDriver::current;
    ASSERT_NE(made, found);
    EXPECT_EQ(Eval("tolua.type(made)"), "OpenALSoundDriver");
    // The script must get the very value it already holds for this driver, not a second one for
    // the same object.
    EXPECT_EQ(Eval("rawequal(made, SoundDriver:GetCurrent())"), "true");

    Listener* listener = Listener::Create();
    Source* source = Source::Create();
    WavWriter::Pcm(1, 44100, 8, "\x80\x80").Save(folder.Path("a.wav"));
    Sound* sound = Sound::Load(folder.Path("a.wav"));
    // Each object is pushed as a plain Object, so the Lua type has to come from its real class.
    for (auto [object, name] :
         {std::pair<Object*, const char*>{listener, "Listener"}, {source, "Source"}, {sound, "Sound"}})
    {
        Interpreter::PushObject(object);
        Interpreter::SetGlobal("pushed");
        EXPECT_EQ(Eval("tolua.type(pushed)"), name);
    }
    // The global still refers to the last object pushed, so it is cleared before the releases.
    Interpreter::ExecuteString("pushed = nil");
    listener->Release();
    source->Release();
    sound->Release();

    // The script holds the driver's one reference: its release ends the driver.
    EXPECT_EQ(Failure("made:Release() made = nil"), "");
    EXPECT_EQ(SoundDriver::current, nullptr);
    SoundDriver::SetCurrent(found);
}

} // namespace
