/*
 * Runs a named function in a fresh copy of the test program and collects what it wrote. Run starts
 * the program's own executable again with the child's name in an environment variable; in that new
 * process RunIfChild finds the variable, looks the name up in the registry and passes back the
 * function's return value. The two output streams travel through temporary files, read after the
 * child has ended.
 */
#include "ChildProgram.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tandrevel
{

namespace
{

const char* const ChildVariable = "TANDREVEL_TEST_CHILD";

// Built on first use, so static initializers in other files can register in whatever order they
// run.
std::map<std::string, int (*)()>& Children()
{
    static std::map<std::string, int (*)()> children;
    return children;
}

std::string TempFile()
{
    char path[] = "/tmp/tandrevel-child-XXXXXX";
    int descriptor = mkstemp(path);
    if (descriptor >= 0)
        close(descriptor);
    return path;
}

std::string Slurp(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

} // namespace

bool ChildProgram::Register(const std::string& name, int (*function)())
{
    Children()[name] = function;
    return true;
}

ChildProgram::Result ChildProgram::Run(const std::string& name, const std::vector<std::string>& environment,
                                       const std::vector<std::string>& launcher)
{
    std::vector<std::string> entries = environment;
    entries.push_back(std::string(ChildVariable) + "=" + name);
    for (char** entry = environ; *entry; ++entry)
    {
        std::string text = *entry;
        // The '=' stays in the key, so PATH= does not match an entry for PATHS=.
        std::string key = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& own : entries)
            replaced = replaced || own.compare(0, key.size(), key) == 0;
        if (!replaced)
            entries.push_back(text);
    }
    // These pointers lead into the strings of entries, which must not grow or change until the
    // spawn.
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // A pipe nobody reads could fill up and block the child while waitpid waits; a file does not.
    std::string outpath = TempFile(), errpath = TempFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outpath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errpath.c_str(), O_WRONLY | O_TRUNC, 0);
    // The program's own path: a launcher's process would find itself under /proc/self/exe.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return {};
    std::vector<std::string> words = launcher;
    words.push_back(self);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        // A child killed by a signal leaves the status at -1.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = Slurp(outpath);
    result.errors = Slurp(errpath);
    return result;
}

bool ChildProgram::RunIfChild(int& status)
{
    const char* name = std::getenv(ChildVariable);
    if (!name)
        return false;
    auto child = Children().find(name);
    // An unregistered name gives 127 instead of a call.
    status = child == Children().end() ? 127 : child->second();
    return true;
}

} // namespace Tandrevel
