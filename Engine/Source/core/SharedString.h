#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Tandrevel
{

// A string kept once and shared by whatever names it: copies share the bytes, which never change.
// What a file's records name (a name of a scene file's string table, a path) is held this way, so
// that a record of a few bytes naming a string of a megabyte does not copy the megabyte. It reads
// as the std::string it holds.
class SharedString
{
public:
    SharedString();
    SharedString(std::string text);
    SharedString(const char* text);

    operator const std::string&() const { return *text; }
    const std::string& Get() const { return *text; }
    bool empty() const { return text->empty(); }
    size_t size() const { return text->size(); }

    friend bool operator==(const SharedString& a, std::string_view b) { return std::string_view(*a.text) == b; }

private:
    std::shared_ptr<const std::string> text;
};

} // namespace Tandrevel
