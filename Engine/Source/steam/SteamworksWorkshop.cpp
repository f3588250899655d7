/*
 * Manages the Workshop items a game uses: listing, subscribing, downloading, reading and editing
 * them. WorkshopItems is the shared table, keyed by item id, that LoadWorkshopItems rebuilds and
 * that subscribing and downloading add to. Requests to Steam go through a local Steamworks object
 * that is preset to Unanswered, awaited and then checked for a result of 1. Edits follow a fixed
 * order: RequestUpdate gives a handle, the Update methods fill it in, and CommitItemUpdate sends
 * it.
 */
#include "steam/Steamworks.h"

#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/PackageFile.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "steam/SteamworksCallbackHandler.h"

#include <algorithm>
#include <memory>

namespace Tandrevel
{

namespace
{

// Details the client holds cached are taken up to this age, in seconds.
constexpr uint32_t DetailsMaxAge = 1410065407;

// The folder of the DLC packages beside the program; "" when the program's folder is unknown, as
// then there is none.
std::string GetDLCPath()
{
    const std::string& program = System::FileAppPath();
    return program.empty() ? "" : program + "/DLC";
}

// The names listed in the folder; none for no folder.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (!folder.empty())
        FileSystem::ListDir(folder, names);
    return names;
}

// The subscribed ids the client fills in, no more than it reports.
std::vector<uint64_t> SubscribedIDs(SteamClient* client)
{
    uint32_t count = client->GetNumSubscribedItems();
    // The vector gets its full size first because the client writes straight into it. It is then
    // cut to what was really filled in: with 5 announced and 3 written, 3 ids remain.
    std::vector<uint64_t> ids(count);
    if (count > 0)
        ids.resize(std::min(count, client->GetSubscribedItems(ids.data(), count)));
    return ids;
}

// The first listed package of the item, named by the package-name rule; "" for none.
std::string FirstPackage(const std::string& folder, uint64_t id)
{
    for (const std::string& name : ListFolder(folder))
    {
        std::vector<std::string> parts = WorkshopItem::SplitPackageName(name);
        // The second part of a package name is the item id, so a name with fewer than two parts is
        // passed over before parts[1] is read.
        if (parts.size() > 1 && parts[1] == String::UInt64ToString(id))
            return name;
    }
    return "";
}

} // namespace

// An empty result means there is no Workshop folder. Callers must test for it before adding a
// name, or the path would start at the root. For app 1234 the folder ends in
// "/Tandrevel/Workshop/1234".
std::string Steamworks::GetWorkshopPath()
{
    std::string data = initialized ? FileSystem::GetAppDataPath() : "";
    if (data.empty())
        return "";
    return data + "/Tandrevel/Workshop/" + String::UInt64ToString(client->GetAppID());
}

// The index is a position in the table's own order, so it may name another item once the table
// changes. An index out of range gives 0, which is no item.
uint64_t Steamworks::GetItemID(int32_t index)
{
    if (index < 0 || size_t(index) >= WorkshopItems.size())
        return 0;
    return std::next(WorkshopItems.begin(), index)->second.id;
}

std::string Steamworks::GetItemPath(uint64_t id)
{
    // Searching with find keeps an unknown id from adding an empty entry to the table, as the []
    // operator would.
    auto found = WorkshopItems.find(id);
    return found == WorkshopItems.end() ? "" : found->second.path;
}

// Asks the client for one item's details and waits for the answer. The caller's item is written
// only on success.
bool Steamworks::GetFileInfo(uint64_t id, WorkshopItem& item)
{
    if (!initialized)
        return false;
    // A fresh object for each request keeps this answer apart from the caller's:
    // EnumerateWorkshopFiles, for one, is still walking its own page while it calls this.
    Steamworks steam;
    steam.itemdetails.result = Unanswered;
    steam.Await(client->RequestItemDetails(id, DetailsMaxAge), steam.itemdetailsrequest, WorkshopPause);
    const ItemDetailsReceived& details = steam.itemdetails;
    if (details.result != 1)
    {
        System::Print("Error: GetFileInfo failed. (" + String(details.result) + ")");
        return false;
    }
    CopyDetails(details, item);
    return true;
}

// Shared by single requests and query results. It leaves path and consumerapp alone, since the
// details are not copied into them, and it splits the tags at commas, so "map,night" becomes two
// tags.
void Steamworks::CopyDetails(const ItemDetailsReceived& details, WorkshopItem& item)
{
    item.filename = details.filename;
    item.title = details.title;
    item.tags = String::Split(details.tags, ",");
    item.description = details.description;
    item.url = details.url;
    item.id = details.item;
    item.owner = details.owner;
    item.file = details.file;
    item.preview = details.preview;
    item.created = details.created;
    item.updated = details.updated;
}

