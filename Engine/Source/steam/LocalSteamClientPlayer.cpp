// The local client's controllers, screenshots, achievements and stats, and packets from other users.
#include "steam/LocalSteamClient.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Tandrevel
{

// Answers player calls from local state: a set number of controllers, copied screenshots, a table
// each for achievements and stats, and a queue of packets. Changes to screenshots, achievements
// and stats are saved at once. Achievements and stats can be changed but not created here, as an
// unknown name fails. Packets enter through QueuePacket and leave in the same order through
// ReadPacket, while PeekPacket looks at the front one without removing it.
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
    // Handles run from 1. With four controllers set and room for two, handles 1 and 2 are written
    // and 2 is returned. The count must not be negative, since std::clamp needs its upper limit to
    // be no lower than 0.
    int32_t connected = running ? std::clamp(settings.controllers, 0, count) : 0;
    for (int32_t i = 0; i < connected; ++i)
        handles[i] = uint64_t(i + 1);
    return connected;
}

void LocalSteamClient::TriggerHapticPulse(uint64_t controller, int32_t pad, uint16_t duration)
{
    Log("TriggerHapticPulse", controller, pad, duration);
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
    // The number in the file name matches the handle returned below: with two screenshots held,
    // the third is written to "screenshot3" and returns 3. A failed copy is not recorded, so the
    // next try reuses and overwrites that name.
    std::string file = "screenshot" + std::to_string(screenshots.size() + 1);
    std::ofstream copy(folder + "/" + file, std::ios::binary | std::ios::trunc);
    copy.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the check, so that a failed flush counts as a failed copy.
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
    // An unknown name returns false and leaves the flag alone, which sets it apart from an
    // achievement not yet earned.
    if (!running || found == achievements.end())
        return false;
    achieved = found->second;
    return true;
}

bool LocalSteamClient::SetAchievementFlag(const std::string& name)
{
    Log("SetAchievementFlag", name);
    auto found = achievements.find(name);
    // Affirm stands first, so it is also asked for names that are not in the table.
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
    // A reported size of zero or more hides the real one; a negative one means the real size is
    // used. A 12-byte packet queued with 500 peeks as 500, yet ReadPacket delivers at most 12
    // bytes.
    size = uint32_t(packet.reportedsize >= 0 ? packet.reportedsize : int64_t(packet.bytes.size()));
    return true;
}

bool LocalSteamClient::ReadPacket(void* buffer, uint32_t capacity, uint32_t& size, uint64_t& sender,
                                  int32_t channel)
{
    Log("ReadPacket", capacity, channel);
    if (!Affirm("ReadPacket") || channel != 0 || packets.empty())
        return false;
    // The packet leaves the queue before copying, so whatever does not fit is lost: a capacity of
    // 8 gets the first 8 of 12 bytes, and the next read starts on the next packet.
    Packet packet = std::move(packets.front());
    packets.pop_front();
    size = std::min(capacity, uint32_t(packet.bytes.size()));
    // An empty packet may have a null data pointer, which memcpy must not be given. It still
    // counts as read, with size 0.
    if (size > 0)
        std::memcpy(buffer, packet.bytes.data(), size);
    sender = packet.sender;
    return true;
}

// Keeps its own copy of the bytes, so the caller may reuse the vector. Packets can be queued
// whether or not the client is running.
void LocalSteamClient::QueuePacket(uint64_t sender, const std::vector<uint8_t>& bytes, int64_t reportedsize)
{
    packets.push_back({sender, bytes, reportedsize});
}

} // namespace Tandrevel
