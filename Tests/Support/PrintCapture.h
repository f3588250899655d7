#pragma once

#include <string>
#include <vector>

namespace Tandrevel
{

// Records every line printed while it lives, through the global print hook.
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
    static PrintCapture* active;
};

} // namespace Tandrevel
