/*
 * Times the engine's Steam calls, package reads, installs and cloud files, mostly beside plain
 * counterparts doing comparable work. The benchmarks draw on two shared scenes, built on first use
 * and kept until the process ends, each with its own local client over a scratch folder. The
 * client in use is process-wide: Workshop() puts its own back on every call, while Scene() sets
 * its client only when built, so the benchmarks on Scene() are registered ahead of those on
 * Workshop(). Setup stays outside the timing, and where work is counted, a run that falls short is
 * reported as an error.
 */
#include "CurrentFolder.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"
#include "ZipBuilder.h"

#include "assets/Texture.h"
#include "core/Bank.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "steam/Leaderboard.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t AvatarBytes = 64 * 64 * 4;
// Must lie in the range of items the scene packages, 100000 to 100199, or package stays empty.
constexpr uint64_t PackagedItem = 100077;

// Steam on the local client over a scratch folder: the own user with an avatar, a board of 25
// entries and a Workshop folder of 200 packages. Pauses take no time.
class SteamScene
{
public:
    // Declared first and so destroyed last, after the client that works in it.
    TempFolder folder;
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    std::unique_ptr<LocalSteamClient> client;
    std::string workshop;
    std::string package; // the measured item's

    SteamScene()
    {
        System::SetPrintMode(false);
        Time::SetClock(nullptr, [](uint32_t) {});
        // The size must match the state line below, which names own.rgba as 64 by 64.
        folder.Write("client/own.rgba", std::string(AvatarBytes, '\x40'));
        // One record per line, its fields split by tabs. The board is followed by the ids 100 to
        // 124 with scores rising by 7, from 0 to 168.
        std::string state = "user\t76000001\tMe\town.rgba\t64\t64\nboard\tHiscore\t2\t1\n";
        for (int32_t i = 0; i < 25; ++i)
            state += "score\tHiscore\t" + std::to_string(100 + i) + "\t" + std::to_string(i * 7) + "\n";
        folder.Write(std::string("client/") + LocalSteamClient::StateFile, state);
        // Set before Steam starts, so that the Workshop folder is sought in the scratch folder and
        // not in the user's own data; the 1 replaces a value already set.
        setenv("XDG_DATA_HOME", folder.Path("data").c_str(), 1);
        workshop = folder.Path("data/Tandrevel/Workshop/1000");
        std::filesystem::create_directories(workshop);
        for (uint64_t item = 100000; item < 100200; ++item)
        {
            std::string name = workshop + "/Asset_" + std::to_string(item) + "_5_Pack.zip";
            ZipBuilder zip;
            // file0.tex holds 2,048 times the letter a, file5.tex, which the benchmarks read,
            // 2,048 times f.
            for (int32_t entry = 0; entry < 8; ++entry)
                zip.Add("file" + std::to_string(entry) + ".tex", std::string(2048, char('a' + entry)));
            zip.Write(name);
            if (item == PackagedItem)
                package = name;
        }
        // Made only after the avatar, the state file and the packages are in place.
        client = std::make_unique<LocalSteamClient>(folder.Path("client"), LocalSteamClient::Settings());
        client->recording = false;
        Steamworks::SetClient(client.get());
        Steamworks::Initialize();
    }

    ~SteamScene()
    {
        // The client is withdrawn while it still exists; the member holding it is destroyed only
        // after this body.
        Steamworks::SetClient(nullptr);
        driver->Release();
        Time::SetClock(nullptr, nullptr);
    }
};

SteamScene& Scene()
{
    // Built by the first caller before its timed loop, then shared.
    static SteamScene scene;
    return scene;
}

// A side did all the work it names (done of expected), or the benchmark is refused: a request or
// read that fails is quick.
void CheckDone(benchmark::State& state, int64_t done, int64_t expected, const char* what)
{
    if (done != expected)
        state.SkipWithError((std::to_string(done) + " of " + std::to_string(expected) + " " + what).c_str());
}

void BM_SteamworksGetUserAvatar(benchmark::State& state)
{
    Scene();
    for (auto _ : state)
    {
        Texture* avatar = Steamworks::GetUserAvatar(uint64_t(0));
        benchmark::DoNotOptimize(avatar);
        avatar->Release();
    }
}
BENCHMARK(BM_SteamworksGetUserAvatar);

