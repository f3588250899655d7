#pragma once

#include <string>

namespace Tandrevel
{

// Starts the one Lua state the scripting benchmarks share (in a scratch folder that holds the
// error script) and runs the code in it once, to define what a benchmark calls.
void StartScripts(const std::string& code);

} // namespace Tandrevel
