#pragma once

#include "gui/Widget.h"

namespace Tandrevel
{

// A filled push button, skinned by its images when it has them, with its text aligned by the
// style bits. It fires a WidgetAction on the release that ends a press on it, wherever the
// pointer is then.
class Button : public Widget
{
public:
    // Style bits; neither centres the text. The left bit wins.
    static constexpr int32_t AlignLeft = 1;
    static constexpr int32_t AlignRight = 2;

    // The parent (the program-wide GUI's root for null) takes the one reference.
    static Button* Create(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                          Widget* parent = nullptr, int32_t style = 0);

    std::string GetClassName() override;
    void MouseDown(int32_t x, int32_t y, int32_t button) override;
    void MouseUp(int32_t x, int32_t y, int32_t button) override;
    void Draw(Context* context) override;
};

} // namespace Tandrevel
