// The local client's Workshop items: details, subscriptions, state, downloads and install folders.
#include "steam/LocalSteamClient.h"

#include <algorithm>
#include <filesystem>

namespace Tandrevel
{

// An unknown item still gets an answer, with its id and NoSuchItem in otherwise default details.
// The maximum age is only logged.
uint64_t LocalSteamClient::RequestItemDetails(uint64_t item, uint32_t maxage)
{
    Log("RequestItemDetails", item, maxage);
    if (!running)
        return 0;
    auto found = items.find(item);
    ItemDetailsReceived answer;
    if (found != items.end())
        answer = found->second;
    answer.item = item;
    answer.result = found != items.end() ? 1 : NoSuchItem;
    return Queue(TakeAnswer("RequestItemDetails"), answer);
}

// Subscribing twice succeeds both times but adds one entry and saves once.
uint64_t LocalSteamClient::SubscribeItem(uint64_t item)
{
    Log("SubscribeItem", item);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("SubscribeItem");
    bool known = items.count(item) != 0;
    if (known && chosen.result == 1 && !chosen.nohandle &&
        std::find(subscriptions.begin(), subscriptions.end(), item) == subscriptions.end())
    {
        subscriptions.push_back(item);
        Save();
    }
    return Queue(chosen, ItemSubscribed{known ? 1 : NoSuchItem, item});
}

uint64_t LocalSteamClient::UnsubscribeItem(uint64_t item)
{
    Log("UnsubscribeItem", item);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("UnsubscribeItem");
    bool known = items.count(item) != 0;
    // Saves only if an entry was really removed; a known item that was not subscribed is still
    // answered with 1.
    if (known && chosen.result == 1 && !chosen.nohandle && std::erase(subscriptions, item) > 0)
        Save();
    return Queue(chosen, ItemUnsubscribed{known ? 1 : NoSuchItem, item});
}

uint32_t LocalSteamClient::GetNumSubscribedItems()
{
    Log("GetNumSubscribedItems");
    return running ? uint32_t(subscriptions.size()) : 0;
}

// Copies at most count ids, in the order they were subscribed, and returns how many. The buffer
// must have room for that many; GetNumSubscribedItems gives the full number.
uint32_t LocalSteamClient::GetSubscribedItems(uint64_t* ids, uint32_t count)
{
    Log("GetSubscribedItems", count);
    if (!running)
        return 0;
    uint32_t filled = std::min(count, uint32_t(subscriptions.size()));
    std::copy_n(subscriptions.begin(), filled, ids);
    return filled;
}

// Returns a copy, and a default listing for an unknown item without adding one to the table.
LocalSteamClient::Listing LocalSteamClient::GetListing(uint64_t item) const
{
    auto found = listings.find(item);
    return found == listings.end() ? Listing() : found->second;
}

uint32_t LocalSteamClient::GetItemState(uint64_t item)
{
    Log("GetItemState", item);
    auto found = states.find(item);
    return running && found != states.end() ? found->second : 0;
}

// Only measures the content folder and starts a transfer; MoveDownloads moves the bytes and
// FinishDownload copies the files. A folder that cannot be opened gives a total of 0.
bool LocalSteamClient::DownloadItem(uint64_t item, bool highpriority)
{
    Log("DownloadItem", item, highpriority);
    if (!Affirm("DownloadItem") || !items.count(item))
        return false;
    Transfer transfer;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator file(GetContentFolder(item), error), end;
         !error && file != end; file.increment(error))
    {
        if (file->is_regular_file(error))
            transfer.total += file->file_size(error);
    }
    // Replaces any earlier transfer of the item, so a new download starts again from 0.
    transfers[item] = transfer;
    return true;
}

bool LocalSteamClient::GetItemDownloadInfo(uint64_t item, uint64_t& downloaded, uint64_t& total)
{
    Log("GetItemDownloadInfo", item);
    auto found = transfers.find(item);
    if (!running || found == transfers.end())
        return false;
    downloaded = found->second.done;
    // A non-negative downloadtotal replaces the measured total in the answer only, not in the
    // transfer.
    total = downloadtotal >= 0 ? uint64_t(downloadtotal) : found->second.total;
    return true;
}

bool LocalSteamClient::GetItemInstallInfo(uint64_t item, uint64_t& size, std::string& installed,
                                          uint32_t& timestamp)
{
    Log("GetItemInstallInfo", item);
    // Counting first avoids adding an empty state for an unknown item.
    uint32_t state = states.count(item) ? states[item] : 0;
    if (!Affirm("GetItemInstallInfo") || !(state & ItemInstalled))
        return false;
    auto text = installtexts.find(item);
    auto record = items.find(item);
    // A text in installtexts wins over everything. Otherwise a legacy item names its file, as in
    // "installed/200000001/a.bin" below the client's folder, and other items name just their
    // folder.
    installed = GetInstallFolder(item);
    if (text != installtexts.end())
        installed = text->second;
    else if (state & ItemLegacy && record != items.end())
        installed += "/" + record->second.filename;
    size = 0;
    timestamp = record != items.end() ? record->second.updated : 0;
    return true;
}

void LocalSteamClient::MoveDownloads()
{
    if (holddownloads)
        return;
    for (auto& [item, transfer] : transfers)
    {
        if (transfer.finished)
            continue;
        // The step is capped by what is left, so done never passes the total: at a rate of 100,
        // 250 bytes move as 100, 100 and 50.
        transfer.done += std::min(settings.downloadrate, transfer.total - transfer.done);
        // Each finishes in the pump that moves its last byte; one with no bytes in the first.
        if (transfer.done == transfer.total)
        {
            transfer.finished = true;
            FinishDownload(item);
        }
    }
}

// Replaces the installed files with a copy of the content. It runs inside the loop over transfers,
// so it must not change that table.
void LocalSteamClient::FinishDownload(uint64_t item)
{
    std::string installed = GetInstallFolder(item);
    std::error_code error;
    std::filesystem::remove_all(installed, error);
    std::filesystem::create_directories(installed, error);
    std::filesystem::copy(
        GetContentFolder(item), installed,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
    // Sets the installed bit and clears the update bit, leaving the others; an item without a
    // state starts from 0.
    states[item] = (states[item] | ItemInstalled) & ~ItemNeedsUpdate;
    Save();
    queue.push_back({pumps, SteamBroadcast(ItemDownloaded{settings.app, item, 1})});
}

// ApplyUpdate writes this folder and downloads read from it.
std::string LocalSteamClient::GetContentFolder(uint64_t item) const
{
    return folder + "/content/" + std::to_string(item);
}

// Kept apart from the content, so new content reaches the installed copy only through a download.
std::string LocalSteamClient::GetInstallFolder(uint64_t item) const
{
    return folder + "/installed/" + std::to_string(item);
}

} // namespace Tandrevel
