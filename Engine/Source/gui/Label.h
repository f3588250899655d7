#pragma once

#include "gui/Widget.h"

namespace Tandrevel
{

// Static text drawn from the widget's top-left corner, without a background; entering it plays
// no sound.
class Label : public Widget
{
public:
    // The style is not used. The parent (the program-wide GUI's root for null) takes the one
    // reference.
    static Label* Create(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                         Widget* parent = nullptr, int32_t style = 0);

    // "GUILabel".
    std::string GetClassName() override;
    void MouseEnter(int32_t x, int32_t y) override;
    void Draw(Context* context) override;
};

} // namespace Tandrevel