bool Steamworks::GetItemInfo(uint64_t id, WorkshopItem& item)
{
    return CheckReady() && GetFileInfo(id, item);
}

bool Steamworks::GetSubscribedItems(std::vector<WorkshopItem>& items)
{
    if (!CheckReady())
        return false;
    // An item whose details cannot be read is skipped without failing the call, so the list may be
    // shorter than the number of subscriptions.
    for (uint64_t id : SubscribedIDs(client))
    {
        WorkshopItem item;
        item.id = id;
        if (GetFileInfo(id, item))
            items.push_back(item);
    }
    return true;
}

// Rebuilds the table in two stages: the DLC packages on disk, then the subscribed items from
// Steam. When the second stage fails the method returns false, but the DLC entries stay in the
// table.
bool Steamworks::LoadWorkshopItems()
{
    if (!Initialize())
        return false;
    WorkshopItems.clear();
    for (const std::string& name : ListFolder(GetDLCPath()))
    {
        std::vector<std::string> parts = WorkshopItem::SplitPackageName(name);
        // The id is in the second part and the title in the fourth, so a name needs at least four
        // parts. A shorter one gets id 0 and is skipped below.
        uint64_t id = parts.size() > 3 ? String::UInt64(parts[1]) : 0;
        // 0 is no item.
        if (id == 0)
            continue;
        WorkshopItem& item = WorkshopItems[id];
        item.id = id;
        // The last part read still carries the file extension: "Castle.zip" gives the title
        // "Castle".
        item.title = FileSystem::StripExt(parts[3]);
        item.created = 0;
        item.updated = 0;
        item.path = GetDLCPath() + "/" + name;
    }
    // The conditions are tried in order and the first that fails picks the message. A null pointer
    // means that none failed.
    const char* failure = !client->LoggedOn()                 ? "Could not connect to Steam servers."
                          : !client->CloudEnabledForAccount() ? "Error: Steam cloud disabled for account."
                          : !client->CloudEnabledForApp()     ? "Error: Steam cloud disabled for app."
                                                              : nullptr;
    if (failure)
    {
        System::Print(failure);
        return false;
    }
    std::vector<WorkshopItem> items;
    if (!GetSubscribedItems(items))
    {
        System::Print("Error: Failed to retrieve subscribed files.");
        return false;
    }
    // A subscribed item replaces the whole entry of a DLC package with the same id.
    for (const WorkshopItem& item : items)
        WorkshopItems[item.id] = item;
    return true;
}

std::string Steamworks::GetItemTitle(uint64_t id)
{
    // Ids up to MaxDLCID belong to DLC packages, whose titles come from the table. Higher ids are
    // asked of Steam, which means a wait.
    if (id <= MaxDLCID)
        return WorkshopItems[id].title;
    WorkshopItem item;
    return GetFileInfo(id, item) ? item.title : "";
}

uint32_t Steamworks::GetItemTime(uint64_t id)
{
    // DLC packages carry no update time, in line with the 0 that LoadWorkshopItems stores for
    // them.
    if (id <= MaxDLCID)
        return 0;
    WorkshopItem item;
    return GetFileInfo(id, item) ? item.updated : 0;
}

// Subscribes and then reads the details, so the table gets a complete entry. False covers both a
// refused subscription and details that could not be read after an accepted one.
bool Steamworks::SubscribeWorkshopItem(uint64_t id)
{
    if (!CheckReady())
        return false;
    Steamworks steam;
    steam.itemsubscribed.result = Unanswered;
    steam.Await(client->SubscribeItem(id), steam.subscribe, WorkshopPause);
    if (steam.itemsubscribed.result != 1)
    {
        System::Print("Error: RemoteStorageSubscribePublishedFileResult = " +
                      String(steam.itemsubscribed.result));
        return false;
    }
    WorkshopItem item;
    if (!GetItemInfo(id, item))
        return false;
    WorkshopItems[id] = item;
    return true;
}

bool Steamworks::UnsubscribeWorkshopItem(uint64_t id)
{
    if (!CheckReady())
        return false;
    Steamworks steam;
    steam.itemunsubscribed.result = Unanswered;
    steam.Await(client->UnsubscribeItem(id), steam.unsubscribe, WorkshopPause);
    if (steam.itemunsubscribed.result != 1)
    {
        System::Print("Error: RemoteStorageUnsubscribePublishedFileResult = " +
                      String(steam.itemunsubscribed.result));
        return false;
    }
    std::string folder = GetWorkshopPath();
    // Without a Workshop folder no package is found, so nothing is deleted. The method's result
    // depends on the subscription alone, not on whether a file was there to delete.
    std::string package = FirstPackage(folder, id);
    if (!package.empty())
        FileSystem::DeleteFile(folder + "/" + package);
    return true;
}

