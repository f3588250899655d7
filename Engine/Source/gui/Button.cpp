/*
 * Turns a press and release into a click sound and a WidgetAction event, and draws the button to
 * match. The mouse handlers and Draw share the pressed flag: the handlers set and clear it, and
 * Draw picks the shade and image from it, dropping it once the pointer is no longer over the
 * button.
 */
#include "gui/Button.h"

#include "assets/Font.h"
#include "core/Math.h"
#include "graphics/Blend.h"
#include "graphics/Context.h"
#include "gui/GUI.h"
#include "platform/EventQueue.h"

namespace Tandrevel
{

Button* Button::Create(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                       Widget* parent, int32_t style)
{
    parent = PlaceUnder(parent);
    auto* button = new Button;
    button->text = text;
    button->Attach(parent, x, y, width, height);
    button->style = style;
    button->LayoutTree();
    return button;
}

std::string Button::GetClassName()
{
    return "Button";
}

void Button::MouseDown(int32_t, int32_t, int32_t)
{
    pressed = true;
}

void Button::MouseUp(int32_t x, int32_t y, int32_t)
{
    // Cleared before the hover test, so a release that fires nothing still ends the pressed look.
    pressed = false;
    if (!IsHovered())
        return;
    gui->PlayClickSound();
    // The GUI passes the pointer relative to the widget, so the event carries the release point
    // measured from the button's corner.
    EventQueue::Emit(Event(Event::WidgetAction, this, 0, float(x), float(y)));
}

void Button::Draw(Context* context)
{
    DrawState state(context);
    bool hovered = IsHovered();
    if (!hovered)
        pressed = false;
    BlendBy(context, color);
    context->SetColor(pressed ? color * PressedShade : hovered ? color * HoveredShade : color);
    float x = float(globalposition.x);
    float y = float(globalposition.y);
    float width = float(size.x);
    float height = float(size.y);
    // A pressed button without a pressed image keeps its normal one.
    Texture* skin = pressed && pressedimage ? pressedimage : image;
    if (skin)
        context->DrawImage(skin, x, y, width - 2.0f, height - 2.0f);
    else
        context->DrawRect(x, y, width, height, 0);
    if (!text.empty())
    {
        Font* textfont = TextFont(state);
        context->SetFont(textfont);
        // The text is blended by alpha, whatever mode was chosen for the fill.
        context->SetBlendMode(Blend::Alpha);
        // Without any font only the text is left out, as the context's own text drawing does.
        if (textfont)
        {
            float textwidth = float(textfont->GetTextWidth(text));
            float textheight = float(textfont->GetHeight());
            context->SetColor(textcolor);
            // Left-aligned text starts at the button's top left corner, with no vertical centring
            // either. Otherwise, text 40 wide in a button of 100 moves right by 60 when
            // right-aligned and by 30 when centred.
            if (!(style & AlignLeft))
            {
                x += Math::Round(style & AlignRight ? width - textwidth : (width - textwidth) / 2.0f);
                y += Math::Round((height - textheight) / 2.0f);
            }
            DrawClippedText(context, text, x, y);
        }
    }
    state.Finish(this);
}

} // namespace Tandrevel