// The texture made and filled from the same 16 KB without asking the client.
void BM_TextureCreateSetPixels(benchmark::State& state)
{
    Scene();
    std::array<uint8_t, AvatarBytes> pixels;
    pixels.fill(0x40);
    for (auto _ : state)
    {
        Texture* texture = Texture::Create(64, 64, Texture::RGBA, 0, 1, 0);
        texture->SetPixels(pixels.data(), 0, 0, 0);
        benchmark::DoNotOptimize(texture);
        texture->Release();
    }
}
BENCHMARK(BM_TextureCreateSetPixels);

void BM_SteamworksGetLeaderboard(benchmark::State& state)
{
    Scene();
    for (auto _ : state)
    {
        Leaderboard* board = Steamworks::GetLeaderboard("Hiscore", 1);
        benchmark::DoNotOptimize(board);
        board->Release();
    }
}
BENCHMARK(BM_SteamworksGetLeaderboard);

// The same requests made of the client directly, pumped once each, and the ten entries read.
void BM_LocalClientLeaderboardCalls(benchmark::State& state)
{
    SteamScene& scene = Scene();
    // The handle is read through the engine once, before the timing; the direct calls need the
    // number only, so the board can be released.
    Leaderboard* found = Steamworks::GetLeaderboard("Hiscore", 1);
    uint64_t board = found->handle;
    found->Release();
    LocalSteamClient& client = *scene.client;
    int32_t read = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(client.FindOrCreateLeaderboard("Hiscore", 2, 1));
        client.RunCallbacks();
        uint64_t call = client.DownloadLeaderboardEntries(board, 0, 1, 10);
        client.RunCallbacks();
        // The entries handle of a download is the number handed out just before its call.
        LeaderboardEntry entry;
        // Starts over in each iteration, so the check after the loop sees the last one and expects
        // 10, whatever the number of iterations.
        read = 0;
        // If the download call is number 42, its entries are read under 41.
        for (int32_t i = 0; i < 10; ++i)
            read += client.GetDownloadedLeaderboardEntry(call - 1, i, entry);
        benchmark::DoNotOptimize(read);
    }
    CheckDone(state, read, 10, "entries read");
}
BENCHMARK(BM_LocalClientLeaderboardCalls);

void BM_WorkshopReadAssetFile(benchmark::State& state)
{
    Scene();
    int32_t bytes = 0;
    for (auto _ : state)
    {
        // The package stores the entry as file5.tex, without a folder; the check for 2,048 bytes
        // shows that the request with Materials in front still reached it.
        Stream* stream = FileSystem::ReadAssetFile("Materials/file5.tex", PackagedItem);
        benchmark::DoNotOptimize(stream);
        bytes = stream->GetSize();
        stream->Release();
    }
    CheckDone(state, bytes, 2048, "bytes of the entry read");
}
BENCHMARK(BM_WorkshopReadAssetFile);

void BM_WorkshopGetFileType(benchmark::State& state)
{
    Scene();
    int32_t type = 0;
    for (auto _ : state)
    {
        type = FileSystem::GetFileType("Materials/file5.tex", PackagedItem);
        benchmark::DoNotOptimize(type);
    }
    // The entry is found, as a file.
    CheckDone(state, type, 1, "file found");
}
BENCHMARK(BM_WorkshopGetFileType);

// The item's package opened with libzip, the entry located and read.
void BM_LibzipReadPackageEntry(benchmark::State& state)
{
    SteamScene& scene = Scene();
    std::string bytes(2048, '\0');
    zip_int64_t read = 0;
    for (auto _ : state)
    {
        // The archive is opened anew in each iteration, so reading its directory is part of the
        // time.
        zip_t* archive = zip_open(scene.package.c_str(), ZIP_RDONLY, nullptr);
        zip_int64_t index = zip_name_locate(archive, "file5.tex", ZIP_FL_NOCASE);
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(index), 0);
        read = zip_fread(file, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(read);
        zip_fclose(file);
        zip_close(archive);
    }
    CheckDone(state, read, 2048, "bytes of the entry read");
}
BENCHMARK(BM_LibzipReadPackageEntry);

// 10,000 packets of 1 KiB received into one bank, queued before the timing.
void BM_SteamworksReceivePackets(benchmark::State& state)
{
    SteamScene& scene = Scene();
    std::vector<uint8_t> packet(1024, 0x5a);
    Bank* bank = Bank::Create();
    int64_t received = 0;
    for (auto _ : state)
    {
        // Filling the queue is kept out of the time; the loop below then drains it until no packet
        // is left, so each iteration starts from an empty queue.
        state.PauseTiming();
        for (int32_t i = 0; i < 10000; ++i)
            scene.client->QueuePacket(5, packet);
        state.ResumeTiming();
        for (; Steamworks::ReceivePacket(bank); ++received)
            benchmark::DoNotOptimize(bank->buffer);
    }
    bank->Release();
    // The count runs over all iterations, so three of them must give 30,000.
    CheckDone(state, received, state.iterations() * 10000, "packets received");
}
BENCHMARK(BM_SteamworksReceivePackets);

