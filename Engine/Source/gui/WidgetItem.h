#pragma once

#include "core/Object.h"

#include <string>

namespace Tandrevel
{

// One entry of a widget's item list (a choice box's choices), held by value in the list.
class WidgetItem : public Object
{
public:
    std::string text;

    WidgetItem() = default;
    WidgetItem(const WidgetItem& other) = default;
    WidgetItem& operator=(const WidgetItem& other) = default;
    explicit WidgetItem(const std::string& text) : text(text) {}
};

} // namespace Tandrevel
