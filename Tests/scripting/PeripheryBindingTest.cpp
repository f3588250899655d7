/*
 * Drives the GUI, sound, shape and Steam classes from Lua and checks the values, errors and
 * program exits that come back. One fixture stands on a world, the other on a local Steam client
 * kept in a scratch folder. Objects a script makes and has to release go through own, and TearDown
 * releases them before the things they were made on. Many cases store a global that later cases in
 * the same list use, so the lists depend on their order. Failures that end the program are run in
 * a child process.
 */
#include "BindingCaseTest.h"
#include "LoopbackSoundDriver.h"
#include "OutlineFont.h"
#include "WavWriter.h"
#include "WorldFixture.h"

#include "gui/GUI.h"
#include "gui/Widget.h"
#include "platform/Time.h"
#include "sound/SoundDriver.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The GUI, sound and shape classes as scripts reach them on the test driver's world; what a case
// makes it passes through own.
class PeripheryBindingTest : public BindingCases<WorldFixture>
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the two definitions after it are made for the script
        // it sets up.
        WorldFixture::SetUp();
        DefinePrinters();
        DefineOwn();
    }

    void TearDown() override
    {
        // Runs before the base TearDown, so objects that scripts own are let go while the world
        // still stands.
        EXPECT_EQ(ReleaseOwned(), "");
        WorldFixture::TearDown();
    }
};

// Covers building widgets with and without a parent, and the entries that every widget kind
// shares, which are tried on a panel.
TEST_F(PeripheryBindingTest, GUIsAndWidgetsAreBuiltUnderTheirParents)
{
    Interpreter::ExecuteString("g = own(GUI:Create()) root = g:GetRoot() "
                               "panel = Panel:Create(100, 50, 200, 100, root)");
    Widget* root = GUI::GetDefault()->GetRoot();
    // Counted after g and the panel were made, so the difference checked later comes only from the
    // cases.
    const size_t before = root->children.size();
    // T joins its arguments with spaces. Lua keeps the extra results of only the last call in a
    // list, so of the three AddItem calls just the last shows its text: "-1 -1 0 1 2 c". Selecting
    // item 9 of four leaves 2 selected, and -1 clears the selection. The slider at 10, 20 in the
    // panel at 100, 50 is at 110, 70 globally. A label position of 10.9 is cut to 10.
    ExpectValues({
        {"tolua.type(g)", "GUI"},
        {"tolua.type(root)", "Widget"},
        {"(function() local b, text = Button:Create('Go', 10, 10, 80, 24) return T(tolua.type(b), text) end)()",
         "Button Go"},
        {"select(2, Button:Create(nil, 0, 0, 80, 24))", ""},
        {"select(2, Label:Create(12, 0, 0, 80, 24))", "12"},
        {"(function() local l = Label:Create('l', 10.9, 0, 80, 24) return T(tolua.type(l), l:GetClassName(), "
         "l:GetPosition(false).x) end)()",
         "Label GUILabel 10"},
        {"tolua.type(Slider:Create(0, 0, 100, 20, panel, 1))", "Slider"},
        {"tolua.type(ChoiceBox:Create(0, 0, 100, 20))", "ChoiceBox"},
        {"(function() local b, text = TextButton:Create('Press', 0, 0, 80, 24) return T(tolua.type(b), text) end)()",
         "TextButton Press"},
        {"select('#', g:Update())", "0"},
        {"select('#', g:Update(1, 2, 1, 0, 0))", "0"},
        {"select('#', g:Draw(nil))", "0"},
        {"select('#', g:Hide())", "0"},
        {"select('#', g:Show())", "0"},
        // Every widget kind answers the widget entries.
        {"(function() local w = panel return T(w:GetSelectedItem(), w:SelectedItem(), w:AddItem('a'), w:AddItem('b'), "
         "w:AddItem('c')) end)()",
         "-1 -1 0 1 2 c"},
        {"select('#', panel:AddItem('d'))", "2"},
        {"(function() panel:SelectItem(2) local a = panel:GetSelectedItem() panel:SelectItem(9) "
         "local b = panel:GetSelectedItem() panel:SelectItem(-1) return T(a, b, panel:GetSelectedItem(), "
         "panel:GetItemText(1)) end)()",
         "2 2 -1 b"},
        {"(function() local s = Slider:Create(0, 0, 10, 10, panel) s:SetPosition(10, 20) local l, g = "
         "s:GetPosition(false), s:GetPosition(true) return T(l.x, l.y, g.x, g.y, rawequal(l, s:GetPosition(false))) "
         "end)()",
         "10 20 110 70 false"},
        {"(function() panel:SetValue(1000) return panel:GetValue() end)()", "1000"},
        {"T(panel:GetWidth(), panel:GetHeight())", "200 100"},
        {"select('#', panel:SetText('x'))", "0"},
        {"select('#', panel:SetFont(nil))", "0"},
    });
    // The six are two buttons, two labels, the choice box and the text button; both sliders were
    // given the panel.
    EXPECT_EQ(root->children.size(), before + 6) << "the widgets without a parent hang under the default GUI";
    // The last argument picks the colour: left out it is the widget's own, 1 is the text's. The
    // write with 2 comes last, so the checks also show that it leaves those two alone.
    Interpreter::ExecuteString("panel:SetColor(1, 0, 0, 1) panel:SetColor(0, 1, 0, 1, 1) panel:SetColor(0, 0, 1, 1, 2)");
    Widget* panel = static_cast<Widget*>(ScriptObject("panel"));
    // Stops the test here, since the lines after it read through the pointer.
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->color, Vec4(1, 0, 0, 1));
    EXPECT_EQ(panel->textcolor, Vec4(0, 1, 0, 1));
    EXPECT_EQ(panel->text, "x");
    // Self is argument 1 and the four numbers are 2 to 5, which puts the slider's parent at 6.
    // Update takes no arguments or five, so two are refused as if none were allowed.
    ExpectErrors({
        {"Slider:Create(0, 0, 100, 20, g)", Mismatch("Create", 6, "GUI", "Widget")},
        {"GUI.Create()", Mismatch("Create", 1, "[no object]", "GUI")},
        {"g:Update(1, 2)", Mismatch("Update", 2, "number", "[no object]")},
        {"panel:GetPosition()", Mismatch("GetPosition", 2, "[no object]", "boolean")},
        {"GUI.Show(nil)", "invalid 'self' in function 'Show'"},
        {"Widget.Hide(nil)", "invalid 'self' in function 'Hide'"},
        // A widget belongs to its parent.
        {"panel:Release()", "Object is not held by the script."},
        {"root:Release()", "Object is not held by the script."},
    });
}

