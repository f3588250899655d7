/*
 * Creates a filled rectangle and draws it before its children, so that they lie on top of it.
 */
#include "gui/Panel.h"

#include "graphics/Context.h"

namespace Tandrevel
{

Panel* Panel::Create(int32_t x, int32_t y, int32_t width, int32_t height, Widget* parent, int32_t)
{
    parent = PlaceUnder(parent);
    auto* panel = new Panel;
    panel->color = Vec4(0.0f, 0.0f, 0.0f, 0.7f);
    panel->Attach(parent, x, y, width, height);
    panel->LayoutTree();
    return panel;
}

std::string Panel::GetClassName()
{
    return "Panel";
}

void Panel::MouseEnter(int32_t, int32_t) {}

void Panel::Draw(Context* context)
{
    DrawState state(context);
    BlendBy(context, color);
    context->SetColor(color);
    // The fill is cut by the scissor the parent set; the panel's own clip applies to its children.
    context->DrawRect(float(globalposition.x), float(globalposition.y), float(size.x), float(size.y), 0);
    state.Finish(this);
}

} // namespace Tandrevel
