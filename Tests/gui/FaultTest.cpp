/*
 * Checks the GUI and its widgets when objects go away early or limits are reached: a hovered,
 * pressed or queued widget destroyed, a GUI released under held widgets, fonts missing, clips
 * empty, trees at the depth limit. Create leaves the new widget's reference with its parent, so a
 * test that needs a widget to outlive its tree adds a reference first. Several tests then run
 * another Update or Draw, which would follow a stale pointer if one were left.
 */
#include "EngineError.h"
#include "GUITest.h"

#include "assets/Font.h"
#include "gui/ChoiceBox.h"
#include "gui/Label.h"
#include "gui/Panel.h"
#include "gui/TextButton.h"

namespace Tandrevel
{

class FaultTest : public GUITest
{
};

TEST_F(FaultTest, DestroyedHoveredAndPressedWidgetsLeaveTheGUI)
{
    Widget* hovered = Button::Create("", 0, 0, 50, 50, Root());
    Widget* pressed = Button::Create("", 100, 0, 50, 50, Root());
    // The pointer presses the second button, is dragged to the first and released there, which
    // hovers the first. The GUI keeps its pressed pointer after the release, so both pointers are
    // set when the widgets are destroyed.
    gui->Update(110, 10, 1, 0, 0);
    gui->Update(10, 10, 1, 0, 0);
    gui->Update(10, 10, 0, 0, 0);
    gui->Update(20, 10, 0, 0, 0);
    ASSERT_EQ(gui->hovered, hovered);
    ASSERT_EQ(gui->pressed, pressed);
    hovered->Release();
    EXPECT_EQ(gui->hovered, nullptr);
    pressed->Release();
    EXPECT_EQ(gui->pressed, nullptr);
    // The pointer has not moved since the widgets were released, so this press finds no hovered
    // widget and must pass without a call into a destroyed one.
    gui->Update(20, 10, 1, 0, 0);
    gui->Update(30, 10, 0, 0, 0);
    gui->Draw(context);
    // The next move hovers afresh.
    EXPECT_EQ(gui->hovered, Root());
}

TEST_F(FaultTest, WidgetsOutliveTheirGUIWithoutPointingAtIt)
{
    // A held panel of a released GUI; a Create under it.
    Widget* panel = Panel::Create(0, 0, 100, 100, Root());
    panel->AddRef();
    // A held button whose panel died before the GUI.
    Widget* other = Panel::Create(0, 0, 100, 100, Root());
    Widget* button = Button::Create("", 10, 10, 20, 20, other);
    button->AddRef();
    other->Release();
    gui->Update(20, 20, 0, 0, 0);
    gui->Release();
    // Cleared so that TearDown does not release the GUI a second time.
    gui = nullptr;
    EXPECT_EQ(panel->gui, nullptr);
    EXPECT_EQ(button->gui, nullptr);

    Widget* child = Button::Create("", 5, 5, 10, 10, panel);
    EXPECT_EQ(child->gui, nullptr);
    EXPECT_EQ(child->GetPosition(true).x, 5);
    // Without a GUI nothing plays and the widget draws as not hovered.
    child->MouseEnter(0, 0);
    child->MouseDown(0, 0, 1);
    child->MouseUp(0, 0, 1);
    EXPECT_TRUE(TakeEvents().empty());
    panel->Draw(context);
    child->Release();
    panel->Release();
    button->Release();
}

TEST_F(FaultTest, AQueuedActionForgetsItsDestroyedButton)
{
    Widget* button = Button::Create("", 0, 0, 50, 50, Root());
    gui->Update(10, 10, 1, 0, 0);
    gui->Update(10, 10, 0, 0, 0);
    // The action was queued by the mouse release above. Destroying the button before the queue is
    // read must leave the event in it, with its source set to null.
    button->Release();
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, nullptr);
    EXPECT_EQ(events[0].id, Event::WidgetAction);
}

TEST_F(FaultTest, ASavedFontThatOnlyTheContextHoldsSurvivesTheDraw)
{
    Button::Create("text", 0, 0, 50, 50, Root());
    Font* font = Font::Load(Context::systemfontpath, 17);
    ASSERT_NE(font, nullptr);
    context->SetFont(font);
    font->Release();
    ASSERT_EQ(font->GetRefCount(), 1);
    // The draw sets the button's font in place of this one, whose last reference is the context's;
    // unless the draw holds it meanwhile, the font is gone before it can be restored. The count of
    // 1 afterwards shows that this hold was given back.
    gui->Draw(context);
    EXPECT_EQ(driver->currentfont, font);
    EXPECT_EQ(font->GetRefCount(), 1);
    context->SetFont(nullptr);
}

TEST_F(FaultTest, WithoutAnyFontEverythingButTheTextIsDrawn)
{
    std::filesystem::remove("Fonts/Arial.ttf");
    std::string systemfont = Context::systemfontpath;
    Context::systemfontpath = "missing.ttf";
    Button::Create("text", 0, 0, 50, 50, Root())->SetFont(nullptr);
    ChoiceBox* box = ChoiceBox::Create(0, 100, 100, 20, Root());
    box->SetFont(nullptr);
    box->AddItem("item");
    box->SelectItem(0);
    driver->drawings.clear();
    gui->Draw(context);
    // The path is static and the next test's SetUp copies the widgets' font from it, so it is put
    // back before the checks.
    Context::systemfontpath = systemfont;
    EXPECT_TRUE(driver->texts.empty());
    int rects = 0;
    for (const TestGraphicsDriver::Drawing& drawing : driver->drawings)
        rects += drawing.kind == "rect";
    EXPECT_EQ(rects, 2);
}

