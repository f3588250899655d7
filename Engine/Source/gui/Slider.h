#pragma once

#include "gui/Widget.h"

namespace Tandrevel
{

// A value shown as a bar filling a track, horizontal when wider than high and filling from the
// bottom otherwise. A press with the left button sets the value under the pointer, clamped to the
// range; a drag goes on setting it unclamped, also off the slider. It sends no event: the program
// reads GetValue.
class Slider : public Widget
{
public:
    // Loads the two gradient images, which it holds and does not draw. The style is not used.
    // The parent (the program-wide GUI's root for null) takes the one reference.
    static Slider* Create(int32_t x, int32_t y, int32_t width, int32_t height, Widget* parent = nullptr,
                          int32_t style = 0);

    std::string GetClassName() override;
    void MouseMove(int32_t x, int32_t y) override;
    void MouseDown(int32_t x, int32_t y, int32_t button) override;
    void MouseUp(int32_t x, int32_t y, int32_t button) override;
    void Draw(Context* context) override;

private:
    bool IsVertical();
    // The value at a point relative to the slider: along the width from the left, or along the
    // height from the bottom; the minimum on a slider of no length.
    int32_t ValueAt(int32_t x, int32_t y);
    // How full the bar is, 0 to 1.
    float GetFill();
};

} // namespace Tandrevel
