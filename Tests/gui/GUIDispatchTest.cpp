/*
 * Checks which widget handlers the GUI calls for a sequence of pointer positions and button
 * states, in which order and with which coordinates. RecordingButton writes the calls into a log
 * that is compared word for word. Update compares its arguments with those of the update before,
 * so what a step gives depends on the steps ahead of it. Other tests watch the GUI's own state:
 * the rollover stamp, the update counter and the root's size, taken from the current context.
 */
#include "GUITest.h"

#include "gui/Label.h"
#include "gui/Panel.h"
#include "platform/Window.h"

namespace Tandrevel
{

namespace
{

// One Update of a pointer script and the handler calls it must give, in order.
struct Step
{
    int32_t x, y, button1, button2, button3;
    // Coordinates count from the widget's corner, so the pointer at (30, 15) is 10 5 for A at (20,
    // 10). The enter sent after a release carries the pointer's place in the GUI instead, as in "B
    // enter 110 15".
    std::vector<std::string> calls;
};

struct Script
{
    const char* name;
    // The steps share one GUI and build on each other: while state 1 is held, moves go to the
    // pressed widget and no other is entered until the release.
    std::vector<Step> steps;
};

// A at (20, 10) and B at (100, 10), both 50 by 20, and C 10 by 5 at (0, 0), in a 640 by 480
// context.
const Script scripts[] = {
    {"the first update hovers at (0, 0)", {{0, 0, 0, 0, 0, {"C enter 0 0", "C rollover"}}}},
    {"a still pointer gives no move, enter or leave; a press reaches the widget hovered last",
     {{30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}},
      {30, 15, 0, 0, 0, {}},
      {30, 15, 1, 0, 0, {"A down 10 5 1"}},
      {30, 15, 0, 0, 0, {"A up 10 5 1"}}}},
    {"press, drag off and release over a second widget",
     {{30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}},
      {30, 15, 1, 0, 0, {"A down 10 5 1"}},
      {40, 15, 1, 0, 0, {"A move 20 5"}},
      {5, 15, 1, 0, 0, {"A move -15 5", "A leave -15 5"}},
      {110, 15, 1, 0, 0, {"A move 90 5", "A leave 90 5"}},
      {110, 15, 0, 0, 0, {"A up 90 5 1", "B enter 110 15", "B rollover"}},
      {111, 15, 0, 0, 0, {"B move 11 5"}}}},
    {"a press outside the context is ignored; the release still reaches the widget pressed before",
     {{30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}},
      {30, 15, 1, 0, 0, {"A down 10 5 1"}},
      {30, 15, 0, 0, 0, {"A up 10 5 1"}},
      {700, 15, 0, 0, 0, {"A leave 680 5"}},
      {700, 15, 1, 0, 0, {}},
      {700, 15, 0, 0, 0, {"A up 680 5 1"}}}},
    {"only the first button state counts",
     {{30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}},
      {30, 15, 0, 1, 0, {}},
      {30, 15, 0, 0, 1, {}},
      {30, 15, 1, 0, 0, {"A down 10 5 1"}}}},
    {"button state 2 presses and never drags; B is entered twice with one rollover",
     {{30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}},
      {30, 15, 2, 0, 0, {"A down 10 5 1"}},
      {40, 15, 2, 0, 0, {"A move 20 5"}},
      {110, 15, 0, 0, 0, {"A leave 90 5", "B enter 10 5", "B rollover", "A up 90 5 1", "B enter 110 15"}}}},
    {"entering a button from the root plays the rollover, going back plays nothing",
     {{300, 300, 0, 0, 0, {}},
      {30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}},
      {300, 300, 0, 0, 0, {"A leave 280 290"}},
      {30, 15, 0, 0, 0, {"A enter 10 5", "A rollover"}}}},
};

} // namespace

class GUIDispatchTest : public GUITest
{
};

TEST_F(GUIDispatchTest, PointerScriptsGiveTheHandlerCalls)
{
    for (const Script& script : scripts)
    {
        // A GUI of its own lets a script start with nothing hovered and no position kept from the
        // script before.
        GUI* own = GUI::Create();
        std::vector<std::string> log;
        RecordingButton::Make("A", log, 20, 10, 50, 20, own->GetRoot());
        RecordingButton::Make("B", log, 100, 10, 50, 20, own->GetRoot());
        RecordingButton::Make("C", log, 0, 0, 10, 5, own->GetRoot());
        int index = 0;
        for (const Step& step : script.steps)
        {
            log.clear();
            own->Update(step.x, step.y, step.button1, step.button2, step.button3);
            EXPECT_EQ(log, step.calls) << script.name << ", step " << index;
            ++index;
        }
        own->Release();
    }
}

