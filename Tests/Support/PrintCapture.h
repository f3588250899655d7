#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Tandrevel
{

// Records every line printed while it lives, through the global print hook. Captures nest: each
// one alive records every line.
class PrintCapture
{
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    std::vector<std::string> lines;

private:
    static void Hook(const char* line);
    static std::vector<PrintCapture*> active;
};

// Whether the line starts with one of the texts: the lines a loader may print, each with its
// varying end (a path, a number).
inline bool StartsWithOneOf(const std::string& line, std::initializer_list<std::string_view> starts)
{
    for (std::string_view start : starts)
        if (std::string_view(line).substr(0, start.size()) == start)
            return true;
    return false;
}

} // namespace Tandrevel
