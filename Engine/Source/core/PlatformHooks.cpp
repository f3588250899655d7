/*
 * Passes a line unchanged to the installed printer, else writes it to stdout plus a line feed.
 */
#include "core/PlatformHooks.h"

#include <cstdio>

namespace Tandrevel
{

void PlatformHooks::PrintLine(const std::string& text)
{
    if (Print)
    {
        Print(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace Tandrevel
