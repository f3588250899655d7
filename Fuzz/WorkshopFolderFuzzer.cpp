// Names in the Workshop and DLC folders, some of them small packages: the item table is loaded,
// an item unsubscribed and its files looked up and read. Whatever the names, the files beside
// the folders stay as they were.
#include "FuzzInput.h"
#include "ZipBuilder.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Tandrevel;

namespace
{

const char* const Sentinels[] = {"notes.txt", "data/notes.txt", "data/Tandrevel/notes.txt", "app/notes.txt"};

bool Sound(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TempFolder& scratch = FuzzInput::Folder();
    static const bool ready = [&]
    {
        for (const char* sentinel : Sentinels)
            scratch.Write(sentinel, sentinel);
        setenv("XDG_DATA_HOME", scratch.Path("data").c_str(), 1);
        System::AppPath = scratch.Path("app");
        Time::SetClock(nullptr, [](uint32_t) {});
        return true;
    }();
    (void)ready;
    scratch.Write(std::string("client/") + LocalSteamClient::StateFile,
                  "item\t77\t5\t1\t2\t3\t4\tf\tTrees\td\tu\tGame\nsubscription\t77\n");
    std::string workshop = scratch.Path("data/Tandrevel/Workshop/1000");
    std::string dlc = scratch.Path("app/DLC");
    for (const std::string& path : {workshop, dlc})
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // One name a line: "w" a file in the Workshop folder, "d" one in the DLC folder, "p" a package
    // in the Workshop folder holding "tree.tex".
    std::string text = FuzzInput::Bytes(data, size);
    for (size_t from = 0; from < text.size();)
    {
        size_t end = std::min(text.find('\n', from), text.size());
        std::string line = text.substr(from, end - from);
        from = end + 1;
        std::string name = line.size() > 1 ? line.substr(1) : "";
        if (!Sound(name) || name.size() > 200)
            continue;
        if (line[0] == 'w' || line[0] == 'd')
            scratch.Write((line[0] == 'w' ? "data/Tandrevel/Workshop/1000/" : "app/DLC/") + name, "x");
        else if (line[0] == 'p')
            ZipBuilder().Add("tree.tex", "tree").Write(workshop + "/" + name);
    }

    LocalSteamClient client(scratch.Path("client"), LocalSteamClient::Settings());
    Steamworks::SetClient(&client);
    Steamworks::LoadWorkshopItems();
    for (uint64_t item : {77u, 770u, 0u})
    {
        FileSystem::GetFileType("Models/Tree.tex", item);
        if (Stream* stream = FileSystem::ReadAssetFile("tree.tex", item))
            stream->Release();
    }
    std::string path = "tree.tex";
    uint64_t found = 0;
    if (FileSystem::FindWorkshopFile(path, found) && found == 0)
        std::abort();
    Steamworks::UnsubscribeWorkshopItem(77);
    Steamworks::SetClient(nullptr);
    Steamworks::WorkshopItems.clear();

    for (const char* sentinel : Sentinels)
    {
        if (scratch.Read(sentinel) != sentinel)
            std::abort();
    }
    return 0;
}
