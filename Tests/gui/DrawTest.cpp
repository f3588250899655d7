/*
 * Checks what widgets send to the graphics driver when a GUI draws: the rectangles, images,
 * scissor boxes and texts a recording driver collects, with their order, colors and blend modes. A
 * test builds widgets, moves the pointer with Update where the look depends on hover or press,
 * then draws and compares the log with literal values. The Draw helper empties both logs first, so
 * a comparison covers one frame. Pointer and press state stay in the GUI between the cases of a
 * loop.
 */
#include "GUITest.h"

#include "assets/Font.h"
#include "assets/Texture.h"
#include "core/Math.h"
#include "graphics/Blend.h"
#include "gui/ChoiceBox.h"
#include "gui/Label.h"
#include "gui/Panel.h"
#include "gui/Slider.h"
#include "gui/TextButton.h"

namespace Tandrevel
{

class DrawTest : public GUITest
{
protected:
    using Drawing = TestGraphicsDriver::Drawing;

    // The drawings of one kind, in order.
    std::vector<Drawing> Of(const std::string& kind)
    {
        std::vector<Drawing> found;
        for (const Drawing& drawing : driver->drawings)
            if (drawing.kind == kind)
                found.push_back(drawing);
        return found;
    }

    void Draw()
    {
        driver->drawings.clear();
        driver->texts.clear();
        gui->Draw(context);
    }
};

// Draws the button through a GUI, then draws the same text directly through the context at the
// expected place, and compares the two driver records. This way the test needs no glyph positions
// of its own.
TEST_F(DrawTest, ButtonTextIsPlacedByStyleWhereTheContextPutsIt)
{
    const std::string text = "Wij";
    Font* font = Font::Load("Fonts/Arial.ttf", 13, Font::Smooth, Font::English);
    ASSERT_NE(font, nullptr);
    float textwidth = float(font->GetTextWidth(text));
    float textheight = float(font->GetHeight());
    // Odd margins, so that the halves round up.
    int32_t width = int32_t(textwidth) + 41;
    int32_t height = int32_t(textheight) + 7;
    struct Case
    {
        // With both flags set the text sits at the left, so AlignLeft wins over AlignRight.
        // Left-aligned text also starts at the button's top, 10, without vertical centering.
        int32_t style;
        float x, y;
    } cases[] = {
        {0, 10 + Math::Round((float(width) - textwidth) / 2),
         10 + Math::Round((float(height) - textheight) / 2)},
        {Button::AlignRight, 10 + Math::Round(float(width) - textwidth),
         10 + Math::Round((float(height) - textheight) / 2)},
        {Button::AlignLeft, 10, 10},
        {Button::AlignLeft | Button::AlignRight, 10, 10},
    };
    // The margins are 41 and 7: 41 / 2 = 20.5 rounds to 21 and 7 / 2 = 3.5 rounds to 4.
    EXPECT_EQ(cases[0].x, 10 + 21);
    EXPECT_EQ(cases[0].y, 10 + 4);
    for (const Case& entry : cases)
    {
        GUI* own = GUI::Create();
        Button::Create(text, 10, 10, width, height, own->GetRoot(), entry.style);
        own->Update(0, 0, 0, 0, 0);
        driver->texts.clear();
        own->Draw(context);
        ASSERT_EQ(driver->texts.size(), 1u) << entry.style;
        TestGraphicsDriver::Text drawn = driver->texts[0];
        driver->texts.clear();
        context->SetFont(font);
        context->SetColor(Vec4(1.0f, 1.0f, 1.0f, 0.6f));
        context->DrawText(text, entry.x, entry.y);
        ASSERT_EQ(driver->texts.size(), 1u);
        EXPECT_EQ(drawn, driver->texts[0]) << entry.style;
        own->Release();
    }
    context->SetFont(nullptr);
    font->Release();
}

TEST_F(DrawTest, ADefaultButtonIsShadedByItsStateAndSkinnedByItsImage)
{
    Button* button = Button::Create("", 100, 100, 50, 20, Root());
    Vec4 color(0.1f, 0.1f, 0.1f, 0.9f);
    struct Case
    {
        // The cases run in order on one button: the press at 110 must come before the move to 300,
        // as a button dragged off keeps its pressed shade while the mouse button is held.
        const char* name;
        int32_t x, button;
        Vec4 color;
    } cases[] = {
        {"idle", 300, 0, color},
        {"hovered", 110, 0, color * 1.2f},
        {"pressed", 110, 1, color * 0.8f},
        {"dragged off", 300, 1, color * 0.8f},
    };
    for (const Case& entry : cases)
    {
        gui->Update(entry.x, 105, entry.button, 0, 0);
        Draw();
        std::vector<Drawing> rects = Of("rect");
        ASSERT_EQ(rects.size(), 1u) << entry.name;
        EXPECT_EQ(rects[0], (Drawing{"rect", Vec4(100, 100, 50, 20), nullptr, entry.color, Blend::Alpha}))
            << entry.name;
    }
    gui->Update(300, 105, 0, 0, 0);

    Texture* normal = Texture::Create(4, 4);
    Texture* pressed = Texture::Create(4, 4);
    button->image = normal;
    Draw();
    // The image starts at the button's corner but is 2 pixels smaller each way, 48 by 18 for 50 by
    // 20, and takes the state's color as its tint.
    EXPECT_EQ(Of("image"),
              (std::vector<Drawing>{{"image", Vec4(100, 100, 48, 18), normal, color, Blend::Alpha}}));
    button->pressedimage = pressed;
    gui->Update(110, 105, 1, 0, 0);
    Draw();
    EXPECT_EQ(Of("image"),
              (std::vector<Drawing>{{"image", Vec4(100, 100, 48, 18), pressed, color * 0.8f, Blend::Alpha}}));
    EXPECT_TRUE(Of("rect").empty());
}

TEST_F(DrawTest, PanelsSlidersAndChoiceBoxes)
{
    Panel* panel = Panel::Create(0, 0, 300, 300, Root());
    Draw();
    EXPECT_EQ(Of("rect"), (std::vector<Drawing>{
                              {"rect", Vec4(0, 0, 300, 300), nullptr, Vec4(0, 0, 0, 0.7f), Blend::Alpha}}));
    panel->Release();

    struct Case
    {
        // A slider draws its whole box, then a bar inset by 1 pixel. Value 150 fills the 200 by 20
        // slider: 200 - 2 = 198 by 18. A tall slider fills from the bottom: at 25 the bar runs
        // from y 76 to 76 + 23 = 99, 1 pixel above the lower edge. Without a bar to show, the box
        // alone is sent, even with a zero or negative size.
        const char* name;
        int32_t x, y, width, height, value;
        std::vector<Vec4> rects;
    } cases[] = {
        {"horizontal, full past the end",
         10,
         10,
         200,
         20,
         150,
         {Vec4(10, 10, 200, 20), Vec4(11, 11, 198, 18)}},
        {"vertical at 25", 0, 0, 20, 100, 25, {Vec4(0, 0, 20, 100), Vec4(1, 76, 18, 23)}},
        {"at the minimum", 10, 10, 200, 20, 0, {Vec4(10, 10, 200, 20)}},
        {"a bar of 1 pixel is left out", 10, 10, 200, 20, 1, {Vec4(10, 10, 200, 20)}},
        {"0 by 0", 10, 10, 0, 0, 50, {Vec4(10, 10, 0, 0)}},
        {"-5 by 20", 10, 10, -5, 20, 50, {Vec4(10, 10, -5, 20)}},
    };
    for (const Case& entry : cases)
    {
        Slider* slider = Slider::Create(entry.x, entry.y, entry.width, entry.height, Root());
        slider->SetValue(entry.value);
        Draw();
        std::vector<Vec4> rects;
        for (const Drawing& drawing : Of("rect"))
            rects.push_back(drawing.box);
        EXPECT_EQ(rects, entry.rects) << entry.name;
        slider->Release();
    }
    Slider* slider = Slider::Create(10, 10, 200, 20, Root());
    slider->SetValue(50);
    gui->Update(20, 20, 0, 0, 0);
    Draw();
    std::vector<Drawing> rects = Of("rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].color, Vec4(0.1f, 0.1f, 0.1f, 0.9f));
    EXPECT_EQ(rects[1].color, Vec4(1, 1, 1, 0.6f) * 1.2f);
    EXPECT_EQ(rects[1].blendmode, Blend::Alpha);
    slider->Release();

    ChoiceBox* box = ChoiceBox::Create(10, 10, 100, 25, Root());
    box->leftarrow = Texture::Create(16, 16);
    box->rightarrow = Texture::Create(16, 16);
    Vec4 text(1, 1, 1, 0.6f);
    struct Arrows
    {
        int32_t x;
        Vec4 left, right;
    } arrows[] = {{300, text, text}, {20, text * 1.2f, text}, {100, text, text * 1.2f}};
    for (const Arrows& entry : arrows)
    {
        gui->Update(entry.x, 20, 0, 0, 0);
        // Entering the box gives no move call, so a second update, 1 pixel further, delivers one
        // inside it.
        gui->Update(entry.x + 1, 20, 0, 0, 0);
        Draw();
        // The 16 by 16 arrows sit 2 pixels in from the sides: left at 10 + 2 = 12, right at 10 +
        // 100 - 2 - 16 = 92. Centered in the height of 25 they start at 10 + 4.5, rounded up to
        // 15.
        EXPECT_EQ(Of("image"),
                  (std::vector<Drawing>{
                      {"image", Vec4(12, 15, 16, 16), box->leftarrow, entry.left, Blend::Alpha},
                      {"image", Vec4(92, 15, 16, 16), box->rightarrow, entry.right, Blend::Alpha}}))
            << entry.x;
    }
}

TEST_F(DrawTest, ScissorsFollowTheClipsAndEveryDrawRestoresTheContext)
{
    Panel* panel = Panel::Create(100, 100, 200, 100, Root());
    Widget* textbutton = TextButton::Create("overhanging text", 150, 80, 100, 40, panel);
    Button::Create("B", 10, 10, 50, 20, panel);
    Label::Create("L", 10, 50, 50, 20, panel);
    ChoiceBox* box = ChoiceBox::Create(60, 10, 80, 20, panel);
    box->AddItem("A");
    box->SelectItem(0);
    Slider::Create(10, 70, 80, 10, panel);
    gui->Update(0, 0, 0, 0, 0);

    Font* font = Font::Load(Context::systemfontpath, 11);
    context->SetFont(font);
    context->SetColor(Vec4(0.25f, 0.5f, 0.75f, 1.0f));
    context->SetBlendMode(Blend::Solid);
    Draw();
    EXPECT_EQ(driver->currentfont, font);
    EXPECT_EQ(context->GetColor(), Vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(context->GetBlendMode(), Blend::Solid);
    context->SetFont(nullptr);
    font->Release();

    std::vector<Vec4> boxes;
    for (const Drawing& drawing : Of("scissor"))
        boxes.push_back(drawing.box);
    Vec4 off(0, 0, 0, 0);
    Vec4 root(0, 0, 640, 480);
    Vec4 inpanel(100, 100, 200, 100);
    // The text button's own clip: its rectangle cut to the panel. The choice box, the label and
    // the button draw their text in their own clips too, and give the panel's box back.
    Vec4 textclip(250, 180, 50, 20);
    Vec4 choiceclip(160, 110, 80, 20), labelclip(110, 150, 50, 20), buttonclip(110, 110, 50, 20);
    // Children are drawn newest first, from the slider to the text button, each between the
    // panel's box and an off. The slider sets no box of its own. The text button ends its clip
    // with an off instead of the panel's box; with the off after it and the root's, that gives the
    // three at the end.
    EXPECT_EQ(boxes, (std::vector<Vec4>{root, inpanel, off, inpanel, choiceclip, inpanel, off, inpanel, labelclip,
                                        inpanel, off, inpanel, buttonclip, inpanel, off, inpanel, textclip, off, off,
                                        off}));
    // A clip holds edges, while a scissor box holds a width and a height: the right edge 300 is
    // 250 + 50.
    EXPECT_EQ(textbutton->clip.z, 300);
    EXPECT_EQ(driver->drawings.back().kind, "scissor");
    EXPECT_EQ(driver->drawings.back().box, off);

    // An empty clip draws no children and sets no scissor of its own.
    panel->SetPosition(700, 100);
    Draw();
    std::vector<std::string> kinds;
    for (const Drawing& drawing : driver->drawings)
        kinds.push_back(drawing.kind);
    // At x 700 the panel lies beyond the context's width of 640, yet its own rectangle is still
    // sent, between the root's scissor on and off.
    EXPECT_EQ(kinds, (std::vector<std::string>{"scissor", "rect", "scissor"}));

    // Nor is anything drawn without a context.
    panel->SetPosition(100, 100);
    driver->drawings.clear();
    gui->Draw(nullptr);
    EXPECT_TRUE(driver->drawings.empty());
}

TEST_F(DrawTest, OverlappingSiblingsArePaintedNewestFirst)
{
    Panel* older = Panel::Create(0, 0, 100, 100, Root());
    Panel* newer = Panel::Create(50, 50, 100, 100, Root());
    older->SetColor(1, 0, 0, 1);
    newer->SetColor(0, 1, 0, 1);
    // The hit test and the painting both begin at the newest sibling, so at (75, 75) the newer
    // panel takes the pointer while the older one's rectangle is sent last.
    EXPECT_EQ(Root()->HitTest(75, 75), newer);
    Draw();
    std::vector<Drawing> rects = Of("rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].color, Vec4(0, 1, 0, 1));
    EXPECT_EQ(rects[0].blendmode, Blend::Solid);
    EXPECT_EQ(rects[1].color, Vec4(1, 0, 0, 1));
}

} // namespace Tandrevel
