#include "steam/LocalSteamClient.h"

#include "steam/SteamworksCallbackHandler.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Tandrevel
{

namespace
{

constexpr int32_t LargestAvatar = 4096;
// The client's descending sort method.
constexpr int32_t Descending = 2;
// Ids up to this name DLC packages.
constexpr uint64_t LargestDLC = 200000000;

template <class... Functions> struct Overloaded : Functions...
{
    using Functions::operator()...;
};
template <class... Functions> Overloaded(Functions...) -> Overloaded<Functions...>;

std::string Escape(const std::string& text)
{
    std::string escaped;
    for (char c : text)
    {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

std::string Unescape(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size())
        {
            char next = text[++i];
            c = next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        plain += c;
    }
    return plain;
}

// The whole text must be the number, and the number must fit.
template <class Number> bool ReadNumber(const std::string& text, Number& value)
{
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A name read from the tables is used only as one name inside the folder.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool ReadAvatar(const std::string& path, size_t bytes, std::vector<uint8_t>& avatar)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    avatar.resize(bytes);
    if (!file.read(reinterpret_cast<char*>(avatar.data()), std::streamsize(bytes)))
        return false;
    // Exactly the image's bytes, nothing after them.
    return file.peek() == std::char_traits<char>::eof();
}

// The tags of item details; none for an empty text.
std::vector<std::string> SplitTags(const std::string& joined)
{
    std::vector<std::string> tags;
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
    for (const std::string& tag : tags)
        joined += (joined.empty() ? "" : ",") + tag;
    return joined;
}

} // namespace

LocalSteamClient::LocalSteamClient(const std::string& folder, const Settings& settings)
    : folder(folder), settings(settings)
{
}

LocalSteamClient::~LocalSteamClient()
{
    for (auto& [handle, written] : writestreams)
        DropPending(written);
}

void LocalSteamClient::AnswerNext(const std::string& request, const Answer& answer)
{
    answers.emplace_back(request, answer);
}

void LocalSteamClient::Broadcast(const SteamBroadcast& broadcast)
{
    queue.push_back({pumps + 1, broadcast});
}

void LocalSteamClient::Warn(int32_t severity, const std::string& text)
{
    queue.push_back({pumps + 1, Warning{severity, text}});
}

void LocalSteamClient::RunAtPump(int32_t pump, std::function<void()> function)
{
    queue.push_back({pumps + pump, std::move(function)});
}

template <class... Arguments> void LocalSteamClient::Log(const char* name, const Arguments&... arguments)
{
    if (!recording)
        return;
    std::ostringstream line;
    line << name;
    ((line << ' ' << arguments), ...);
    calls.push_back(line.str());
}

bool LocalSteamClient::Init()
{
    Log("Init");
    if (failinit)
        return false;
    running = true;
    ++start;
    nextcall = 0;
    nextbrowser = 0;
    Load();
    return true;
}

void LocalSteamClient::Shutdown()
{
    Log("Shutdown");
    running = false;
    // Only the test's own functions outlive the start.
    std::erase_if(queue, [](const Pending& pending)
                  { return !std::holds_alternative<std::function<void()>>(pending.what); });
    callresults.clear();
    callbacks.clear();
    downloads.clear();
    sessions.clear();
    updates.clear();
    transfers.clear();
    for (auto& [handle, written] : writestreams)
        DropPending(written);
    writestreams.clear();
    submits.clear();
    queries.clear();
    surface = false;
    browsers.clear();
}

void LocalSteamClient::RunCallbacks()
{
    if (!running)
        return;
    int32_t now = ++pumps;
    MoveDownloads();
    MoveSubmits();
    PaintBrowsers(now);
    // Each piece leaves the queue before it is delivered: a handler that raises loses only its
    // own answer, and one that pumps or shuts down finds the queue sound.
    for (;;)
    {
        auto due = std::find_if(queue.begin(), queue.end(),
                                [&](const Pending& pending) { return pending.due <= now; });
        if (due == queue.end())
            return;
        Pending pending = std::move(*due);
        queue.erase(due);
        Deliver(pending);
    }
}

void LocalSteamClient::Deliver(Pending& pending)
{
    std::visit(
        Overloaded{[&](Delivery& delivery)
                   {
                       auto found = std::find_if(callresults.begin(), callresults.end(),
                                                 [&](const auto& registered)
                                                 { return registered.first == delivery.call; });
                       if (found == callresults.end())
                           return;
                       CallResult* result = found->second;
                       callresults.erase(found);
                       result->Run(delivery.answer, delivery.iofailure, delivery.call);
                   },
                   [&](SteamBroadcast& broadcast)
                   {
                       std::pair<size_t, SteamworksCallbackHandler*> wanted(broadcast.index(), nullptr);
                       std::vector<std::pair<size_t, SteamworksCallbackHandler*>> registered = callbacks;
                       for (const auto& callback : registered)
                       {
                           // One unregistered by an earlier handler receives nothing.
                           if (callback.first == wanted.first &&
                               std::find(callbacks.begin(), callbacks.end(), callback) != callbacks.end())
                               callback.second->Run(broadcast);
                       }
                   },
                   [&](Warning& warning)
                   {
                       if (hook)
                           hook(warning.severity, warning.text.c_str());
                   },
                   [&](Fetch& fetch)
                   {
                       fetching.erase(fetch.user);
                       fetched.insert(fetch.user);
                   },
                   [&](std::function<void()>& function) { function(); }},
        pending.what);
}

void LocalSteamClient::SetWarningHook(WarningFunction function)
{
    Log("SetWarningHook");
    hook = function;
}

void LocalSteamClient::RegisterCallResult(CallResult* result, uint64_t call)
{
    Enrol("RegisterCallResult", callresults, {call, result}, true);
}

void LocalSteamClient::UnregisterCallResult(CallResult* result, uint64_t call)
{
    Enrol("UnregisterCallResult", callresults, {call, result}, false);
}

void LocalSteamClient::RegisterCallback(SteamworksCallbackHandler* handler, size_t kind)
{
    Enrol("RegisterCallback", callbacks, {kind, handler}, true);
}

void LocalSteamClient::UnregisterCallback(SteamworksCallbackHandler* handler, size_t kind)
{
    Enrol("UnregisterCallback", callbacks, {kind, handler}, false);
}

template <class Entry>
void LocalSteamClient::Enrol(const char* name, std::vector<Entry>& list, const Entry& entry, bool add)
{
    Log(name, entry.first);
    if (!add)
        std::erase(list, entry);
    else if (running)
        list.push_back(entry);
}

bool LocalSteamClient::LoggedOn()
{
    Log("LoggedOn");
    return Affirm("LoggedOn") && settings.loggedon;
}

uint64_t LocalSteamClient::GetSteamID()
{
    Log("GetSteamID");
    return running ? settings.user : 0;
}

bool LocalSteamClient::CloudEnabledForAccount()
{
    Log("CloudEnabledForAccount");
    return Affirm("CloudEnabledForAccount") && settings.cloudforaccount;
}

bool LocalSteamClient::CloudEnabledForApp()
{
    Log("CloudEnabledForApp");
    return Affirm("CloudEnabledForApp") && settings.cloudforapp;
}

uint32_t LocalSteamClient::GetAppID()
{
    Log("GetAppID");
    return running ? settings.app : 0;
}

bool LocalSteamClient::GetImageRGBA(int32_t image, uint8_t* buffer, int32_t size)
{
    Log("GetImageRGBA", image, size);
    if (!running || image < 1 || size_t(image) > images.size())
        return false;
    const std::vector<uint8_t>& avatar = users.at(images[size_t(image - 1)]).avatar;
    if (size < 0 || size_t(size) != avatar.size())
        return false;
    std::memcpy(buffer, avatar.data(), avatar.size());
    return true;
}

bool LocalSteamClient::RequestUserInformation(uint64_t user, bool nameonly)
{
    Log("RequestUserInformation", user, nameonly);
    // No user (0) has nothing to fetch.
    if (!running || user == 0 || user == settings.user || fetched.count(user))
        return false;
    if (fetching.insert(user).second)
        queue.push_back({pumps + 1, Fetch{user}});
    return true;
}

std::string LocalSteamClient::GetPersonaName(uint64_t user)
{
    Log("GetPersonaName", user);
    if (!running || (user != settings.user && !fetched.count(user)))
        return "";
    auto found = users.find(user);
    return found == users.end() ? "" : found->second.name;
}

int32_t LocalSteamClient::GetMediumAvatar(uint64_t user)
{
    Log("GetMediumAvatar", user);
    if (!running || (user != settings.user && !fetched.count(user)))
        return 0;
    auto found = users.find(user);
    return found == users.end() ? 0 : found->second.image;
}

uint64_t LocalSteamClient::FindOrCreateLeaderboard(const std::string& name, int32_t sortmethod,
                                                   int32_t displaytype)
{
    Log("FindOrCreateLeaderboard", name, sortmethod, displaytype);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("FindOrCreateLeaderboard");
    auto found =
        std::find_if(boards.begin(), boards.end(), [&](const Board& board) { return board.name == name; });
    if (found == boards.end() && chosen.result == 1 && !chosen.nohandle)
    {
        boards.push_back({name, sortmethod, displaytype, {}});
        found = boards.end() - 1;
        Save();
    }
    LeaderboardFound answer;
    if (found != boards.end())
        answer = {(start << 32) | uint64_t(found - boards.begin() + 1), true};
    return Queue(chosen, answer);
}

LocalSteamClient::Board* LocalSteamClient::FindBoard(uint64_t handle)
{
    uint64_t index = handle & 0xffffffffu;
    if (!running || handle >> 32 != start || index == 0 || index > boards.size())
        return nullptr;
    return &boards[index - 1];
}

uint64_t LocalSteamClient::DownloadLeaderboardEntries(uint64_t board, int32_t request, int32_t first,
                                                      int32_t last)
{
    Log("DownloadLeaderboardEntries", board, request, first, last);
    Board* found = FindBoard(board);
    if (!found)
        return 0;
    Answer chosen = TakeAnswer("DownloadLeaderboardEntries");
    std::vector<LeaderboardEntry> ranked;
    for (const auto& [user, score] : found->scores)
        ranked.push_back({user, 0, score});
    bool descending = found->sortmethod == Descending;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](const LeaderboardEntry& a, const LeaderboardEntry& b)
                     { return descending ? a.score > b.score : a.score < b.score; });
    std::vector<LeaderboardEntry> entries;
    for (size_t i = 0; i < ranked.size(); ++i)
    {
        ranked[i].rank = int32_t(i + 1);
        if (ranked[i].rank >= first && ranked[i].rank <= last)
            entries.push_back(ranked[i]);
    }
    uint64_t handle = MakeHandle();
    LeaderboardScoresDownloaded answer{board, handle, int32_t(entries.size())};
    downloads[handle] = std::move(entries);
    return Queue(chosen, answer);
}

