// The remote debugger's breakpoints file: pairs of a script path and a line of numbers.
#include "FuzzInput.h"
#include "scripting/RemoteDebugger.h"

#include <cstdlib>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = FuzzInput::File("breakpoints.txt", data, size);
    if (!RemoteDebugger::LoadBreakpoints(path))
        std::abort();
    RemoteDebugger::breakpoints.clear();
    return 0;
}
