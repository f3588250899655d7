#include "GLTest.h"
#include "QueuedEvents.h"
#include "XTestInput.h"

#include "gui/Button.h"
#include "gui/ChoiceBox.h"
#include "gui/GUI.h"
#include "gui/Label.h"
#include "gui/Panel.h"
#include "gui/Slider.h"

// These run on a private Xvfb server with SDL's X11 driver (Tools/xvfb-test.sh): the pointer is
// moved and the left button pressed through XTest, and each frame ends once the window has seen
// the change, with the test GUI's Update() or with Context::Sync for the program-wide GUI.

namespace Tandrevel
{
namespace
{

// Where the window sits on the screen.
constexpr int Left = 100;
constexpr int Top = 80;

class GUIInputTest : public GLTest, protected XTestInput
{
protected:
    Window* window = nullptr;
    OpenGL2Context* context = nullptr;
    GUI* gui = nullptr;

    void SetUp() override
    {
        GLTest::SetUp();
        EventQueue::Flush();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display";
        window = Window::Create("GUI", Left, Top, 320, 240, Window::Titlebar);
        ASSERT_NE(window, nullptr);
        windows.push_back(window);
        context = static_cast<OpenGL2Context*>(Context::Create(window));
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return window->Active(); }));
        gui = GUI::Create();
        Move(300, 230);
    }

    void TearDown() override
    {
        if (gui)
            gui->Release();
        Button(1, false);
        EventQueue::Flush();
        if (display)
            XCloseDisplay(display);
        GLTest::TearDown();
    }

    // The pointer to (x, y) of the window, seen by it.
    void Move(int x, int y)
    {
        MovePointer(Left + x, Top + y);
        ASSERT_TRUE(WaitUntil([&] { return window->MouseX() == x && window->MouseY() == y; }))
            << x << ", " << y;
    }

    // The left button down or up, seen by the window.
    void Press(bool down)
    {
        Button(1, down);
        ASSERT_TRUE(WaitUntil([&] { return window->MouseDown(1) == down; }));
    }

    // The GUI's WidgetAction events waiting, as "source data x y"; the window's own are dropped.
    static std::vector<std::string> Actions(Widget* source)
    {
        std::vector<std::string> lines;
        for (const Event& event : TakeEvents())
            if (event.id == Event::WidgetAction)
                lines.push_back(std::string(event.source == source ? "source" : "other") + " " +
                                std::to_string(event.data) + " " + std::to_string(event.x) + " " +
                                std::to_string(event.y));
        return lines;
    }
};

TEST_F(GUIInputTest, AClickOnAParentlessButtonFiresOnceAtTheEndOfTheFrame)
{
    Widget* button = Tandrevel::Button::Create("", 50, 50, 100, 40);
    context->Sync(false);
    Move(60, 65);
    context->Sync(false);
    Press(true);
    context->Sync(false);
    Press(false);
    context->Sync(false);
    EXPECT_EQ(Actions(button), std::vector<std::string>{"source 0 10 15"});
    // The program-wide GUI outlives the test's driver: the test's widget goes now.
    button->Release();
}

TEST_F(GUIInputTest, AButtonReleasedOverAnotherWidgetFiresThere)
{
    Widget* button = Tandrevel::Button::Create("", 20, 20, 60, 30, gui->GetRoot());
    Widget* label = Label::Create("", 150, 20, 60, 30, gui->GetRoot());
    Move(30, 30);
    gui->Update();
    Press(true);
    gui->Update();
    Move(160, 25);
    gui->Update();
    Press(false);
    gui->Update();
    EXPECT_EQ(Actions(button), std::vector<std::string>{"source 0 140 5"});
    EXPECT_EQ(gui->hovered, label);
}

TEST_F(GUIInputTest, SlidersFollowPressesAndDragsPastTheirEnds)
{
    Slider* horizontal = Slider::Create(10, 10, 200, 20, gui->GetRoot());
    Slider* vertical = Slider::Create(250, 10, 20, 100, gui->GetRoot());
    gui->Update();

    Move(60, 15);
    gui->Update();
    Press(true);
    gui->Update();
    EXPECT_EQ(horizontal->GetValue(), 25);
    Move(310, 15);
    gui->Update();
    EXPECT_EQ(horizontal->GetValue(), 150);
    // Out of the window and released there.
    Move(410, 15);
    gui->Update();
    EXPECT_EQ(horizontal->GetValue(), 200);
    Press(false);
    gui->Update();
    EXPECT_EQ(horizontal->GetValue(), 200);

    Move(255, 85);
    gui->Update();
    Press(true);
    gui->Update();
    EXPECT_EQ(vertical->GetValue(), 25);
    Move(255, 160);
    gui->Update();
    EXPECT_EQ(vertical->GetValue(), -50);
    Press(false);
    gui->Update();
    // A press at the top end.
    Move(255, 5);
    gui->Update();
    Move(255, 10);
    gui->Update();
    Press(true);
    gui->Update();
    EXPECT_EQ(vertical->GetValue(), 100);
    Press(false);
    gui->Update();
}

TEST_F(GUIInputTest, AChoiceBoxStepsBackRightAfterEnteringAndForwardOnItsRightHalf)
{
    ChoiceBox* box = ChoiceBox::Create(20, 20, 100, 30, gui->GetRoot());
    for (const char* item : {"A", "B", "C"})
        box->AddItem(item);
    box->SelectItem(1);
    gui->Update();
    Move(100, 30);
    gui->Update();
    Press(true);
    gui->Update();
    Press(false);
    gui->Update();
    EXPECT_EQ(box->GetSelectedItem(), 0);
    EXPECT_EQ(Actions(box), std::vector<std::string>{"source 0 0 0"});

    Move(101, 30);
    gui->Update();
    for (int32_t expected : {1, 2, 0})
    {
        Press(true);
        gui->Update();
        Press(false);
        gui->Update();
        EXPECT_EQ(box->GetSelectedItem(), expected);
        EXPECT_EQ(Actions(box), std::vector<std::string>{"source " + std::to_string(expected) + " 0 0"});
    }
}

TEST_F(GUIInputTest, AButtonWhoseActionHidesItsPanelFiresOnce)
{
    Panel* panel = Panel::Create(10, 10, 200, 150, gui->GetRoot());
    Widget* button = Tandrevel::Button::Create("Hide", 20, 20, 80, 30, panel);
    Move(40, 40);
    gui->Update();
    size_t actions = 0;
    for (int click = 0; click < 2; ++click)
    {
        Press(true);
        gui->Update();
        Press(false);
        gui->Update();
        // The program answers the action by hiding the panel.
        size_t fired = Actions(button).size();
        actions += fired;
        if (fired)
            panel->Hide();
    }
    EXPECT_TRUE(panel->hidden);
    EXPECT_EQ(actions, 1u);
    EXPECT_EQ(gui->hovered, gui->GetRoot());
}

} // namespace
} // namespace Tandrevel
