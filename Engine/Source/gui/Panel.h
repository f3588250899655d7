#pragma once

#include "gui/Widget.h"

namespace Tandrevel
{

// A filled rectangle, translucent black by default, that groups other widgets and clips them to
// itself; entering it plays no sound.
class Panel : public Widget
{
public:
    // The style is not used. The parent (the program-wide GUI's root for null) takes the one
    // reference.
    static Panel* Create(int32_t x, int32_t y, int32_t width, int32_t height, Widget* parent = nullptr,
                         int32_t style = 0);

    std::string GetClassName() override;
    void MouseEnter(int32_t x, int32_t y) override;
    void Draw(Context* context) override;
};

} // namespace Tandrevel