bool LocalSteamClient::GetDownloadedLeaderboardEntry(uint64_t entries, int32_t index, LeaderboardEntry& entry)
{
    Log("GetDownloadedLeaderboardEntry", entries, index);
    auto found = downloads.find(entries);
    if (!running || found == downloads.end() || index < 0 || size_t(index) >= found->second.size())
        return false;
    entry = found->second[size_t(index)];
    return true;
}

int32_t LocalSteamClient::GetLeaderboardEntryCount(uint64_t board)
{
    Log("GetLeaderboardEntryCount", board);
    Board* found = FindBoard(board);
    return found ? int32_t(found->scores.size()) : 0;
}

uint64_t LocalSteamClient::UploadLeaderboardScore(uint64_t board, int32_t method, int32_t score)
{
    Log("UploadLeaderboardScore", board, method, score);
    Board* found = FindBoard(board);
    if (!found)
        return 0;
    Answer chosen = TakeAnswer("UploadLeaderboardScore");
    if (chosen.result == 1 && !chosen.nohandle)
    {
        auto held = found->scores.find(settings.user);
        bool better = held == found->scores.end() ||
                      (found->sortmethod == Descending ? score > held->second : score < held->second);
        if (method == UploadForceUpdate || better)
        {
            found->scores[settings.user] = score;
            Save();
        }
    }
    return Queue(chosen, LeaderboardScoreUploaded{true, board, score});
}

