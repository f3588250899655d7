#pragma once

#include "network/Client.h"
#include "network/ENetGuard.h"

#include <enet/enet.h>

#include <memory>

namespace Tandrevel
{

class ENetNetworkDriver;

// A client over an ENet host with one peer slot and two channels, which does not listen: it
// answers no connection request.
class ENetClient : public Client
{
public:
    ENetHost* host = nullptr;

    explicit ENetClient(ENetNetworkDriver* driver);
    ~ENetClient() override;

    Peer* Connect(const Address& address) override;
    void Disconnect(bool force) override;
    bool Send(int32_t id, Bank* data, int32_t channel, int32_t flags) override;
    bool Send(int32_t id, const std::string& text, int32_t channel, int32_t flags) override;
    Message* Update(int32_t timeout) override;

private:
    std::unique_ptr<ENetGuard> guard;

    // The message of an event, or null for one that gives none.
    Message* Take(const ENetEvent& event);
    // The ENet slot of the client's connection, or null without one.
    ::ENetPeer* Connection() const;
    bool SendPayload(int32_t id, const void* payload, int32_t size);
};

} // namespace Tandrevel
