/*
 * Checks how widgets are laid out, hit, owned and clicked in a tree under the test's Root(). Input
 * goes in either through gui->Update, as a pointer position followed by button states, or straight
 * to a widget's mouse handlers in coordinates relative to that widget. Results are read back from
 * positions, clips, values and reference counts, and widget actions through Actions(), which
 * empties the event queue as it reads. Some tables are sequences rather than independent cases: a
 * row starts from the state the row before it left, so their order matters.
 */
#include "EngineError.h"
#include "GUITest.h"

#include "assets/Font.h"
#include "gui/ChoiceBox.h"
#include "gui/Label.h"
#include "gui/Panel.h"
#include "gui/Slider.h"
#include "gui/TextButton.h"

#include <climits>
#include <functional>
#include <map>

namespace Tandrevel
{

namespace
{

// A panel that counts its layouts.
class CountingPanel : public Panel
{
public:
    // Tests set this back to 0 after their set-up, so that only the layouts they are about are
    // counted.
    int32_t layouts = 0;

    // Finds the parent first, then attaches at (0, 0) with 640 by 480, and lays out last, once the
    // panel has its place in the tree.
    static CountingPanel* Create(Widget* parent)
    {
        parent = PlaceUnder(parent);
        auto* panel = new CountingPanel;
        panel->Attach(parent, 0, 0, 640, 480);
        panel->LayoutTree();
        return panel;
    }

