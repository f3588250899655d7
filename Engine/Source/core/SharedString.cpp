#include "core/SharedString.h"

#include <utility>

namespace Tandrevel
{

namespace
{

// What every empty string shares, so that one made empty allocates nothing.
const std::shared_ptr<const std::string>& EmptyShared()
{
    static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
    return empty;
}

} // namespace

SharedString::SharedString() : text(EmptyShared())
{
}

SharedString::SharedString(std::string text)
    : text(text.empty() ? EmptyShared() : std::make_shared<const std::string>(std::move(text)))
{
}

SharedString::SharedString(const char* text) : SharedString(std::string(text))
{
}

} // namespace Tandrevel
