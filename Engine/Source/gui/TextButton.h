#pragma once

#include "gui/Widget.h"

namespace Tandrevel
{

// A button that is only its text, drawn from its top-left corner and kept inside its clip. It
// fires a WidgetAction on the press.
class TextButton : public Widget
{
public:
    // Loads the two gradient images, which it holds and does not draw. The parent (the
    // program-wide GUI's root for null) takes the one reference.
    static TextButton* Create(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height,
                              Widget* parent = nullptr, int32_t style = 0);

    std::string GetClassName() override;
    void MouseDown(int32_t x, int32_t y, int32_t button) override;
    void MouseUp(int32_t x, int32_t y, int32_t button) override;
    void Draw(Context* context) override;
};

} // namespace Tandrevel
