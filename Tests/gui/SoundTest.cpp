/*
 * Checks when the GUI plays its click and rollover sounds, and what happens when their files are
 * missing or do not load. The fixture makes a loopback sound driver current and starts the pointer
 * on the root, off button A. A test drives Update, then counts the active channels; as nothing is
 * rendered before TearDown, the expected plays are running totals within a test. The GUI loads a
 * sound when it is first needed and keeps it in clicksound or rolloversound.
 */
#include "GUITest.h"
#include "LoopbackSoundDriver.h"
#include "PrintCapture.h"
#include "WavWriter.h"

#include "gui/ChoiceBox.h"
#include "gui/Label.h"
#include "gui/Panel.h"
#include "gui/TextButton.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"

#include <algorithm>
#include <fstream>

namespace Tandrevel
{

namespace
{

// The GUI's sounds played on the loopback driver: every play holds a voice for the sound's whole
// second, as nothing is mixed, so the active channels count the plays.
class GUISoundTest : public GUITest
{
protected:
    SoundDriver* previous = nullptr;
    LoopbackSoundDriver* sound = nullptr;
    std::vector<std::string> log;

    void SetUp() override
    {
        GUITest::SetUp();
        previous = SoundDriver::current;
        sound = new LoopbackSoundDriver;
        SoundDriver::SetCurrent(sound);
        RecordingButton::Make("A", log, 20, 10, 50, 20, Root());
        gui->Update(300, 300, 0, 0, 0);
    }

    void TearDown() override
    {
        // One-shots are released by the update after they end.
        sound->Render(LoopbackSoundDriver::Rate + 1024);
        sound->Update();
        // The GUI, with the sounds it keeps, goes while the loopback driver is still current; the
        // driver is replaced and released last.
        GUITest::TearDown();
        SoundDriver::SetCurrent(previous);
        sound->Release();
    }

    static void WriteSounds()
    {
        std::filesystem::create_directories("Sound/UI");
        // As many samples as the rate make one second, here mono and 16 bit. A failing ASSERT_TRUE
        // leaves this function, not the test that called it.
        for (const char* path : {"Sound/UI/click.wav", "Sound/UI/rollover.wav"})
            ASSERT_TRUE(WavWriter::Pcm(1, LoopbackSoundDriver::Rate, 16,
                                       WavWriter::Samples(LoopbackSoundDriver::Rate, 1, 16))
                            .Save(path));
    }

    int32_t Plays() { return sound->CountActiveChannels(); }
};

} // namespace

TEST_F(GUISoundTest, EnteringAButtonAndReleasingOverItPlayTheirSounds)
{
    WriteSounds();
    struct Step
    {
        const char* name;
        int32_t x, y, button;
        int32_t plays;
        // False until the first release over the button: the click is loaded when it is first to
        // play, not when the GUI is created.
        bool clickloaded;
    } steps[] = {
        {"entering the button from the root plays the rollover", 30, 15, 0, 1, false},
        {"going back to the root plays nothing", 300, 300, 0, 1, false},
        {"entering again plays it again", 30, 15, 0, 2, false},
        {"a press plays nothing", 30, 15, 1, 2, false},
        {"the release over the button clicks", 30, 15, 0, 3, true},
        {"a press dragged off plays nothing", 300, 300, 1, 3, true},
        {"nor does its release away from the button", 300, 300, 0, 3, true},
        {"entering once more", 30, 15, 0, 4, true},
        {"pressed again", 30, 15, 1, 4, true},
        {"a second click", 30, 15, 0, 5, true},
    };
    Sound* rollover = nullptr;
    for (const Step& step : steps)
    {
        gui->Update(step.x, step.y, step.button, 0, 0);
        EXPECT_EQ(Plays(), step.plays) << step.name;
        EXPECT_EQ(gui->clicksound != nullptr, step.clickloaded) << step.name;
        // Each sound is loaded once and kept.
        ASSERT_NE(gui->rolloversound, nullptr) << step.name;
        // Keeps the pointer from the first step; an equal pointer in later steps shows that the
        // sound was not loaded again.
        if (!rollover)
            rollover = gui->rolloversound;
        EXPECT_EQ(gui->rolloversound, rollover) << step.name;
    }
}

TEST_F(GUISoundTest, TheRolloverPlaysOncePerUpdateAndNeverForLabelsOrPanels)
{
    // Only the rollover is there to play, so the plays count rollovers alone.
    WriteSounds();
    std::filesystem::remove("Sound/UI/click.wav");
    PrintCapture lines;
    RecordingButton::Make("B", log, 100, 10, 50, 20, Root());
    Panel::Create(200, 200, 50, 50, Root());
    Label::Create("L", 400, 200, 50, 50, Root());
    struct Step
    {
        const char* name;
        int32_t x, y, button;
        // Button entries the update makes, and the plays so far.
        int32_t entries, plays;
    } steps[] = {
        {"entering A", 30, 15, 0, 1, 1},
        {"a press with button state 2", 30, 15, 2, 0, 1},
        {"a move with it, no drag", 40, 15, 2, 0, 1},
        {"onto B and released in one update: B entered twice, one rollover", 110, 15, 0, 2, 2},
        {"a panel", 210, 210, 0, 0, 2},
        {"a label", 410, 210, 0, 0, 2},
        {"the root", 300, 300, 0, 0, 2},
        {"a panel straight from the root", 210, 210, 0, 0, 2},
    };
    for (const Step& step : steps)
    {
        log.clear();
        gui->Update(step.x, step.y, step.button, 0, 0);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& call)
                                { return call.find(" enter ") != std::string::npos; }),
                  step.entries)
            << step.name;
        // In the fourth step B is entered twice in one update, yet the plays go from 1 to 2: the
        // second entry finds the rollover already played for this update.
        EXPECT_EQ(Plays(), step.plays) << step.name;
    }
}