// The same packets copied out of a plain queue into one buffer.
void BM_PlainPacketQueue(benchmark::State& state)
{
    std::vector<uint8_t> packet(1024, 0x5a);
    std::deque<std::vector<uint8_t>> queue;
    std::vector<uint8_t> buffer;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int32_t i = 0; i < 10000; ++i)
            queue.push_back(packet);
        state.ResumeTiming();
        while (!queue.empty())
        {
            // Allocates for the first packet only; later ones of the same 1,024 bytes fit what the
            // buffer has.
            buffer.resize(queue.front().size());
            std::memcpy(buffer.data(), queue.front().data(), buffer.size());
            queue.pop_front();
            benchmark::DoNotOptimize(buffer.data());
        }
    }
}
BENCHMARK(BM_PlainPacketQueue);

// The frame's Steam step with nothing pending.
void BM_FrameSteamStep(benchmark::State& state)
{
    Scene();
    for (auto _ : state)
    {
        if (Steamworks::GetInitialized())
        {
            Steamworks::Update();
            Steamworks::RunCallbacks();
        }
    }
}
BENCHMARK(BM_FrameSteamStep);

// An installed add-on of 1,000 files and its list, made again before each uninstall.
class AddOnScene
{
public:
    static constexpr int32_t Files = 1000;
    TempFolder folder;
    std::string addon = folder.Path("AddOns/Pack");
    std::string list;

    AddOnScene()
    {
        // The list has one quoted name per line between braces; its own file, workshop.dat, is not
        // in it.
        list = "installedfiles {\n";
        for (int32_t i = 0; i < Files; ++i)
            list += "\t\"" + Name(i) + "\"\n";
        list += "}\n";
    }

    static std::string Name(int32_t i) { return "Models/m" + std::to_string(i) + ".mdl"; }

    void Install() const
    {
        std::filesystem::create_directories(addon + "/Models");
        // The unnamed stream creates an empty file and closes it at the end of the statement.
        for (int32_t i = 0; i < Files; ++i)
            std::ofstream(addon + "/" + Name(i));
        std::ofstream(addon + "/workshop.dat") << list;
    }
};

void BM_SteamworksUninstallPackage(benchmark::State& state)
{
    System::SetPrintMode(false);
    AddOnScene scene;
    for (auto _ : state)
    {
        // Uninstalling uses the files up, so they are made again each time with the clock stopped.
        state.PauseTiming();
        scene.Install();
        state.ResumeTiming();
        if (!Steamworks::UninstallPackage(scene.addon))
        {
            state.SkipWithError("the package was not uninstalled");
            break;
        }
    }
}
BENCHMARK(BM_SteamworksUninstallPackage);

// The same files deleted by name, and the list.
void BM_PlainUnlinkFiles(benchmark::State& state)
{
    AddOnScene scene;
    for (auto _ : state)
    {
        state.PauseTiming();
        scene.Install();
        state.ResumeTiming();
        // 1,000 models and the list make 1,001; the run stops at the first iteration that removes
        // fewer, so a quick failure gives no time.
        int32_t removed = 0;
        for (int32_t i = 0; i < AddOnScene::Files; ++i)
            removed += unlink((scene.addon + "/" + AddOnScene::Name(i)).c_str()) == 0;
        removed += unlink((scene.addon + "/workshop.dat").c_str()) == 0;
        if (removed != AddOnScene::Files + 1)
        {
            CheckDone(state, removed, AddOnScene::Files + 1, "files removed");
            break;
        }
    }
}
BENCHMARK(BM_PlainUnlinkFiles);

// Steam on a local client of its own, whose Workshop folder holds one asset package of 1,000 small
// files ("Asset_300000001_5_Trees.zip", installed as the add-on "Trees") and one item package of 200
// files of 80 KiB each (16 MiB), the current folder a scratch folder. Pauses take no time.
class WorkshopScene
{
public:
    static constexpr int32_t AddOnFiles = 1000;
    static constexpr int32_t ItemFiles = 200;
    static constexpr uint64_t Item = 300000002;
    static constexpr size_t ItemBytesSize = 81920;
    // The order of the members counts: folder must exist before the client and the paths built
    // from it, and it is destroyed after the client.
    CurrentFolder folder;
    LocalSteamClient client{folder.Path("client"), Settings()};
    std::string workshop = folder.Path("data/Tandrevel/Workshop/2000");
    std::string addonpackage = workshop + "/Asset_300000001_5_Trees.zip";
    std::string itempackage = workshop + "/Game_300000002_5_Forest.zip";

