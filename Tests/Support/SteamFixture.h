#pragma once

#include "PrintCapture.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"

#include "platform/System.h"
#include "platform/Time.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tandrevel
{

// Steam on the local client over a scratch folder: its tables in "client", the per-user data
// folder in "data" (and so the Workshop folder, made empty), the program's folder in "app" (and so
// the DLC folder, made empty). Pauses are recorded instead of slept, lines captured, and textures made by the
// test driver. Afterwards the absent client is back and Steam's state and item table are cleared.
class SteamFixture : public ::testing::Test
{
protected:
    static inline std::vector<uint32_t> pauses;

    TempFolder folder;
    // The Workshop folder of the client's application.
    std::string workshop = folder.Path("data/Tandrevel/Workshop/1000");
    std::unique_ptr<LocalSteamClient> client;
    TestGraphicsDriver* driver = nullptr;
    std::optional<PrintCapture> lines;

    void SetUp() override
    {
        const char* data = std::getenv("XDG_DATA_HOME");
        saveddata = data ? std::optional<std::string>(data) : std::nullopt;
        savedapppath = System::AppPath;
        for (const char* name : {"client", "data/Tandrevel/Workshop/1000", "app/DLC"})
            std::filesystem::create_directories(folder.Path(name));
        setenv("XDG_DATA_HOME", folder.Path("data").c_str(), 1);
        System::AppPath = folder.Path("app");
        pauses.clear();
        Time::SetClock(nullptr, &RecordPause);
        driver = new TestGraphicsDriver;
        UseClient(LocalSteamClient::Settings());
        lines.emplace();
    }

    void TearDown() override
    {
        lines.reset();
        Steamworks::SetClient(nullptr);
        Steamworks::WorkshopItems.clear();
        client.reset();
        driver->Release();
        Time::SetClock(nullptr, nullptr);
        System::AppPath = savedapppath;
        if (saveddata)
            setenv("XDG_DATA_HOME", saveddata->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // A new local client with these settings in place of the current one.
    void UseClient(const LocalSteamClient::Settings& settings)
    {
        Steamworks::SetClient(nullptr);
        client = std::make_unique<LocalSteamClient>(folder.Path("client"), settings);
        Steamworks::SetClient(client.get());
    }

    // The client's table file, one line per record, fields joined by tabs.
    void WriteState(const std::vector<std::vector<std::string>>& records)
    {
        std::string text;
        for (const std::vector<std::string>& fields : records)
        {
            for (size_t i = 0; i < fields.size(); ++i)
                text += (i ? "\t" : "") + fields[i];
            text += "\n";
        }
        folder.Write(std::string("client/") + LocalSteamClient::StateFile, text);
    }

    // An item record of the client's table: owner 5, created at 100, updated at 200.
    static std::vector<std::string> Item(uint64_t id, const std::string& title, const std::string& tags = "")
    {
        return {"item",
                std::to_string(id),
                "5",
                "100",
                "200",
                "11",
                "12",
                "file.zip",
                title,
                "About it",
                "http://items/" + std::to_string(id),
                tags};
    }

    // The client's calls since the last look, dropping them.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls = std::move(client->calls);
        client->calls.clear();
        return calls;
    }

    std::vector<std::string> TakeLines()
    {
        std::vector<std::string> taken = std::move(lines->lines);
        lines->lines.clear();
        return taken;
    }

private:
    std::optional<std::string> saveddata;
    std::string savedapppath;

    static void RecordPause(uint32_t milliseconds) { pauses.push_back(milliseconds); }
};

} // namespace Tandrevel
