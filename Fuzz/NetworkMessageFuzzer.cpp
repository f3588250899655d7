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
        if (size >= 4)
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