bool Steamworks::UnsubscribeAll()
{
    if (!initialized)
        return false;
    bool all = true;
    // The ids are copied out before the loop, so ending subscriptions does not disturb the
    // iteration. The call stands before "&& all" so that it still runs after an earlier item has
    // failed.
    for (uint64_t id : SubscribedIDs(client))
        all = UnsubscribeWorkshopItem(id) && all;
    return all;
}

int32_t Steamworks::CountWorkshopItems()
{
    return int32_t(WorkshopItems.size());
}

// Gets the details, downloads the content and records the item with its path in the table.
bool Steamworks::DownloadWorkshopItem(uint64_t id, DownloadCallback callback)
{
    if (!Initialize() || !CheckReady())
        return false;
    WorkshopItem item;
    if (!GetFileInfo(id, item))
    {
        System::Print("Error: File ID not found in subscribed files.");
        return false;
    }
    // Without a per-user folder there is no Workshop folder, and no path at the root stands in.
    std::string folder = GetWorkshopPath();
    std::string path = folder.empty() ? "" : folder + "/" + item.GetPackageName();
    // The path is passed by reference: it goes in as the package name in the Workshop folder, and
    // DownloadItemContent overwrites it when it finds the real location.
    bool downloaded = DownloadItemContent(id, path, callback);
    if (!downloaded)
        System::Print("Error: Failed to download Workshop item.");
    // The entry is stored whether or not the download worked, so the return value is what tells
    // the two apart.
    WorkshopItem& stored = WorkshopItems[id] = item;
    stored.path = path;
    return downloaded;
}

// Downloads the item if needed, waits for it, then works out which file to use. The path is
// changed only when an installed file was found, and a false return leaves it as it came in.
bool Steamworks::DownloadItemContent(uint64_t id, std::string& path, DownloadCallback callback)
{
    if (!CheckReady())
        return false;
    uint32_t state = client->GetItemState(id);
    bool legacy = state & SteamClient::ItemLegacy;
    // An item that is installed and current skips the download and the wait. One that is installed
    // but out of date is fetched again.
    if (!(state & SteamClient::ItemInstalled) || state & SteamClient::ItemNeedsUpdate)
    {
        // This marks the download as pending, and the loop below waits until the id is changed by
        // the callback handler.
        callbackhandler->downloaditem = id;
        if (!client->DownloadItem(id, true))
        {
            System::Print("Error: SteamUGC::DownloadItem() failed.");
            return false;
        }
        System::Print("Downloading Workshop item \"" + String::UInt64ToString(id) + "\".");
        // The pending id lives in the callback handler, which a shut-down deletes: a shut-down
        // in the pump or the callback (even one followed by a new start) ends the wait.
        uint64_t start = shutdowns;
        auto down = [&] { return shutdowns != start || !initialized; };
        float progress = 0;
        while (callbackhandler->downloaditem == id)
        {
            RunCallbacks();
            // This test must come before the client is used again and before the loop condition
            // reads the handler, which may be gone. The one after the callback is there for the
            // same reason.
            if (down())
                return false;
            if (callback)
            {
                uint64_t downloaded = 0;
                uint64_t total = 0;
                // Progress keeps its last value when the client has no numbers to give. Otherwise
                // it is a fraction: 30 of 120 bytes gives 0.25.
                if (client->GetItemDownloadInfo(id, downloaded, total) && total > 0)
                    progress = float(double(downloaded) / double(total));
                // A callback that returns 0 ends the wait and the method returns false. The
                // download request itself is not withdrawn here.
                if (callback(id, progress) == 0 || down())
                    return false;
            }
            Time::Delay(WorkshopPause);
        }
    }
    // The state is read afresh, because the end of the wait alone does not prove that the item was
    // installed.
    if (!(client->GetItemState(id) & SteamClient::ItemInstalled))
    {
        System::Print("Error: Item state says it's not downloaded.");
        return false;
    }
    uint64_t size = 0;
    uint32_t timestamp = 0;
    std::string installed;
    // A longer text would not have fitted the client's room: cut, it would name another path.
    if (!client->GetItemInstallInfo(id, size, installed, timestamp) || installed.size() >= InstallInfoSize)
    {
        System::Print("Error: GetItemInstallInfo() failed.");
        return false;
    }
    // For a legacy item the install path names the file itself. For others it names a folder that
    // has to be searched.
    if (legacy)
    {
        path = installed;
        return true;
    }
    std::vector<std::string> names;
    // From here on the item is installed, so a folder that cannot be read or holds no usable name
    // still returns true, and the caller keeps the path it passed in.
    if (!FileSystem::ListDir(installed, names))
    {
        System::Print("Error: Failed to read directory \"" + installed + "\".");
        return true;
    }
    // The names are the publisher's: only one that stays a single name inside the folder.
    auto first = std::find_if(names.begin(), names.end(), &WorkshopItem::IsListedName);
    if (first == names.end())
    {
        System::Print("Error: No files found in directory \"" + installed + "\".");
        return true;
    }
    // One file stands for the item: the first acceptable name in the order the folder is listed.
    path = installed + "/" + *first;
    return true;
}

