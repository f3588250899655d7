#pragma once

#include <string>
#include <vector>

namespace Tandrevel
{

// Named parts of a test program that run in a fresh process of their own, with an environment of
// their own: for behaviour that holds once per process (OpenAL reads its settings at its first
// call, and the engine tries the default sound device once), and to see everything the process
// writes to standard output and standard error.
class ChildProgram
{
public:
    struct Result
    {
        // The exit code, or -1 when the child did not exit normally.
        int status = -1;
        std::string output;
        std::string errors;
    };

    // Registers a child; the result serves a static initializer.
    static bool Register(const std::string& name, int (*function)());
    // Runs this program as the named child, with the environment entries ("NAME=VALUE") added
    // or replaced; through the launcher's words (a program and its arguments) when there are any.
    static Result Run(const std::string& name, const std::vector<std::string>& environment,
                      const std::vector<std::string>& launcher = {});
    // For main: when the program was started as a child, runs it and gives its exit code.
    static bool RunIfChild(int& status);
};

} // namespace Tandrevel