TEST_F(GUISoundTest, TextButtonPressesAndChoiceBoxChangesClick)
{
    WriteSounds();
    TextButton::Create("Go", 100, 200, 50, 20, Root());
    Widget* single = ChoiceBox::Create(300, 200, 100, 20, Root());
    single->AddItem("A");
    single->SelectItem(0);
    Widget* pair = ChoiceBox::Create(300, 300, 100, 20, Root());
    pair->AddItem("A");
    pair->AddItem("B");
    struct Case
    {
        // The points at x 390 lie near the right end of the choice boxes, which span 300 to 400.
        // With one item a step leads back to the item already selected, so nothing changes; with
        // two it reaches another.
        const char* name;
        int32_t x, y;
        int32_t clicks;
    } cases[] = {{"a text button clicks at its press", 110, 205, 1},
                 {"a choice box stepping onto itself is silent", 390, 205, 0},
                 {"a choice box that changes clicks", 390, 305, 1}};
    for (const Case& entry : cases)
    {
        gui->Update(entry.x, entry.y, 0, 0, 0);
        // Taken after the pointer has arrived, so a rollover from entering the widget is not
        // counted as a click.
        int32_t before = Plays();
        gui->Update(entry.x, entry.y, 1, 0, 0);
        EXPECT_EQ(Plays(), before + entry.clicks) << entry.name;
        gui->Update(entry.x, entry.y, 0, 0, 0);
        EXPECT_EQ(Plays(), before + entry.clicks) << entry.name << ": the release adds nothing";
    }
}

TEST_F(GUISoundTest, MissingSoundsPrintAtEveryNeedAndTheEventsGoOn)
{
    PrintCapture lines;
    // The loader names the file as it resolved it.
    auto count = [&](const std::string& file)
    {
        // Matches the fixed start of the message and the file name with its closing quote, so the
        // folder in front of the name may be whatever the loader resolved.
        return std::count_if(lines.lines.begin(), lines.lines.end(),
                             [&](const std::string& line)
                             {
                                 return line.rfind("Error: Failed to load sound \"", 0) == 0 &&
                                        line.find(file + "\"") != std::string::npos;
                             });
    };

    gui->Update(30, 15, 0, 0, 0);
    gui->Update(300, 300, 0, 0, 0);
    gui->Update(30, 15, 0, 0, 0);
    // Two entries from the root give two messages: a failed load is not remembered, so the file is
    // looked for again.
    EXPECT_EQ(count("Sound/UI/rollover.wav"), 2);
    for (int32_t i = 0; i < 2; ++i)
    {
        // Empties the queue so that the one event counted below is this click's own; the action is
        // queued although its sound is missing.
        TakeEvents();
        gui->Update(30, 15, 1, 0, 0);
        gui->Update(30, 15, 0, 0, 0);
        std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, Event::WidgetAction);
    }
    EXPECT_EQ(count("Sound/UI/click.wav"), 2);
    EXPECT_EQ(gui->clicksound, nullptr);
    EXPECT_EQ(gui->rolloversound, nullptr);
    EXPECT_EQ(Plays(), 0);

    // Files that appear later are found at the next need.
    WriteSounds();
    gui->Update(30, 15, 1, 0, 0);
    gui->Update(30, 15, 0, 0, 0);
    EXPECT_NE(gui->clicksound, nullptr);
    // The rollover file exists now too, but the pointer stayed over A, so the click is the one
    // play.
    EXPECT_EQ(Plays(), 1);
}

TEST_F(GUISoundTest, BytesThatAreNoWavGiveTheLoadersErrorAndSilence)
{
    std::filesystem::create_directories("Sound/UI");
    std::ofstream("Sound/UI/rollover.wav", std::ios::binary) << "RIFF\x04\0\0\0WAVEnot a wave file";
    PrintCapture lines;
    gui->Update(30, 15, 0, 0, 0);
    // A file that fails to load leaves the GUI's pointer null, as a missing one does, and the
    // button is entered without a play.
    EXPECT_EQ(gui->rolloversound, nullptr);
    EXPECT_EQ(Plays(), 0);
    EXPECT_FALSE(lines.lines.empty());
}

} // namespace Tandrevel
