// The command line: the input split at its zero bytes into the program's arguments (the first is
// the program's name). Every "+name value" pair and "-switch" becomes a property that reads back
// as what the line gave, and nothing else does.
#include "FuzzInput.h"
#include "platform/System.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::Folder();
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += char(data[i]);
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    System::commandlineproperties.clear();
    System::ParseCommandLine(int(argv.size()), argv.data());
    for (const auto& [key, value] : System::commandlineproperties)
        if (key.empty() || System::GetProperty(key, "\x01") != value)
            std::abort();
    // The last word of a name or switch wins, as the line is read left to right.
    for (size_t i = 1; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];
        if (argument.size() > 1 && argument[0] == '+' && i + 1 < arguments.size())
        {
            const std::string key = argument.substr(1);
            if (System::commandlineproperties.find(key) == System::commandlineproperties.end())
                std::abort();
            ++i;
        }
        else if (argument.size() > 1 && argument[0] == '-' &&
                 System::commandlineproperties.find(argument.substr(1)) ==
                     System::commandlineproperties.end())
            std::abort();
    }
    System::commandlineproperties.clear();
    return 0;
}