bool LocalSteamClient::ControllerInit()
{
    Log("ControllerInit");
    return running && !failcontroller;
}

bool LocalSteamClient::ControllerShutdown()
{
    Log("ControllerShutdown");
    return running;
}

int32_t LocalSteamClient::GetConnectedControllers(uint64_t* handles, int32_t count)
{
    Log("GetConnectedControllers", count);
    int32_t connected = running ? std::clamp(settings.controllers, 0, count) : 0;
    for (int32_t i = 0; i < connected; ++i)
        handles[i] = uint64_t(i + 1);
    return connected;
}

void LocalSteamClient::TriggerHapticPulse(uint64_t controller, int32_t pad, uint16_t duration)
{
    Log("TriggerHapticPulse", controller, pad, duration);
}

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
    if (known && chosen.result == 1 && !chosen.nohandle && std::erase(subscriptions, item) > 0)
        Save();
    return Queue(chosen, ItemUnsubscribed{known ? 1 : NoSuchItem, item});
}

uint32_t LocalSteamClient::GetNumSubscribedItems()
{
    Log("GetNumSubscribedItems");
    return running ? uint32_t(subscriptions.size()) : 0;
}

uint32_t LocalSteamClient::GetSubscribedItems(uint64_t* ids, uint32_t count)
{
    Log("GetSubscribedItems", count);
    if (!running)
        return 0;
    uint32_t filled = std::min(count, uint32_t(subscriptions.size()));
    std::copy_n(subscriptions.begin(), filled, ids);
    return filled;
}

uint32_t LocalSteamClient::AddLibraryScreenshot(const std::string& path, const std::string& thumbnail,
                                                int32_t width, int32_t height)
{
    Log("AddLibraryScreenshot", path, thumbnail, width, height);
    if (!Affirm("AddLibraryScreenshot"))
        return 0;
    std::error_code error;
    std::ifstream image(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, error) || !image)
        return 0;
    std::string bytes{std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>()};
    std::string file = "screenshot" + std::to_string(screenshots.size() + 1);
    std::ofstream copy(folder + "/" + file, std::ios::binary | std::ios::trunc);
    copy.write(bytes.data(), std::streamsize(bytes.size()));
    copy.close();
    if (image.bad() || !copy)
        return 0;
    screenshots.push_back({file, width, height});
    Save();
    return uint32_t(screenshots.size());
}

bool LocalSteamClient::GetAchievementFlag(const std::string& name, bool& achieved)
{
    Log("GetAchievementFlag", name);
    auto found = achievements.find(name);
    if (!running || found == achievements.end())
        return false;
    achieved = found->second;
    return true;
}

bool LocalSteamClient::SetAchievementFlag(const std::string& name)
{
    Log("SetAchievementFlag", name);
    auto found = achievements.find(name);
    if (!Affirm("SetAchievementFlag") || found == achievements.end())
        return false;
    found->second = true;
    Save();
    return true;
}

bool LocalSteamClient::GetIntStat(const std::string& name, int32_t& value)
{
    Log("GetIntStat", name);
    auto found = stats.find(name);
    if (!Affirm("GetIntStat") || found == stats.end())
        return false;
    value = found->second;
    return true;
}

bool LocalSteamClient::SetIntStat(const std::string& name, int32_t value)
{
    Log("SetIntStat", name, value);
    auto found = stats.find(name);
    if (!Affirm("SetIntStat") || found == stats.end())
        return false;
    found->second = value;
    Save();
    return true;
}

bool LocalSteamClient::AcceptPeerSession(uint64_t user)
{
    Log("AcceptPeerSession", user);
    if (!Affirm("AcceptPeerSession"))
        return false;
    sessions.insert(user);
    return true;
}

bool LocalSteamClient::PeekPacket(uint32_t& size, int32_t channel)
{
    Log("PeekPacket", channel);
    if (!running || channel != 0 || packets.empty())
        return false;
    const Packet& packet = packets.front();
    size = uint32_t(packet.reportedsize >= 0 ? packet.reportedsize : int64_t(packet.bytes.size()));
    return true;
}

