// The entry of every benchmark program. Standard output belongs to the benchmark library's
// report, which tools read in its JSON form, so the engine's console lines are silenced for the
// whole run.
#include "platform/System.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    Tandrevel::System::SetPrintMode(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
