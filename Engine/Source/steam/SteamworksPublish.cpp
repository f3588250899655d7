#include "steam/Steamworks.h"

#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

namespace Tandrevel
{

namespace
{

// Workshop file types.
constexpr int32_t CommunityFile = 0;
constexpr int32_t SaleFile = 1;
constexpr int32_t ScreenshotFile = 5;

} // namespace

uint64_t Steamworks::PublishItem(const std::string& path, const std::string& title,
                                 const std::string& description, const std::string& preview,
                                 const std::vector<std::string>& tags, int32_t sale,
                                 ProgressCallback callback, int32_t screenshot, int32_t visibility,
                                 uint64_t app)
{
    if (!CheckReady())
        return 0;
    std::string name = title.empty() ? FileSystem::StripAll(path) : title;
    // Items carry one tag.
    std::vector<std::string> tag(tags.begin(), tags.begin() + std::min<size_t>(tags.size(), 1));
    const std::string& image = screenshot ? path : preview;
    int32_t type = screenshot ? ScreenshotFile : sale ? SaleFile : CommunityFile;
    uint32_t consumer = app == 0 ? client->GetAppID() : uint32_t(app);
    Steamworks steam;
    steam.itemcreated.result = Unanswered;
    if (!steam.Await(client->CreateItem(consumer, type), steam.createitem, WorkshopPause, callback))
        return 0;
    if (steam.itemcreated.result != 1)
    {
        System::Print("Error: m_CreateItemResult = " + String(steam.itemcreated.result));
        return 0;
    }
    uint64_t item = steam.itemcreated.item;
    uint64_t update = client->StartItemUpdate(consumer, item);
    if (update == 0 || !client->SetUpdateTitle(update, name) ||
        !client->SetUpdateDescription(update, description) ||
        !client->SetUpdateVisibility(update, visibility) || !client->SetUpdateTags(update, tag) ||
        !client->SetUpdateContent(update, path) || !client->SetUpdatePreview(update, image))
        return 0;
    return SubmitItemUpdate(update, "", callback) ? item : 0;
}

bool Steamworks::UpdateItem(uint64_t app, uint64_t item, const std::string& path, const std::string& preview,
                            const std::string& note, ProgressCallback callback)
{
    if (!CheckReady())
        return false;
    uint64_t update = client->StartItemUpdate(uint32_t(app), item);
    if (update == 0 || (!path.empty() && !client->SetUpdateContent(update, path)) ||
        (!preview.empty() && !client->SetUpdatePreview(update, preview)))
        return false;
    return SubmitItemUpdate(update, note, callback);
}

bool Steamworks::SubmitItemUpdate(uint64_t update, const std::string& note, ProgressCallback callback)
{
    auto uploaded = [update]
    {
        uint64_t processed = 0;
        uint64_t total = 0;
        if (!client->GetItemUpdateProgress(update, processed, total) || total == 0)
            return 0.0f;
        return float(double(processed) / double(total));
    };
    Steamworks steam;
    steam.itemupdatesubmitted.result = Unanswered;
    if (!steam.Await(client->SubmitItemUpdate(update, note), steam.submitupdate, WorkshopPause, callback,
                     uploaded))
        return false;
    if (steam.itemupdatesubmitted.result != 1)
    {
        System::Print("Error: m_SubmitItemUpdateResult = " + String(steam.itemupdatesubmitted.result));
        return false;
    }
    return true;
}

} // namespace Tandrevel
