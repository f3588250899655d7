/*
 * Steps through a list of items by mouse and draws the current one between two arrows. MouseMove
 * records which half the pointer is over, MouseDown steps that way, and Draw shades the matching
 * arrow, so the direction field links all three. MouseLeave resets it, which removes the shading.
 */
#include "gui/ChoiceBox.h"

#include "assets/Font.h"
#include "assets/Texture.h"
#include "core/Math.h"
#include "graphics/Blend.h"
#include "graphics/Context.h"
#include "gui/GUI.h"
#include "platform/EventQueue.h"

namespace Tandrevel
{

namespace
{

// These only position the arrows, which are drawn without a given size: a new value here moves
// them but does not scale them.
constexpr float ArrowSize = 16.0f;
constexpr float ArrowMargin = 2.0f;

} // namespace

ChoiceBox* ChoiceBox::Create(int32_t x, int32_t y, int32_t width, int32_t height, Widget* parent, int32_t)
{
    parent = PlaceUnder(parent);
    auto* box = new ChoiceBox;
    box->Attach(parent, x, y, width, height);
    box->LoadImages();
    box->LayoutTree();
    box->rightarrow = Texture::Load("Materials/GUI/arrow_right.tex");
    box->leftarrow = Texture::Load("Materials/GUI/arrow_left.tex");
    return box;
}

ChoiceBox::~ChoiceBox() noexcept(false)
{
    // Either image may be null, and Draw skips a missing one in the same way.
    if (rightarrow)
        rightarrow->Release();
    if (leftarrow)
        leftarrow->Release();
}

std::string ChoiceBox::GetClassName()
{
    return "ChoiceBox";
}

void ChoiceBox::MouseMove(int32_t x, int32_t)
{
    // The middle counts as left: in a box 101 wide the half is 50, so x = 50 gives -1 and x = 51
    // gives 1.
    direction = x > size.x / 2 ? 1 : -1;
}

void ChoiceBox::MouseDown(int32_t, int32_t, int32_t button)
{
    // Without items no step lands on one.
    if (button != LeftButton || items.empty())
        return;
    int32_t count = int32_t(items.size());
    int32_t previous = selection;
    // With three items, a step right from 2 wraps to 0 and a step left from 0 wraps to 2. With
    // nothing selected, -1, right gives 0 and left gives 2. A direction of 0 steps left.
    if (direction == 1)
        selection = selection + 1 > count - 1 ? 0 : selection + 1;
    else
        selection = selection - 1 < 0 ? count - 1 : selection - 1;
    // A single item wraps onto itself, which is no change: no event and no sound.
    if (selection == previous)
        return;
    EventQueue::Emit(Event(Event::WidgetAction, this, selection));
    if (gui)
        gui->PlayClickSound();
}

void ChoiceBox::MouseLeave(int32_t, int32_t)
{
    direction = 0;
}

void ChoiceBox::Draw(Context* context)
{
    DrawState state(context);
    if (!IsHovered())
        pressed = false;
    float x = float(globalposition.x);
    float y = float(globalposition.y);
    float width = float(size.x);
    float height = float(size.y);
    BlendBy(context, color);
    context->SetColor(color);
    context->DrawRect(x, y, width, height, 0);
    Font* textfont = TextFont(state);
    context->SetFont(textfont);
    context->SetBlendMode(Blend::Alpha);
    // Without any font only the text is left out, as the context's own text drawing does.
    if (selection != -1 && textfont)
    {
        // The test above keeps -1, no selection, from being used as an index.
        const std::string& item = items[size_t(selection)].text;
        float textwidth = float(textfont->GetTextWidth(item));
        float textheight = float(textfont->GetHeight());
        context->SetFont(textfont);
        // The text is shaded with the pointer over either half, while each arrow below is shaded
        // for its own half only.
        context->SetColor(direction != 0 ? textcolor * HoveredShade : textcolor);
        DrawClippedText(context, item, x + Math::Round((width - textwidth) / 2.0f),
                        y + Math::Round((height - textheight) / 2.0f));
    }
    context->SetBlendMode(Blend::Alpha);
    float arrowy = y + Math::Round((height - ArrowSize) / 2.0f);
    context->SetColor(direction == -1 ? textcolor * HoveredShade : textcolor);
    if (leftarrow)
        context->DrawImage(leftarrow, x + ArrowMargin, arrowy);
    context->SetColor(direction == 1 ? textcolor * HoveredShade : textcolor);
    // In a box 200 wide the arrow starts at 182 and ends at 198, leaving the same margin of 2 as
    // on the left.
    if (rightarrow)
        context->DrawImage(rightarrow, x + width - ArrowSize - ArrowMargin, arrowy);
    state.Finish(this);
}

} // namespace Tandrevel
