#pragma once

#include "gui/Widget.h"

namespace Tandrevel
{

class Texture;

// The selected entry of an item list between a left and a right arrow. A left-button press on
// the right half steps to the next item, anywhere else to the previous one, wrapping at both
// ends; each change is a WidgetAction carrying the new index.
class ChoiceBox : public Widget
{
public:
    // Owned; drawn at their own size, 16 pixels square in the layout.
    Texture* rightarrow = nullptr;
    Texture* leftarrow = nullptr;
    // 1 over the right half, -1 over the left, 0 while the pointer has not moved over the box
    // since it entered or was made.
    int32_t direction = 0;

    // Loads the gradient and arrow images. The style is not used. The parent (the program-wide
    // GUI's root for null) takes the one reference.
    static ChoiceBox* Create(int32_t x, int32_t y, int32_t width, int32_t height, Widget* parent = nullptr,
                             int32_t style = 0);

    ~ChoiceBox() noexcept(false) override;

    std::string GetClassName() override;
    void MouseMove(int32_t x, int32_t y) override;
    void MouseDown(int32_t x, int32_t y, int32_t button) override;
    void MouseLeave(int32_t x, int32_t y) override;
    void Draw(Context* context) override;
};

} // namespace Tandrevel
