// A packet as the ENet driver receives it: a little-endian message id and the payload.
#include "FuzzInput.h"
#include "core/Bank.h"
#include "network/ENetNetworkDriver.h"
#include "network/Message.h"

#include <cstdlib>
#include <cstring>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::Folder();
    Message* message = ENetNetworkDriver::ReadPacket(enet_packet_create(data, size, 0), nullptr);
    if (!message)
    {
        // Only a packet too short for an id, or one with an id kept for the connection events,
        // gives no message.
        uint32_t bits = 0;
        for (size_t i = 0; i < 4 && i < size; ++i)
            bits |= uint32_t(data[i]) << (8 * i);
        const auto id = static_cast<int32_t>(bits);
        if (size >= 4 && id != Message::Connected && id != Message::Disconnected)
            std::abort();
        return 0;
    }
    // Sent again, the message is the same packet.
    int32_t payload = message->data ? message->data->size : 0;
    ENetPacket* packet = ENetNetworkDriver::CreatePacket(message->id, message->data ? message->data->buffer : nullptr,
                                                         payload, 0);
    if (packet->dataLength != size || std::memcmp(packet->data, data, size) != 0)
        std::abort();
    enet_packet_destroy(packet);
    delete message;
    return 0;
}