bool LocalSteamClient::ReadPacket(void* buffer, uint32_t capacity, uint32_t& size, uint64_t& sender,
                                  int32_t channel)
{
    Log("ReadPacket", capacity, channel);
    if (!Affirm("ReadPacket") || channel != 0 || packets.empty())
        return false;
    Packet packet = std::move(packets.front());
    packets.pop_front();
    size = std::min(capacity, uint32_t(packet.bytes.size()));
    if (size > 0)
        std::memcpy(buffer, packet.bytes.data(), size);
    sender = packet.sender;
    return true;
}

uint64_t LocalSteamClient::CreateItemUpdate(uint64_t item)
{
    Log("CreateItemUpdate", item);
    if (!Affirm("CreateItemUpdate"))
        return 0;
    uint64_t update = MakeHandle();
    updates[update] = {item, ""};
    return update;
}

bool LocalSteamClient::SetUpdateNote(uint64_t update, const std::string& note)
{
    Log("SetUpdateNote", update, note);
    auto found = updates.find(update);
    if (!Affirm("SetUpdateNote") || found == updates.end())
        return false;
    found->second.note = note;
    return true;
}

uint64_t LocalSteamClient::CommitItemUpdate(uint64_t update)
{
    Log("CommitItemUpdate", update);
    if (!running)
        return 0;
    Answer chosen = TakeAnswer("CommitItemUpdate");
    auto found = updates.find(update);
    uint64_t item = found == updates.end() ? 0 : found->second.item;
    bool known = found != updates.end() && items.count(item) != 0;
    if (known && chosen.result == 1 && !chosen.nohandle)
        ApplyUpdate(found->second);
    // The update is used up once committed, whatever the answer.
    if (found != updates.end() && !chosen.nohandle)
        updates.erase(found);
    return Queue(chosen, ItemUpdateCommitted{known ? 1 : NoSuchItem, item});
}

bool LocalSteamClient::ApplyUpdate(const Update& changes)
{
    auto record = items.find(changes.item);
    if (record == items.end())
        return false;
    ItemDetailsReceived& details = record->second;
    details.title = changes.title.value_or(details.title);
    details.description = changes.description.value_or(details.description);
    if (changes.tags)
        details.tags = JoinTags(*changes.tags);
    Listing& listing = listings[changes.item];
    listing.visibility = changes.visibility.value_or(listing.visibility);
    listing.preview = changes.preview.value_or(listing.preview);
    if (changes.content)
    {
        std::filesystem::path content(*changes.content);
        std::string copy = GetContentFolder(changes.item);
        std::error_code error;
        std::filesystem::remove_all(copy, error);
        std::filesystem::create_directories(copy, error);
        std::filesystem::copy_file(content, copy + "/" + content.filename().string(), error);
        details.filename = content.filename().string();
        details.updated = uint32_t(std::time(nullptr));
    }
    Save();
    return true;
}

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
        Save();
    }
    return Queue(chosen, created);
}

PublishedFilesEnumerated LocalSteamClient::Page(const std::vector<uint64_t>& ids, uint32_t start,
                                                uint32_t count) const
{
    PublishedFilesEnumerated page;
    page.result = 1;
    page.total = int32_t(std::min<size_t>(ids.size(), INT32_MAX));
    size_t first = std::min<size_t>(start, ids.size());
    size_t taken = std::min({size_t(count), size_t(PublishedFilesEnumerated::MaxIDs), ids.size() - first});
    std::copy_n(ids.begin() + std::ptrdiff_t(first), taken, page.ids.begin());
    page.returned = enumeratedcount.value_or(int32_t(taken));
    return page;
}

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
        std::vector<std::string> held = SplitTags(details.tags);
        auto has = [&](const std::string& tag)
        { return std::find(held.begin(), held.end(), tag) != held.end(); };
        if (std::all_of(tags.begin(), tags.end(), has) && std::all_of(usertags.begin(), usertags.end(), has))
            matches.push_back(id);
    }
    return Queue(TakeAnswer("EnumeratePublishedWorkshopFiles"), Page(matches, start, count));
}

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

uint64_t LocalSteamClient::CreateQueryUserItems(uint32_t account, int32_t list, int32_t match, int32_t sort,
                                                uint32_t creator, uint32_t consumer, uint32_t page)
{
    Log("CreateQueryUserItems", account, list, match, sort, creator, consumer, page);
    if (!Affirm("CreateQueryUserItems"))
        return 0;
    std::vector<uint64_t> matches;
    for (const auto& [id, details] : items)
        if (uint32_t(details.owner) == account && GetListing(id).app == consumer)
            matches.push_back(id);
    Query query;
    query.total = uint32_t(matches.size());
    // Pages count from 1: page 0 holds nothing.
    size_t size = PublishedFilesEnumerated::MaxIDs;
    size_t first = page > 0 ? std::min<uint64_t>(uint64_t(page - 1) * size, matches.size()) : matches.size();
    query.page.assign(matches.begin() + std::ptrdiff_t(first),
                      matches.begin() + std::ptrdiff_t(std::min(first + size, matches.size())));
    uint64_t handle = MakeHandle();
    queries[handle] = std::move(query);
    return handle;
}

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
    details.app = GetListing(id).app;
    return true;
}

