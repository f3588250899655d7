#include "PrintCapture.h"

#include "platform/System.h"

namespace Tandrevel
{

PrintCapture* PrintCapture::active = nullptr;

PrintCapture::PrintCapture()
{
    active = this;
    System::AddHook(System::PrintHook, &PrintCapture::Hook);
}

PrintCapture::~PrintCapture()
{
    System::RemoveHook(System::PrintHook, &PrintCapture::Hook);
    active = nullptr;
}

void PrintCapture::Hook(const char* line)
{
    if (active)
        active->lines.push_back(line);
}

} // namespace Tandrevel
