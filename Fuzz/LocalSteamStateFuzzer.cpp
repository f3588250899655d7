// The local Steam client's table file: Steam starts on it, and the user, leaderboard, Workshop
// table, download, achievement, statistic and screenshot operations run over whatever it holds.
// Nothing but the table file, the screenshot copies and the install folders, which are removed
// after each run, may change in its folder.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Texture.h"
#include "platform/Time.h"
#include "steam/Leaderboard.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The users the seeds name: none, another, the own one.
const uint64_t Users[] = {0, 5, 6, 76000001};

// Takes only the names directly in the folder, not what lies inside subfolders. Being sets, two
// listings compare equal whatever order the directory is walked in.
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Takes over the caller's reference and releases it at the end; a null board is accepted, so
// lookups can be passed straight in.
void Use(Leaderboard* board)
{
    if (!board)
        return;
    // Runs from -1 up to and including MaxEntries whatever the board's count, so indices on both
    // sides of the entries it can hold are asked for too.
    for (int32_t i = -1; i <= Leaderboard::MaxEntries; ++i)
    {
        board->GetEntryScore(i);
        board->GetEntryUserID(i);
    }
    // The table decides this score, within 0 to 6: a board of 9 entries gives 2.
    board->SetScore(board->CountEntries() % 7);
    board->SetScore(3, true);
    board->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    static const std::string folder = []
    {
        std::string path = FuzzInput::Folder().Path("client");
        // The avatars the seeds name: one of the right size, one too small.
        FuzzInput::Folder().Write("client/own.rgba", std::string(64 * 64 * 4, '\x7f'));
        FuzzInput::Folder().Write("client/small.rgba", std::string(32 * 32 * 4, '\x01'));
        FuzzInput::Folder().Write("shot.tga", "image");
        Time::SetClock(nullptr, [](uint32_t) {});
        return path;
    }();
    (void)driver;
    FuzzInput::File(std::string("client/") + LocalSteamClient::StateFile, data, size);
    // Taken once the table file is written and before the client exists, so any name the client
    // adds shows up as a difference.
    std::set<std::string> before = Listing(folder);

    LocalSteamClient client(folder, LocalSteamClient::Settings());
    Steamworks::SetClient(&client);
    if (!Steamworks::Initialize())
        std::abort();
    // The first pass asks before any callback has run in this input, the second after
    // RunCallbacks.
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        for (uint64_t user : Users)
        {
            Steamworks::GetUserName(user);
            if (Texture* avatar = Steamworks::GetUserAvatar(user))
            {
                if (avatar->GetWidth(0) != 64 || avatar->GetHeight(0) != 64)
                    std::abort();
                avatar->Release();
            }
        }
        Steamworks::RunCallbacks();
    }
    Use(Steamworks::GetLeaderboard("Hiscore", 1));
    Use(Steamworks::GetLeaderboard("Fastest", 0, 1));
    Steamworks::LoadWorkshopItems();
    std::vector<WorkshopItem> items;
    Steamworks::GetSubscribedItems(items);
    for (const WorkshopItem& item : items)
    {
        Steamworks::GetItemTitle(item.id);
        Steamworks::GetItemTime(item.id);
        Steamworks::SubscribeWorkshopItem(item.id);
        Steamworks::DownloadWorkshopItem(item.id);
        // The handle returned here ties the next three calls together: tags and visibility go in
        // before the commit.
        uint64_t update = Steamworks::RequestUpdate(item);
        Steamworks::UpdateTags(update, {"a", "b"});
        Steamworks::UpdateVisibility(update, 1);
        Steamworks::CommitItemUpdate(update, "changed");
    }
    Steamworks::UnsubscribeAll();
    // Each name goes to the achievement and the statistic calls alike, so a name the table holds
    // as one kind is also used as the other.
    for (const char* name : {"Won", "Done", "Kills", "Full", ""})
    {
        Steamworks::SetAchievement(name);
        Steamworks::GetAchievement(name);
        Steamworks::IncrementStat(name);
    }
    Steamworks::AddScreenshot(FuzzInput::Folder().Path("shot.tga"), 64, 64);
    for (const auto& screenshot : client.GetScreenshots())
        if (screenshot.file.find('/') != std::string::npos)
            std::abort();
    // The client is a local of this call, so Steamworks must let go of it before it is destroyed.
    Steamworks::SetClient(nullptr);
    // Only new entries with the expected names are removed; a new "other.tmp" stays and fails the
    // comparison below. The listing is complete before the first removal.
    for (const std::string& name : Listing(folder))
        if (!before.count(name) && (name.rfind("screenshot", 0) == 0 || name == "installed"))
            std::filesystem::remove_all(folder + "/" + name);
    // This list is static and would otherwise carry items into the next input.
    Steamworks::WorkshopItems.clear();

    // A vanished file, such as an avatar, fails here as well as an added one; contents are not
    // compared.
    if (Listing(folder) != before)
        std::abort();
    return 0;
}