    WorkshopScene()
    {
        System::SetPrintMode(false);
        Time::SetClock(nullptr, [](uint32_t) {});
        setenv("XDG_DATA_HOME", folder.Path("data").c_str(), 1);
        std::filesystem::create_directories(workshop);
        std::filesystem::create_directories(folder.Path("client"));
        ZipBuilder addon;
        for (int32_t i = 0; i < AddOnFiles; ++i)
            addon.Add(AddOnName(i), "model " + std::to_string(i));
        addon.Write(addonpackage);
        ZipBuilder item;
        for (int32_t i = 0; i < ItemFiles; ++i)
            item.Add(ItemName(i), ItemBytes(i));
        item.Write(itempackage);
        client.recording = false;
        // Puts this client in place before the add-ons are refreshed and the item is entered.
        Use();
        // An empty list marks Trees as an add-on with nothing installed; the refresh then brings
        // in the package's 1,000 files, which the later benchmarks find up to date.
        folder.Write("AddOns/Trees/workshop.dat", "installedfiles {\n}\n");
        Steamworks::RefreshAddOns(true);
        Steamworks::WorkshopItems[Item].path = itempackage;
    }

    ~WorkshopScene()
    {
        // Another client may have been set since; only this scene's own is withdrawn, since it is
        // about to be destroyed.
        if (Steamworks::GetClient() == &client)
            Steamworks::SetClient(nullptr);
        Time::SetClock(nullptr, nullptr);
    }

    // Steam on this scene's client.
    void Use()
    {
        if (Steamworks::GetClient() != &client)
            Steamworks::SetClient(&client);
        Steamworks::Initialize();
    }

    static LocalSteamClient::Settings Settings()
    {
        LocalSteamClient::Settings settings;
        settings.app = 2000;
        return settings;
    }
    static std::string AddOnName(int32_t i) { return "Models/m" + std::to_string(i) + ".mdl"; }
    static std::string ItemName(int32_t i) { return "Textures/t" + std::to_string(i) + ".tex"; }
    // Bytes that deflate about as textures do.
    static std::string ItemBytes(int32_t i)
    {
        std::string bytes(ItemBytesSize, '\0');
        // Each file starts from its own seed, so files differ but come out the same in every run;
        // unsigned overflow wraps around and is well defined.
        uint32_t state = uint32_t(i) * 2654435761u + 1;
        for (size_t at = 0; at < bytes.size(); ++at)
        {
            state = state * 1103515245u + 12345u;
            // Takes six of the top eight bits, which vary more than the low ones, so values stay
            // from 0 to 63 and the data shrinks by about a quarter. For file 0 the state goes from
            // 1 to 1103527590, whose top byte 65 gives 1.
            bytes[at] = char((state >> 24) & 0x3f);
        }
        return bytes;
    }
};

WorkshopScene& Workshop()
{
    static WorkshopScene scene;
    // Called each time, since a benchmark run before may have left the other scene's client in
    // place.
    scene.Use();
    return scene;
}

void BM_SteamworksInstallWorkshopItem(benchmark::State& state)
{
    Workshop();
    for (auto _ : state)
        if (!Steamworks::InstallWorkshopItem(WorkshopScene::Item))
        {
            state.SkipWithError("the item was not installed");
            break;
        }
}
BENCHMARK(BM_SteamworksInstallWorkshopItem)->Unit(benchmark::kMillisecond);

// The same entries read with libzip and written into the current folder.
void BM_LibzipExtractEntries(benchmark::State& state)
{
    WorkshopScene& scene = Workshop();
    std::vector<char> bytes;
    int64_t written = 0;
    for (auto _ : state)
    {
        zip_t* archive = zip_open(scene.itempackage.c_str(), ZIP_RDONLY, nullptr);
        for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index)
        {
            zip_stat_t entry;
            zip_stat_index(archive, zip_uint64_t(index), 0, &entry);
            // Names are relative, so the files land under the current folder, which the scene made
            // a scratch folder.
            std::filesystem::path path(entry.name);
            std::error_code error;
            std::filesystem::create_directories(path.parent_path(), error);
            // entry.size is the unpacked size, so one read takes the whole entry.
            bytes.resize(entry.size);
            zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(index), 0);
            zip_fread(file, bytes.data(), bytes.size());
            zip_fclose(file);
            std::FILE* out = std::fopen(entry.name, "wb");
            // Adds 1 for an entry written in full, 81,920 bytes, so each iteration must add 200.
            written += std::fwrite(bytes.data(), 1, bytes.size(), out) == WorkshopScene::ItemBytesSize;
            std::fclose(out);
        }
        zip_close(archive);
    }
    CheckDone(state, written, state.iterations() * WorkshopScene::ItemFiles, "entries extracted");
}
BENCHMARK(BM_LibzipExtractEntries)->Unit(benchmark::kMillisecond);

