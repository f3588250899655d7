#include "core/Bank.h"
#include "network/Address.h"
#include "network/Client.h"
#include "network/ENetServer.h"
#include "network/Message.h"
#include "network/Peer.h"
#include "network/Server.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// A message of the debugger's kind: a short text, reliable, answered by the other side.
const std::string Text(64, 'x');

// Polls both ends without waiting (the other one sends what it has queued) until the first
// returns an application message.
template <class Endpoint, class Other> std::unique_ptr<Message> Next(Endpoint* endpoint, Other* other)
{
    for (;;)
    {
        std::unique_ptr<Message> message(endpoint->Update(0));
        if (message && message->id >= 0)
            return message;
        delete other->Update(0);
    }
}

// The answer came back with the text that went out, or the benchmark is refused.
void CheckAnswer(benchmark::State& state, int32_t id, const void* data, size_t size)
{
    if (id != 2 || size != Text.size() + 1 || std::memcmp(data, Text.c_str(), size) != 0)
        state.SkipWithError("the answer did not bring the text back");
}

void EngineRoundTrip(benchmark::State& state)
{
    Server* server = Server::Create(0);
    Client* client = Client::Create();
    client->Connect(Address("127.0.0.1", static_cast<ENetServer*>(server)->host->address.port));
    Peer* serverpeer = nullptr;
    bool clientconnected = false;
    while (!serverpeer || !clientconnected)
    {
        std::unique_ptr<Message> fromserver(server->Update(0));
        if (fromserver && fromserver->id == Message::Connected)
            serverpeer = fromserver->peer;
        std::unique_ptr<Message> fromclient(client->Update(0));
        clientconnected = clientconnected || (fromclient && fromclient->id == Message::Connected);
    }

    std::unique_ptr<Message> answer;
    for (auto _ : state)
    {
        client->Send(1, Text, 0, Message::Reliable);
        std::unique_ptr<Message> request = Next(server, client);
        server->Send(request->peer, 2, request->data, 0, Message::Reliable);
        answer = Next(client, server);
        benchmark::DoNotOptimize(answer->data);
    }
    CheckAnswer(state, answer->id, answer->data ? answer->data->buffer : nullptr,
                answer->data ? size_t(answer->data->GetSize()) : 0);

    delete client;
    delete server;
    delete serverpeer;
}
BENCHMARK(EngineRoundTrip);

// The same exchange written directly against ENet, with the same packet bytes.
ENetPacket* RawPacket(int32_t id, const void* payload, size_t size)
{
    ENetPacket* packet = enet_packet_create(nullptr, 4 + size, ENET_PACKET_FLAG_RELIABLE);
    for (int i = 0; i < 4; ++i)
        packet->data[i] = static_cast<enet_uint8>(static_cast<uint32_t>(id) >> (8 * i));
    std::memcpy(packet->data + 4, payload, size);
    return packet;
}

ENetEvent RawNext(ENetHost* host, ENetHost* other)
{
    ENetEvent event;
    for (;;)
    {
        if (enet_host_service(host, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            return event;
        ENetEvent ignored;
        if (enet_host_service(other, &ignored, 0) > 0 && ignored.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(ignored.packet);
    }
}

void RawENetRoundTrip(benchmark::State& state)
{
    enet_initialize();
    ENetAddress any{};
    any.host = ENET_HOST_ANY;
    ENetHost* server = enet_host_create(&any, 1024, 64, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetAddress target{};
    enet_address_set_host_ip(&target, "127.0.0.1");
    target.port = server->address.port;
    ::ENetPeer* clientpeer = enet_host_connect(client, &target, 2, 0);
    int connects = 0;
    while (connects < 2)
    {
        ENetEvent event;
        if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            ++connects;
        if (enet_host_service(client, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            ++connects;
    }

    int32_t answered = 0;
    std::vector<char> text(Text.size() + 1);
    for (auto _ : state)
    {
        enet_peer_send(clientpeer, 0, RawPacket(1, Text.c_str(), Text.size() + 1));
        ENetEvent request = RawNext(server, client);
        enet_peer_send(request.peer, 0,
                       RawPacket(2, request.packet->data + 4, request.packet->dataLength - 4));
        enet_packet_destroy(request.packet);
        ENetEvent answer = RawNext(client, server);
        benchmark::DoNotOptimize(answer.packet->data);
        if (answer.packet->dataLength != 4 + Text.size() + 1)
            answered = 0;
        else
        {
            answered = int32_t(answer.packet->data[0]);
            std::memcpy(text.data(), answer.packet->data + 4, text.size());
        }
        enet_packet_destroy(answer.packet);
    }
    CheckAnswer(state, answered, text.data(), answered ? text.size() : 0);

    enet_peer_disconnect_now(clientpeer, 0);
    enet_host_destroy(client);
    enet_host_destroy(server);
}
BENCHMARK(RawENetRoundTrip);

// Many clients at once: each of 64 sends 2,000 short reliable messages to one server, which the
// server reads while the clients keep polling. Every message must arrive; the rate is the
// server's messages a second.
void ManyClientsToOneServer(benchmark::State& state)
{
    constexpr int Clients = 64;
    constexpr int Messages = 2000;
    for (auto _ : state)
    {
        auto* server = static_cast<ENetServer*>(Server::Create(0));
        // Every client comes from 127.0.0.1 here: the bound on the connections of one address is
        // lifted.
        server->host->duplicatePeers = Clients;
        const Address address("127.0.0.1", server->host->address.port);
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < Clients; ++i)
        {
            clients.emplace_back(Client::Create());
            clients.back()->Connect(address);
        }
        int connected = 0;
        while (connected < Clients)
        {
            std::unique_ptr<Message> message(server->Update(0));
            if (message && message->id == Message::Connected)
            {
                peers.emplace_back(message->peer);
                ++connected;
            }
            for (auto& client : clients)
                delete client->Update(0);
        }
        for (auto& client : clients)
        {
            for (int i = 0; i < Messages; ++i)
                client->Send(1, Text, 0, Message::Reliable);
        }
        int64_t received = 0;
        // The server takes what has come after each client's turn, as a server loop that reads
        // often does: read seldom, 64 clients' windows overflow its socket's buffer, and a client
        // whose resends are lost for 5 s is dropped by ENet.
        const auto take = [&](int32_t timeout)
        {
            bool any = false;
            while (std::unique_ptr<Message> message{server->Update(timeout)})
            {
                received +=
                    message->id == 1 && message->data && message->data->GetSize() == int32_t(Text.size() + 1);
                any = true;
                timeout = 0;
            }
            return any;
        };
        // A lost message would leave the count short for ever: rounds that bring nothing (the
        // server waits up to 1 ms in each, while the clients' resends come) end it.
        for (int idle = 0; received < int64_t(Clients) * Messages && idle < 20000;)
        {
            bool any = false;
            for (auto& client : clients)
            {
                delete client->Update(0);
                any = take(0) || any;
            }
            any = take(idle > 0 ? 1 : 0) || any;
            idle = any ? 0 : idle + 1;
        }
        if (received != int64_t(Clients) * Messages)
            state.SkipWithError(("messages were lost: " + std::to_string(received) + " came").c_str());
        state.counters["messages"] = benchmark::Counter(double(received), benchmark::Counter::kIsRate);
        clients.clear();
        peers.clear();
        delete server;
    }
}
BENCHMARK(ManyClientsToOneServer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace Tandrevel
