#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Tandrevel
{

// What a child process ended with: its exit code (-1 when a signal ended it) and everything it
// wrote to its standard output and error.
struct ChildResult
{
    int code = -1;
    std::string output;
};

// Runs the function in a child process of its own, in the working folder, with the environment
// variables set, and returns what the function returns as the exit code. The child ends with
// _exit: whatever it leaves allocated is not reported, and the parent's destructors do not run
// twice.
inline ChildResult RunChild(const std::string& folder,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            const std::function<int()>& body)
{
    char name[] = "/tmp/tandrevel-child-XXXXXX";
    int file = mkstemp(name);
    if (file < 0)
        return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(file, 1);
        dup2(file, 2);
        int code = 127;
        if (chdir(folder.c_str()) == 0)
        {
            for (const auto& [key, value] : environment)
                setenv(key.c_str(), value.c_str(), 1);
            code = body();
        }
        std::fflush(nullptr);
        _exit(code);
    }
    ChildResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    close(file);
    std::ifstream stream(name, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    std::remove(name);
    return result;
}

} // namespace Tandrevel