// Swaps in a loopback sound driver for this test alone and puts the earlier one back at the end.
TEST_F(PeripheryBindingTest, SourcesPlayPauseAndStopOnTheLoopbackDriver)
{
    SoundDriver* previous = SoundDriver::current;
    auto* sound = new LoopbackSoundDriver;
    // The driver has to be current before the script loads a sound or creates a listener or
    // source.
    SoundDriver::SetCurrent(sound);
    // 4410 samples at 44100 a second last 0.1 seconds, the length the script reads below.
    WavWriter::Pcm(1, 44100, 16, WavWriter::Samples(4410, 1, 16)).Save(folder.Path("tone.wav"));
    // The globals tone and src are set by early cases and used by the later ones. The state goes
    // 1, 2, 1, 0 through play, pause, resume and stop, matching the constants for playing, paused
    // and stopped. The volume is stored as a float, so 0.3 comes back to Lua as
    // 0.30000001192092896.
    ExpectValues({
        {"(function() local s, path = own(Sound:Load('tone.wav')) tone = s return T(tolua.type(s), path, "
         "s:GetLength()) end)()",
         "Sound tone.wav 0.1"},
        {"T(Sound:Load('missing.wav'))", "nil missing.wav"},
        {"T(Sound:Load('/etc/hostname'))", "nil /etc/hostname"},
        {"tolua.type(own(Listener:Create()))", "Listener"},
        {"(function() src = own(Source:Create()) src:SetSound(tone) src:Play() return src:GetState() end)()", "1"},
        {"(function() src:Pause() return src:GetState() end)()", "2"},
        {"(function() src:Resume() return src:GetState() end)()", "1"},
        {"(function() src:Stop() return src:GetState() end)()", "0"},
        {"T(Source.Stopped, Source.Playing, Source.Paused, Sound.Mono8, Sound.Stereo32)", "0 1 2 1 6"},
        {"(function() src:SetVolume(0.3) return src:GetVolume() == 0.30000001192092896 end)()", "true"},
        {"(function() src:SetPitch(2) return src:GetPitch() end)()", "2"},
        {"select('#', src:SetVelocity(5))", "0"},
        {"(function() src:SetRange(10) src:SetLoopMode(true) return select('#', src:SetPosition(Vec3(1, 2, 3))) end)()",
         "0"},
        {"(function() src:SetTime(0.05) return src:GetTime() < 0.1 end)()", "true"},
        {"(function() src:SetSound(nil) tone:Play() return select('#', src:Cue()) end)()", "0"},
    });
    ExpectErrors({
        {"src:SetPosition(nil)", Mismatch("SetPosition", 2, "nil", "value")},
        {"Source.Play(nil)", "invalid 'self' in function 'Play'"},
        {"Sound.Play(nil)", "invalid 'self' in function 'Play'"},
    });
    // The sound, listener and source were made on the loopback driver, so they are released before
    // it is replaced and released itself. TearDown calls ReleaseOwned again for whatever is left.
    EXPECT_EQ(ReleaseOwned(), "");
    SoundDriver::SetCurrent(previous);
    sound->Release();
}

