// The local client's publishing: item updates, new items, enumerations, queries and deletion.
#include "steam/LocalSteamClient.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>

namespace Tandrevel
{

namespace
{

// Ids up to this name DLC packages.
constexpr uint64_t LargestDLC = 200000000;

// The tags of item details; none for an empty text.
std::vector<std::string> SplitTags(const std::string& joined)
{
    std::vector<std::string> tags;
    // The start may equal the length, so a trailing comma yields one last empty tag: "a," gives
    // "a" and then "". For "a,b" the commas are found at 1 and, clamped, at 3, and the loop ends
    // with start at 4.
    for (size_t start = 0; !joined.empty() && start <= joined.size();)
    {
        size_t comma = std::min(joined.find(',', start), joined.size());
        tags.push_back(joined.substr(start, comma - start));
        start = comma + 1;
    }
    return tags;
}

// Tags as the item details hold them.
std::string JoinTags(const std::vector<std::string>& tags)
{
    std::string joined;
    // The comma depends on what is already joined, not on the position in the list, so empty tags
    // at the front leave no trace: "", "a", "b" joins to "a,b".
    for (const std::string& tag : tags)
        joined += (joined.empty() ? "" : ",") + tag;
    return joined;
}

} // namespace

// Opens an empty update and returns its handle, or 0 when Affirm refuses. The item is not looked
// up here; an unknown id only shows when the update is committed or submitted.
uint64_t LocalSteamClient::CreateItemUpdate(uint64_t item)
{
    Log("CreateItemUpdate", item);
    if (!Affirm("CreateItemUpdate"))
        return 0;
    uint64_t update = MakeHandle();
    updates[update].item = item;
    return update;
}

bool LocalSteamClient::SetUpdateNote(uint64_t update, const std::string& note)
{
    Log("SetUpdateNote", update, note);
    auto found = updates.find(update);
    // Affirm comes first in the test, so it is asked even when the handle is unknown.
    if (!Affirm("SetUpdateNote") || found == updates.end())
        return false;
    found->second.note = note;
    return true;
}

// Applies the collected changes at once and queues the outcome, where SubmitItemUpdate first lets
// a transfer run over several pumps. An unknown handle is answered with NoSuchItem and item 0, an
// unknown item with NoSuchItem and its own id.
uint64_t LocalSteamClient::CommitItemUpdate(uint64_t update)
{
    Log("CommitItemUpdate", update);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("CommitItemUpdate");
    auto found = updates.find(update);
    // The item id is copied out now because the entry may be erased before the answer is built.
    uint64_t item = found == updates.end() ? 0 : found->second.item;
    bool known = found != updates.end() && items.count(item) != 0;
    // The tables change only when the chosen answer is a success that also hands out a call. This
    // must run before the erase, since ApplyUpdate reads the entry by reference.
    if (known && chosen.result == 1 && !chosen.nohandle)
        ApplyUpdate(found->second);
    // The update is used up once committed, whatever the answer.
    if (found != updates.end() && !chosen.nohandle)
        updates.erase(found);
    return Queue(chosen, ItemUpdateCommitted{known ? 1 : NoSuchItem, item});
}

// Writes the fields that were set into the item and its listing, then saves. Publishing,
// CommitItemUpdate and MoveSubmits all end here. It returns false and changes nothing when the
// item does not exist, which can happen if it was deleted while its submit was under way.
bool LocalSteamClient::ApplyUpdate(const Update& changes)
{
    auto record = items.find(changes.item);
    if (record == items.end())
        return false;
    ItemDetailsReceived& details = record->second;
    // A field that was never set keeps the value held; one set to an empty text replaces it.
    details.title = changes.title.value_or(details.title);
    details.description = changes.description.value_or(details.description);
    // An update with an empty tag list clears the tags, while one without a list leaves them
    // alone.
    if (changes.tags)
        details.tags = JoinTags(*changes.tags);
    // This creates a default listing for an item that has none yet.
    Listing& listing = listings[changes.item];
    listing.visibility = changes.visibility.value_or(listing.visibility);
    listing.preview = changes.preview.value_or(listing.preview);
    if (changes.content)
    {
        std::filesystem::path content(*changes.content);
        std::string copy = GetContentFolder(changes.item);
        std::error_code error;
        // The folder is emptied first, so an earlier content file under another name does not stay
        // beside the new one. The error_code overloads report failure without throwing.
        std::filesystem::remove_all(copy, error);
        std::filesystem::create_directories(copy, error);
        std::filesystem::copy_file(content, copy + "/" + content.filename().string(), error);
        // Only the last part of the path is kept: "maps/new/a.bin" is stored as "a.bin", the name
        // it has in the content folder.
        details.filename = content.filename().string();
        // The update time moves only with new content; a change of title or tags alone leaves it.
        details.updated = uint32_t(std::time(nullptr));
    }
    Save();
    return true;
}

// Adds an empty item owned by the local user. With any other chosen answer nothing is added and
// the queued answer carries item 0.
uint64_t LocalSteamClient::CreateItem(uint32_t app, int32_t filetype)
{
    Log("CreateItem", app, filetype);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("CreateItem");
    ItemCreated created{1, 0};
    if (chosen.result == 1 && !chosen.nohandle)
    {
        created.item = AddItem(app, filetype);
        // AddItem does not save, so its caller has to.
        Save();
    }
    return Queue(chosen, created);
}

// Cuts one page out of a full list of matches. With 7 ids, start 5 and count 10, first is 5 and
// the last 2 ids are taken, provided MaxIDs allows 2.
PublishedFilesEnumerated LocalSteamClient::Page(const std::vector<uint64_t>& ids, uint32_t start,
                                                uint32_t count) const
{
    PublishedFilesEnumerated page;
    page.result = 1;
    // The total counts all matches, not just those on this page, and is capped so that it fits the
    // signed field.
    page.total = int32_t(std::min<size_t>(ids.size(), INT32_MAX));
    // Clamping the start to the list's size keeps the unsigned subtraction below from wrapping; a
    // start past the end gives an empty page.
    size_t first = std::min<size_t>(start, ids.size());
    size_t taken = std::min({size_t(count), size_t(PublishedFilesEnumerated::MaxIDs), ids.size() - first});
    std::copy_n(ids.begin() + std::ptrdiff_t(first), taken, page.ids.begin());
    // When enumeratedcount is set it replaces the reported count only; the ids copied and the
    // total stay as worked out.
    page.returned = enumeratedcount.value_or(int32_t(taken));
    return page;
}

// Finds the items that carry every tag of both lists; two empty lists match every item. The type
// and the days are logged but do not filter.
uint64_t LocalSteamClient::EnumeratePublishedWorkshopFiles(int32_t type, uint32_t start, uint32_t count,
                                                           uint32_t days,
                                                           const std::vector<std::string>& tags,
                                                           const std::vector<std::string>& usertags)
{
    Log("EnumeratePublishedWorkshopFiles", type, start, count, days, JoinTags(tags), JoinTags(usertags));
    if (!running)
        return 0;
    std::vector<uint64_t> matches;
    for (const auto& [id, details] : items)
    {
        // Tags are compared whole, so asking for "map" does not find an item tagged "maps".
        std::vector<std::string> held = SplitTags(details.tags);
        auto has = [&](const std::string& tag)
        { return std::find(held.begin(), held.end(), tag) != held.end(); };
        if (std::all_of(tags.begin(), tags.end(), has) && std::all_of(usertags.begin(), usertags.end(), has))
            matches.push_back(id);
    }
    return Queue(TakeAnswer("EnumeratePublishedWorkshopFiles"), Page(matches, start, count));
}

// Lists the items owned by the local user, in the order of their ids. The caller gets at most
// MaxIDs at a time and moves on by raising the start.
uint64_t LocalSteamClient::EnumerateUserPublishedFiles(uint32_t start)
{
    Log("EnumerateUserPublishedFiles", start);
    if (!running)
        return 0;
    std::vector<uint64_t> own;
    for (const auto& [id, details] : items)
        if (details.owner == settings.user)
            own.push_back(id);
    return Queue(TakeAnswer("EnumerateUserPublishedFiles"),
                 Page(own, start, uint32_t(PublishedFilesEnumerated::MaxIDs)));
}

// Runs the search right away and keeps one page of ids under a new handle; SendQuery later only
// reports on it. Only the account, the consumer app and the page number shape the result, the
// other arguments are just logged.
uint64_t LocalSteamClient::CreateQueryUserItems(uint32_t account, int32_t list, int32_t match, int32_t sort,
                                                uint32_t creator, uint32_t consumer, uint32_t page)
{
    Log("CreateQueryUserItems", account, list, match, sort, creator, consumer, page);
    if (!Affirm("CreateQueryUserItems"))
        return 0;
    std::vector<uint64_t> matches;
    // An account is the low 32 bits of a full Steam id, so owner 0x0110000100000005 matches
    // account 5.
    for (const auto& [id, details] : items)
        if (uint32_t(details.owner) == account && GetListing(id).app == consumer)
            matches.push_back(id);
    Query query;
    query.total = uint32_t(matches.size());
    // Pages count from 1: page 0 holds nothing.
    size_t size = PublishedFilesEnumerated::MaxIDs;
    // The product is worked out in 64 bits and clamped to the number of matches, so even the
    // largest page number gives an empty page and not a wrapped start.
    size_t first = page > 0 ? std::min<uint64_t>(uint64_t(page - 1) * size, matches.size()) : matches.size();
    query.page.assign(matches.begin() + std::ptrdiff_t(first),
                      matches.begin() + std::ptrdiff_t(std::min(first + size, matches.size())));
    uint64_t handle = MakeHandle();
    queries[handle] = std::move(query);
    return handle;
}

// Queues the counts of the stored page. The query stays in the table, so it can be sent again and
// its results read until ReleaseQuery.
uint64_t LocalSteamClient::SendQuery(uint64_t query)
{
    Log("SendQuery", query);
    if (!running)
        return 0;
    auto found = queries.find(query);
    QueryCompleted completed{query, found == queries.end() ? NoSuchItem : 1, 0, 0};
    if (found != queries.end())
    {
        completed.returned = uint32_t(found->second.page.size());
        completed.total = found->second.total;
    }
    return Queue(TakeAnswer("SendQuery"), completed);
}

// Reads one result of a query; the index counts within the stored page, not within the total. The
// item is looked up afresh, so its details are current, and an item deleted since the query was
// created gives false.
bool LocalSteamClient::GetQueryResult(uint64_t query, uint32_t index, ItemDetailsReceived& details)
{
    Log("GetQueryResult", query, index);
    auto found = queries.find(query);
    if (!Affirm("GetQueryResult") || found == queries.end() || index >= found->second.page.size())
        return false;
    uint64_t id = found->second.page[index];
    auto record = items.find(id);
    if (record == items.end())
        return false;
    details = record->second;
    // The app is held in the listing and not in the saved item record, so it is filled in here.
    details.app = GetListing(id).app;
    return true;
}

// Returns false for a handle that is unknown or already released.
bool LocalSteamClient::ReleaseQuery(uint64_t query)
{
    Log("ReleaseQuery", query);
    return queries.erase(query) > 0;
}

// Creates the item and its listing in memory only; callers save, either directly or through
// ApplyUpdate. The map is ordered, so its last key is the largest id. With no items the first id
// is 200000001; with 200000005 as the largest, the next is 200000006.
uint64_t LocalSteamClient::AddItem(uint32_t app, int32_t filetype)
{
    // Above every id held, and above the DLC ids.
    uint64_t id = std::max<uint64_t>(items.empty() ? 0 : items.rbegin()->first, LargestDLC) + 1;
    ItemDetailsReceived& details = items[id];
    details.item = id;
    details.result = 1;
    details.owner = settings.user;
    details.created = details.updated = uint32_t(std::time(nullptr));
    Listing& listing = listings[id];
    listing.app = app;
    listing.type = filetype;
    return id;
}

// Shares nothing in fact: it only answers whether the name leads to a regular file in the cloud
// folder. An empty path counts as no file.
uint64_t LocalSteamClient::FileShare(const std::string& name)
{
    Log("FileShare", name);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("FileShare");
    std::string path = GetCloudPath(name);
    std::error_code error;
    bool there = !path.empty() && std::filesystem::is_regular_file(path, error);
    return Queue(chosen, FileShared{there ? 1 : NoSuchItem});
}

// Publishes a cloud file as a new item. The visibility is checked before the file, so a call wrong
// in both gets InvalidValue.
uint64_t LocalSteamClient::PublishWorkshopFile(const std::string& file, const std::string& preview,
                                               uint32_t app, const std::string& title,
                                               const std::string& description, int32_t visibility,
                                               const std::vector<std::string>& tags, int32_t filetype)
{
    Log("PublishWorkshopFile", file, preview, app, title, description, visibility, tags.size(),
        JoinTags(tags), filetype);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("PublishWorkshopFile");
    std::string path = GetCloudPath(file);
    std::error_code error;
    FilePublished published{NoSuchItem, 0};
    if (visibility < 0 || visibility > 2)
        published.result = InvalidValue;
    else if (!path.empty() && std::filesystem::is_regular_file(path, error))
    {
        published.result = 1;
        // With another chosen answer the published result stays 1 but no item is made, and its id
        // stays 0.
        if (chosen.result == 1 && !chosen.nohandle)
        {
            published.item = AddItem(app, filetype);
            // The cloud path goes in as the content, so ApplyUpdate copies the file to the item's
            // folder. It also saves the item just added.
            ApplyUpdate({published.item, "", title, description, preview, tags, visibility, path});
        }
    }
    return Queue(chosen, published);
}

// Publishes an item without content. The provider, account and video are only logged, and no file
// is copied because the content is left unset.
uint64_t LocalSteamClient::PublishVideo(int32_t provider, const std::string& account,
                                        const std::string& video, const std::string& preview, uint32_t app,
                                        const std::string& title, const std::string& description,
                                        int32_t visibility, const std::vector<std::string>& tags)
{
    Log("PublishVideo", provider, account, video, preview, app, title, description, visibility, tags.size(),
        JoinTags(tags));
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("PublishVideo");
    FilePublished published{visibility < 0 || visibility > 2 ? InvalidValue : 1, 0};
    if (published.result == 1 && chosen.result == 1 && !chosen.nohandle)
    {
        published.item = AddItem(app, 0);
        ApplyUpdate({published.item, "", title, description, preview, tags, visibility, std::nullopt});
    }
    return Queue(chosen, published);
}

// Fills the same table as CreateItemUpdate, so a handle from either call works with every setter
// and with both CommitItemUpdate and SubmitItemUpdate. The app is only logged.
uint64_t LocalSteamClient::StartItemUpdate(uint32_t app, uint64_t item)
{
    Log("StartItemUpdate", app, item);
    if (!Affirm("StartItemUpdate"))
        return 0;
    uint64_t update = MakeHandle();
    updates[update].item = item;
    return update;
}

// Accepts a single regular file, not a folder. Only the path is stored; the file is copied when
// the update is applied, so it must still be there then.
bool LocalSteamClient::SetUpdateContent(uint64_t update, const std::string& path)
{
    Log("SetUpdateContent", update, path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
    {
        // The early return skips Change and its Affirm, so the answer is taken here.
        TakeAnswer("SetUpdateContent");
        return false;
    }
    return Change("SetUpdateContent", update, &Update::content, path);
}

// Moves the update from updates to submits, where MoveSubmits carries it on and delivers the
// result. If it cannot start, the answer is queued at once and no submit is made.
uint64_t LocalSteamClient::SubmitItemUpdate(uint64_t update, const std::string& note)
{
    Log("SubmitItemUpdate", update, note);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("SubmitItemUpdate");
    auto found = updates.find(update);
    uint64_t item = found == updates.end() ? 0 : found->second.item;
    if (found == updates.end() || !items.count(item) || chosen.result != 1 || chosen.nohandle)
    {
        if (found != updates.end() && !chosen.nohandle)
            updates.erase(found);
        return Queue(chosen, ItemUpdateSubmitted{NoSuchItem, item});
    }
    Submit submit;
    // The submit has two handles: this one names the call whose result will come, while the
    // update's own handle remains the key for GetItemUpdateProgress.
    submit.call = MakeHandle();
    submit.changes = std::move(found->second);
    submit.changes.note = note;
    submit.iofailure = chosen.iofailure;
    // A negative number of pumps counts as no delay.
    submit.late = std::max(chosen.pumps, 0);
    std::error_code error;
    // Content of 1000 bytes and a preview of 24 make a total of 1024. A file that is unset or
    // whose size cannot be read adds nothing.
    for (const std::optional<std::string>& file : {submit.changes.content, submit.changes.preview})
    {
        uintmax_t size = file ? std::filesystem::file_size(*file, error) : 0;
        submit.transfer.total += error ? 0 : size;
    }
    updates.erase(found);
    submits[update] = std::move(submit);
    return submits[update].call;
}

// Answers for open updates, with zeros, and for submitted ones. Finished submits stay in the
// table, so the progress can still be asked after the end. A non-negative uploadtotal replaces the
// real total.
bool LocalSteamClient::GetItemUpdateProgress(uint64_t update, uint64_t& processed, uint64_t& total)
{
    Log("GetItemUpdateProgress", update);
    auto found = submits.find(update);
    if (!running || (found == submits.end() && !updates.count(update)))
        return false;
    processed = found == submits.end() ? 0 : found->second.transfer.done;
    total = found == submits.end() ? 0 : found->second.transfer.total;
    if (uploadtotal >= 0)
        total = uint64_t(uploadtotal);
    return true;
}

// Moves each unfinished submit by at most uploadrate bytes per call. At a rate of 100, a total of
// 250 goes 100, 200, 250 and finishes in the third call; a total of 0 finishes in the first.
void LocalSteamClient::MoveSubmits()
{
    if (holdsubmits)
        return;
    for (auto& [update, submit] : submits)
    {
        Transfer& transfer = submit.transfer;
        if (transfer.finished)
            continue;
        transfer.done += std::min(settings.uploadrate, transfer.total - transfer.done);
        if (transfer.done < transfer.total)
            continue;
        // The mark keeps later calls from applying the changes and delivering the result a second
        // time.
        transfer.finished = true;
        // The item changes only now, once all bytes have moved. ApplyUpdate must not touch
        // submits, which this loop is walking.
        int32_t result = ApplyUpdate(submit.changes) ? 1 : NoSuchItem;
        queue.push_back(
            {pumps + submit.late,
             Delivery{submit.call, ItemUpdateSubmitted{result, submit.changes.item}, submit.iofailure}});
    }
}

// Shared by the setters: the member pointer picks the field, such as &Update::title. Storing a
// value marks the field as set, so even an empty text later overrides what the item holds. Setting
// a field twice keeps the last value.
template <class Value>
bool LocalSteamClient::Change(const char* name, uint64_t update, std::optional<Value> Update::*field,
                              const Value& value)
{
    auto found = updates.find(update);
    if (!Affirm(name) || found == updates.end())
        return false;
    found->second.*field = value;
    return true;
}

bool LocalSteamClient::SetUpdateTitle(uint64_t update, const std::string& title)
{
    Log("SetUpdateTitle", update, title);
    return Change("SetUpdateTitle", update, &Update::title, title);
}

bool LocalSteamClient::SetUpdateDescription(uint64_t update, const std::string& description)
{
    Log("SetUpdateDescription", update, description);
    return Change("SetUpdateDescription", update, &Update::description, description);
}

// The path is not checked here; a preview that cannot be read just adds no bytes to the submit's
// total.
bool LocalSteamClient::SetUpdatePreview(uint64_t update, const std::string& file)
{
    Log("SetUpdatePreview", update, file);
    return Change("SetUpdatePreview", update, &Update::preview, file);
}

// The list replaces the item's whole set of tags when applied; it does not add to it.
bool LocalSteamClient::SetUpdateTags(uint64_t update, const std::vector<std::string>& tags)
{
    Log("SetUpdateTags", update, tags.size(), JoinTags(tags));
    return Change("SetUpdateTags", update, &Update::tags, tags);
}

bool LocalSteamClient::SetUpdateVisibility(uint64_t update, int32_t visibility)
{
    Log("SetUpdateVisibility", update, visibility);
    // Public, friends only and private are all there is.
    if (visibility < 0 || visibility > 2)
    {
        // Takes the answer that Change would otherwise have used through Affirm.
        TakeAnswer("SetUpdateVisibility");
        return false;
    }
    return Change("SetUpdateVisibility", update, &Update::visibility, visibility);
}

// Removes the item together with its listing and subscription, then saves. A query page that still
// holds the id keeps its count, but GetQueryResult returns false for that entry.
uint64_t LocalSteamClient::DeletePublishedFile(uint64_t item)
{
    Log("DeletePublishedFile", item);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("DeletePublishedFile");
    bool known = items.count(item) != 0;
    if (known && chosen.result == 1 && !chosen.nohandle)
    {
        items.erase(item);
        listings.erase(item);
        std::erase(subscriptions, item);
        Save();
    }
    return Queue(chosen, PublishedFileDeleted{known ? 1 : NoSuchItem, item});
}

} // namespace Tandrevel