bool Steamworks::DeleteItem(const WorkshopItem& item)
{
    // Only the owner's own items are sent to the client. An item that belongs to another user is
    // refused without a request.
    if (!CheckReady() || item.owner != steamid)
        return false;
    Steamworks steam;
    steam.publishedfiledeleted.result = Unanswered;
    steam.Await(client->DeletePublishedFile(item.id), steam.deletepublishedfile, WorkshopPause);
    return steam.publishedfiledeleted.result == 1;
}

// Returns the handle that the Update methods and CommitItemUpdate take. For another user's item,
// or when Steam is not ready, it gives 0, which those methods refuse.
uint64_t Steamworks::RequestUpdate(const WorkshopItem& item)
{
    return CheckReady() && item.owner == steamid ? client->CreateItemUpdate(item.id) : 0;
}

bool Steamworks::UpdateTitle(uint64_t update, const std::string& title)
{
    // The order matters: the client is called only after the readiness check and the test for a
    // zero handle have passed. The other Update methods follow the same pattern.
    return CheckReady() && update != 0 && client->SetUpdateTitle(update, title);
}

bool Steamworks::UpdateDescription(uint64_t update, const std::string& description)
{
    return CheckReady() && update != 0 && client->SetUpdateDescription(update, description);
}

bool Steamworks::UpdatePreview(uint64_t update, const std::string& file)
{
    return CheckReady() && update != 0 && client->SetUpdatePreview(update, file);
}

bool Steamworks::UpdateTags(uint64_t update, const std::vector<std::string>& tags)
{
    return CheckReady() && update != 0 && client->SetUpdateTags(update, tags);
}

bool Steamworks::UpdateVisibility(uint64_t update, int32_t visibility)
{
    return CheckReady() && update != 0 && client->SetUpdateVisibility(update, visibility);
}

Stream* Steamworks::ReadWorkshopFile(uint64_t id, const std::string& name)
{
    // Without a Workshop folder there is nothing to open, and no path at the root stands in.
    std::string folder = GetWorkshopPath();
    if (folder.empty())
        return nullptr;
    // The file named by the bare id, else the item's package as the Workshop folder names them.
    std::string path = folder + "/" + String::UInt64ToString(id);
    // A folder with that name does not count as the file, so the search for a package runs in that
    // case too.
    if (FileSystem::GetFileType(path) != FileSystem::File)
    {
        std::string package = FirstPackage(folder, id);
        if (package.empty())
            return nullptr;
        path = folder + "/" + package;
    }
    std::unique_ptr<Package, Object::Releaser> package(Package::Load(path, "", false));
    if (!package)
        return nullptr;
    // The name is lowered before the search, so "Maps/A.txt" looks for the entry "maps/a.txt".
    auto found = package->entries.find(String::Lower(name));
    // A name that leads to the package's root gives null, just like an unknown one.
    return found == package->entries.end() || found->second == package->root ? nullptr
                                                                             : found->second->Read();
}

// Ends the sequence that RequestUpdate began and waits for Steam's answer. True means that Steam
// accepted the update.
bool Steamworks::CommitItemUpdate(uint64_t update, const std::string& note)
{
    if (!CheckReady() || update == 0)
        return false;
    // The note belongs to the update handle, so it has to be set before the commit sends it.
    if (!note.empty())
        client->SetUpdateNote(update, note);
    Steamworks steam;
    steam.itemupdatecommitted.result = Unanswered;
    steam.Await(client->CommitItemUpdate(update), steam.commitupdate, WorkshopPause);
    return steam.itemupdatecommitted.result == 1;
}

} // namespace Tandrevel
