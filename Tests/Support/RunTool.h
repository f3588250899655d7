#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace Tandrevel
{

// Runs a tool's command line; its exit code, and what it printed in output.
inline int RunTool(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Tandrevel