TEST_F(GUIDispatchTest, TheRolloverStampFollowsOnlyButtonEntries)
{
    std::vector<std::string> log;
    Panel::Create(200, 0, 50, 50, Root());
    Label::Create("L", 300, 0, 50, 50, Root());
    RecordingButton::Make("A", log, 20, 10, 50, 20, Root());
    struct Case
    {
        const char* name;
        int32_t x, y;
        bool stamped;
    } cases[] = {{"the root", 400, 400, false},
                 {"a panel", 210, 10, false},
                 {"a label", 310, 10, false},
                 {"a button from the root", 30, 15, true}};
    for (const Case& entry : cases)
    {
        gui->rolloverstamp = 0;
        // Goes back to the root first, so that the entry comes from there; the stamp is then
        // cleared once more so that this move cannot count.
        gui->Update(400, 400, 0, 0, 0);
        gui->rolloverstamp = 0;
        gui->Update(entry.x, entry.y, 0, 0, 0);
        // A button entry sets the stamp to the counter of the current update, so a stamp equal to
        // the counter means the rollover belongs to this update.
        EXPECT_EQ(gui->rolloverstamp == gui->updatecounter, entry.stamped) << entry.name;
        EXPECT_EQ(gui->rolloverstamp != 0, entry.stamped) << entry.name;
    }
}

TEST_F(GUIDispatchTest, AHiddenGUICallsNoHandlerAndComparesWithTheStateBeforeHide)
{
    std::vector<std::string> log;
    RecordingButton::Make("A", log, 20, 10, 50, 20, Root());
    gui->Update(30, 15, 0, 0, 0);
    gui->Hide();
    log.clear();
    uint32_t counter = gui->updatecounter;
    gui->Update(40, 15, 1, 0, 0);
    gui->Update(100, 100, 0, 0, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(gui->updatecounter, counter);
    gui->Draw(context);
    EXPECT_TRUE(driver->drawings.empty());

    gui->Show();
    // The last state seen before Hide was (30, 15) with no button down. Against that, this update
    // is a press without a move; had the hidden updates been kept, coming from (100, 100) would
    // have been a move as well.
    gui->Update(30, 15, 1, 0, 0);
    EXPECT_EQ(log, std::vector<std::string>{"A down 10 5 1"});
}

TEST_F(GUIDispatchTest, AResizedContextIsPickedUpByTheNextUpdate)
{
    Widget* panel = Panel::Create(600, 400, 100, 100, Root());
    gui->Update(0, 0, 0, 0, 0);
    EXPECT_EQ(Root()->GetWidth(), 640);
    EXPECT_EQ(panel->clip.z, 640);
    EXPECT_EQ(panel->clip.w, 480);
    context->width = 800;
    context->height = 600;
    gui->Update(0, 0, 0, 0, 0);
    EXPECT_EQ(Root()->GetWidth(), 800);
    EXPECT_EQ(Root()->GetHeight(), 600);
    // The panel's far corner is (700, 500): the old context cut it to 640 and 480, the new one
    // holds it whole. The pointer stayed at (0, 0), so the layout follows the size and needs no
    // move.
    EXPECT_EQ(panel->clip.z, 700);
    EXPECT_EQ(panel->clip.w, 500);
}

TEST_F(GUIDispatchTest, WithoutAContextTheRootKeepsItsSizeAndWithoutAWindowUpdateDoesNothing)
{
    std::vector<std::string> log;
    RecordingButton::Make("A", log, 20, 10, 50, 20, Root());
    gui->Update(0, 0, 0, 0, 0);
    driver->currentcontext = nullptr;
    // Without a context there is no size to read; the root keeps its width of 640 and the pointer
    // is still dispatched.
    gui->Update(30, 15, 0, 0, 0);
    EXPECT_EQ(Root()->GetWidth(), 640);
    EXPECT_EQ(log, (std::vector<std::string>{"A enter 10 5", "A rollover"}));
    driver->currentcontext = context;

    ASSERT_EQ(Window::GetCurrent(), nullptr);
    uint32_t counter = gui->updatecounter;
    log.clear();
    // This Update takes no arguments and needs a current window; without one it returns before the
    // counter moves.
    gui->Update();
    EXPECT_EQ(gui->updatecounter, counter);
    EXPECT_TRUE(log.empty());
}

} // namespace Tandrevel