bool LocalSteamClient::ReleaseQuery(uint64_t query)
{
    Log("ReleaseQuery", query);
    return queries.erase(query) > 0;
}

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
        if (chosen.result == 1 && !chosen.nohandle)
        {
            published.item = AddItem(app, filetype);
            ApplyUpdate({published.item, "", title, description, preview, tags, visibility, path});
        }
    }
    return Queue(chosen, published);
}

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

uint64_t LocalSteamClient::StartItemUpdate(uint32_t app, uint64_t item)
{
    Log("StartItemUpdate", app, item);
    if (!Affirm("StartItemUpdate"))
        return 0;
    uint64_t update = MakeHandle();
    updates[update] = {item, ""};
    return update;
}

bool LocalSteamClient::SetUpdateContent(uint64_t update, const std::string& path)
{
    Log("SetUpdateContent", update, path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
    {
        TakeAnswer("SetUpdateContent");
        return false;
    }
    return Change("SetUpdateContent", update, &Update::content, path);
}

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
    submit.call = MakeHandle();
    submit.changes = std::move(found->second);
    submit.changes.note = note;
    submit.iofailure = chosen.iofailure;
    submit.late = std::max(chosen.pumps, 0);
    std::error_code error;
    for (const std::optional<std::string>& file : {submit.changes.content, submit.changes.preview})
    {
        uintmax_t size = file ? std::filesystem::file_size(*file, error) : 0;
        submit.transfer.total += error ? 0 : size;
    }
    updates.erase(found);
    submits[update] = std::move(submit);
    return submits[update].call;
}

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
        transfer.finished = true;
        int32_t result = ApplyUpdate(submit.changes) ? 1 : NoSuchItem;
        queue.push_back(
            {pumps + submit.late,
             Delivery{submit.call, ItemUpdateSubmitted{result, submit.changes.item}, submit.iofailure}});
    }
}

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

bool LocalSteamClient::SetUpdatePreview(uint64_t update, const std::string& file)
{
    Log("SetUpdatePreview", update, file);
    return Change("SetUpdatePreview", update, &Update::preview, file);
}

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
        TakeAnswer("SetUpdateVisibility");
        return false;
    }
    return Change("SetUpdateVisibility", update, &Update::visibility, visibility);
}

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
    total = downloadtotal >= 0 ? uint64_t(downloadtotal) : found->second.total;
    return true;
}

bool LocalSteamClient::GetItemInstallInfo(uint64_t item, uint64_t& size, std::string& installed,
                                          uint32_t& timestamp)
{
    Log("GetItemInstallInfo", item);
    uint32_t state = states.count(item) ? states[item] : 0;
    if (!Affirm("GetItemInstallInfo") || !(state & ItemInstalled))
        return false;
    auto text = installtexts.find(item);
    auto record = items.find(item);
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
        transfer.done += std::min(settings.downloadrate, transfer.total - transfer.done);
        // Each finishes in the pump that moves its last byte; one with no bytes in the first.
        if (transfer.done == transfer.total)
        {
            transfer.finished = true;
            FinishDownload(item);
        }
    }
}

