#include "PrintCapture.h"

#include "platform/System.h"

#include <algorithm>

namespace Tandrevel
{

std::vector<PrintCapture*> PrintCapture::active;

PrintCapture::PrintCapture()
{
    // One hook serves every capture alive: a second registration would record each line twice.
    if (active.empty())
        System::AddHook(System::PrintHook, &PrintCapture::Hook);
    active.push_back(this);
}

PrintCapture::~PrintCapture()
{
    active.erase(std::find(active.begin(), active.end(), this));
    if (active.empty())
        System::RemoveHook(System::PrintHook, &PrintCapture::Hook);
}

void PrintCapture::Hook(const char* line)
{
    for (PrintCapture* capture : active)
        capture->lines.push_back(line);
}

} // namespace Tandrevel
