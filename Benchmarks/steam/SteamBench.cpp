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
#include <zip.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t AvatarBytes = 64 * 64 * 4;
constexpr uint64_t PackagedItem = 100077;

// Steam on the local client over a scratch folder: the own user with an avatar, a board of 25
// entries and a Workshop folder of 200 packages. Pauses take no time.
class SteamScene
{
public:
    TempFolder folder;
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    std::unique_ptr<LocalSteamClient> client;
    std::string workshop;
    std::string package; // the measured item's

    SteamScene()
    {
        System::SetPrintMode(false);
        Time::SetClock(nullptr, [](uint32_t) {});
        folder.Write("client/own.rgba", std::string(AvatarBytes, '\x40'));
        std::string state = "user\t76000001\tMe\town.rgba\t64\t64\nboard\tHiscore\t2\t1\n";
        for (int32_t i = 0; i < 25; ++i)
            state += "score\tHiscore\t" + std::to_string(100 + i) + "\t" + std::to_string(i * 7) + "\n";
        folder.Write(std::string("client/") + LocalSteamClient::StateFile, state);
        setenv("XDG_DATA_HOME", folder.Path("data").c_str(), 1);
        workshop = folder.Path("data/Tandrevel/Workshop/1000");
        std::filesystem::create_directories(workshop);
        for (uint64_t item = 100000; item < 100200; ++item)
        {
            std::string name = workshop + "/Asset_" + std::to_string(item) + "_5_Pack.zip";
            ZipBuilder zip;
            for (int32_t entry = 0; entry < 8; ++entry)
                zip.Add("file" + std::to_string(entry) + ".tex", std::string(2048, char('a' + entry)));
            zip.Write(name);
            if (item == PackagedItem)
                package = name;
        }
        client = std::make_unique<LocalSteamClient>(folder.Path("client"), LocalSteamClient::Settings());
        client->recording = false;
        Steamworks::SetClient(client.get());
        Steamworks::Initialize();
    }

    ~SteamScene()
    {
        Steamworks::SetClient(nullptr);
        driver->Release();
        Time::SetClock(nullptr, nullptr);
    }
};

SteamScene& Scene()
{
    static SteamScene scene;
    return scene;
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
    Leaderboard* found = Steamworks::GetLeaderboard("Hiscore", 1);
    uint64_t board = found->handle;
    found->Release();
    LocalSteamClient& client = *scene.client;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(client.FindOrCreateLeaderboard("Hiscore", 2, 1));
        client.RunCallbacks();
        uint64_t call = client.DownloadLeaderboardEntries(board, 0, 1, 10);
        client.RunCallbacks();
        // The entries handle of a download is the number handed out just before its call.
        LeaderboardEntry entry;
        for (int32_t i = 0; i < 10; ++i)
            benchmark::DoNotOptimize(client.GetDownloadedLeaderboardEntry(call - 1, i, entry));
    }
}
BENCHMARK(BM_LocalClientLeaderboardCalls);

void BM_WorkshopReadAssetFile(benchmark::State& state)
{
    Scene();
    for (auto _ : state)
    {
        Stream* stream = FileSystem::ReadAssetFile("Materials/file5.tex", PackagedItem);
        benchmark::DoNotOptimize(stream);
        stream->Release();
    }
}
BENCHMARK(BM_WorkshopReadAssetFile);

void BM_WorkshopGetFileType(benchmark::State& state)
{
    Scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(FileSystem::GetFileType("Materials/file5.tex", PackagedItem));
}
BENCHMARK(BM_WorkshopGetFileType);

// The item's package opened with libzip, the entry located and read.
void BM_LibzipReadPackageEntry(benchmark::State& state)
{
    SteamScene& scene = Scene();
    std::string bytes(2048, '\0');
    for (auto _ : state)
    {
        zip_t* archive = zip_open(scene.package.c_str(), ZIP_RDONLY, nullptr);
        zip_int64_t index = zip_name_locate(archive, "file5.tex", ZIP_FL_NOCASE);
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(index), 0);
        benchmark::DoNotOptimize(zip_fread(file, bytes.data(), bytes.size()));
        zip_fclose(file);
        zip_close(archive);
    }
}
BENCHMARK(BM_LibzipReadPackageEntry);

// 10,000 packets of 1 KiB received into one bank, queued before the timing.
void BM_SteamworksReceivePackets(benchmark::State& state)
{
    SteamScene& scene = Scene();
    std::vector<uint8_t> packet(1024, 0x5a);
    Bank* bank = Bank::Create();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int32_t i = 0; i < 10000; ++i)
            scene.client->QueuePacket(5, packet);
        state.ResumeTiming();
        while (Steamworks::ReceivePacket(bank))
            benchmark::DoNotOptimize(bank->buffer);
    }
    bank->Release();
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

} // namespace