void LocalSteamClient::FinishDownload(uint64_t item)
{
    std::string installed = GetInstallFolder(item);
    std::error_code error;
    std::filesystem::remove_all(installed, error);
    std::filesystem::create_directories(installed, error);
    std::filesystem::copy(
        GetContentFolder(item), installed,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
    states[item] = (states[item] | ItemInstalled) & ~ItemNeedsUpdate;
    Save();
    queue.push_back({pumps, SteamBroadcast(ItemDownloaded{settings.app, item, 1})});
}

std::string LocalSteamClient::GetContentFolder(uint64_t item) const
{
    return folder + "/content/" + std::to_string(item);
}

std::string LocalSteamClient::GetInstallFolder(uint64_t item) const
{
    return folder + "/installed/" + std::to_string(item);
}

std::string LocalSteamClient::GetCloudPath(const std::string& name) const
{
    std::string cloud = folder + "/cloud";
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return "";
    std::string path = cloud;
    for (size_t start = 0;;)
    {
        size_t end = name.find('/', start);
        std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        path += "/" + component;
        std::error_code error;
        if (component.empty() || component == "." || component == ".." ||
            std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
            return "";
        if (end == std::string::npos)
            return path;
        start = end + 1;
    }
}

bool LocalSteamClient::FileExists(const std::string& name)
{
    Log("FileExists", name);
    std::string path = GetCloudPath(name);
    std::error_code error;
    return running && !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool LocalSteamClient::FileDelete(const std::string& name)
{
    Log("FileDelete", name);
    std::string path = GetCloudPath(name);
    std::error_code error;
    return Affirm("FileDelete") && !path.empty() && std::filesystem::is_regular_file(path, error) &&
           std::filesystem::remove(path, error);
}

bool LocalSteamClient::GetQuota(int32_t& total, int32_t& available)
{
    Log("GetQuota");
    if (!Affirm("GetQuota"))
        return false;
    int64_t used = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator file(folder + "/cloud", error), end;
         !error && file != end; file.increment(error))
    {
        if (file->is_regular_file(error))
            used += int64_t(file->file_size(error));
    }
    total = settings.cloudquota;
    available = int32_t(std::clamp<int64_t>(total - used, 0, total));
    return true;
}

int32_t LocalSteamClient::GetFileSize(const std::string& name)
{
    Log("GetFileSize", name);
    if (!running)
        return 0;
    auto reported = reportedsizes.find(name);
    if (reported != reportedsizes.end())
        return reported->second;
    std::string path = GetCloudPath(name);
    std::error_code error;
    uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, error);
    return error ? 0 : int32_t(std::min<uintmax_t>(size, INT32_MAX));
}

int32_t LocalSteamClient::FileRead(const std::string& name, void* buffer, int32_t capacity)
{
    Log("FileRead", name, capacity);
    std::string path = GetCloudPath(name);
    if (!Affirm("FileRead") || path.empty() || capacity <= 0)
        return 0;
    std::ifstream file(path, std::ios::binary);
    file.read(static_cast<char*>(buffer), capacity);
    return int32_t(file.gcount());
}

uint64_t LocalSteamClient::FileWriteStreamOpen(const std::string& name)
{
    Log("FileWriteStreamOpen", name);
    if (!Affirm("FileWriteStreamOpen") || GetCloudPath(name).empty())
        return 0;
    uint64_t stream = MakeHandle();
    std::error_code error;
    std::filesystem::create_directories(folder + "/streams", error);
    WriteStream& written = writestreams[stream];
    written.name = name;
    written.pending = folder + "/streams/" + std::to_string(stream);
    written.file.open(written.pending, std::ios::binary | std::ios::trunc);
    if (written.file)
        return stream;
    writestreams.erase(stream);
    return 0;
}

bool LocalSteamClient::FileWriteStreamWriteChunk(uint64_t stream, const void* bytes, int32_t size)
{
    Log("FileWriteStreamWriteChunk", stream, size);
    auto found = writestreams.find(stream);
    if (!Affirm("FileWriteStreamWriteChunk") || found == writestreams.end() || size < 0)
        return false;
    return bool(found->second.file.write(static_cast<const char*>(bytes), std::streamsize(size)));
}

bool LocalSteamClient::FileWriteStreamClose(uint64_t stream)
{
    Log("FileWriteStreamClose", stream);
    auto found = writestreams.find(stream);
    if (found == writestreams.end())
        return false;
    WriteStream written = std::move(found->second);
    writestreams.erase(found);
    written.file.close();
    std::string path = GetCloudPath(written.name);
    if (!Affirm("FileWriteStreamClose") || path.empty() || !written.file)
        return DropPending(written);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // Checked again once the folders are there: a link on the way would take the bytes elsewhere.
    if (GetCloudPath(written.name).empty())
        return DropPending(written);
    std::filesystem::rename(written.pending, path, error);
    return !error || DropPending(written);
}

bool LocalSteamClient::DropPending(WriteStream& written)
{
    written.file.close();
    std::error_code error;
    std::filesystem::remove(written.pending, error);
    return false;
}

void LocalSteamClient::QueuePacket(uint64_t sender, const std::vector<uint8_t>& bytes, int64_t reportedsize)
{
    packets.push_back({sender, bytes, reportedsize});
}

const std::vector<LocalSteamClient::Screenshot>& LocalSteamClient::GetScreenshots() const
{
    return screenshots;
}

const std::set<uint64_t>& LocalSteamClient::GetPeerSessions() const
{
    return sessions;
}

LocalSteamClient::Answer LocalSteamClient::TakeAnswer(const char* name)
{
    auto found = std::find_if(answers.begin(), answers.end(),
                              [&](const auto& answer) { return answer.first == name; });
    if (found == answers.end())
        return {};
    Answer chosen = found->second;
    answers.erase(found);
    return chosen;
}

bool LocalSteamClient::Affirm(const char* name)
{
    // Taken whether or not the client runs, so a chosen answer is spent by the call it names.
    bool refused = TakeAnswer(name).result != 1;
    return running && !refused;
}

uint64_t LocalSteamClient::MakeHandle()
{
    return (start << 32) | ++nextcall;
}

uint64_t LocalSteamClient::Queue(const Answer& chosen, SteamAnswer answer)
{
    if (chosen.nohandle)
        return 0;
    if (chosen.result != 1)
    {
        std::visit(Overloaded{[](LeaderboardFound& found) { found = {}; },
                              [](LeaderboardScoresDownloaded& downloaded) { downloaded.board = 0; },
                              [](LeaderboardScoreUploaded& uploaded) { uploaded.success = false; },
                              [](BrowserReady& ready) { ready.browser = 0; },
                              [&](auto& other) { other.result = chosen.result; }},
                   answer);
    }
    uint64_t call = MakeHandle();
    queue.push_back(
        {pumps + 1 + std::max(chosen.pumps, 0), Delivery{call, std::move(answer), chosen.iofailure}});
    return call;
}

void LocalSteamClient::Load()
{
    users.clear();
    images.clear();
    fetched.clear();
    fetching.clear();
    boards.clear();
    items.clear();
    subscriptions.clear();
    achievements.clear();
    stats.clear();
    screenshots.clear();
    states.clear();
    listings.clear();
    std::ifstream file(folder + "/" + StateFile, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        size_t from = 0;
        for (;;)
        {
            size_t tab = line.find('\t', from);
            fields.push_back(Unescape(line.substr(from, tab - from)));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        ReadRecord(fields);
    }
}

bool LocalSteamClient::ReadRecord(const std::vector<std::string>& fields)
{
    const std::string& kind = fields[0];
    if (kind == "user" && fields.size() == 6)
    {
        uint64_t id = 0;
        User user;
        user.name = fields[2];
        user.avatarfile = fields[3];
        if (!ReadNumber(fields[1], id) || users.count(id) || !ReadNumber(fields[4], user.width) ||
            !ReadNumber(fields[5], user.height))
            return false;
        if (!user.avatarfile.empty())
        {
            if (!IsPlainName(user.avatarfile) || user.width < 1 || user.height < 1 ||
                user.width > LargestAvatar || user.height > LargestAvatar ||
                !ReadAvatar(folder + "/" + user.avatarfile, size_t(user.width) * size_t(user.height) * 4,
                            user.avatar))
                return false;
            images.push_back(id);
            user.image = int32_t(images.size());
        }
        users[id] = std::move(user);
        return true;
    }
    if (kind == "board" && fields.size() == 4)
    {
        Board board;
        board.name = fields[1];
        if (!ReadNumber(fields[2], board.sortmethod) || !ReadNumber(fields[3], board.displaytype) ||
            std::any_of(boards.begin(), boards.end(),
                        [&](const Board& held) { return held.name == board.name; }))
            return false;
        boards.push_back(std::move(board));
        return true;
    }
    if (kind == "score" && fields.size() == 4)
    {
        auto board = std::find_if(boards.begin(), boards.end(),
                                  [&](const Board& held) { return held.name == fields[1]; });
        uint64_t user = 0;
        int32_t score = 0;
        if (board == boards.end() || !ReadNumber(fields[2], user) || !ReadNumber(fields[3], score))
            return false;
        return board->scores.emplace(user, score).second;
    }
    if (kind == "item" && fields.size() == 12)
    {
        ItemDetailsReceived item;
        if (!ReadNumber(fields[1], item.item) || !ReadNumber(fields[2], item.owner) ||
            !ReadNumber(fields[3], item.created) || !ReadNumber(fields[4], item.updated) ||
            !ReadNumber(fields[5], item.file) || !ReadNumber(fields[6], item.preview) ||
            items.count(item.item))
            return false;
        item.filename = fields[7];
        item.title = fields[8];
        item.description = fields[9];
        item.url = fields[10];
        item.tags = fields[11];
        item.result = 1;
        items[item.item] = std::move(item);
        return true;
    }
    if (kind == "achievement" && fields.size() == 3)
    {
        int32_t achieved = 0;
        if (!ReadNumber(fields[2], achieved) || achieved < 0 || achieved > 1 || achievements.count(fields[1]))
            return false;
        achievements[fields[1]] = achieved == 1;
        return true;
    }
    if (kind == "stat" && fields.size() == 3)
    {
        int32_t value = 0;
        if (!ReadNumber(fields[2], value) || stats.count(fields[1]))
            return false;
        stats[fields[1]] = value;
        return true;
    }
    if (kind == "screenshot" && fields.size() == 4)
    {
        Screenshot screenshot{fields[1], 0, 0};
        if (!IsPlainName(screenshot.file) || !ReadNumber(fields[2], screenshot.width) ||
            !ReadNumber(fields[3], screenshot.height))
            return false;
        screenshots.push_back(std::move(screenshot));
        return true;
    }
    if (kind == "listing" && fields.size() == 6)
    {
        uint64_t id = 0;
        Listing listing;
        listing.preview = fields[3];
        if (!ReadNumber(fields[1], id) || !ReadNumber(fields[2], listing.visibility) ||
            !ReadNumber(fields[4], listing.app) || !ReadNumber(fields[5], listing.type) || listings.count(id))
            return false;
        listings[id] = listing;
        return true;
    }
    if (kind == "itemstate" && fields.size() == 3)
    {
        uint64_t id = 0;
        uint32_t state = 0;
        if (!ReadNumber(fields[1], id) || !ReadNumber(fields[2], state) || states.count(id))
            return false;
        states[id] = state;
        return true;
    }
    if (kind == "subscription" && fields.size() == 2)
    {
        uint64_t id = 0;
        if (!ReadNumber(fields[1], id) ||
            std::find(subscriptions.begin(), subscriptions.end(), id) != subscriptions.end())
            return false;
        subscriptions.push_back(id);
        return true;
    }
    return false;
}

void LocalSteamClient::Save() const
{
    std::ostringstream text;
    auto line = [&](std::initializer_list<std::string> fields)
    {
        const char* separator = "";
        for (const std::string& field : fields)
        {
            text << separator << Escape(field);
            separator = "\t";
        }
        text << '\n';
    };
    for (const auto& [id, user] : users)
        line({"user", std::to_string(id), user.name, user.avatarfile, std::to_string(user.width),
              std::to_string(user.height)});
    for (const Board& board : boards)
        line({"board", board.name, std::to_string(board.sortmethod), std::to_string(board.displaytype)});
    for (const Board& board : boards)
        for (const auto& [user, score] : board.scores)
            line({"score", board.name, std::to_string(user), std::to_string(score)});
    for (const auto& [id, item] : items)
        line({"item", std::to_string(id), std::to_string(item.owner), std::to_string(item.created),
              std::to_string(item.updated), std::to_string(item.file), std::to_string(item.preview),
              item.filename, item.title, item.description, item.url, item.tags});
    for (uint64_t id : subscriptions)
        line({"subscription", std::to_string(id)});
    for (const auto& [name, achieved] : achievements)
        line({"achievement", name, achieved ? "1" : "0"});
    for (const auto& [name, value] : stats)
        line({"stat", name, std::to_string(value)});
    for (const Screenshot& screenshot : screenshots)
        line({"screenshot", screenshot.file, std::to_string(screenshot.width),
              std::to_string(screenshot.height)});
    for (const auto& [id, listing] : listings)
        line({"listing", std::to_string(id), std::to_string(listing.visibility), listing.preview,
              std::to_string(listing.app), std::to_string(listing.type)});
    for (const auto& [id, state] : states)
        line({"itemstate", std::to_string(id), std::to_string(state)});
    // A whole new file in place of the old one: a failure leaves the old one as it was.
    std::string path = folder + "/" + StateFile;
    std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text.str();
        if (!file.flush())
            return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

bool LocalSteamClient::HTMLInit()
{
    Log("HTMLInit");
    surface = Affirm("HTMLInit");
    return surface;
}

bool LocalSteamClient::HTMLShutdown()
{
    Log("HTMLShutdown");
    bool was = surface;
    surface = false;
    browsers.clear();
    return was;
}

uint64_t LocalSteamClient::CreateBrowser(const std::string& useragent, const std::string& stylesheet)
{
    Log("CreateBrowser", useragent, stylesheet);
    Answer chosen = TakeAnswer("CreateBrowser");
    if (!running || !surface)
        return 0;
    uint32_t handle = 0;
    if (chosen.result == 1 && !chosen.iofailure && !chosen.nohandle)
    {
        handle = ++nextbrowser;
        browsers[handle];
    }
    return Queue(chosen, BrowserReady{handle});
}

LocalSteamClient::Browser* LocalSteamClient::FindBrowser(const char* name, uint32_t browser)
{
    if (!Affirm(name) || !surface)
        return nullptr;
    auto found = browsers.find(browser);
    return found == browsers.end() ? nullptr : &found->second;
}

void LocalSteamClient::RemoveBrowser(uint32_t browser)
{
    Log("RemoveBrowser", browser);
    if (FindBrowser("RemoveBrowser", browser))
        browsers.erase(browser);
}

void LocalSteamClient::RequestLoad(uint32_t handle, Browser& browser, const std::string& url)
{
    browser.requested = url;
    Broadcast(BrowserStartRequest{handle, url});
}

void LocalSteamClient::LoadURL(uint32_t browser, const std::string& url, const std::string& postdata)
{
    Log("LoadURL", browser, url, postdata);
    if (Browser* found = FindBrowser("LoadURL", browser))
        RequestLoad(browser, *found, url);
}

void LocalSteamClient::ClickLink(uint32_t browser, const std::string& url)
{
    auto found = browsers.find(browser);
    if (found != browsers.end())
        RequestLoad(browser, found->second, url);
}

void LocalSteamClient::AllowStartRequest(uint32_t browser, bool allowed)
{
    Log("AllowStartRequest", browser, allowed);
    Browser* found = FindBrowser("AllowStartRequest", browser);
    if (!found)
        return;
    if (allowed && found->requested)
    {
        found->page = *found->requested;
        found->paint = true;
    }
    found->requested.reset();
}

void LocalSteamClient::SetBrowserSize(uint32_t browser, int32_t width, int32_t height)
{
    Log("SetBrowserSize", browser, width, height);
    if (Browser* found = FindBrowser("SetBrowserSize", browser))
    {
        found->width = width;
        found->height = height;
        found->paint = found->paint || !found->page.empty();
    }
}

void LocalSteamClient::MouseMove(uint32_t browser, int32_t x, int32_t y)
{
    Log("MouseMove", browser, x, y);
    FindBrowser("MouseMove", browser);
}

void LocalSteamClient::MouseWheel(uint32_t browser, int32_t delta)
{
    Log("MouseWheel", browser, delta);
    FindBrowser("MouseWheel", browser);
}

void LocalSteamClient::MouseDown(uint32_t browser, int32_t button)
{
    Log("MouseDown", browser, button);
    FindBrowser("MouseDown", browser);
}

void LocalSteamClient::MouseUp(uint32_t browser, int32_t button)
{
    Log("MouseUp", browser, button);
    FindBrowser("MouseUp", browser);
}

std::string LocalSteamClient::GetPage(uint32_t browser) const
{
    auto found = browsers.find(browser);
    return found == browsers.end() ? "" : found->second.page;
}

std::vector<uint8_t> LocalSteamClient::PagePixels(const std::string& url, int32_t width, int32_t height)
{
    uint32_t hash = 2166136261u;
    for (char c : url)
        hash = (hash ^ uint8_t(c)) * 16777619u;
    std::vector<uint8_t> pixels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
    uint8_t* pixel = pixels.data();
    for (int32_t y = 0; y < height; ++y)
    {
        for (int32_t x = 0; x < width; ++x, pixel += 4)
        {
            pixel[0] = uint8_t(uint32_t(x) + hash);
            pixel[1] = uint8_t(uint32_t(y) + (hash >> 8));
            pixel[2] = uint8_t(uint32_t(x ^ y) + (hash >> 16));
            pixel[3] = 0xff;
        }
    }
    return pixels;
}

void LocalSteamClient::PaintBrowsers(int32_t now)
{
    for (auto& [handle, browser] : browsers)
    {
        if (!browser.paint)
            continue;
        browser.paint = false;
        if (browser.width <= 0 || browser.height <= 0 || browser.width > MaxPageSide ||
            browser.height > MaxPageSide)
            continue;
        auto pixels = std::make_shared<const std::vector<uint8_t>>(
            PagePixels(browser.page, browser.width, browser.height));
        queue.push_back({now, BrowserNeedsPaint{handle, std::move(pixels), browser.width, browser.height}});
    }
}

} // namespace Tandrevel