// Numbers left out are filled in, so none, three, seven or nine of them all make a shape. Without
// a surface the result is nil, not an error, and so is a decomposition of a flat plane.
TEST_F(PeripheryBindingTest, ShapesAreMadeFromNineNumbersOrASurface)
{
    ExpectValues({
        {"tolua.type(own(Shape:Sphere()))", "Shape"},
        {"tolua.type(own(Shape:Box(0, 0, 0, 0, 0, 0, 2)))", "Shape"},
        {"tolua.type(own(Shape:Cylinder(0, 1, 0)))", "Shape"},
        {"tolua.type(own(Shape:Cone(0, 0, 0, 0, 0, 0, 1, 2, 3)))", "Shape"},
        {"tolua.type(own(Shape:Capsule()))", "Shape"},
        {"tolua.type(own(Shape:ConvexHull(own(Surface:Plane()))))", "Shape"},
        {"tolua.type(own(Shape:PolyMesh(own(Surface:Plane()))))", "Shape"},
        {"Shape:ConvexDecomposition(own(Surface:Plane()))", "nil"},
        {"Shape:ConvexHull(nil)", "nil"},
        {"Shape:PolyMesh(nil)", "nil"},
        {"T(Shape:Load('missing.phy'))", "nil missing.phy"},
        {"T(Shape:Load('/etc/hostname'))", "nil /etc/hostname"},
    });
    // A nil given outright is not the same as a number left out. It is the seventh number after
    // self, hence position 8.
    ExpectErrors({
        {"Shape:Box(0, 0, 0, 0, 0, 0, nil)", Mismatch("Box", 8, "nil", "number")},
        {"Shape.Sphere()", Mismatch("Sphere", 1, "[no object]", "Shape")},
    });
}

// The engine's own errors end the program from a script call, with the printed line.
TEST_F(PeripheryBindingTest, EngineErrorsEndTheProgram)
{
    // Every widget loads the default font: one at its path is loaded once and shared by the chain.
    folder.Write("Fonts/Arial.ttf", OutlineFont::File(true));
    // The chain reaches the deepest place a script may build, the root being 1 deep.
    Interpreter::ExecuteString("g = own(GUI:Create()) p = Panel:Create(0, 0, 10, 10, g:GetRoot()) "
                               "deepest = p for depth = 3, 1024 do deepest = Panel:Create(0, 0, 10, 10, deepest) end");
    // The new panel p has no items, so index 0 is already out of range. With the root at depth 1
    // and p at 2, the loop from 3 to 1024 leaves deepest at 1024, and one more child would be at
    // 1025.
    const std::vector<Case> cases = {
        {"p:GetItemText(0)", "Error: Assert failed."},
        {"Panel:Create(0, 0, 10, 10, deepest)", "Error: Widgets cannot be nested more than 1024 deep."},
    };
    // EXPECT_EXIT runs its block in a child process, so the end of the program doesn't stop the
    // remaining cases. The expected text becomes part of a regular expression, where its dots
    // match other characters too.
    for (const Case& k : cases)
        EXPECT_EXIT(
            {
                Interpreter::ExecuteString("info, other = nil, nil collectgarbage()");
                // Neither Lua's memory nor what the program's end destroys is searched for
                // pointers: what the script holds is kept on this stack.
                Object* kept = ScriptObject("g");
                (void)kept;
                PrintToStandardError();
                Interpreter::ExecuteString(k.expression);
            },
            ::testing::ExitedWithCode(1), "^" + k.expected + "\n$")
            << k.expression;
}

