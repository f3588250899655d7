/*
 * Creates a text widget and draws its text cut to its own clip, then its children, before the
 * context's saved state is put back.
 */
#include "gui/Label.h"

#include "graphics/Blend.h"
#include "graphics/Context.h"

namespace Tandrevel
{

Label* Label::Create(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                     Widget* parent, int32_t)
{
    parent = PlaceUnder(parent);
    auto* label = new Label;
    label->text = text;
    label->Attach(parent, x, y, width, height);
    label->LayoutTree();
    return label;
}

std::string Label::GetClassName()
{
    return "GUILabel";
}

// Leaves the GUI's rollover stamp alone too, so another widget entered in the same update can
// still sound.
void Label::MouseEnter(int32_t, int32_t) {}

void Label::Draw(Context* context)
{
    DrawState state(context);
    if (!text.empty())
    {
        context->SetFont(TextFont(state));
        context->SetBlendMode(Blend::Alpha);
        context->SetColor(textcolor);
        DrawClippedText(context, text, float(globalposition.x), float(globalposition.y));
    }
    state.Finish(this);
}

} // namespace Tandrevel
