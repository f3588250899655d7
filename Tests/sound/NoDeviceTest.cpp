/*
 * Checks that the engine goes on working when OpenAL finds no device. The test starts
 * WithoutDevice in a child process, once for each environment, and compares its exit status,
 * standard output and standard error as a whole. The child adds each unmet expectation to one
 * string, writes it to standard error and returns 0 only if it is empty.
 */
#include "ChildProgram.h"
#include "EngineError.h"
#include "SceneWriter.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"
#include "WavWriter.h"
#include "core/Bank.h"
#include "platform/System.h"
#include "scene/Map.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "sound/Listener.h"
#include "sound/OpenALSoundDriver.h"
#include "sound/Sound.h"
#include "sound/Source.h"

#include <cstdio>
#include <gtest/gtest.h>

using namespace Tandrevel;

namespace
{

// A program on a machine without an audio device: three world updates, then everything a map or
// script does with sound, a map with a listener record included. It runs in a process of its own, since the
// default device is tried once per process; what it finds wrong goes to standard error.
int WithoutDevice()
{
    auto* graphics = new TestGraphicsDriver;
    World* world = World::Create();
    // More than one update, so that a warning repeated at each would show in the output.
    for (int i = 0; i < 3; ++i)
        world->Update();
    std::fflush(stdout);
    System::SetPrintMode(false);
    std::string failures;
    auto check = [&](bool ok, const char* what)
    {
        if (!ok)
            failures += std::string(what) + "\n";
    };
    check(SoundDriver::GetCurrent() == nullptr, "GetCurrent gives a driver");

    TempFolder folder;
    const std::string samples = WavWriter::Samples(4000, 1, 8);
    // 4000 samples at 8000 Hz give the 0.5 s checked below.
    WavWriter::Pcm(1, 8000, 8, samples).Save(folder.Path("a.wav"));
    Sound* sound = Sound::Load(folder.Path("a.wav"));
    check(sound && !sound->GetDriver() && sound->GetLength() == 0.5f &&
              std::string(sound->data->buffer, size_t(sound->data->GetSize())) == samples,
          "the sound is not the file's");
    if (!sound)
        return 1;
    sound->Play();
    Source* source = Source::Create();
    source->SetSound(sound);
    source->Play();
    // Without a driver, Play leaves the state at Stopped, not at a Playing that could never end.
    check(source->GetState() == Source::Stopped, "the source plays");
    Pivot* parent = Pivot::Create();
    Listener* listener = Listener::Create(parent);
    parent->SetPosition(1, 2, 3);
    check(listener->GetPosition(true) == Vec3(1, 2, 3), "the listener does not follow its parent");
    SceneWriter writer;
    SceneWriter::Record ears;
    ears.classcode = Object::ListenerClass;
    ears.id = 1;
    ears.name = "ears";
    SceneWriter::Record hat;
    hat.id = 2;
    hat.name = "hat";
    // The hat hangs under the listener's record, so finding it with that parent shows that the
    // listener was built and its children read.
    ears.children = {hat};
    writer.records = {ears};
    writer.Save(folder.Path("m.map"));
    check(Map::Load(folder.Path("m.map"), Asset::LoadQuiet), "the map does not load");
    Entity* loaded = world->FindEntity("ears");
    check(loaded && loaded->GetClass() == Object::ListenerClass && !static_cast<Listener*>(loaded)->driver &&
              world->FindEntity("hat") && world->FindEntity("hat")->GetParent() == loaded,
          "the map's listener is missing or without its child");
    parent->EmitSound(sound);
    check(parent->soundsources.Empty(), "the entity keeps an emitted source");
    // An explicit Create raises, while the world's updates only warn.
    check(EngineError([] { OpenALSoundDriver::Create(); }) ==
              "Error: Failed to initialize sound device.  Is OpenAL installed?",
          "OpenALSoundDriver::Create does not raise");
    for (Object* object : std::initializer_list<Object*>{listener, parent, source, sound, world, graphics})
        object->Release();
    std::fputs(failures.c_str(), stderr);
    return failures.empty() ? 0 : 1;
}

// Initialised with the program's globals, so the name is registered before the test below runs.
const bool registered = ChildProgram::Register("WithoutDevice", WithoutDevice);

TEST(NoDeviceTest, SoundIsOffAfterOneWarning)
{
    ASSERT_TRUE(registered);
    TempFolder folder;
    // OpenAL's ALSA output on a device that does not exist: noisy on any machine.
    folder.Write("alsoft.conf", "[alsa]\ndevice = tandrevel-no-such-device\n");
    // ALSOFT_DRIVERS limits OpenAL Soft to the back ends it lists, so a working device of another
    // kind on the machine cannot be opened instead.
    const std::vector<std::string> environments[] = {
        {"ALSOFT_DRIVERS=alsa", "ALSOFT_CONF=" + folder.Path("alsoft.conf")},
        {"ALSOFT_DRIVERS=wave"},
    };
    for (const std::vector<std::string>& environment : environments)
    {
        ChildProgram::Result result = ChildProgram::Run("WithoutDevice", environment);
        EXPECT_EQ(result.status, 0) << environment[0];
        EXPECT_EQ(result.output,
                  "Warning: Failed to initialize sound device.  Is OpenAL installed?  Sound is off.\n")
            << environment[0];
        // This covers the child's own failure texts and also whatever the audio libraries print
        // there.
        EXPECT_EQ(result.errors, "") << environment[0];
    }
}

} // namespace