// Steam on the local client over a scratch folder, and on the absent client.
class SteamBindingTest : public BindingCases<ScriptTest>
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        DefinePrinters();
        DefineOwn();
        std::filesystem::create_directories(folder.Path("client"));
        // The function passed second returns at once, so anything that waits through it takes no
        // time in these tests.
        Time::SetClock(nullptr, [](uint32_t) {});
        driver = new TestGraphicsDriver;
        client = std::make_unique<LocalSteamClient>(folder.Path("client"), LocalSteamClient::Settings());
        // Steamworks is given a plain pointer; the fixture keeps ownership and has to outlast its
        // use.
        Steamworks::SetClient(client.get());
    }

    void TearDown() override
    {
        // The board a script owns is released while the client is still set.
        EXPECT_EQ(ReleaseOwned(), "");
        // Cleared before the client is destroyed, so Steamworks isn't left with a dangling
        // pointer.
        Steamworks::SetClient(nullptr);
        client.reset();
        driver->Release();
        // Undoes the replacement made in SetUp, which would otherwise stay in force for later
        // tests.
        Time::SetClock(nullptr, nullptr);
        ScriptTest::TearDown();
    }

    TestGraphicsDriver* driver = nullptr;
    // Destroyed by reset in TearDown, after Steamworks has let go of the pointer.
    std::unique_ptr<LocalSteamClient> client;
};

// Covers the leaderboard, user and controller entries against a board prepared on disk.
TEST_F(SteamBindingTest, BoardsUsersAndControllersOfTheLocalClient)
{
    // The user with 70 is listed after the one with 50, so the order read back, 100 then 76000001,
    // shows that entries are ranked by score and not by their place in the file.
    folder.Write(std::string("client/") + LocalSteamClient::StateFile,
                 "board\tHiscore\t2\t1\nscore\tHiscore\t76000001\t50\nscore\tHiscore\t100\t70\n");
    // Initialize has to come first, and the board global is set by the fourth case for the
    // SetScore case after it. User ids are passed and returned as text.
    ExpectValues({
        {"Steamworks:Initialize()", "true"},
        {"Steamworks:GetInitialized()", "true"},
        {"Steamworks:GetUserID()", "76000001"},
        {"(function() board = own(Steamworks:GetLeaderboard()) return T(tolua.type(board), "
         "board:CountEntries(), board:GetEntryUserID(0), board:GetEntryScore(0), board:GetEntryUserID(1)) end)()",
         "Leaderboard 2 100 70 76000001"},
        {"board:SetScore(90)", "true"},
        {"select(2, Steamworks:GetUserName(Steamworks:GetUserID()))", "76000001"},
        {"type((Steamworks:GetUserName('76000001')))", "string"},
        {"Steamworks:GetMaxSteamControllers()", "16"},
        {"Steamworks:ButtonDown(1, -1)", "false"},
        {"V2(Steamworks:GetPadPosition(1, 0))", "0 0"},
        {"select('#', Steamworks:TriggerHapticPulse(1, 0, 100))", "0"},
    });
    // A nil self passes the type check and is refused afterwards under the name with the trailing
    // underscore; a number is refused by the type check, under the script's name.
    ExpectErrors({
        {"Leaderboard.GetEntryUserID(nil, 1)", "invalid 'self' in function 'GetEntryUserID_'"},
        {"Leaderboard.GetEntryUserID(5, 1)", Mismatch("GetEntryUserID", 1, "number", "Leaderboard")},
        {"Steamworks.GetUserID()", Mismatch("GetUserID", 1, "[no object]", "Steamworks")},
    });
    // Reading entries and setting a score added no further hold on the board.
    EXPECT_EQ(HeldByScripts("board"), 1u);
    // The script called GetLeaderboard without arguments, so Hiscore, 2 and 1 here are the
    // defaults.
    EXPECT_TRUE(client->calls.end() !=
                std::find(client->calls.begin(), client->calls.end(), "FindOrCreateLeaderboard Hiscore 2 1"));
}

// Without a client the entries give false or nil instead of raising an error, and those that
// return their text argument still do so.
TEST_F(SteamBindingTest, TheAbsentClientAnswersNilAndFalse)
{
    // Only the pointer is cleared; the fixture's client lives on until TearDown, which can clear
    // it again without harm.
    Steamworks::SetClient(nullptr);
    ExpectValues({
        {"Steamworks:Initialize()", "false"},
        {"Steamworks:GetLeaderboard('Other', 3)", "nil"},
        {"T(Steamworks:GetUserAvatar('5'))", "nil 5"},
        {"Steamworks:IsControllerEnabled(0)", "false"},
        {"T(HTMLRenderer:Create('http://a', 64, 64))", "nil http://a"},
    });
}

} // namespace
