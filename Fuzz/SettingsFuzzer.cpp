// The settings file: lines of key=value, saved back and loaded again.
#include "FuzzInput.h"
#include "platform/System.h"

#include <cstdlib>
#include <map>
#include <string>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = FuzzInput::File("settings.cfg", data, size);
    System::settingsproperties.clear();
    if (!System::LoadSettings(path))
        std::abort();
    // What is saved loads back as itself: saving skips the entries that would not.
    std::map<std::string, std::string> loaded = System::settingsproperties;
    std::string saved = FuzzInput::Folder().Path("saved.cfg");
    if (!System::SaveSettings(saved))
        std::abort();
    System::settingsproperties.clear();
    if (!System::LoadSettings(saved))
        std::abort();
    for (const auto& [key, value] : System::settingsproperties)
    {
        auto original = loaded.find(key);
        if (original == loaded.end() || original->second != value)
            std::abort();
    }
    System::settingsproperties.clear();
    return 0;
}
