// An item's package from strangers: the input is downloaded through the local client, installed
// into a scratch current folder, refreshed, with force, as the add-on it names, and read from. Nothing beside
// those folders changes and no link is followed: a sentinel tree lies one folder up, and a link
// in the current folder points into it.
#include "FolderSnapshot.h"
#include "FuzzInput.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/Time.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Tandrevel;

namespace
{

constexpr uint64_t Rocks = 300000001;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TempFolder& scratch = FuzzInput::Folder();
    std::string game = scratch.Path("game");
    std::string workshop = scratch.Path("data/Tandrevel/Workshop/1000");
    static const bool ready = [&]
    {
        for (const char* sentinel : {"x", "workshop.dat", "sentinel/x", "sentinel/workshop.dat"})
            scratch.Write(sentinel, sentinel);
        setenv("XDG_DATA_HOME", scratch.Path("data").c_str(), 1);
        Time::SetClock(nullptr, [](uint32_t) {});
        return true;
    }();
    (void)ready;
    static const std::map<std::string, std::string> sentinels =
        FolderSnapshot(scratch.Path(), {"game", "client", "data"});

    std::filesystem::remove_all(game);
    std::filesystem::remove_all(scratch.Path("client"));
    std::filesystem::remove_all(workshop);
    std::filesystem::create_directories(workshop);
    std::filesystem::create_directories(game);
    std::filesystem::create_directory_symlink(scratch.Path("sentinel"), game + "/out");
    scratch.Write("game/AddOns/Rocks/workshop.dat", "installedfiles {\n}\n");
    scratch.Write(std::string("client/") + LocalSteamClient::StateFile,
                  "item\t300000001\t5\t1\t2\t3\t4\tf\tRocks\td\tu\t\n");
    scratch.Write("client/content/300000001/Rocks.zip", FuzzInput::Bytes(data, size));
    scratch.Write("data/Tandrevel/Workshop/1000/Asset_300000001_5_Rocks.zip", FuzzInput::Bytes(data, size));
    if (!FileSystem::SetDir(game))
        std::abort();

    LocalSteamClient client(scratch.Path("client"), LocalSteamClient::Settings());
    Steamworks::SetClient(&client);
    if (!Steamworks::DownloadWorkshopItem(Rocks) ||
        Steamworks::GetItemPath(Rocks) != client.GetInstallFolder(Rocks) + "/Rocks.zip")
        std::abort();
    Steamworks::InstallWorkshopItem(Rocks,
                                    [](const char* name)
                                    {
                                        if (!name || !name[0])
                                            std::abort();
                                    });
    Steamworks::RefreshAddOns(true);
    for (const char* name : {"a.meta", "Models/B.mdl", "x"})
        if (Stream* stream = Steamworks::ReadWorkshopFile(Rocks, name))
            stream->Release();
    Steamworks::SetClient(nullptr);
    Steamworks::WorkshopItems.clear();

    if (FolderSnapshot(scratch.Path(), {"game", "client", "data"}) != sentinels ||
        std::filesystem::read_symlink(game + "/out") != scratch.Path("sentinel"))
        std::abort();
    return 0;
}