TEST_F(FaultTest, ATextButtonsTextStaysInItsClip)
{
    Panel* panel = Panel::Create(100, 100, 100, 100, Root());
    struct Case
    {
        const char* name;
        int32_t x, y, width, height;
        // The clip is the button's rectangle cut to the panel: from 100 + 50 = 150 a width of 100
        // would reach 250, but the panel ends at 200, leaving 50 by 50. An empty clip sends
        // neither a scissor box nor a text.
        std::vector<Vec4> scissors;
        size_t texts;
    } cases[] = {
        {"overhanging the panel", 50, 50, 100, 100, {Vec4(150, 150, 50, 50)}, 1},
        {"a negative width", 10, 10, -20, 10, {}, 0},
        {"outside the panel", 150, 10, 20, 10, {}, 0},
    };
    for (const Case& entry : cases)
    {
        Widget* button = TextButton::Create("Text", entry.x, entry.y, entry.width, entry.height, panel);
        driver->drawings.clear();
        driver->texts.clear();
        button->Draw(context);
        std::vector<Vec4> scissors;
        for (const TestGraphicsDriver::Drawing& drawing : driver->drawings)
            if (drawing.kind == "scissor" && drawing.box != Vec4(0, 0, 0, 0))
                scissors.push_back(drawing.box);
        EXPECT_EQ(scissors, entry.scissors) << entry.name;
        EXPECT_EQ(driver->texts.size(), entry.texts) << entry.name;
        button->Release();
    }
}

TEST_F(FaultTest, AHiddenButtonTakesNoPress)
{
    Panel* panel = Panel::Create(0, 0, 200, 200, Root());
    Button::Create("", 10, 10, 50, 50, panel);
    gui->Update(20, 20, 1, 0, 0);
    gui->Update(20, 20, 0, 0, 0);
    EXPECT_EQ(TakeEvents().size(), 1u);
    panel->Hide();
    gui->Update(20, 20, 1, 0, 0);
    // The state is recorded though the press reached no button, so the next update sees a release.
    EXPECT_EQ(gui->buttonstate, 1);
    gui->Update(20, 20, 0, 0, 0);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(gui->hovered, Root());

    // Nor a widget taken out of the tree.
    panel->Show();
    Widget* held = Button::Create("", 100, 100, 50, 50, Root());
    gui->Update(110, 110, 0, 0, 0);
    // Taken out, the parent's reference is the test's.
    held->SetParent(nullptr);
    // The pointer rests where it hovered the held button, and a press goes to the widget hovered
    // last, so taking the button out must clear that as well.
    gui->Update(110, 110, 1, 0, 0);
    EXPECT_FALSE(held->pressed);
    gui->Update(110, 110, 0, 0, 0);
    held->Release();
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(FaultTest, TreesNestAtMost1024Deep)
{
    std::vector<Widget*> panels{Root()};
    // The root is at depth 1, so panels[i] is at depth i + 1 and the last, panels[1023], at 1024.
    for (int32_t depth = 2; depth <= Widget::MaxDepth; ++depth)
        panels.push_back(Panel::Create(0, 0, 600, 400, panels.back()));
    Widget* deepest = panels.back();
    EXPECT_EQ(deepest->GetDepth(), Widget::MaxDepth);
    size_t children = deepest->children.size();
    EXPECT_EQ(EngineError([&] { Label::Create("", 0, 0, 1, 1, deepest); }),
              "Error: Widgets cannot be nested more than 1024 deep.");
    EXPECT_EQ(deepest->children.size(), children);

    gui->Update(630, 10, 0, 0, 0);
    EXPECT_EQ(gui->hovered, Root());
    gui->Update(599, 10, 0, 0, 0);
    EXPECT_EQ(gui->hovered, deepest);
    // Moving the topmost panel moves the positions and clips below it too: 600 + 10 = 610, still
    // within the context's 640.
    panels[1]->SetPosition(10, 0);
    EXPECT_EQ(deepest->GetPosition(true).x, 10);
    EXPECT_EQ(deepest->clip.z, 610);
    driver->drawings.clear();
    gui->Draw(context);
    // Each panel's rectangle and the scissor on and off around it.
    EXPECT_EQ(driver->drawings.size(), size_t(Widget::MaxDepth - 1) * 3);

    // SetParent refuses cycles and depth past the limit, changing nothing.
    Widget* top = panels[1];
    Widget* middle = panels[500];
    Widget* small = Panel::Create(0, 0, 1, 1, Root());
    Panel::Create(0, 0, 1, 1, small);
    struct Case
    {
        // The small panel has one child, so it needs two levels: under panels[1022], at depth
        // 1023, the child would land at 1025. Under panels[1021] it lands at 1024 and the move is
        // accepted.
        const char* name;
        Widget* widget;
        Widget* parent;
        const char* error;
    } cases[] = {
        {"onto itself", middle, middle, "Error: Cannot parent a widget to itself."},
        {"onto its own subtree", top, middle, "Error: Cannot parent a widget to its own subhierarchy."},
        {"past the limit", small, panels[Widget::MaxDepth - 2],
         "Error: Widgets cannot be nested more than 1024 deep."},
    };
    for (const Case& entry : cases)
    {
        Widget* parent = entry.widget->parent;
        EXPECT_EQ(EngineError([&] { entry.widget->SetParent(entry.parent); }), entry.error) << entry.name;
        EXPECT_EQ(entry.widget->parent, parent) << entry.name;
    }
    // One level less fits.
    small->SetParent(panels[Widget::MaxDepth - 3]);
    EXPECT_EQ(small->children.front()->GetDepth(), Widget::MaxDepth);
    top->Release();
}

} // namespace Tandrevel