// Every installed file is up to date: nothing is written.
void BM_SteamworksRefreshAddOns(benchmark::State& state)
{
    Workshop();
    for (auto _ : state)
        benchmark::DoNotOptimize(Steamworks::RefreshAddOns(false));
}
BENCHMARK(BM_SteamworksRefreshAddOns)->Unit(benchmark::kMillisecond);

// The package and each installed file asked for its time.
void BM_PlainStatAddOnFiles(benchmark::State& state)
{
    WorkshopScene& scene = Workshop();
    struct stat status;
    int64_t found = 0;
    for (auto _ : state)
    {
        // One for the package and 1,000 for the files: 1,001 an iteration.
        found += stat(scene.addonpackage.c_str(), &status) == 0;
        for (int32_t i = 0; i < WorkshopScene::AddOnFiles; ++i)
            found += stat(("AddOns/Trees/" + WorkshopScene::AddOnName(i)).c_str(), &status) == 0;
    }
    // The package and every file the add-on installed are there to be asked.
    CheckDone(state, found, state.iterations() * (WorkshopScene::AddOnFiles + 1), "files found");
}
BENCHMARK(BM_PlainStatAddOnFiles)->Unit(benchmark::kMillisecond);

// A 64 MiB file uploaded to the cloud from its stream and read back.
constexpr int32_t CloudFileBytes = 64 << 20;

void BM_SteamworksCloudRoundTrip(benchmark::State& state)
{
    WorkshopScene& scene = Workshop();
    // Written before the timing; the library may call the function several times to settle the
    // iterations, and the file is then simply written again.
    scene.folder.Write("big.bin", std::string(size_t(CloudFileBytes), 'c'));
    int64_t bytes = 0;
    for (auto _ : state)
    {
        Stream* source = FileSystem::ReadFile(scene.folder.Path("big.bin"));
        const bool saved = Steamworks::SaveFile(source, "big.bin");
        source->Release();
        Stream* back = Steamworks::ReadFile("big.bin");
        benchmark::DoNotOptimize(back);
        // A failed save or read gives 0, which the check refuses.
        bytes = saved && back ? back->GetSize() : 0;
        if (back)
            back->Release();
    }
    CheckDone(state, bytes, CloudFileBytes, "bytes saved and read back");
}
BENCHMARK(BM_SteamworksCloudRoundTrip)->Unit(benchmark::kMillisecond);

// The same file copied into the cloud folder in 1 MiB chunks and read back whole.
void BM_PlainChunkedCopy(benchmark::State& state)
{
    WorkshopScene& scene = Workshop();
    scene.folder.Write("big.bin", std::string(size_t(CloudFileBytes), 'c'));
    std::string target = scene.folder.Path("client/cloud/plain.bin");
    // fopen does not create folders, so the target's must exist before the loop.
    std::filesystem::create_directories(scene.folder.Path("client/cloud"));
    std::vector<char> chunk(1 << 20);
    std::vector<char> whole;
    int64_t bytes = 0;
    for (auto _ : state)
    {
        std::FILE* in = std::fopen(scene.folder.Path("big.bin").c_str(), "rb");
        std::FILE* out = std::fopen(target.c_str(), "wb");
        // 64 full chunks are copied; the next read gives 0 and ends the loop.
        for (size_t read; (read = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;)
            std::fwrite(chunk.data(), 1, read, out);
        // Closing flushes what is buffered, so the file is complete before it is opened again.
        std::fclose(out);
        std::fclose(in);
        in = std::fopen(target.c_str(), "rb");
        // Zero-fills 64 MiB in the first iteration only; after that the size is unchanged.
        whole.resize(size_t(CloudFileBytes));
        bytes = int64_t(std::fread(whole.data(), 1, whole.size(), in));
        benchmark::DoNotOptimize(bytes);
        std::fclose(in);
    }
    CheckDone(state, bytes, CloudFileBytes, "bytes saved and read back");
}
BENCHMARK(BM_PlainChunkedCopy)->Unit(benchmark::kMillisecond);

} // namespace
