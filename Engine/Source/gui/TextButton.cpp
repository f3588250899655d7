/*
 * Creates a clickable text and draws it within its own clip. The press does all the work: it plays
 * the click sound and emits the event, and the release does nothing. Whether the button counts as
 * hovered comes from the GUI, which both the press and the drawing ask.
 */
#include "gui/TextButton.h"

#include "assets/Texture.h"
#include "graphics/Blend.h"
#include "graphics/Context.h"
#include "gui/GUI.h"
#include "platform/EventQueue.h"

namespace Tandrevel
{

namespace
{

constexpr float HoveredAlpha = 0.8f;

} // namespace

TextButton* TextButton::Create(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                               Widget* parent, int32_t style)
{
    parent = PlaceUnder(parent);
    auto* button = new TextButton;
    button->text = text;
    button->Attach(parent, x, y, width, height);
    button->LoadImages();
    button->style = style;
    button->LayoutTree();
    return button;
}

std::string TextButton::GetClassName()
{
    return "TextButton";
}

void TextButton::MouseDown(int32_t x, int32_t y, int32_t)
{
    // A button without a GUI is never hovered, so gui is not null past this check.
    if (!IsHovered())
        return;
    gui->PlayClickSound();
    EventQueue::Emit(Event(Event::WidgetAction, this, 0, float(x), float(y)));
}

void TextButton::MouseUp(int32_t, int32_t, int32_t) {}

void TextButton::Draw(Context* context)
{
    DrawState state(context);
    bool hovered = IsHovered();
    if (!hovered)
        pressed = false;
    // Its own clip, so text overhanging a parent is cut where the parent ends.
    iVec4 box;
    if (ScissorBox(context, box))
    {
        SetScissor(context, box);
        if (!text.empty())
        {
            context->SetFont(TextFont(state));
            context->SetBlendMode(Blend::Alpha);
            Vec4 shade = textcolor;
            if (hovered)
                shade.w *= HoveredAlpha;
            // With the default text colour, hovering lowers the alpha from 0.6 to 0.48.
            context->SetColor(shade);
            context->DrawText(text, float(globalposition.x), float(globalposition.y));
        }
        // The button's box must not stay in force for the children; DrawChildren sets the scissor
        // for each of them.
        SetScissor(context, iVec4());
    }
    state.Finish(this);
}

} // namespace Tandrevel
