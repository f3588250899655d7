/*
 * Lists Workshop items through three kinds of client request. EnumerateWorkshopFiles gets a page
 * of ids and asks for the details of each, QueryUserItems gets the details with the query itself,
 * and EnumeratePublishedFiles hands back the raw page. The first two append to the caller's vector
 * without clearing it.
 */
#include "steam/Steamworks.h"

#include "core/String.h"
#include "platform/System.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// The user's published items, as items (not collections), by title.
constexpr int32_t PublishedList = 0;
constexpr int32_t ItemsMatch = 0;
constexpr int32_t TitleOrder = 2;

} // namespace

bool Steamworks::EnumerateWorkshopFiles(std::vector<WorkshopItem>& items, int32_t type, uint32_t start,
                                        uint32_t count, const std::vector<std::string>& tags,
                                        const std::vector<std::string>& usertags)
{
    if (!CheckReady())
        return false;
    Steamworks steam;
    steam.filesenumerated.result = Unanswered;
    // The outcome of the wait is not tested here, because an unanswered call still holds
    // Unanswered and fails the check of page.result.
    steam.Await(client->EnumeratePublishedWorkshopFiles(type, start, count, 0, tags, usertags),
                steam.enumeratefiles, EnumerationPause);
    const PublishedFilesEnumerated& page = steam.filesenumerated;
    if (page.result != 1)
    {
        System::Print("Error: RemoteStorageEnumerateWorkshopFilesResult = " + String(page.result));
        return false;
    }
    // The count is the client's: a page holds no more ids than its room.
    for (size_t i = 0; i < page.Count(); ++i)
    {
        WorkshopItem item;
        // GetFileInfo makes a request and waits for each id. An item whose details cannot be had
        // is left out, and the method still returns true.
        if (GetFileInfo(page.ids[i], item))
            items.push_back(item);
    }
    return true;
}

bool Steamworks::QueryUserItems(std::vector<WorkshopItem>& items, uint32_t app, uint32_t page)
{
    if (!CheckReady())
        return false;
    // The client wants the account id, which is the low 32 bits of the 64-bit Steam id, so the
    // cast cuts it on purpose.
    uint64_t query = client->CreateQueryUserItems(uint32_t(GetSteamID()), PublishedList, ItemsMatch,
                                                  TitleOrder, CreatorAppID, app, page);
    Steamworks steam;
    steam.querycompleted.result = Unanswered;
    steam.Await(client->SendQuery(query), steam.sendquery, WorkshopPause);
    const QueryCompleted& results = steam.querycompleted;
    bool answered = results.result == 1;
    if (!answered)
        System::Print("Error: SendQueryUGCRequest failed. (" + String(results.result) + ")");
    // Testing answered in the loop condition, instead of returning early, lets a failed query
    // reach ReleaseQuery too.
    for (uint32_t i = 0; answered && i < results.returned; ++i)
    {
        ItemDetailsReceived details;
        if (!client->GetQueryResult(query, i, details))
            continue;
        WorkshopItem item;
        CopyDetails(details, item);
        // CopyDetails does not set the consumer app, so it is filled in here.
        item.consumerapp = details.app;
        items.push_back(item);
    }
    // The results are read through this handle, so it is released only after the loop.
    client->ReleaseQuery(query);
    return answered;
}

// The caller must check the result field of the returned page: it stays Unanswered when no answer
// came, and it is a default page when Steam is not ready.
PublishedFilesEnumerated Steamworks::EnumeratePublishedFiles(uint32_t start)
{
    if (!CheckReady())
        return {};
    Steamworks steam;
    steam.filesenumerated.result = Unanswered;
    steam.Await(client->EnumerateUserPublishedFiles(start), steam.enumeratefiles, EnumerationPause);
    return steam.filesenumerated;
}

} // namespace Tandrevel
