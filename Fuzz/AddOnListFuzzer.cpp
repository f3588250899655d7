// An add-on's installed-files list from strangers: the input is "workshop.dat" in a scratch add-on
// folder, which is uninstalled. Nothing outside the folder is deleted: a sentinel tree lies beside
// it and above it, and a link in the folder points into it.
#include "FolderSnapshot.h"
#include "FuzzInput.h"
#include "platform/FileSystem.h"
#include "steam/Steamworks.h"

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TempFolder& scratch = FuzzInput::Folder();
    std::string addon = scratch.Path("game/AddOns/T");
    static const bool ready = [&]
    {
        for (const char* sentinel : {"x", "game/x", "game/AddOns/x", "game/AddOns/U/x", "sentinel/x"})
            scratch.Write(sentinel, sentinel);
        return FileSystem::SetDir(scratch.Path("game"));
    }();
    if (!ready)
        std::abort();
    static const std::map<std::string, std::string> sentinels =
        FolderSnapshot(scratch.Path(), {"game/AddOns/T"});

    std::filesystem::remove_all(addon);
    for (const char* file : {"x", "a.mdl", "Models/b.mdl"})
        scratch.Write(std::string("game/AddOns/T/") + file, file);
    std::filesystem::create_directory_symlink(scratch.Path("sentinel"), addon + "/out");
    scratch.Write("game/AddOns/T/workshop.dat", FuzzInput::Bytes(data, size));

    Steamworks::UninstallPackage("AddOns/T");
    if (FolderSnapshot(scratch.Path(), {"game/AddOns/T"}) != sentinels)
        std::abort();
    return 0;
}
