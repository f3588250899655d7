#include "steam/Steamworks.h"

#include "core/Bank.h"

#include <cstdint>
#include <limits>

namespace Tandrevel
{

// Screenshots, achievements, statistics and peer packets: single calls of the client, which a
// game makes after starting Steam. While Steam is down there is no client to ask.

bool Steamworks::AddScreenshot(const std::string& path, int32_t width, int32_t height)
{
    return initialized && client->AddLibraryScreenshot(path, "", width, height) != 0;
}

bool Steamworks::GetAchievement(const std::string& name)
{
    bool achieved = false;
    if (initialized)
        client->GetAchievementFlag(name, achieved);
    return achieved;
}

bool Steamworks::SetAchievement(const std::string& name)
{
    return initialized && client->SetAchievementFlag(name);
}

bool Steamworks::IncrementStat(const std::string& name)
{
    int32_t value = 0;
    if (!initialized || !client->GetIntStat(name, value) || value == std::numeric_limits<int32_t>::max())
        return false;
    return client->SetIntStat(name, value + 1);
}

bool Steamworks::AcceptPeerSession(uint64_t user)
{
    return initialized && client->AcceptPeerSession(user);
}

bool Steamworks::ReceivePacket(Bank* bank)
{
    uint32_t size = 0;
    if (!initialized || !bank || !client->PeekPacket(size, 0) ||
        size > uint32_t(std::numeric_limits<int32_t>::max()) || !bank->Resize(int32_t(size)))
        return false;
    uint32_t read = 0;
    uint64_t sender = 0;
    if (!client->ReadPacket(bank->buffer, uint32_t(bank->GetSize()), read, sender, 0))
        return false;
    // A packet shorter than announced leaves no bytes in the bank that it did not write.
    if (read < size)
        bank->Resize(int32_t(read));
    return true;
}

bool Steamworks::SendPacket(uint64_t, Bank*, int32_t)
{
    return false;
}

bool Steamworks::ConnectPeer(uint64_t user)
{
    Bank* bank = Bank::Create(4);
    bank->PokeInt(0, 1);
    bool sent = SendPacket(user, bank, 1);
    bank->Release();
    return sent;
}

bool Steamworks::DisconnectPeer()
{
    return false;
}

} // namespace Tandrevel
