// The local client's start, pump and call results, the user's identity, and the tests' answers.
#include "steam/LocalSteamClient.h"

#include "steam/SteamworksCallbackHandler.h"

#include <algorithm>
#include <cstring>

namespace Tandrevel
{

namespace
{

// Gathers the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the type the variant holds.
template <class... Functions> struct Overloaded : Functions...
{
    using Functions::operator()...;
};
template <class... Functions> Overloaded(Functions...) -> Overloaded<Functions...>;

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

// Answers are kept in the order given and TakeAnswer removes the first of a name, so two answers
// for one request are used first in, first out.
void LocalSteamClient::AnswerNext(const std::string& request, const Answer& answer)
{
    answers.emplace_back(request, answer);
}

// Due at the next pump, never in the current one, even when a handler calls this during a
// delivery.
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

bool LocalSteamClient::Init()
{
    Log("Init");
    if (failinit)
        return false;
    running = true;
    // The call counter restarts below, so the new start number is what keeps this start's handles
    // different from those of earlier ones.
    ++start;
    nextcall = 0;
    nextbrowser = 0;
    Load();
    ClearStreams();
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
    // The pump count stands still while the client is down and Init does not reset it, so a
    // function set with RunAtPump keeps its place across a restart.
    if (!running)
        return;
    // Kept in a local because a handler may pump again and raise the member; this loop then still
    // delivers only what was due in its own pump.
    int32_t now = ++pumps;
    // These steps run before the delivery loop, so that what they queue for this pump is still
    // delivered in it.
    MoveDownloads();
    MoveSubmits();
    PaintBrowsers(now);
    // Each piece leaves the queue before it is delivered: a handler that raises loses only its
    // own answer, and one that pumps or shuts down finds the queue sound.
    for (;;)
    {
        // The search starts over for each piece, since a delivery may add to the queue or clear it
        // and no iterator would survive that. Pieces due together go out in the order they were
        // queued.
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
                       // An answer whose call nobody has registered, or has unregistered since, is
                       // dropped.
                       auto found = std::find_if(callresults.begin(), callresults.end(),
                                                 [&](const auto& registered)
                                                 { return registered.first == delivery.call; });
                       if (found == callresults.end())
                           return;
                       CallResult* result = found->second;
                       // A registration serves one answer. It is removed before Run, so the
                       // handler can register its next call or shut the client down without
                       // disturbing this step.
                       callresults.erase(found);
                       result->Run(delivery.answer, delivery.iofailure, delivery.call);
                   },
                   [&](SteamBroadcast& broadcast)
                   {
                       std::pair<size_t, SteamworksCallbackHandler*> wanted(broadcast.index(), nullptr);
                       // A copy is walked because handlers may register or unregister while it
                       // runs. One registered during the broadcast is not in the copy and does not
                       // receive it.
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
                       // From here on GetPersonaName and GetMediumAvatar answer for this user;
                       // until now they gave an empty name and image 0.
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

// Removing works even when the client is down, so an owner can unregister after a shut-down;
// adding is ignored then. Both are logged with the call or kind, not the pointer.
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
    // Image handles count from 1, so handle 1 is the first element and 0 is left to mean no
    // avatar.
    const std::vector<uint8_t>& avatar = users.at(images[size_t(image - 1)]).avatar;
    // The size must match exactly, neither more nor less: a 2 by 2 avatar needs 16 bytes, four for
    // each pixel.
    if (size < 0 || size_t(size) != avatar.size())
        return false;
    std::memcpy(buffer, avatar.data(), avatar.size());
    return true;
}

// True means the information is still on its way; false means there is nothing to wait for,
// because the user is the local one or already fetched, or because no fetch can be made.
bool LocalSteamClient::RequestUserInformation(uint64_t user, bool nameonly)
{
    Log("RequestUserInformation", user, nameonly);
    // No user (0) has nothing to fetch.
    if (!running || user == 0 || user == settings.user || fetched.count(user))
        return false;
    // The insert fails when the user is already being fetched, so repeated requests before the
    // next pump queue one Fetch.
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

const std::vector<LocalSteamClient::Screenshot>& LocalSteamClient::GetScreenshots() const
{
    return screenshots;
}

const std::set<uint64_t>& LocalSteamClient::GetPeerSessions() const
{
    return sessions;
}

// With nothing chosen for the name, the default Answer has result 1, which callers take as the
// usual way.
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

// The start number fills the high 32 bits and the call count the low ones: the first handle of
// start 1 is 4294967297, that of start 2 is 8589934593. The count is raised before use, so no
// handle is 0.
uint64_t LocalSteamClient::MakeHandle()
{
    return (start << 32) | ++nextcall;
}

uint64_t LocalSteamClient::Queue(const Answer& chosen, SteamAnswer answer)
{
    // Nothing is queued here, so a caller that gets 0 must not wait for an answer.
    if (chosen.nohandle)
        return 0;
    if (chosen.result != 1)
    {
        // The answer types named here show failure in their own fields: an empty result, a board
        // or browser of 0, or success false. The last lambda takes the others and writes the
        // chosen code into their result.
        std::visit(Overloaded{[](LeaderboardFound& found) { found = {}; },
                              [](LeaderboardScoresDownloaded& downloaded) { downloaded.board = 0; },
                              [](LeaderboardScoreUploaded& uploaded) { uploaded.success = false; },
                              [](BrowserReady& ready) { ready.browser = 0; },
                              [&](auto& other) { other.result = chosen.result; }},
                   answer);
    }
    uint64_t call = MakeHandle();
    // Chosen at pump 5 with 2 pumps of delay, the answer is due at pump 8. A negative delay counts
    // as 0, so no answer comes before the next pump.
    queue.push_back(
        {pumps + 1 + std::max(chosen.pumps, 0), Delivery{call, std::move(answer), chosen.iofailure}});
    return call;
}

} // namespace Tandrevel
