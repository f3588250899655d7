#pragma once

#include <cstdint>

namespace Tandrevel
{

class Bank;
class Peer;

// One event taken from the network: a connection, a disconnection or a received packet.
// The receiver of a message owns it and deletes it.
class Message
{
public:
    // Ids of the events that are not packets; every other id is the application's own. No
    // packet carries them: sending one is refused, and one that arrives is dropped.
    static constexpr int32_t Connected = -1;
    static constexpr int32_t Disconnected = -2;

    // Send flags, combined as bits.
    static constexpr int32_t Sequenced = 1;
    static constexpr int32_t Reliable = 2;

    int32_t id = 0;
    // The peer the event came from (not owned), or null when the event carries none.
    Peer* peer = nullptr;
    // The payload after the id (owned), or null when the packet held only the id.
    Bank* data = nullptr;

    Message(int32_t id, Peer* peer, Bank* data);
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    virtual ~Message();
};

} // namespace Tandrevel
