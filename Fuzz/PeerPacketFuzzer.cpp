// Packets from other users: the input is a sequence of packets, each a one-byte choice of bank
// (a fresh one, the reused one, or none), a two-byte length, a flag that the client announces a
// size of its own (four bytes more) and the packet's bytes. Each is received in turn; the bank
// holds exactly the bytes the client wrote, and a refused packet leaves the bank as it was.
#include "FuzzInput.h"
#include "core/Bank.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = FuzzInput::Folder().Path("client");
    Bank* reused = Bank::Create(3);
    size_t at = 0;
    while (at + 4 <= size)
    {
        uint8_t choice = data[at];
        size_t length = data[at + 1] | size_t(data[at + 2]) << 8;
        bool announced = data[at + 3] & 1;
        at += 4;
        int64_t reported = -1;
        if (announced && at + 4 <= size)
        {
            uint32_t value = 0;
            std::memcpy(&value, data + at, 4);
            // Small sizes, or one beyond what a bank can hold: a size between would only make
            // the target allocate gigabytes.
            reported = value & 0x80000000u ? int64_t(value) : int64_t(value & 0xffff);
            at += 4;
        }
        length = std::min(length, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        // A client of its own for each packet: a refused one would stay waiting before the next.
        LocalSteamClient client(folder, LocalSteamClient::Settings());
        Steamworks::SetClient(&client);
        if (!Steamworks::Initialize())
            std::abort();
        client.QueuePacket(7, bytes, reported);

        Bank* bank = choice % 3 == 0 ? Bank::Create(int32_t(choice)) : choice % 3 == 1 ? reused : nullptr;
        std::string before = bank && bank->size > 0 ? std::string(bank->buffer, size_t(bank->size)) : "";
        bool received = Steamworks::ReceivePacket(bank);
        if (bank)
        {
            std::string after = bank->size > 0 ? std::string(bank->buffer, size_t(bank->size)) : "";
            size_t announcedsize = reported >= 0 ? size_t(reported) : bytes.size();
            std::string expected(bytes.begin(), bytes.begin() + std::min(announcedsize, bytes.size()));
            if (received ? after != expected : after != before)
                std::abort();
        }
        else if (received)
            std::abort();
        if (bank != reused && bank)
            bank->Release();
        Steamworks::SetClient(nullptr);
    }
    reused->Release();
    return 0;
}
