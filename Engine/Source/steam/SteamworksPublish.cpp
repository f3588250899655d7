/*
 * Publishes and updates Workshop content by two routes. PublishItem and UpdateItem open an update
 * on an item, fill it in and send it through SubmitItemUpdate. PublishFile and PublishScreenshot
 * first copy local files to the cloud and then publish the cloud names, while PublishVideo
 * publishes without a copy. Each wait uses a local Steamworks object whose result is preset to
 * Unanswered, and a result of 1 is success. The publishing methods return the new item's id, or 0
 * on failure.
 */
#include "steam/Steamworks.h"

#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <algorithm>
#include <memory>

namespace Tandrevel
{

namespace
{

// Workshop file types.
constexpr int32_t CommunityFile = 0;
constexpr int32_t SaleFile = 1;
constexpr int32_t ScreenshotFile = 5;
// Files published through the cloud are public; videos come from the one provider.
constexpr int32_t PublicFile = 0;
constexpr int32_t VideoProvider = 0;

} // namespace

// Creates an empty item first, because the update that carries the title, content and preview
// needs the new item's id.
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
    // A screenshot serves as its own preview, so the preview argument is ignored for it.
    const std::string& image = screenshot ? path : preview;
    // The screenshot flag wins when sale is set too.
    int32_t type = screenshot ? ScreenshotFile : sale ? SaleFile : CommunityFile;
    // App 0 means the app that is running.
    uint32_t consumer = app == 0 ? client->GetAppID() : uint32_t(app);
    Steamworks steam;
    // If no answer arrives the preset stays in place, so the test against 1 below cannot mistake a
    // missing answer for success.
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
    // The chain stops at the first value the client refuses, and nothing is sent until
    // SubmitItemUpdate below.
    if (update == 0 || !client->SetUpdateTitle(update, name) ||
        !client->SetUpdateDescription(update, description) ||
        !client->SetUpdateVisibility(update, visibility) || !client->SetUpdateTags(update, tag) ||
        !client->SetUpdateContent(update, path) || !client->SetUpdatePreview(update, image))
        return 0;
    return SubmitItemUpdate(update, "", callback) ? item : 0;
}

// An empty path or preview is not passed on, so the item keeps the one it has. This allows
// changing the content alone, the preview alone, or just sending a note.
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
    // Measures the upload for Await as a fraction from the client's byte counts: 50 of 200 gives
    // 0.25. A total of 0 means there is nothing to measure yet, and returning 0 then avoids a
    // division by zero.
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

// Copies the file and its preview to the cloud under "Workshop/" and publishes those copies.
// Directories are dropped from the names, so "maps/castle.zip" becomes "Workshop/castle.zip".
uint64_t Steamworks::PublishFile(const std::string& path, const std::string& preview,
                                 const std::string& title, const std::string& description,
                                 const std::vector<std::string>& tags, int32_t sale,
                                 ProgressCallback callback)
{
    if (!CheckReady())
        return 0;
    std::string name = title.empty() ? FileSystem::StripAll(path) : title;
    int32_t type = sale ? SaleFile : CommunityFile;
    std::string file = "Workshop/" + FileSystem::StripDir(path);
    std::string image = "Workshop/" + FileSystem::StripDir(preview);
    // Both streams go on every path, the one that opened included.
    std::unique_ptr<Stream, Object::Releaser> filestream(FileSystem::ReadFile(path));
    std::unique_ptr<Stream, Object::Releaser> imagestream(FileSystem::ReadFile(preview));
    // Evaluation runs left to right: nothing is saved unless both local files open, and the
    // preview is saved only after the file was.
    if (!filestream || !imagestream || !SaveFile(filestream.get(), file, callback) ||
        !SaveFile(imagestream.get(), image, callback))
        return 0;
    // The contents are in the cloud by now, so the local files are closed before the wait for
    // publishing.
    filestream.reset();
    imagestream.reset();
    Steamworks steam;
    steam.filepublished.result = Unanswered;
    if (!steam.Await(client->PublishWorkshopFile(file, image, client->GetAppID(), name, description,
                                                 PublicFile, tags, type),
                     steam.publishfile, WorkshopPause, callback))
        return 0;
    return steam.Published();
}

// Works in three steps that build on each other: save the image to the cloud, share that cloud
// file, then publish it. A failure in one step ends the method with 0.
uint64_t Steamworks::PublishScreenshot(const std::string& path, const std::string& title,
                                       const std::string& description, const std::string& tags,
                                       ProgressCallback callback)
{
    if (!CheckReady())
        return 0;
    std::unique_ptr<Stream, Object::Releaser> stream(FileSystem::ReadFile(path));
    if (!stream)
        return 0;
    // The first number the cloud does not hold.
    std::string name;
    // The empty name forces the first pass, and a type of 1 means that the name is taken. With
    // screenshot1 and screenshot2 present, the loop tries both and stops at screenshot3.
    for (uint64_t number = 1; name.empty() || GetFileType(name) == 1; ++number)
        name = "Screenshots/screenshot" + String::UInt64ToString(number) + "." + FileSystem::ExtractExt(path);
    bool saved = SaveFile(stream.get(), name, callback);
    stream.reset();
    if (!saved)
        return 0;
    // Reports the upload as complete before the waits for sharing and publishing, which use the
    // same callback.
    if (callback)
        callback(1.0f);
    std::vector<std::string> split = String::Split(tags, ",");
    Steamworks steam;
    steam.fileshared.result = Unanswered;
    if (!steam.Await(client->FileShare(name), steam.sharefile, WorkshopPause, callback))
        return 0;
    if (steam.fileshared.result != 1)
    {
        System::Print("Error: RemoteStorageFileShareResult = " + String(steam.fileshared.result));
        return 0;
    }
    // Screenshots carry one tag.
    split.resize(std::min<size_t>(split.size(), 1));
    // The same local object serves the second call, but publishing answers in its own field, which
    // needs its own preset.
    steam.filepublished.result = Unanswered;
    // The one cloud file is passed both as the content and as the preview.
    if (!steam.Await(client->PublishWorkshopFile(name, name, client->GetAppID(), title, description,
                                                 PublicFile, split, ScreenshotFile),
                     steam.publishfile, WorkshopPause, callback))
        return 0;
    return steam.Published();
}

uint64_t Steamworks::PublishVideo(const std::string& video, const std::string& title,
                                  const std::string& description, int32_t visibility,
                                  const std::vector<std::string>& tags, ProgressCallback callback)
{
    if (!CheckReady())
        return 0;
    Steamworks steam;
    steam.filepublished.result = Unanswered;
    if (!steam.Await(client->PublishVideo(VideoProvider, "", video, "", client->GetAppID(), title,
                                          description, visibility, tags),
                     steam.publishfile, WorkshopPause, callback))
        return 0;
    return steam.Published();
}

// Turns the answer held in this object into an id, so it must be called on the same local object
// that awaited publishfile, after the wait.
uint64_t Steamworks::Published() const
{
    if (filepublished.result != 1)
    {
        System::Print("Error: RemoteStoragePublishFileResult = " + String(filepublished.result));
        return 0;
    }
    return filepublished.item;
}

} // namespace Tandrevel
