/*
 * Turns pointer positions into a value and the value back into a bar. A left press sets the value
 * and the pressed flag, moves go on setting the value while the flag stands, and the left release
 * clears it. Draw reads the value afresh each time, so a change through SetValue or SetRange shows
 * at the next frame.
 */
#include "gui/Slider.h"

#include "core/Math.h"
#include "graphics/Context.h"
#include "gui/GUI.h"

#include <algorithm>

namespace Tandrevel
{

Slider* Slider::Create(int32_t x, int32_t y, int32_t width, int32_t height, Widget* parent, int32_t)
{
    parent = PlaceUnder(parent);
    auto* slider = new Slider;
    slider->Attach(parent, x, y, width, height);
    slider->LoadImages();
    slider->LayoutTree();
    return slider;
}

std::string Slider::GetClassName()
{
    return "Slider";
}

bool Slider::IsVertical()
{
    return size.x <= size.y;
}

// On a 200 by 20 slider with the range 0 to 100, x = 50 gives 50 / 200 * 100 = 25. On a 20 by 200
// one, y = 50 lies 150 above the bottom and gives 75.
int32_t Slider::ValueAt(int32_t x, int32_t y)
{
    float length = float(IsVertical() ? size.y : size.x);
    if (length == 0.0f)
        return minimum;
    float along = IsVertical() ? float(int64_t(size.y) - y) : float(x);
    float range = float(int64_t(maximum) - minimum);
    return Math::ToInt(along / length * range + float(minimum));
}

void Slider::MouseMove(int32_t x, int32_t y)
{
    if (pressed)
        value = ValueAt(x, y);
}

void Slider::MouseDown(int32_t x, int32_t y, int32_t button)
{
    if (button != LeftButton)
        return;
    value = std::max(std::min(ValueAt(x, y), maximum), minimum);
    pressed = true;
}

void Slider::MouseUp(int32_t, int32_t, int32_t button)
{
    if (button == LeftButton)
        pressed = false;
}

float Slider::GetFill()
{
    // An empty range is full from its one value up.
    if (maximum == minimum)
        return value >= minimum ? 1.0f : 0.0f;
    // A drag may leave the value outside the range: 150 in 0 to 100 gives 1.5, cut to a full bar.
    float fill = float(int64_t(value) - minimum) / float(int64_t(maximum) - minimum);
    return Math::Clamp(fill, 0.0f, 1.0f);
}

void Slider::Draw(Context* context)
{
    DrawState state(context);
    float x = float(globalposition.x);
    float y = float(globalposition.y);
    float width = float(size.x);
    float height = float(size.y);
    BlendBy(context, color);
    context->SetColor(color);
    context->DrawRect(x, y, width, height, 0);
    context->SetColor(textcolor);
    BlendBy(context, textcolor);
    if (IsHovered())
        context->SetColor(textcolor * HoveredShade);
    float fill = GetFill();
    // The bar keeps one pixel clear of the track's edges. At a fill of 0.25, a 20 by 200 slider
    // gets a bar 18 wide and 48 high whose top is at y + 151.
    float barwidth = IsVertical() ? width - 2.0f : width * fill - 2.0f;
    float barheight = IsVertical() ? height * fill - 2.0f : height - 2.0f;
    float bartop = IsVertical() ? y + height * (1.0f - fill) + 1.0f : y + 1.0f;
    // A bar of no size is left out rather than drawn outside the track.
    if (barwidth > 0.0f && barheight > 0.0f)
        context->DrawRect(x + 1.0f, bartop, barwidth, barheight, 0);
    state.Finish(this);
}

} // namespace Tandrevel