    // Counts first and then hands over to Panel, so the real layout still happens and positions
    // and clips stay valid while being counted.
    void UpdateLayout() override
    {
        ++layouts;
        Panel::UpdateLayout();
    }
};

} // namespace

class WidgetTest : public GUITest
{
protected:
    // The events waiting, as "source data x y z" with the source's class name.
    static std::vector<std::string> Actions()
    {
        // Taking the events removes them, so two calls in a row report different things: the
        // button test reads "Button 0 12 6 0" and its next read holds only the later action.
        std::vector<std::string> lines;
        for (const Event& event : TakeEvents())
        {
            EXPECT_EQ(event.id, Event::WidgetAction);
            // An event without a source is printed as "null", so it shows up as a mismatch instead
            // of a crash.
            lines.push_back((event.source ? event.source->GetClassName() : "null") + " " +
                            std::to_string(event.data) + " " + std::to_string(event.x) + " " +
                            std::to_string(event.y) + " " + std::to_string(event.z));
        }
        return lines;
    }
};

TEST_F(WidgetTest, HitTestingTakesEdgesTheNewerSiblingAndOnlyThePartInsideTheParent)
{
    // The panel covers 100..200 by 100..150 globally. The older button covers 110..150 and the
    // newer one 130..170 across, so x = 140 lies in both. The overhanging one starts at (180, 130)
    // and would reach (240, 190), but only its part up to (200, 150) can be hit.
    Widget* panel = Panel::Create(100, 100, 100, 50, Root());
    Widget* older = Button::Create("", 10, 10, 40, 20, panel);
    Widget* newer = Button::Create("", 30, 10, 40, 20, panel);
    Widget* overhanging = Button::Create("", 80, 30, 60, 60, panel);
    Widget* hidden = Button::Create("", 0, 0, 5, 5, panel);
    hidden->Hide();
    struct Case
    {
        // Printed on failure to tell which row went wrong. Edges count as inside: x = 170 still
        // hits the newer button, 171 falls through to the panel.
        const char* name;
        int32_t x, y;
        Widget* hit;
    } cases[] = {
        {"the older sibling alone", 115, 115, older},
        {"both siblings", 140, 115, newer},
        {"the right and bottom edges", 170, 130, newer},
        {"past the right edge", 171, 115, panel},
        {"the overhanging child inside the parent", 190, 140, overhanging},
        {"the overhanging child outside the parent", 190, 160, Root()},
        {"a hidden child", 102, 102, panel},
        {"the empty context", 400, 400, Root()},
        {"outside the context", 641, 10, nullptr},
        {"far outside", INT_MIN, INT_MAX, nullptr},
    };
    gui->Update(0, 0, 0, 0, 0);
    for (const Case& entry : cases)
        EXPECT_EQ(Root()->HitTest(entry.x, entry.y), entry.hit) << entry.name;
}

TEST_F(WidgetTest, LayoutGivesGlobalPositionsAndClipsAndSetPositionMovesTheSubtreeAtOnce)
{
    Widget* panel = Panel::Create(100, 100, 100, 50, Root());
    // Globally this button spans 180..240 by 90..110, so it sticks out of the panel at the top and
    // on the right, and both sides get cut.
    Widget* child = Button::Create("", 80, -10, 60, 20, panel);
    Widget* grandchild = Label::Create("", 5, 5, 10, 10, child);
    gui->Update(0, 0, 0, 0, 0);
    EXPECT_EQ(child->GetPosition(true).x, 180);
    EXPECT_EQ(child->GetPosition(true).y, 90);
    // Without the argument the position stays relative to the parent.
    EXPECT_EQ(child->GetPosition().x, 80);
    // The clip is left, top, right, bottom in global coordinates, not a width and height. The
    // child's is its own rectangle cut to the panel's 100..200 by 100..150.
    auto clip = [](Widget* widget) {
        return std::vector<int32_t>{widget->clip.x, widget->clip.y, widget->clip.z, widget->clip.w};
    };
    EXPECT_EQ(clip(child), (std::vector<int32_t>{180, 100, 200, 110}));
    EXPECT_EQ(clip(grandchild), (std::vector<int32_t>{185, 100, 195, 105}));

    // No Update follows, so the new values must come from SetPosition itself: the grandchild lands
    // at 0 + 80 + 5 = 85 and 0 - 10 + 5 = -5, and its clip is cut at the panel's top, 0.
    panel->SetPosition(0, 0);
    EXPECT_EQ(grandchild->GetPosition(true).x, 85);
    EXPECT_EQ(grandchild->GetPosition(true).y, -5);
    EXPECT_EQ(clip(grandchild), (std::vector<int32_t>{85, 0, 95, 5}));
}

// A new widget is laid out from its parent alone, and the whole tree once before it is next read
// or drawn: each new widget laid out the whole tree, so that building n widgets took n * n steps.
TEST_F(WidgetTest, NewWidgetsLeaveOneLayoutOfTheTreeForItsNextRead)
{
    CountingPanel* holder = CountingPanel::Create(Root());
    // An origin other than (0, 0) makes a child placed without its parent's offset visible in the
    // checks below.
    holder->SetPosition(5, 7);
    holder->layouts = 0;
    std::vector<Widget*> made;
    for (int32_t i = 0; i < 2000; ++i)
        made.push_back(Panel::Create(i % 600, i % 400, 10, 10, holder));
    EXPECT_EQ(holder->layouts, 0);
    // Here the whole-tree layout is still pending, so this clip comes from the widget's own layout
    // on creation: 5 + 199 = 204. The global position read next is what runs the pending one.
    EXPECT_EQ(made.back()->clip.x, 5 + 1999 % 600);
    EXPECT_EQ(made.back()->GetPosition(true).y, 7 + 1999 % 400);
    EXPECT_EQ(holder->layouts, 1);
    EXPECT_EQ(made.front()->GetPosition(true).x, 5);
    // Nothing has changed since that layout, so drawing reuses it, while Update lays the tree out
    // again even so.
    gui->Draw(context);
    EXPECT_EQ(holder->layouts, 1);
    gui->Update(0, 0, 0, 0, 0);
    EXPECT_EQ(holder->layouts, 2);
}

TEST_F(WidgetTest, CoordinatesAtTheEndsOfInt32StayDefined)
{
    Widget* parent = Panel::Create(10, 10, 100, 100, Root());
    // Adding the parent's 10 to INT_MAX would overflow, which is undefined for signed integers, so
    // the sum is expected to stop at INT_MAX.
    Widget* far = Button::Create("", INT_MAX, INT_MAX, INT_MAX, INT_MAX, parent);
    EXPECT_EQ(far->GetPosition(true).x, INT_MAX);
    EXPECT_EQ(far->clip.x, INT_MAX);
    gui->Update(INT_MIN, INT_MIN, 1, 0, 0);
    // Between these two updates the pointer moves by 2^32 - 1 across, a distance int32_t cannot
    // hold, and the button goes from down to up.
    gui->Update(INT_MAX, INT_MIN, 0, 0, 0);
    Root()->SetPosition(INT_MIN, INT_MIN);
    EXPECT_EQ(parent->GetPosition(true).x, INT_MIN + 10);
    EXPECT_EQ(Root()->HitTest(INT_MAX, INT_MAX), nullptr);
    gui->Draw(context);
    // Nothing of the moved tree lies in the context: nothing is drawn and no scissor is set.
    EXPECT_TRUE(driver->drawings.empty());
}

TEST_F(WidgetTest, ItemsColoursFontsAndRanges)
{
    Widget* box = ChoiceBox::Create(0, 0, 100, 20, Root());
    EXPECT_EQ(box->AddItem("A"), 0);
    EXPECT_EQ(box->AddItem("B"), 1);
    EXPECT_EQ(box->AddItem("C"), 2);
    struct Case
    {
        // The rows run on one box: -1 is accepted and means no selection, while 3, -2 and INT_MIN
        // are refused and leave the 2 chosen before them.
        int32_t index;
        int32_t selection;
    } cases[] = {{1, 1}, {-1, -1}, {2, 2}, {3, 2}, {-2, 2}, {INT_MIN, 2}};
    for (const Case& entry : cases)
    {
        box->SelectItem(entry.index);
        EXPECT_EQ(box->GetSelectedItem(), entry.selection) << entry.index;
        EXPECT_EQ(box->SelectedItem(), entry.selection) << entry.index;
    }
    EXPECT_EQ(box->GetItemText(2), "C");
    // Unlike SelectItem, which ignores a bad index, reading an item's text asserts on it, even for
    // -1.
    EXPECT_EQ(EngineError([&] { box->GetItemText(-1); }), "Error: Assert failed.");
    EXPECT_EQ(EngineError([&] { box->GetItemText(3); }), "Error: Assert failed.");

    // Index 2 changes neither of the two colours checked here; index 1 sets the text colour.
    box->SetColor(0.1f, 0.2f, 0.3f, 0.4f, 2);
    EXPECT_EQ(box->color, Vec4(0.1f, 0.1f, 0.1f, 0.9f));
    EXPECT_EQ(box->textcolor, Vec4(1.0f, 1.0f, 1.0f, 0.6f));
    box->SetColor(0.1f, 0.2f, 0.3f, 0.4f, 1);
    EXPECT_EQ(box->textcolor, Vec4(0.1f, 0.2f, 0.3f, 0.4f));

    ASSERT_NE(box->font, nullptr);
    int32_t count = box->font->GetRefCount();
    // Setting the font the box already holds must leave the count balanced.
    box->SetFont(box->font);
    EXPECT_EQ(box->font->GetRefCount(), count);
    Font* font = box->font;
    // The test's own reference keeps the font readable after the box drops its one: plus one,
    // minus one, so the count is as before.
    font->AddRef();
    box->SetFont(nullptr);
    EXPECT_EQ(font->GetRefCount(), count);
    font->Release();

    EXPECT_EQ(box->GetRange().x, 0);
    EXPECT_EQ(box->GetRange().y, 100);
    // SetValue does not clamp: -7 lies below the range of 0 to 100 and is kept.
    box->SetValue(-7);
    EXPECT_EQ(box->GetValue(), -7);
}

TEST_F(WidgetTest, DestroyingAWidgetReleasesItsSubtreeAndAHeldChildSurvivesWithoutAParent)
{
    Widget* panel = Panel::Create(0, 0, 100, 100, Root());
    Widget* held = Button::Create("", 0, 0, 10, 10, panel);
    Widget* inner = Panel::Create(20, 20, 50, 50, panel);
    Label::Create("", 0, 0, 10, 10, inner);
    // The creation reference belongs to the parent, so this makes two. Releasing the panel gives
    // up one, and the last is the test's to release.
    held->AddRef();
    panel->Release();
    // The survivor's parent pointer must be cleared, or it would point to a destroyed panel.
    EXPECT_EQ(held->parent, nullptr);
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_TRUE(Root()->children.empty());
    held->Release();
}

TEST_F(WidgetTest, SiblingsStayNewestFirstAsWidgetsLeaveAndJoinAnywhereInTheList)
{
    std::map<std::string, Widget*> widgets;
    for (const char* name : {"A", "B", "C", "D", "E"})
        widgets[name] = Label::Create(name, 0, 0, 10, 10, Root());
    Widget* panel = Panel::Create(0, 0, 100, 100, Root());
    panel->SetText("P");
    // Joins the children's texts from front to back, so the newest widget's letter comes first.
    auto order = [](Widget* parent)
    {
        std::string names;
        for (Widget* child : parent->children)
            names += child->text;
        return names;
    };
    EXPECT_EQ(order(Root()), "PEDCBA");
    struct Step
    {
        const char* name;
        // Each change works on the tree the earlier steps left. The map keeps the pointer of a
        // released widget, so no later step may use that name; E, only detached, is still alive
        // and can be put back.
        std::function<void()> change;
        const char* root;
        // Null once the panel is gone.
        const char* panel;
    } steps[] = {
        {"one from the middle leaves", [&] { widgets["C"]->Release(); }, "PEDBA", ""},
        {"then its newer neighbour", [&] { widgets["D"]->Release(); }, "PEBA", ""},
        {"another moves under the panel", [&] { widgets["B"]->SetParent(panel); }, "PEA", "B"},
        {"and back, as the newest", [&] { widgets["B"]->SetParent(Root()); }, "BPEA", ""},
        {"the oldest leaves", [&] { widgets["A"]->Release(); }, "BPE", ""},
        {"the newest leaves", [&] { widgets["B"]->Release(); }, "PE", ""},
        {"one is taken out of the tree", [&] { widgets["E"]->SetParent(nullptr); }, "P", ""},
        {"and put under the panel", [&] { widgets["E"]->SetParent(panel); }, "P", "E"},
        {"the panel goes with its child", [&] { panel->Release(); }, "", nullptr},
    };
    for (const Step& step : steps)
    {
        step.change();
        EXPECT_EQ(order(Root()), step.root) << step.name;
        if (step.panel)
        {
            EXPECT_EQ(order(panel), step.panel) << step.name;
        }
    }
}

TEST_F(WidgetTest, ClassNames)
{
    // The names are not always those of the C++ classes: a Label answers "GUILabel". Actions()
    // prints them, so the event tests depend on them too.
    EXPECT_EQ(Root()->GetClassName(), "Object");
    EXPECT_EQ(gui->GetClassName(), "GUI");
    EXPECT_EQ(Button::Create("", 0, 0, 1, 1, Root())->GetClassName(), "Button");
    EXPECT_EQ(TextButton::Create("", 0, 0, 1, 1, Root())->GetClassName(), "TextButton");
    EXPECT_EQ(Label::Create("", 0, 0, 1, 1, Root())->GetClassName(), "GUILabel");
    EXPECT_EQ(Panel::Create(0, 0, 1, 1, Root())->GetClassName(), "Panel");
    EXPECT_EQ(Slider::Create(0, 0, 1, 1, Root())->GetClassName(), "Slider");
    EXPECT_EQ(ChoiceBox::Create(0, 0, 1, 1, Root())->GetClassName(), "ChoiceBox");
}

TEST_F(WidgetTest, ButtonsFireWidgetActions)
{
    Widget* button = Button::Create("OK", 100, 100, 50, 20, Root());
    Widget* other = Button::Create("", 300, 100, 50, 20, Root());
    Widget* textbutton = TextButton::Create("Go", 100, 200, 50, 20, Root());

    // Pressed and released over itself: once, on the release, relative to the button.
    gui->Update(110, 105, 0, 0, 0);
    gui->Update(110, 105, 1, 0, 0);
    EXPECT_TRUE(Actions().empty());
    gui->Update(112, 106, 0, 0, 0);
    // The position is relative to the button at (100, 100): 112 - 100 = 12 and 106 - 100 = 6.
    EXPECT_EQ(Actions(), std::vector<std::string>{"Button 0 12 6 0"});

    // Released off itself: still fires, outside its rectangle; pressed during the drag.
    gui->Update(110, 105, 1, 0, 0);
    // The pointer is now over the other button, but the pressed one keeps the drag until the
    // release, which reports 310 - 100 = 210. Only then does the other count as hovered.
    gui->Update(310, 105, 1, 0, 0);
    EXPECT_TRUE(button->pressed);
    // Drawing in the middle of a drag must not end it.
    gui->Draw(context);
    EXPECT_TRUE(button->pressed);
    gui->Update(310, 105, 0, 0, 0);
    EXPECT_EQ(Actions(), std::vector<std::string>{"Button 0 210 5 0"});
    EXPECT_FALSE(button->pressed);
    EXPECT_EQ(gui->hovered, other);

    // A text button fires on the press.
    gui->Update(105, 210, 0, 0, 0);
    gui->Update(105, 210, 1, 0, 0);
    EXPECT_EQ(Actions(), std::vector<std::string>{"TextButton 0 5 10 0"});
    gui->Update(105, 210, 0, 0, 0);
    EXPECT_TRUE(Actions().empty());
    std::vector<Event> none = TakeEvents();
    EXPECT_TRUE(none.empty());
    (void)textbutton;
}

TEST_F(WidgetTest, SlidersFollowThePointerAlongTheirLength)
{
    // Presses (D) clamp, drags (M) do not, releases (U) end the drag.
    struct Step
    {
        char what;
        int32_t x, y;
        int32_t value;
    };
    // A slider higher than wide counts from its bottom: at height 100, y = 75 gives 25. Otherwise
    // x counts: at width 200, 250 would be 125 and a press clamps it to 100, while a drag to 300
    // gives 150. A length of 0 gives 0 instead of dividing by it.
    struct Case
    {
        const char* name;
        int32_t width, height;
        std::vector<Step> steps;
    } cases[] = {
        {"horizontal, 200 wide",
         200,
         20,
         {{'D', 50, 5, 25}, {'D', 250, 5, 100}, {'M', 300, 5, 150}, {'U', 300, 5, 150}, {'M', 10, 5, 150}}},
        {"below the minimum", 200, 20, {{'D', -10, 5, 0}, {'M', -50, 5, -25}}},
        {"vertical, 20 by 100", 20, 100, {{'D', 5, 75, 25}, {'D', 5, -10, 100}, {'M', 5, 150, -50}}},
        {"0 by 0", 0, 0, {{'D', 0, 0, 0}, {'M', 5, 5, 0}}},
        {"0 by -5", 0, -5, {{'D', 0, -2, 0}, {'M', 7, -2, 0}}},
        {"-5 by 20", -5, 20, {{'D', -2, 10, 50}, {'D', -2, 0, 100}}},
        {"0 wide and 100 high maps by its height", 0, 100, {{'D', 0, 50, 50}, {'M', 0, 0, 100}}},
    };
    for (const Case& entry : cases)
    {
        // Each row gets a new slider, so no value or held press carries over; the steps within a
        // row share one.
        Slider* slider = Slider::Create(0, 0, entry.width, entry.height, Root());
        for (const Step& step : entry.steps)
        {
            if (step.what == 'D')
                slider->MouseDown(step.x, step.y, 1);
            else if (step.what == 'M')
                slider->MouseMove(step.x, step.y);
            else
                slider->MouseUp(step.x, step.y, 1);
            EXPECT_EQ(slider->GetValue(), step.value)
                << entry.name << ": " << step.what << " " << step.x << ", " << step.y;
        }
    }

    // Through the dispatch: a press, then a drag past the end.
    Slider* slider = Slider::Create(100, 100, 200, 20, Root());
    gui->Update(150, 105, 1, 0, 0);
    EXPECT_EQ(slider->GetValue(), 25);
    // The pointer is past the slider's right edge at 300, yet the drag still reaches it: (400 -
    // 100) / 200 of the range is 150.
    gui->Update(400, 105, 1, 0, 0);
    EXPECT_EQ(slider->GetValue(), 150);
    gui->Update(400, 105, 0, 0, 0);

    // Other buttons do nothing.
    slider->SetValue(7);
    slider->MouseDown(50, 5, 2);
    slider->MouseDown(50, 5, 3);
    EXPECT_EQ(slider->GetValue(), 7);
    EXPECT_FALSE(slider->pressed);

    // An empty range.
    slider->SetRange(10, 10);
    slider->MouseDown(100, 5, 1);
    EXPECT_EQ(slider->GetValue(), 10);
}

TEST_F(WidgetTest, ChoiceBoxesStepThroughTheirItems)
{
    struct Press
    {
        int32_t x; // relative; INT_MIN presses right after entering, before any move
        int32_t selection;
        // An action carries the new index as its data and zeros as its position. None is expected
        // when the selection stays the same, as with a single item or none.
        std::vector<std::string> events;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> items;
        int32_t selection;
        std::vector<Press> presses;
    } cases[] = {
        {"the right half from none selects 0", {"A", "B", "C"}, -1, {{80, 0, {"ChoiceBox 0 0 0 0"}}}},
        {"the last item wraps to 0", {"A", "B", "C"}, 2, {{80, 0, {"ChoiceBox 0 0 0 0"}}}},
        {"the left half at 0 selects 2", {"A", "B", "C"}, 0, {{20, 2, {"ChoiceBox 2 0 0 0"}}}},
        {"the left half from none selects 2", {"A", "B", "C"}, -1, {{20, 2, {"ChoiceBox 2 0 0 0"}}}},
        {"a press right after entering steps back",
         {"A", "B", "C"},
         1,
         {{INT_MIN, 0, {"ChoiceBox 0 0 0 0"}}}},
        {"the middle is the left half",
         {"A", "B", "C"},
         1,
         {{50, 0, {"ChoiceBox 0 0 0 0"}}, {51, 1, {"ChoiceBox 1 0 0 0"}}}},
        {"one item stepping onto itself", {"A"}, 0, {{80, 0, {}}, {20, 0, {}}}},
        {"no items, right half", {}, -1, {{80, -1, {}}}},
        {"no items, left half", {}, -1, {{20, -1, {}}}},
    };
    for (const Case& entry : cases)
    {
        // A GUI of its own gives each row a fresh pointer state. Actions() still sees its events,
        // as the queue is not tied to one GUI.
        GUI* own = GUI::Create();
        ChoiceBox* box = ChoiceBox::Create(100, 100, 100, 20, own->GetRoot());
        for (const std::string& item : entry.items)
            box->AddItem(item);
        // Selecting from code queues no action, or the first press below would find one too many.
        box->SelectItem(entry.selection);
        own->Update(0, 0, 0, 0, 0);
        for (const Press& press : entry.presses)
        {
            // The direction is set by a move inside the box, not by entering it. So an ordinary
            // press comes in one unit to the left and then moves, while INT_MIN starts outside at
            // (0, 0) and enters at 10 with the direction still 0, which steps back like the left
            // half.
            int32_t x = press.x == INT_MIN ? 10 : press.x;
            if (press.x == INT_MIN)
                own->Update(0, 0, 0, 0, 0);
            else
                own->Update(100 + x - 1, 110, 0, 0, 0);
            own->Update(100 + x, 110, 0, 0, 0);
            EXPECT_EQ(box->direction, press.x == INT_MIN ? 0 : x > 50 ? 1 : -1) << entry.name;
            own->Update(100 + x, 110, 1, 0, 0);
            own->Update(100 + x, 110, 0, 0, 0);
            EXPECT_EQ(box->GetSelectedItem(), press.selection) << entry.name;
            EXPECT_EQ(Actions(), press.events) << entry.name;
        }
        // Other buttons do nothing.
        int32_t selection = box->GetSelectedItem();
        box->MouseDown(80, 5, 2);
        box->MouseDown(80, 5, 3);
        EXPECT_EQ(box->GetSelectedItem(), selection) << entry.name;
        // Leaving the box resets the direction.
        own->Update(0, 0, 0, 0, 0);
        EXPECT_EQ(box->direction, 0) << entry.name;
        own->Release();
    }
}

} // namespace Tandrevel
