#include "core/Bank.h"
#include "network/Address.h"
#include "network/Client.h"
#include "network/ENetClient.h"
#include "network/ENetGuard.h"
#include "network/ENetNetworkDriver.h"
#include "network/ENetPeer.h"
#include "network/ENetServer.h"
#include "network/Message.h"
#include "network/NetworkDriver.h"
#include "network/Server.h"

#include "EngineError.h"
#include "HeapInUse.h"
#include "PrintCapture.h"
#include "WireSocket.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

using Bytes = std::vector<uint8_t>;
using MessagePtr = std::unique_ptr<Message>;
using Inbox = std::vector<MessagePtr>;

// Rounds of polling before a test gives up; every endpoint waits at most 1 ms per round.
constexpr int Rounds = 3000;
// Rounds given to something that must not happen (it would over loopback within a few).
constexpr int QuietRounds = 60;

Bytes PayloadOf(const Message& message)
{
    if (!message.data)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data->buffer);
    return Bytes(bytes, bytes + message.data->GetSize());
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.c_str(), text.c_str() + text.size() + 1);
}

Bank* BankOf(const Bytes& bytes)
{
    Bank* bank = Bank::Create(static_cast<int32_t>(bytes.size()));
    std::memcpy(bank->buffer, bytes.data(), bytes.size());
    return bank;
}

int Count(const Inbox& inbox, int32_t id)
{
    return static_cast<int>(
        std::count_if(inbox.begin(), inbox.end(), [id](const MessagePtr& m) { return m->id == id; }));
}

const Message* Find(const Inbox& inbox, int32_t id)
{
    for (const MessagePtr& message : inbox)
    {
        if (message->id == id)
            return message.get();
    }
    return nullptr;
}

// Where the first message with the id came among the inbox's messages; the inbox's size when
// none came.
size_t PlaceOf(const Inbox& inbox, int32_t id)
{
    return static_cast<size_t>(
        std::find_if(inbox.begin(), inbox.end(), [id](const MessagePtr& m) { return m->id == id; }) -
        inbox.begin());
}

uint16_t PortOf(Server* server)
{
    return static_cast<ENetServer*>(server)->host->address.port;
}

Address Loopback(uint16_t port)
{
    return Address("127.0.0.1", port);
}

// What ENet holds for a connection's messages that Update has not taken: the messages, counted
// whole from their first piece, and the maps of the pieces that came.
size_t Held(const ::ENetPeer* connection)
{
    size_t held = connection->totalWaitingData;
    for (size_t i = 0; i < connection->channelCount; ++i)
    {
        for (const ENetList* list : {&connection->channels[i].incomingReliableCommands,
                                     &connection->channels[i].incomingUnreliableCommands})
        {
            for (ENetListIterator at = enet_list_begin(list); at != enet_list_end(list);
                 at = enet_list_next(at))
            {
                const auto* command = reinterpret_cast<const ENetIncomingCommand*>(at);
                if (command->fragments)
                    held += (command->fragmentCount + 31) / 32 * 4;
            }
        }
    }
    return held;
}

// The server's connections from an address (a dotted quad), those still being set up included.
int HeldBy(Server* server, const char* address)
{
    ENetAddress from{};
    enet_address_set_host_ip(&from, address);
    const ENetHost* host = static_cast<ENetServer*>(server)->host;
    int held = 0;
    for (size_t i = 0; i < host->peerCount; ++i)
    {
        if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED && host->peers[i].address.host == from.host)
            ++held;
    }
    return held;
}

// A bare ENet host: the foreign program at the other end, which sees the packets exactly as
// they travel and can send malformed ones.
class RawHost
{
public:
    struct Packet
    {
        Bytes bytes;
        uint32_t flags;
        int channel;
    };

    ENetHost* host;
    ::ENetPeer* peer = nullptr;
    int connects = 0;
    int disconnects = 0;
    std::vector<Packet> packets;

    explicit RawHost(ENetHost* host) : host(host) {}
    ~RawHost() { enet_host_destroy(host); }

    static std::unique_ptr<RawHost> Listening()
    {
        ENetAddress address{};
        address.host = ENET_HOST_ANY;
        address.port = 0;
        return std::make_unique<RawHost>(enet_host_create(&address, 4, 2, 0, 0));
    }

    static std::unique_ptr<RawHost> Connecting(uint16_t port)
    {
        auto raw = std::make_unique<RawHost>(enet_host_create(nullptr, 1, 2, 0, 0));
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        raw->peer = enet_host_connect(raw->host, &address, 2, 0);
        return raw;
    }

    uint16_t Port() const { return host->address.port; }

    void Service(int timeout)
    {
        ENetEvent event;
        if (enet_host_service(host, &event, timeout) <= 0)
            return;
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            peer = event.peer;
            ++connects;
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            ++disconnects;
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            packets.push_back({Bytes(event.packet->data, event.packet->data + event.packet->dataLength),
                               event.packet->flags, event.channelID});
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }

    void Send(const Bytes& bytes)
    {
        ASSERT_EQ(enet_peer_send(peer, 0,
                                 enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE)),
                  0);
    }
};

// Polls the endpoints in turn, the way an application's main loop would.
class Pump
{
public:
    Pump& Poll(Client* client, Inbox& inbox)
    {
        steps.push_back([client, &inbox] { Keep(inbox, client->Update(1)); });
        return *this;
    }
    Pump& Poll(Server* server, Inbox& inbox)
    {
        steps.push_back([server, &inbox] { Keep(inbox, server->Update(1)); });
        return *this;
    }
    Pump& Poll(RawHost& raw)
    {
        steps.push_back([&raw] { raw.Service(1); });
        return *this;
    }

    // False when done() never held.
    bool Until(const std::function<bool()>& done)
    {
        for (int round = 0; round < Rounds; ++round)
        {
            for (const auto& step : steps)
                step();
            if (done())
                return true;
        }
        return false;
    }

    void Idle(int rounds = QuietRounds)
    {
        for (int round = 0; round < rounds; ++round)
        {
            for (const auto& step : steps)
                step();
        }
    }

private:
    static void Keep(Inbox& inbox, Message* message)
    {
        if (message)
            inbox.emplace_back(message);
    }

    std::vector<std::function<void()>> steps;
};

TEST(NetworkDriverTest, GetCurrentKeepsOneDriverUntilReplaced)
{
    NetworkDriver* first = NetworkDriver::GetCurrent();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<ENetNetworkDriver*>(first), nullptr);
    EXPECT_EQ(NetworkDriver::GetCurrent(), first);

    NetworkDriver::SetCurrent(nullptr);
    NetworkDriver* second = NetworkDriver::GetCurrent();
    EXPECT_NE(second, first);
    EXPECT_EQ(NetworkDriver::GetCurrent(), second);

    // Destroying a driver that is not current leaves the current one.
    first->Release();
    EXPECT_EQ(NetworkDriver::GetCurrent(), second);
}

TEST(NetworkDriverTest, ANewDriverIsCurrentAndDestroyingItClearsCurrent)
{
    NetworkDriver* before = NetworkDriver::GetCurrent();
    auto* made = new ENetNetworkDriver;
    EXPECT_EQ(NetworkDriver::GetCurrent(), made);
    made->Release();
    // Under the address sanitizer a stale current pointer would fail here.
    EXPECT_EQ(NetworkDriver::GetCurrent()->GetRefCount(), 1);
    before->Release();
}

TEST(NetworkDriverTest, EndpointsKeepTheirDriverAlive)
{
    NetworkDriver* previous = NetworkDriver::GetCurrent();
    auto* driver = new ENetNetworkDriver;
    NetworkDriver::SetCurrent(previous);
    Client* client = driver->CreateClient();
    Server* server = driver->CreateServer(0);
    ASSERT_NE(server, nullptr);
    Peer* peer = driver->CreatePeer();
    EXPECT_EQ(client->driver, driver);
    EXPECT_EQ(server->driver, driver);
    EXPECT_EQ(peer->driver, driver);
    EXPECT_EQ(driver->GetRefCount(), 4);
    driver->Release();
    // The client still reaches its driver when it connects.
    EXPECT_NE(client->Connect(Loopback(PortOf(server))), nullptr);
    delete peer;
    delete server;
    delete client; // the last reference: the leak checker sees the driver go
}

TEST(AddressTest, ResolvesDottedQuadsInNetworkOrder)
{
    struct Case
    {
        const char* text;
        int32_t port;
        Bytes host;
        uint16_t expectedport;
    };
    const Case cases[] = {
        {"10.0.0.2", 8000, {10, 0, 0, 2}, 8000},
        {"127.0.0.1", 0, {127, 0, 0, 1}, 0},
        {"192.168.1.200", 65535, {192, 168, 1, 200}, 65535},
    };
    for (const Case& c : cases)
    {
        const Address address(c.text, c.port);
        Bytes host(4);
        std::memcpy(host.data(), &address.host, 4);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(address.port, c.expectedport) << c.text;
        EXPECT_TRUE(address.resolved) << c.text;
        EXPECT_EQ(address.name, "") << c.text;
    }

    const Address numeric(0x0100007Fu, 80);
    EXPECT_EQ(numeric.host, 0x0100007Fu);
    EXPECT_EQ(numeric.port, 80);
    EXPECT_EQ(numeric.name, "");

    const Address empty;
    EXPECT_EQ(empty.host, 0u);
    EXPECT_EQ(empty.port, 0);
    EXPECT_EQ(empty.name, "");
}

TEST(AddressTest, PortsOutsideTheRangeAreRefusedWhereverAPortIsTaken)
{
    // Their low 16 bits would name another port: 105656 would listen on 40120.
    for (const int32_t port :
         {-1, 65536, 70000, 105656, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
    {
        SCOPED_TRACE(port);
        const std::string error = "Error: Port " + std::to_string(port) + " is outside 0 to 65535.";
        PrintCapture printed;
        EXPECT_EQ(EngineError([&] { Address("127.0.0.1", port); }), error);
        EXPECT_EQ(EngineError([&] { Address(0x0100007Fu, port); }), error);
        EXPECT_EQ(EngineError([&] { Address("bad name!", port); }), error);
        EXPECT_EQ(EngineError([&] { delete Server::Create(port); }), error);
        EXPECT_EQ(printed.lines.size(), 8u);
    }
}

TEST(AddressTest, NamesThatDoNotResolveAreMarked)
{
    // Names the resolver refuses without asking a name server.
    for (const char* name : {"", "bad name!"})
    {
        const Address address(name, 7777);
        EXPECT_FALSE(address.resolved) << name;
        EXPECT_EQ(address.port, 7777) << name;
    }
}

TEST(ServerTest, APortInUseGivesNullWithoutAMessage)
{
    Server* first = Server::Create(0);
    ASSERT_NE(first, nullptr);
    PrintCapture printed;
    EXPECT_EQ(Server::Create(PortOf(first)), nullptr);
    EXPECT_TRUE(printed.lines.empty());
    delete first;
}

class NetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = Server::Create(0);
        ASSERT_NE(server, nullptr);
        client = Client::Create();
        pump.Poll(client, clientinbox).Poll(server, serverinbox);
    }

    void TearDown() override
    {
        delete client;
        for (Client* other : others)
            delete other;
        // Peers may outlive their server.
        delete server;
        for (Peer* peer : serverpeers)
            delete peer;
    }

    // Connects the client and returns the server's peer for it.
    Peer* Connect(Client* which, Inbox& inbox)
    {
        const size_t known = serverinbox.size();
        Peer* peer = which->Connect(Loopback(PortOf(server)));
        EXPECT_NE(peer, nullptr);
        EXPECT_TRUE(pump.Until([&] { return Count(inbox, Message::Connected) > 0; }));
        EXPECT_TRUE(pump.Until([&] { return NewServerPeer(known) != nullptr; }));
        return NewServerPeer(known);
    }

    // The server's peer for a bare host connecting to it (the host polled until then), or null.
    Peer* Accept(RawHost& raw)
    {
        const size_t known = serverinbox.size();
        pump.Until(
            [&]
            {
                raw.Service(1);
                return raw.connects == 1 && NewServerPeer(known) != nullptr;
            });
        return NewServerPeer(known);
    }

    // A client besides the fixture's, polled with the others.
    Client* AnotherClient(Inbox& inbox)
    {
        Client* other = Client::Create();
        others.push_back(other);
        pump.Poll(other, inbox);
        return other;
    }

    // The peer of the first connection message after the first `known` server messages; the
    // test owns it.
    Peer* NewServerPeer(size_t known)
    {
        for (size_t i = known; i < serverinbox.size(); ++i)
        {
            Peer* peer = serverinbox[i]->peer;
            if (serverinbox[i]->id != Message::Connected)
                continue;
            if (std::find(serverpeers.begin(), serverpeers.end(), peer) == serverpeers.end())
                serverpeers.push_back(peer);
            return peer;
        }
        return nullptr;
    }

    void DeleteServerPeer(Peer* peer)
    {
        serverpeers.erase(std::remove(serverpeers.begin(), serverpeers.end(), peer), serverpeers.end());
        delete peer;
    }

    // The server's peer for a bare socket that shakes hands with it, with the commands alongside
    // the handshake's last datagram; null when the handshake failed.
    ENetPeer* Handshake(WireSocket& sender, const Bytes& alongside = {})
    {
        const size_t known = serverinbox.size();
        if (!sender.Handshake(
                PortOf(server), [&] { pump.Idle(1); }, alongside) ||
            !pump.Until([&] { return NewServerPeer(known) != nullptr; }))
            return nullptr;
        return static_cast<ENetPeer*>(NewServerPeer(known));
    }

    const ENetGuard& Guard() const { return static_cast<ENetServer*>(server)->Guard(); }

    // Bare sockets connected to the server, eight from each address "prefix.1", "prefix.2", ...
    std::vector<std::unique_ptr<WireSocket>> Connections(const std::string& prefix, int count)
    {
        std::vector<std::unique_ptr<WireSocket>> made;
        for (int i = 0; i < count; ++i)
        {
            const auto address = static_cast<int>(i / ENetServer::ConnectionsPerAddress) + 1;
            made.push_back(std::make_unique<WireSocket>(prefix + "." + std::to_string(address)));
            EXPECT_NE(Handshake(*made.back()), nullptr);
        }
        return made;
    }

    // The server's messages taken as they come, without waiting.
    void Take()
    {
        while (Message* message = server->Update(0))
            serverinbox.emplace_back(message);
    }

    // How many of the server's peers are connected still (not given up).
    static int Standing(const std::vector<Peer*>& peers)
    {
        return static_cast<int>(std::count_if(peers.begin(), peers.end(),
                                              [](Peer* peer) {
                                                  return static_cast<ENetPeer*>(peer)->handle->state ==
                                                         ENET_PEER_STATE_CONNECTED;
                                              }));
    }

    // Whether the server's peer still reaches the fixture's client.
    bool StillConnected(Peer* peer, int32_t id)
    {
        return server->Send(peer, id, "ping", 0, Message::Reliable) &&
               pump.Until([&] { return Find(clientinbox, id) != nullptr; });
    }

    // Reconnects the client, which takes the stale peer's ENet slot, and checks that nothing done
    // with the stale peer reaches it.
    void CheckStale(Peer* stale, const ::ENetPeer* slot, int32_t pingid)
    {
        clientinbox.clear();
        Peer* fresh = Connect(client, clientinbox);
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(static_cast<ENetPeer*>(fresh)->handle, slot);

        PrintCapture printed;
        EXPECT_FALSE(server->Send(stale, 1, "wrong client", 0, Message::Reliable));
        EXPECT_FALSE(server->Send(stale, 1, static_cast<Bank*>(nullptr), 0, Message::Reliable));
        server->Disconnect(stale, false);
        server->Disconnect(stale, true);
        DeleteServerPeer(stale);
        EXPECT_TRUE(printed.lines.empty());
        EXPECT_TRUE(StillConnected(fresh, pingid));
        EXPECT_EQ(Count(clientinbox, 1), 0);
        EXPECT_EQ(Count(clientinbox, Message::Disconnected), 0);
    }

    Server* server = nullptr;
    Client* client = nullptr;
    std::vector<Client*> others;
    std::vector<Peer*> serverpeers;
    Inbox clientinbox;
    Inbox serverinbox;
    Pump pump;
};

TEST_F(NetworkTest, ClientAndServerConnect)
{
    Peer* returned = client->Connect(Loopback(PortOf(server)));
    ASSERT_NE(returned, nullptr);
    EXPECT_EQ(client->peer, returned);
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, -1) && Find(serverinbox, -1); }));

    const Message* connected = Find(clientinbox, Message::Connected);
    EXPECT_EQ(connected->peer, returned);
    EXPECT_EQ(connected->data, nullptr);
    Peer* serverpeer = NewServerPeer(0);
    ASSERT_NE(serverpeer, nullptr);
    EXPECT_NE(dynamic_cast<ENetPeer*>(serverpeer), nullptr);
    EXPECT_EQ(serverpeer->address.host, 0u);
    EXPECT_EQ(serverpeer->address.port, 0);
    EXPECT_EQ(serverinbox.size(), 1u);
    EXPECT_EQ(clientinbox.size(), 1u);
}

TEST_F(NetworkTest, MessagesTravelBothWaysAndServerMessagesNameTheirPeer)
{
    Peer* serverpeer = Connect(client, clientinbox);

    const Bytes binary = {0, 1, 2, 255, 0};
    Bank* bank = BankOf(binary);
    EXPECT_TRUE(client->Send(5, "hi", 3, 1));
    EXPECT_TRUE(client->Send(7, "", 0, 0));
    EXPECT_TRUE(client->Send(-300, bank, 1, 0));
    EXPECT_TRUE(client->Send(8, nullptr, 0, 0));
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 8) != nullptr; }));

    // A client's packets are reliable and sequenced, so they arrive in order.
    ASSERT_EQ(serverinbox.size(), 5u);
    const struct
    {
        int32_t id;
        Bytes payload;
    } expected[] = {{5, TextBytes("hi")}, {7, {}}, {-300, binary}, {8, {}}};
    for (size_t i = 0; i < 4; ++i)
    {
        const Message& message = *serverinbox[i + 1];
        EXPECT_EQ(message.id, expected[i].id);
        EXPECT_EQ(PayloadOf(message), expected[i].payload) << message.id;
        EXPECT_EQ(message.data == nullptr, expected[i].payload.empty()) << message.id;
        EXPECT_EQ(message.peer, serverpeer) << message.id;
    }

    EXPECT_TRUE(server->Send(serverpeer, 6, bank, 0, Message::Reliable));
    EXPECT_TRUE(server->Send(serverpeer, 9, "back", 0, Message::Reliable | Message::Sequenced));
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, 6) && Find(clientinbox, 9); }));
    EXPECT_EQ(PayloadOf(*Find(clientinbox, 6)), binary);
    EXPECT_EQ(PayloadOf(*Find(clientinbox, 9)), TextBytes("back"));
    EXPECT_EQ(Find(clientinbox, 9)->peer, nullptr);
    bank->Release();
}

TEST_F(NetworkTest, ClientPacketsAreIdThenPayloadReliableOnChannelZero)
{
    auto raw = RawHost::Listening();
    Pump rawpump;
    rawpump.Poll(client, clientinbox).Poll(*raw);
    ASSERT_NE(client->Connect(Loopback(raw->Port())), nullptr);
    ASSERT_TRUE(rawpump.Until([&] { return Find(clientinbox, Message::Connected) != nullptr; }));

    Bank* bank = BankOf({1, 2, 3});
    EXPECT_TRUE(client->Send(5, "hi", 3, 1));
    EXPECT_TRUE(client->Send(7, "", 0, 0));
    EXPECT_TRUE(client->Send(0x01020304, bank, 1, 2));
    EXPECT_TRUE(client->Send(-3, nullptr, 1, 0));
    bank->Release();
    ASSERT_TRUE(rawpump.Until([&] { return raw->packets.size() == 4; }));

    const Bytes expected[] = {
        {5, 0, 0, 0, 'h', 'i', 0},
        {7, 0, 0, 0},
        {4, 3, 2, 1, 1, 2, 3},
        {0xfd, 0xff, 0xff, 0xff},
    };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(raw->packets[i].bytes, expected[i]) << i;
        EXPECT_EQ(raw->packets[i].flags, static_cast<uint32_t>(ENET_PACKET_FLAG_RELIABLE)) << i;
        EXPECT_EQ(raw->packets[i].channel, 0) << i;
    }
}

TEST_F(NetworkTest, ServerSendMapsItsFlagsAndPrintsThePacketSize)
{
    auto raw = RawHost::Connecting(PortOf(server));
    Pump rawpump;
    rawpump.Poll(server, serverinbox).Poll(*raw);
    ASSERT_TRUE(rawpump.Until([&] { return raw->connects == 1 && NewServerPeer(0); }));
    Peer* peer = NewServerPeer(0);

    // Flags 0 send unsequenced, 1 plain unreliable, 2 and 3 reliable.
    const struct
    {
        int32_t flags;
        uint32_t received;
    } cases[] = {{0, ENET_PACKET_FLAG_UNSEQUENCED},
                 {1, 0},
                 {2, ENET_PACKET_FLAG_RELIABLE},
                 {3, ENET_PACKET_FLAG_RELIABLE}};
    PrintCapture printed;
    for (const auto& c : cases)
        EXPECT_TRUE(server->Send(peer, 100 + c.flags, "abc", 1, c.flags));
    Bank* bank = BankOf({9, 9});
    EXPECT_TRUE(server->Send(peer, 104, bank, 1, Message::Reliable));
    EXPECT_TRUE(server->Send(peer, 105, nullptr, 1, Message::Reliable));
    bank->Release();
    EXPECT_EQ(printed.lines, (std::vector<std::string>{"data size: 8", "data size: 8", "data size: 8",
                                                       "data size: 8", "data size: 6", "data size: 4"}));
    ASSERT_TRUE(rawpump.Until([&] { return raw->packets.size() == 6; }));

    for (const auto& c : cases)
    {
        const auto packet =
            std::find_if(raw->packets.begin(), raw->packets.end(),
                         [&](const RawHost::Packet& p) { return p.bytes[0] == 100 + c.flags; });
        ASSERT_NE(packet, raw->packets.end()) << c.flags;
        EXPECT_EQ(packet->bytes, (Bytes{static_cast<uint8_t>(100 + c.flags), 0, 0, 0, 'a', 'b', 'c', 0}));
        EXPECT_EQ(packet->flags, c.received) << c.flags;
        EXPECT_EQ(packet->channel, 0) << c.flags;
    }
    // Packets of different kinds may arrive in any order.
    const auto packet = [&](uint8_t id)
    {
        const auto found = std::find_if(raw->packets.begin(), raw->packets.end(),
                                        [id](const RawHost::Packet& p) { return p.bytes[0] == id; });
        return found == raw->packets.end() ? Bytes{} : found->bytes;
    };
    EXPECT_EQ(packet(104), (Bytes{104, 0, 0, 0, 9, 9}));
    EXPECT_EQ(packet(105), (Bytes{105, 0, 0, 0}));
}

TEST_F(NetworkTest, PacketsWithoutAnIdOrWithAnEventsIdGiveNoMessage)
{
    // Too short for an id, or the id of a connection or a disconnection: no packet may pass for
    // those events.
    const Bytes dropped[] = {{},
                             {1},
                             {1, 2, 3},
                             {0xff, 0xff, 0xff, 0xff},
                             {0xfe, 0xff, 0xff, 0xff},
                             {0xff, 0xff, 0xff, 0xff, 'x', 0},
                             {0xfe, 0xff, 0xff, 0xff, 1}};

    // At the server.
    auto sender = RawHost::Connecting(PortOf(server));
    Pump serverside;
    serverside.Poll(server, serverinbox).Poll(*sender);
    ASSERT_TRUE(serverside.Until([&] { return sender->connects == 1 && NewServerPeer(0); }));
    for (const Bytes& bytes : dropped)
        sender->Send(bytes);
    sender->Send({8, 0, 0, 0});
    ASSERT_TRUE(serverside.Until([&] { return Find(serverinbox, 8) != nullptr; }));
    serverside.Idle();
    ASSERT_EQ(serverinbox.size(), 2u);
    EXPECT_EQ(serverinbox[1]->data, nullptr);
    EXPECT_EQ(serverinbox[1]->peer, NewServerPeer(0));

    // At a client.
    auto listener = RawHost::Listening();
    Pump clientside;
    clientside.Poll(client, clientinbox).Poll(*listener);
    ASSERT_NE(client->Connect(Loopback(listener->Port())), nullptr);
    ASSERT_TRUE(clientside.Until([&] { return listener->connects == 1 && Find(clientinbox, -1); }));
    for (const Bytes& bytes : dropped)
        listener->Send(bytes);
    listener->Send({9, 0, 0, 0});
    ASSERT_TRUE(clientside.Until([&] { return Find(clientinbox, 9) != nullptr; }));
    clientside.Idle();
    ASSERT_EQ(clientinbox.size(), 2u);
    EXPECT_EQ(clientinbox[1]->data, nullptr);
    EXPECT_NE(client->peer, nullptr) << "the connection stands";
}

TEST_F(NetworkTest, TheEventsIdsAreNeverSent)
{
    Peer* serverpeer = Connect(client, clientinbox);
    Bank* bank = BankOf({1});
    PrintCapture printed;
    for (const int32_t id : {Message::Connected, Message::Disconnected})
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(client->Send(id, "x", 0, 0));
        EXPECT_FALSE(client->Send(id, bank, 0, 0));
        EXPECT_FALSE(server->Send(serverpeer, id, "x", 0, Message::Reliable));
        EXPECT_FALSE(server->Send(serverpeer, id, bank, 0, Message::Reliable));
        EXPECT_FALSE(server->Broadcast(id, "x", 0, Message::Reliable));
        EXPECT_FALSE(server->Broadcast(id, bank, 0, Message::Reliable));
    }
    bank->Release();
    EXPECT_TRUE(printed.lines.empty());
    // The ids beside them are the application's own.
    EXPECT_TRUE(client->Send(-3, "", 0, 0));
    EXPECT_TRUE(server->Send(serverpeer, 0, "", 0, Message::Reliable));
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, -3) && Find(clientinbox, 0); }));
    pump.Idle();
    EXPECT_EQ(Count(serverinbox, Message::Connected), 1);
    EXPECT_EQ(Count(serverinbox, Message::Disconnected), 0);
    EXPECT_EQ(Count(clientinbox, Message::Connected), 1);
    EXPECT_EQ(Count(clientinbox, Message::Disconnected), 0);
}

TEST_F(NetworkTest, GracefulClientDisconnect)
{
    Peer* serverpeer = Connect(client, clientinbox);
    Peer* clientpeer = client->peer;
    PrintCapture printed;
    client->Disconnect(false);
    EXPECT_EQ(client->peer, clientpeer);
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, -2) && Find(serverinbox, -2); }));

    EXPECT_EQ(Find(clientinbox, Message::Disconnected)->peer, nullptr);
    EXPECT_EQ(Find(serverinbox, Message::Disconnected)->peer, serverpeer);
    EXPECT_EQ(printed.lines, std::vector<std::string>{"Disconnected..."});
    // Once the disconnect is reported the client has no peer, and nothing reaches the server.
    EXPECT_EQ(client->peer, nullptr);
    EXPECT_FALSE(client->Send(1, "late", 0, 0));
    EXPECT_FALSE(server->Send(serverpeer, 1, "late", 0, 0));
}

TEST_F(NetworkTest, ImmediateClientDisconnectGivesTheClientNoMessage)
{
    Connect(client, clientinbox);
    PrintCapture printed;
    client->Disconnect(true);
    EXPECT_EQ(client->peer, nullptr);
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, Message::Disconnected) != nullptr; }));
    pump.Idle();
    EXPECT_EQ(Count(clientinbox, Message::Disconnected), 0);
    EXPECT_EQ(printed.lines, std::vector<std::string>{"Disconnected..."});
    EXPECT_FALSE(client->Send(1, "late", 0, 0));
}

TEST_F(NetworkTest, ServerDisconnects)
{
    for (const bool force : {false, true})
    {
        SCOPED_TRACE(force);
        Inbox inbox;
        Client* other = AnotherClient(inbox);
        Peer* serverpeer = Connect(other, inbox);
        const int serverdisconnects = Count(serverinbox, Message::Disconnected);
        server->Disconnect(serverpeer, force);
        ASSERT_TRUE(pump.Until([&] { return Find(inbox, Message::Disconnected) != nullptr; }));
        EXPECT_EQ(other->peer, nullptr);
        pump.Idle();
        // A graceful disconnect is confirmed to the server; a forced one is over at once.
        EXPECT_EQ(Count(serverinbox, Message::Disconnected), serverdisconnects + (force ? 0 : 1));
        EXPECT_FALSE(server->Send(serverpeer, 1, "late", 0, Message::Reliable));
    }
}

TEST_F(NetworkTest, DeletingAServerPeerDropsItsConnection)
{
    Peer* serverpeer = Connect(client, clientinbox);
    DeleteServerPeer(serverpeer);
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, Message::Disconnected) != nullptr; }));
}

TEST_F(NetworkTest, DeletingAConnectedClientDisconnectsIt)
{
    Inbox inbox;
    Client* other = AnotherClient(inbox);
    Connect(other, inbox);
    others.clear();
    Pump serveronly;
    serveronly.Poll(server, serverinbox);
    delete other;
    ASSERT_TRUE(serveronly.Until([&] { return Find(serverinbox, Message::Disconnected) != nullptr; }));
}

TEST_F(NetworkTest, ConnectingAgainDropsTheOldConnectionAtOnce)
{
    Peer* first = Connect(client, clientinbox);
    clientinbox.clear();
    Peer* second = Connect(client, clientinbox);
    EXPECT_NE(second, first);
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, Message::Disconnected) != nullptr; }));
    EXPECT_EQ(Find(serverinbox, Message::Disconnected)->peer, first);
    EXPECT_EQ(Count(clientinbox, Message::Disconnected), 0);
    EXPECT_TRUE(StillConnected(second, 40));
}

TEST_F(NetworkTest, APeerWhoseClientLeftNeverReachesTheNextClientInItsSlot)
{
    Peer* stale = Connect(client, clientinbox);
    const ::ENetPeer* slot = static_cast<ENetPeer*>(stale)->handle;
    client->Disconnect(false);
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, Message::Disconnected) != nullptr; }));
    CheckStale(stale, slot, 30);
}

TEST_F(NetworkTest, APeerTheServerDroppedNeverReachesTheNextClientInItsSlot)
{
    Peer* stale = Connect(client, clientinbox);
    const ::ENetPeer* slot = static_cast<ENetPeer*>(stale)->handle;
    server->Disconnect(stale, true);
    // The client hears of it before it connects again.
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, Message::Disconnected) != nullptr; }));
    CheckStale(stale, slot, 31);
}

TEST_F(NetworkTest, NullPeersAreRefused)
{
    Connect(client, clientinbox);
    PrintCapture printed;
    EXPECT_FALSE(server->Send(nullptr, 1, "x", 0, 0));
    EXPECT_FALSE(server->Send(nullptr, 1, static_cast<Bank*>(nullptr), 0, 0));
    server->Disconnect(nullptr, false);
    server->Disconnect(nullptr, true);
    EXPECT_TRUE(printed.lines.empty());
    // A peer of another host (here the client's own) is not one of the server's.
    EXPECT_FALSE(server->Send(client->peer, 1, "x", 0, 0));
}

TEST_F(NetworkTest, AClientWithoutAConnectionSendsNothing)
{
    EXPECT_FALSE(client->Send(1, "x", 0, 0));
    EXPECT_FALSE(client->Send(1, static_cast<Bank*>(nullptr), 0, 0));
    client->Disconnect(false);
    client->Disconnect(true);
    Connect(client, clientinbox);
    client->Disconnect(true);
    EXPECT_FALSE(client->Send(1, "x", 0, 0));
}

TEST_F(NetworkTest, AHostNameThatDoesNotResolveConnectsNowhere)
{
    // Host 0 would reach the server on this machine.
    EXPECT_EQ(client->Connect(Address("bad name!", PortOf(server))), nullptr);
    EXPECT_EQ(client->peer, nullptr);
    pump.Idle();
    EXPECT_TRUE(serverinbox.empty());
    EXPECT_EQ(static_cast<ENetClient*>(client)->host->totalSentPackets, 0u);
}

TEST_F(NetworkTest, BroadcastReachesEveryConnectedPeerWithoutPrinting)
{
    PrintCapture printed;
    EXPECT_TRUE(server->Broadcast(1, "nobody", 0, Message::Reliable));

    Inbox otherinbox;
    Client* other = AnotherClient(otherinbox);
    Connect(client, clientinbox);
    Connect(other, otherinbox);
    Bank* bank = BankOf({7});
    EXPECT_TRUE(server->Broadcast(2, "all", 1, Message::Reliable));
    EXPECT_TRUE(server->Broadcast(3, bank, 1, Message::Reliable));
    bank->Release();
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, 3) && Find(otherinbox, 3); }));
    for (const Inbox* inbox : {&clientinbox, &otherinbox})
    {
        EXPECT_EQ(Count(*inbox, 1), 0);
        EXPECT_EQ(PayloadOf(*Find(*inbox, 2)), TextBytes("all"));
        EXPECT_EQ(PayloadOf(*Find(*inbox, 3)), Bytes{7});
    }
    EXPECT_TRUE(printed.lines.empty());
}

TEST_F(NetworkTest, OneAddressThatNeverAnswersLeavesTheServerOpenToOthers)
{
    // As many requests as the server has slots, from one address, none of them ever answered.
    WireSocket flood("127.0.0.3");
    for (uint32_t request = 1; request <= 1024; ++request)
    {
        flood.RequestConnection(PortOf(server), request);
        // The server reads them as they come, before its socket's buffer would overflow.
        if (request % 32 == 0)
            pump.Idle(1);
    }
    pump.Idle(1);
    // The server keeps nothing for a request until its answer is acknowledged.
    EXPECT_EQ(HeldBy(server, "127.0.0.3"), 0);
    EXPECT_TRUE(serverinbox.empty());

    // A client from another address gets in.
    EXPECT_NE(Connect(client, clientinbox), nullptr);
    EXPECT_EQ(HeldBy(server, "127.0.0.1"), 1);
}

TEST_F(NetworkTest, MessagesUpToTheLargestArriveWholeAndLargerOnesAreRefused)
{
    Peer* serverpeer = Connect(client, clientinbox);
    const int32_t largest = static_cast<int32_t>(ENetNetworkDriver::LargestMessage) - 4;
    Bytes bytes(static_cast<size_t>(largest));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    Bank* whole = BankOf(bytes);
    bytes.push_back(1);
    Bank* over = BankOf(bytes);
    bytes.pop_back();

    EXPECT_FALSE(client->Send(3, over, 0, 0));
    EXPECT_FALSE(server->Send(serverpeer, 3, over, 0, Message::Reliable));
    EXPECT_FALSE(server->Broadcast(3, over, 0, Message::Reliable));
    EXPECT_TRUE(client->Send(1, whole, 0, 0));
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 1) != nullptr; }));
    EXPECT_TRUE(PayloadOf(*Find(serverinbox, 1)) == bytes);
    EXPECT_TRUE(server->Send(serverpeer, 2, whole, 0, Message::Reliable));
    ASSERT_TRUE(pump.Until([&] { return Find(clientinbox, 2) != nullptr; }));
    EXPECT_TRUE(PayloadOf(*Find(clientinbox, 2)) == bytes);
    pump.Idle();
    EXPECT_EQ(Count(serverinbox, 3) + Count(clientinbox, 3), 0);
    whole->Release();
    over->Release();
}

TEST_F(NetworkTest, ForgedFirstPiecesReserveNoMoreThanTheBounds)
{
    const uint32_t largest = ENetNetworkDriver::LargestMessage;
    const struct
    {
        const char* name;
        uint32_t announced;
        uint32_t pieces;
        int messages;
        // The most the server may hold for the connection then.
        size_t held;
    } cases[] = {
        {"one message said to be 32 MiB long", 32u << 20, 33555, 1, 0},
        {"eight messages of the largest size", largest, 1049, 8,
         ENetNetworkDriver::WaitingPerConnection + largest},
        {"a hundred one-byte messages said to come in a million pieces", 1, 1000000, 100, 0},
    };
    int32_t probe = 70;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WireSocket sender("127.0.0.4");
        const size_t known = serverinbox.size();
        ASSERT_TRUE(sender.Handshake(PortOf(server), [&] { pump.Idle(1); }));
        ASSERT_TRUE(pump.Until([&] { return NewServerPeer(known) != nullptr; }));
        auto* peer = static_cast<ENetPeer*>(NewServerPeer(known));

        // Only the first of each message's pieces comes: the message can never complete.
        const Bytes piece(std::min<uint32_t>(1000, c.announced), 7);
        for (int message = 0; message < c.messages; ++message)
        {
            const auto sequence = static_cast<uint16_t>(message + 1);
            sender.SendCommand(WireSocket::FirstFragment(0, sequence, c.announced, c.pieces, piece));
        }
        ASSERT_TRUE(sender.Ping([&] { pump.Idle(1); }));
        EXPECT_LE(Held(peer->handle), c.held);

        // A connection that holds nothing still takes messages.
        if (c.held == 0)
        {
            ++probe;
            sender.SendCommand(WireSocket::Reliable(1, 1, {static_cast<uint8_t>(probe), 0, 0, 0}));
            ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, probe) != nullptr; }));
            EXPECT_EQ(Find(serverinbox, probe)->peer, peer);
        }
    }
}

// The acknowledgement that opens a connection may bring its first messages in its datagram: they
// are the connection's like any other, counted and bounded. Of three of the largest messages
// begun there, the one its channel waits for is taken and the two that wait past the bound are
// refused; the one taken completes with its last piece.
TEST_F(NetworkTest, MessagesAlongsideTheOpeningAcknowledgementAreCountedAndBounded)
{
    const uint32_t largest = ENetNetworkDriver::LargestMessage;
    Bytes begun;
    for (const uint16_t start : {1, 3, 5})
    {
        // The message's id, then bytes.
        Bytes piece{static_cast<uint8_t>(70 + start), 0, 0, 0};
        piece.resize(32, 7);
        const Bytes command = WireSocket::FirstFragment(0, start, largest, 2, piece);
        begun.insert(begun.end(), command.begin(), command.end());
    }
    // The fixture's client takes the first slot: the sender's connection is in another than the
    // one its own id for it names.
    ASSERT_NE(Connect(client, clientinbox), nullptr);
    WireSocket sender("127.0.0.12");
    const ENetPeer* peer = Handshake(sender, begun);
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(peer->handle, static_cast<ENetServer*>(server)->host->peers);
    ASSERT_TRUE(sender.Ping([&] { pump.Idle(1); }));
    EXPECT_GE(Held(peer->handle), size_t(largest));
    EXPECT_LT(Held(peer->handle), size_t(2) * largest);
    // The guard's count is the connection's own, never below what ENet holds for it.
    EXPECT_GE(Guard().Held(peer->handle), Held(peer->handle));
    sender.SendCommand(WireSocket::Fragment(0, 1, 1, 2, largest, 32, Bytes(32, 8)));
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 71) != nullptr; }));
    EXPECT_EQ(Find(serverinbox, 71)->peer, peer);
    EXPECT_EQ(Find(serverinbox, 71)->data->GetSize(), int32_t(largest - 4));
    pump.Idle();
    EXPECT_EQ(Count(serverinbox, 73) + Count(serverinbox, 75), 0);
}

// A connection the server ends at once raises no event: the next connection opened in its slot
// starts with none of its notes. The first held the most messages that may wait; the second's
// message that waits for an earlier one is taken, and both come.
TEST_F(NetworkTest, AConnectionOpenedInTheSlotOfOneEndedAtOnceStartsClean)
{
    WireSocket first("127.0.0.13");
    ENetPeer* ended = Handshake(first);
    ASSERT_NE(ended, nullptr);
    const ::ENetPeer* slot = ended->handle;
    // One-byte messages after the one their channel waits for, which never comes.
    uint16_t sequence = 1;
    for (size_t sent = 0; sent < ENetGuard::WaitingMessages; sent += 128)
    {
        Bytes commands;
        for (size_t i = 0; i < 128; ++i)
        {
            const Bytes message = WireSocket::Reliable(0, ++sequence, {1});
            commands.insert(commands.end(), message.begin(), message.end());
        }
        first.SendCommand(commands);
        ASSERT_TRUE(first.Ping([&] { pump.Idle(1); }));
    }
    // The server's look for connections to give up comes now, not while the next one opens: it
    // would find the slot free and drop its notes.
    enet_time_set(enet_time_get() + ENetGuard::SweepInterval);
    pump.Idle(1);
    server->Disconnect(ended, true);
    DeleteServerPeer(ended);

    WireSocket second("127.0.0.14");
    const ENetPeer* peer = Handshake(second);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->handle, slot);
    second.SendCommand(WireSocket::Reliable(0, 2, {72, 0, 0, 0}));
    ASSERT_TRUE(second.Ping([&] { pump.Idle(1); }));
    second.SendCommand(WireSocket::Reliable(0, 1, {71, 0, 0, 0}));
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 72) != nullptr; }));
    EXPECT_EQ(Find(serverinbox, 71)->peer, peer);
}

// Datagrams too short for the header they announce (a sent time), from no connection: the server
// leaves them to ENet, which drops them, and goes on taking connections.
TEST_F(NetworkTest, DatagramsShorterThanTheirHeaderAreDropped)
{
    WireSocket stray("127.0.0.8");
    for (const Bytes& datagram : {Bytes{0x8f, 0xff}, Bytes{0x8f, 0xff, 0x00}})
        stray.SendDatagram(PortOf(server), datagram);
    pump.Idle(5);
    WireSocket honest("127.0.0.9");
    EXPECT_TRUE(honest.Handshake(PortOf(server), [&] { pump.Idle(1); }));
}

// The port of a client's host, which the system chose.
uint16_t PortOf(Client* client)
{
    ENetAddress address{};
    enet_socket_get_address(static_cast<ENetClient*>(client)->host->socket, &address);
    return address.port;
}

// A message's bytes: its 4-byte little-endian id, then the payload.
Bytes Packet(int32_t id, Bytes payload)
{
    Bytes bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST_F(NetworkTest, RequestsNeverAnsweredFromManyAddressesLeaveRoomForAClientThatAnswers)
{
    // 128 addresses, each sending connection requests and answering none, without end.
    std::vector<std::unique_ptr<WireSocket>> flood;
    for (int i = 1; i <= 128; ++i)
        flood.push_back(std::make_unique<WireSocket>("127.0.3." + std::to_string(i)));
    uint32_t request = 0;
    const auto send = [&](int count)
    {
        for (int i = 0; i < count; ++i, ++request)
            flood[request % flood.size()]->RequestConnection(PortOf(server), request + 1);
    };
    // Eight from each address: as many as the server has slots.
    for (int burst = 0; burst < 32; ++burst)
    {
        send(32);
        pump.Idle(1);
    }
    // A request a round goes on (about 1,000 a second) while a client on a free address connects;
    // the rounds are bounded as in every test (about 3 s).
    ASSERT_NE(client->Connect(Loopback(PortOf(server))), nullptr);
    bool connected = false;
    for (int round = 0; round < Rounds && !connected; ++round)
    {
        send(1);
        pump.Idle(1);
        connected = Count(clientinbox, Message::Connected) == 1;
    }
    EXPECT_TRUE(connected);
    EXPECT_LE(Count(serverinbox, Message::Connected), 1);
}

TEST_F(NetworkTest, AClientRefusedByAFullAddressIsToldSo)
{
    // Eight connections from the client's own address take its share.
    std::vector<std::unique_ptr<WireSocket>> others;
    for (size_t i = 0; i < ENetServer::ConnectionsPerAddress; ++i)
    {
        others.push_back(std::make_unique<WireSocket>("127.0.0.1"));
        ASSERT_TRUE(others.back()->Handshake(PortOf(server), [&] { pump.Idle(1); }));
    }
    ASSERT_NE(client->Connect(Loopback(PortOf(server))), nullptr);
    EXPECT_TRUE(pump.Until([&] { return Count(clientinbox, Message::Disconnected) == 1; }));
    EXPECT_EQ(Count(clientinbox, Message::Connected), 0);
    EXPECT_EQ(client->peer, nullptr);
    // The test owns the peers of the eight.
    for (size_t i = 0; i < serverinbox.size(); ++i)
        NewServerPeer(i);
}

TEST_F(NetworkTest, FloodsOfRequestsNeverKeepOutAClientThatAnswers)
{
    std::vector<std::string> many;
    for (int i = 1; i <= 128; ++i)
        many.push_back("127.0.4." + std::to_string(i));
    const struct
    {
        const char* name;
        // The flood's addresses, a socket on each, and its requests in each round of polling.
        std::vector<std::string> addresses;
        int perround;
    } floods[] = {
        {"from the client's own address, on another port", {"127.0.0.1"}, 8},
        {"from many addresses", many, 40},
    };
    int32_t probe = 80;
    int clients = 0;
    for (const auto& flood : floods)
    {
        SCOPED_TRACE(flood.name);
        std::vector<std::unique_ptr<WireSocket>> senders;
        for (const std::string& address : flood.addresses)
            senders.push_back(std::make_unique<WireSocket>(address));
        uint32_t request = 0;
        // Requests never answered go on in every round while a client connects and talks.
        const auto round = [&]
        {
            for (int i = 0; i < flood.perround; ++i, ++request)
                senders[request % senders.size()]->RequestConnection(PortOf(server), request + 1);
            pump.Idle(1);
        };
        Inbox inbox;
        Client* other = AnotherClient(inbox);
        const size_t known = serverinbox.size();
        ASSERT_NE(other->Connect(Loopback(PortOf(server))), nullptr);
        Peer* peer = nullptr;
        for (int i = 0; i < Rounds && !(peer && Count(inbox, Message::Connected) == 1); ++i)
        {
            round();
            peer = NewServerPeer(known);
        }
        // Both sides hold the connection: messages cross it both ways.
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(Count(inbox, Message::Connected), 1);
        ++clients;
        ++probe;
        ASSERT_TRUE(other->Send(probe, "up", 0, 0));
        ASSERT_TRUE(server->Send(peer, probe, "down", 0, Message::Reliable));
        bool crossed = false;
        for (int i = 0; i < Rounds && !crossed; ++i)
        {
            round();
            crossed = Find(inbox, probe) && Find(serverinbox, probe);
        }
        EXPECT_TRUE(crossed);
        EXPECT_EQ(Count(inbox, Message::Disconnected), 0);
        // The flood holds nothing: the server's connections are the clients'.
        for (const std::string& address : flood.addresses)
            EXPECT_EQ(HeldBy(server, address.c_str()), address == "127.0.0.1" ? clients : 0) << address;
    }
}

TEST_F(NetworkTest, ASenderThatBelievesItIsConnectedWhileTheServerIsNotIsToldSoAtOnce)
{
    const auto service = [&] { pump.Idle(1); };
    // Its acknowledgement of the server's answer was lost: its next message is answered with a
    // disconnection.
    WireSocket lost("127.0.0.10");
    lost.RequestConnection(PortOf(server), 1);
    ASSERT_TRUE(lost.Verification(service, false));
    lost.SendCommand(WireSocket::Reliable(0, 1, Packet(5, {1})));
    EXPECT_TRUE(lost.Disconnected(service));

    // Its address took its eight connections between the answer and the acknowledgement.
    WireSocket late("127.0.0.11");
    late.RequestConnection(PortOf(server), 1);
    ASSERT_TRUE(late.Verification(service, false));
    std::vector<std::unique_ptr<WireSocket>> others;
    for (size_t i = 0; i < ENetServer::ConnectionsPerAddress; ++i)
    {
        others.push_back(std::make_unique<WireSocket>("127.0.0.11"));
        ASSERT_TRUE(others.back()->Handshake(PortOf(server), service));
    }
    late.SendAcknowledgement();
    EXPECT_TRUE(late.Disconnected(service));
    pump.Idle();
    EXPECT_EQ(HeldBy(server, "127.0.0.10"), 0);
    EXPECT_EQ(HeldBy(server, "127.0.0.11"), static_cast<int>(ENetServer::ConnectionsPerAddress));
    // The test owns the peers of the eight.
    for (size_t i = 0; i < serverinbox.size(); ++i)
        NewServerPeer(i);
}

TEST_F(NetworkTest, ForgedAcknowledgementsOpenNothingAndARequestSentAgainOpensOneConnection)
{
    const auto service = [&] { pump.Idle(1); };
    // Acknowledgements of answers the server never sent, from a sender that asked for nothing.
    WireSocket forger("127.0.0.12");
    for (uint32_t i = 0; i < 256; ++i)
    {
        // Connection 0, session 0, no sent time; two channels.
        Bytes datagram{0, 0};
        const Bytes command =
            WireSocket::Acknowledgement(static_cast<uint16_t>(i * 0x9e37), static_cast<uint16_t>(i << 8 | 1));
        datagram.insert(datagram.end(), command.begin(), command.end());
        forger.SendDatagram(PortOf(server), datagram);
        if (i % 32 == 31)
            pump.Idle(1);
    }
    pump.Idle();
    EXPECT_EQ(HeldBy(server, "127.0.0.12"), 0);
    EXPECT_TRUE(serverinbox.empty());

    // A request sent again, as a host does when the answer is late, is answered again; the host
    // acknowledges both answers, and one connection opens.
    WireSocket sender("127.0.0.13");
    sender.RequestConnection(PortOf(server), 1);
    ASSERT_TRUE(sender.Handshake(PortOf(server), service));
    ASSERT_TRUE(sender.Verification(service, true));
    EXPECT_TRUE(sender.Ping(service));
    pump.Idle();
    EXPECT_EQ(HeldBy(server, "127.0.0.13"), 1);
    EXPECT_EQ(Count(serverinbox, Message::Connected), 1);
    NewServerPeer(0);
}

// A datagram from a sender without a connection is answered with at most three times its bytes, so
// that no one can make the server send a third party more than they send it in that party's name;
// the answers that tell a sender at once that it has no connection stay.
TEST_F(NetworkTest, AnswersToSendersWithoutAConnectionAreAtMostThreeTimesWhatTheySent)
{
    const auto service = [&] { pump.Idle(1); };
    Bytes request{0x8f, 0xff, 0x12, 0x34};
    const Bytes connect = WireSocket::Request(0, 2, 7);
    request.insert(request.end(), connect.begin(), connect.end());
    Bytes acknowledgement{0x00, 0x00};
    const Bytes acknowledge = WireSocket::Acknowledgement(0x1234, 0x5601);
    acknowledgement.insert(acknowledgement.end(), acknowledge.begin(), acknowledge.end());
    const struct
    {
        const char* what;
        Bytes datagram;
        size_t answer;
    } cases[] = {
        // Connection 0, session 0; a ping asking for an acknowledgement on the connection's own
        // channel.
        {"a ping", {0x00, 0x00, 0x85, 0xff, 0x00, 0x01}, 10},
        {"a ping with its sent time", {0x80, 0x00, 0x12, 0x34, 0x85, 0xff, 0x00, 0x01}, 10},
        {"an acknowledgement of no answer", acknowledgement, 10},
        {"a request", request, 48},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WireSocket sender("127.0.11.1");
        sender.SendDatagram(PortOf(server), c.datagram);
        Bytes answer;
        ASSERT_TRUE(sender.NextDatagram(answer, service));
        EXPECT_EQ(answer.size(), c.answer);
        EXPECT_LE(answer.size(), ENetGuard::AnswerGrowth * c.datagram.size());
    }
}

// A connection's datagrams are told apart from those of the sender's last connection by their
// session: the server answers a request with a session other than the one it names as its last,
// and refuses one with such a session too.
TEST_F(NetworkTest, ANewConnectionsSessionIsNotTheLastOneItsRequestNames)
{
    const auto service = [&] { pump.Idle(1); };
    const auto sessionOf = [](const Bytes& datagram) { return (datagram[0] >> 4) & 3; };
    const auto ask = [&](WireSocket& sender, uint8_t last, Bytes& answer)
    {
        Bytes request{0x0f, 0xff};
        Bytes connect = WireSocket::Request(0, 2, 9);
        connect[6] = last;
        request.insert(request.end(), connect.begin(), connect.end());
        sender.SendDatagram(PortOf(server), request);
        return sender.NextDatagram(answer, service);
    };
    // Answered from an address with room, refused from one that holds its eight connections.
    std::vector<std::unique_ptr<WireSocket>> full = Connections("127.0.13", 8);
    for (const auto& [address, size] :
         {std::pair{"127.0.12.1", size_t(48)}, std::pair{"127.0.13.1", size_t(10)}})
    {
        for (uint8_t last = 0; last < 4; ++last)
        {
            SCOPED_TRACE(std::string(address) + ", last session " + std::to_string(last));
            WireSocket sender(address);
            Bytes answer;
            ASSERT_TRUE(ask(sender, last, answer));
            ASSERT_EQ(answer.size(), size);
            EXPECT_NE(sessionOf(answer), last);
            // A verification's own sessions (after its 4-byte header), which the sender takes for
            // the connection.
            if (size == 48)
            {
                EXPECT_NE(answer[4 + 6], last);
                EXPECT_NE(answer[4 + 7], last);
            }
        }
    }
}

// While messages wait, the server reads only when it services the transport before taking the next
// one, with no event at hand: a connection opened then is told in turn among the messages.
TEST_F(NetworkTest, AConnectionOpenedWhileMessagesWaitIsToldAmongThem)
{
    auto raw = RawHost::Connecting(PortOf(server));
    ASSERT_NE(Accept(*raw), nullptr);
    for (int i = 0; i < 300; ++i)
        raw->Send(Packet(5, {3}));
    enet_host_flush(raw->host);
    const size_t known = serverinbox.size();
    const auto service = [&]
    {
        if (Message* message = server->Update(0))
            serverinbox.emplace_back(message);
    };
    service();
    WireSocket sender("127.0.0.14");
    ASSERT_TRUE(sender.Handshake(PortOf(server), service));
    ASSERT_TRUE(pump.Until([&] { return NewServerPeer(known) != nullptr; }));
    EXPECT_TRUE(sender.Ping(service));
    EXPECT_TRUE(pump.Until([&] { return Count(serverinbox, 5) == 300; }));
}

TEST_F(NetworkTest, AThousandConnectionsHoldNoMoreThanTheServersBound)
{
    const uint32_t largest = ENetNetworkDriver::LargestMessage;
    const Bytes piece(1000, 7);
    const size_t before = HeapInUse();
    size_t most = 0;
    // Each sender keeps its port to the end: a new socket given a closed one's port would send a
    // request that reads as the old one's sent again.
    std::vector<std::unique_ptr<WireSocket>> senders;
    // The senders never answer the server's pings, so the first ones time out while later ones
    // connect: the server's events are all taken in each round, lest hundreds of time-outs delay
    // the verification a handshake waits for.
    const auto service = [&]
    {
        pump.Idle(1);
        while (Message* message = server->Update(0))
            serverinbox.emplace_back(message);
    };
    for (int address = 1; address <= 128; ++address)
    {
        for (size_t i = 0; i < ENetServer::ConnectionsPerAddress; ++i)
        {
            senders.push_back(std::make_unique<WireSocket>("127.0.2." + std::to_string(address)));
            WireSocket& sender = *senders.back();
            SCOPED_TRACE("connection " + std::to_string(senders.size()));
            const size_t known = serverinbox.size();
            ASSERT_TRUE(sender.Handshake(PortOf(server), service));
            ASSERT_TRUE(pump.Until([&] { return NewServerPeer(known) != nullptr; }));
            const auto* peer = static_cast<ENetPeer*>(NewServerPeer(known));
            // The first pieces of two messages that never complete: the first one byte short
            // of the largest, the second the largest.
            sender.SendCommand(WireSocket::FirstFragment(0, 1, largest - 1, 1049, piece));
            sender.SendCommand(WireSocket::FirstFragment(0, 2, largest, 1049, piece));
            ASSERT_TRUE(sender.Ping(service));
            most = std::max(most, Guard().Held(peer->handle));
        }
    }
    EXPECT_EQ(Count(serverinbox, Message::Connected), 1024);
    EXPECT_LE(most, ENetNetworkDriver::HeldPerConnection);
    // Besides what the connections hold for their messages, each takes ENet's records of its
    // channels and the peer object and message the test keeps: well under 16 KiB.
    EXPECT_LE(HeapInUse() - before, 2 * ENetNetworkDriver::WaitingPerServer + 1024 * (16 << 10));
}

TEST_F(NetworkTest, DroppedPacketsNeverHoldUpTheMessageAfterThem)
{
    WireSocket sender("127.0.0.6");
    const size_t known = serverinbox.size();
    ASSERT_TRUE(sender.Handshake(PortOf(server), [&] { pump.Idle(1); }));
    ASSERT_TRUE(pump.Until([&] { return NewServerPeer(known) != nullptr; }));
    // 600 messages of no bytes, a hundred to a datagram, then one kept.
    uint16_t sequence = 0;
    for (int datagram = 0; datagram < 6; ++datagram)
    {
        Bytes commands;
        for (int i = 0; i < 100; ++i)
        {
            const Bytes empty = WireSocket::Reliable(0, ++sequence, {});
            commands.insert(commands.end(), empty.begin(), empty.end());
        }
        sender.SendCommand(commands);
    }
    sender.SendCommand(WireSocket::Reliable(0, ++sequence, Packet(7, {1})));
    // Update returns null only when no message waits.
    Inbox inbox;
    for (int call = 0; call < 10 && !Find(inbox, 7); ++call)
    {
        if (Message* message = server->Update(0))
            inbox.emplace_back(message);
    }
    EXPECT_NE(Find(inbox, 7), nullptr);

    // A server's packets of no bytes hold up the client no more.
    auto raw = RawHost::Listening();
    ASSERT_NE(client->Connect(Loopback(raw->Port())), nullptr);
    ASSERT_TRUE(pump.Until(
        [&]
        {
            raw->Service(1);
            return raw->connects == 1 && Count(clientinbox, Message::Connected) == 1;
        }));
    for (int i = 0; i < 600; ++i)
        raw->Send({});
    raw->Send(Packet(8, {2}));
    enet_host_flush(raw->host);
    Inbox received;
    for (int call = 0; call < 10 && !Find(received, 8); ++call)
    {
        if (Message* message = client->Update(0))
            received.emplace_back(message);
    }
    EXPECT_NE(Find(received, 8), nullptr);
}

// A datagram longer than ENet reads (4,096 bytes) ends ENet's pass with a failure: Update still
// returns the messages that came before it, and reads those after it.
TEST_F(NetworkTest, ADatagramTooLongToReadHoldsUpNoMessage)
{
    WireSocket sender("127.0.0.13");
    ASSERT_NE(Handshake(sender), nullptr);
    for (uint16_t sequence = 1; sequence <= 3; ++sequence)
        sender.SendCommand(WireSocket::Reliable(0, sequence, Packet(9, {1})));
    sender.SendCommand(Bytes(5000, 0));
    sender.SendCommand(WireSocket::Reliable(0, 4, Packet(9, {1})));
    Inbox inbox;
    for (int call = 0; call < 4; ++call)
    {
        Message* message = server->Update(0);
        ASSERT_NE(message, nullptr) << "after " << call << " messages";
        inbox.emplace_back(message);
    }
    EXPECT_EQ(Count(inbox, 9), 4);
}

TEST_F(NetworkTest, UpdateReadsAndSendsWhileMessagesWait)
{
    auto raw = RawHost::Connecting(PortOf(server));
    Peer* peer = Accept(*raw);
    ASSERT_NE(peer, nullptr);
    for (int i = 0; i < 300; ++i)
        raw->Send(Packet(5, {3}));
    enet_host_flush(raw->host);
    // The server takes one message a round, with hundreds waiting, and answers at once.
    delete server->Update(1);
    ASSERT_TRUE(server->Send(peer, 6, "answer", 0, Message::Reliable));
    bool answered = false;
    for (int round = 0; round < 20 && !answered; ++round)
    {
        delete server->Update(0);
        raw->Service(1);
        answered = std::any_of(raw->packets.begin(), raw->packets.end(),
                               [](const RawHost::Packet& packet) { return packet.bytes[0] == 6; });
    }
    EXPECT_TRUE(answered);
}

TEST_F(NetworkTest, AMessageHeldInOrderNeverKeepsOutTheOneItWaitsFor)
{
    WireSocket sender("127.0.0.7");
    const size_t known = serverinbox.size();
    ASSERT_TRUE(sender.Handshake(PortOf(server), [&] { pump.Idle(1); }));
    ASSERT_TRUE(pump.Until([&] { return NewServerPeer(known) != nullptr; }));
    // The largest message comes whole while the short one before it was lost on the way.
    const uint32_t largest = ENetNetworkDriver::LargestMessage;
    Bytes message = Packet(9, Bytes(largest - 4, 5));
    const uint32_t pieces = (largest + 999) / 1000;
    for (uint32_t piece = 0; piece < pieces; ++piece)
    {
        const uint32_t offset = piece * 1000;
        const Bytes part(message.begin() + offset, message.begin() + std::min(offset + 1000, largest));
        sender.SendCommand(WireSocket::Fragment(0, 2, piece, pieces, largest, offset, part));
        if (piece % 32 == 31)
            pump.Idle(1);
    }
    ASSERT_TRUE(sender.Ping([&] { pump.Idle(1); }));
    // The short one is sent again.
    sender.SendCommand(WireSocket::Reliable(0, 1, Packet(8, {1})));
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 9) != nullptr; }));
    ASSERT_NE(Find(serverinbox, 8), nullptr);
    EXPECT_LT(PlaceOf(serverinbox, 8), PlaceOf(serverinbox, 9));
    EXPECT_TRUE(PayloadOf(*Find(serverinbox, 9)) == Bytes(largest - 4, 5));
}

// Connections that begin messages and never finish them hold the server's room for a while only:
// a message that a connection's others wait for is given room by the connections whose messages
// have stalled longest, and every connection whose message has not come whole in time is given up.
// ENet's clock is moved on rather than waited for.
TEST_F(NetworkTest, UnfinishedMessagesHoldTheServersRoomForAWhileOnly)
{
    const ENetGuard& guard = Guard();
    // 40 connections from 5 addresses begin messages of 1 MiB down to 128 bytes, each one's first
    // piece alone (about 600 datagrams of 60 bytes): the first on each channel is the one that
    // channel waits for, and is taken beyond the connection's usual bound.
    const uint32_t sizes[] = {1u << 20,  1u << 20,  512u << 10, 256u << 10, 128u << 10,
                              64u << 10, 32u << 10, 16u << 10,  8u << 10,   4u << 10,
                              2u << 10,  1u << 10,  512,        256,        128};
    std::vector<std::unique_ptr<WireSocket>> stalled;
    for (int address = 1; address <= 5; ++address)
    {
        for (size_t i = 0; i < ENetServer::ConnectionsPerAddress; ++i)
        {
            stalled.push_back(std::make_unique<WireSocket>("127.0.4." + std::to_string(address)));
            WireSocket& sender = *stalled.back();
            ASSERT_NE(Handshake(sender), nullptr);
            uint16_t next[2] = {1, 1};
            for (size_t k = 0; k < std::size(sizes); ++k)
            {
                const auto channel = static_cast<uint8_t>(k % 2);
                sender.SendCommand(
                    WireSocket::FirstFragment(channel, next[channel], sizes[k], 2, Bytes(32, 7)));
                next[channel] += 2;
            }
            ASSERT_TRUE(sender.Ping([&] { pump.Idle(1); }));
        }
    }
    EXPECT_GT(guard.HeldByAll(), ENetNetworkDriver::WaitingPerServer - ENetNetworkDriver::HeldPerConnection);

    // Two seconds on, a client's message of 100,000 bytes is taken all the same.
    enet_time_set(enet_time_get() + ENetGuard::StaleTime);
    Peer* serverpeer = Connect(client, clientinbox);
    ASSERT_NE(serverpeer, nullptr);
    Bank* bank = BankOf(Bytes(100000 - 4, 3));
    EXPECT_TRUE(client->Send(5, bank, 0, 0));
    bank->Release();
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 5) != nullptr; }));
    EXPECT_EQ(PayloadOf(*Find(serverinbox, 5)), Bytes(100000 - 4, 3));

    // Past their time, the stalled connections are given up and what they held is freed; the
    // client's connection, which holds nothing, stands.
    enet_time_set(enet_time_get() + ENetGuard::UnfinishedTime);
    pump.Idle(5);
    EXPECT_LT(guard.HeldByAll(), size_t(64) << 10);
    EXPECT_TRUE(StillConnected(serverpeer, 6));
}

// The pieces of 1,000 bytes of a message of the largest size; each takes a reliable number.
constexpr uint32_t Piece = 1000;
constexpr uint32_t Pieces = (ENetNetworkDriver::LargestMessage + Piece - 1) / Piece;

// A message of the largest size, first on channel 0, in Pieces as a sender limited to a rate sends
// them: ENet's clock is moved on by the time each piece takes at the rate (bytes a second), and
// during(k) is called after piece k.
Bytes Upload(WireSocket& sender, int32_t id, uint32_t rate, const std::function<void(uint32_t)>& during)
{
    constexpr uint32_t Largest = ENetNetworkDriver::LargestMessage;
    Bytes payload(Largest - 4);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const Bytes message = Packet(id, payload);
    for (uint32_t piece = 0; piece < Pieces; ++piece)
    {
        const uint32_t offset = piece * Piece;
        const Bytes part(message.begin() + offset, message.begin() + std::min(offset + Piece, Largest));
        sender.SendCommand(WireSocket::Fragment(0, 1, piece, Pieces, Largest, offset, part));
        enet_time_set(enet_time_get() + Piece * 1000 / rate);
        during(piece);
    }
    return payload;
}

// An honest sender that keeps sending is never given up, however slowly its message comes: here
// 1 MiB at 50 KB/s, 21 s, twice the time in which a connection that brings no new piece is given up.
// (ENet itself gives up a sender that acknowledges nothing after about 31.5 s.)
TEST_F(NetworkTest, ASlowUploadThatKeepsSendingArrivesWhole)
{
    WireSocket sender("127.0.6.1");
    ENetPeer* peer = Handshake(sender);
    ASSERT_NE(peer, nullptr);
    const Bytes sent = Upload(sender, 9, 50000, [&](uint32_t) { Take(); });
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 9) != nullptr; }));
    EXPECT_TRUE(PayloadOf(*Find(serverinbox, 9)) == sent);
    EXPECT_EQ(Standing({peer}), 1);
    // A sender that stops is still given up, and what it held freed.
    sender.SendCommand(
        WireSocket::FirstFragment(0, Pieces + 1, ENetNetworkDriver::LargestMessage, 2, Bytes(32, 7)));
    pump.Idle(5);
    EXPECT_GT(Guard().Held(peer->handle), ENetNetworkDriver::LargestMessage);
    enet_time_set(enet_time_get() + ENetGuard::UnfinishedTime - 100);
    pump.Idle(5);
    EXPECT_EQ(peer->handle->state, ENET_PEER_STATE_CONNECTED);
    enet_time_set(enet_time_get() + 100);
    pump.Idle(5);
    EXPECT_NE(peer->handle->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_EQ(Guard().HeldByAll(), 0u);
}

// What a datagram brings counts as progress only as far as ENet takes it: ENet stops reading a
// datagram at a command it refuses, and passes over some that it reads. Connections each hold the
// first piece of the largest message, which waits for an earlier one, seven one-byte messages
// after it and an unreliable one; 5 s on, each sends one datagram, and 10 s after they began
// every connection whose datagram brought ENet nothing new is given up, what it held freed.
TEST_F(NetworkTest, OnlyWhatENetTakesOfADatagramIsProgress)
{
    constexpr uint32_t Largest = ENetNetworkDriver::LargestMessage;
    const Bytes first = WireSocket::FirstFragment(0, 2, Largest, Pieces, Bytes(Piece, 7));
    const Bytes next = WireSocket::Fragment(0, 2, 1, Pieces, Largest, Piece, Bytes(Piece, 8));
    const auto then = [](Bytes first, const Bytes& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const Bytes lacking = WireSocket::Fragment(200, 2, 1, Pieces, Largest, Piece, Bytes(Piece, 8));
    const Bytes awaited = WireSocket::Reliable(0, 1, Packet(21, {1}));
    Bytes passed = WireSocket::Fragment(0, 0, 0, 2, 2000, 0, Bytes(Piece, 6));
    passed[0] = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
    // An unreliable message that waits for the reliable one numbered 5: header, unreliable number,
    // length, byte.
    const Bytes unreliable = {ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, 0, 0, 5, 0, 1, 0, 1, 9};
    struct Case
    {
        const char* datagram;
        Bytes commands;
        bool untimed;
        bool progress;
    };
    const Case cases[] = {
        {"the next piece", next, false, true},
        {"the message the others wait for", awaited, false, true},
        {"a new message after them", WireSocket::Reliable(0, 20, {1}), false, true},
        {"a piece on a channel the connection lacks, then the next piece", then(lacking, next), false, false},
        {"a piece on a channel the connection lacks, then the message the others wait for",
         then(lacking, awaited), false, false},
        {"a piece past its message's end, then the next piece",
         then(WireSocket::Fragment(0, 2, 2, Pieces, Largest, Largest, Bytes(Piece, 8)), next), false, false},
        {"a piece announcing another length, then the next piece",
         then(WireSocket::Fragment(0, 2, 2, Pieces, Largest - 1, 2 * Piece, Bytes(Piece, 8)), next), false,
         false},
        {"a first piece of a message delivered already, then the next piece",
         then(WireSocket::Fragment(0, 0, 0, 2, 2000, 0, Bytes(Piece, 8)), next), false, false},
        {"a connection request, then the next piece", then(WireSocket::Request(0, 2, 7), next), false, false},
        {"without a sent time, a message delivered already, then the next piece",
         then(WireSocket::Reliable(0, 0, {1}), next), true, false},
        {"a new message's piece past its end", WireSocket::Fragment(0, 30, 1, 2, 2000, 2000, Bytes(Piece, 8)),
         false, false},
        {"a piece of an unreliable message passed already", passed, false, false},
        {"a copy of a message held among the others", WireSocket::Reliable(0, 11, {1}), false, false},
        {"a copy of an unreliable message held", unreliable, false, false},
        {"a copy of the piece held", first, false, false},
        {"a copy of the piece held, then the next piece", then(first, next), false, true},
    };
    const int count = static_cast<int>(std::size(cases));
    std::vector<std::unique_ptr<WireSocket>> senders = Connections("127.0.12", count);
    std::vector<Peer*> peers(serverpeers);
    ASSERT_EQ(peers.size(), std::size(cases));
    for (auto& sender : senders)
    {
        Bytes held = first;
        for (uint16_t sequence = 10; sequence <= 16; ++sequence)
            held = then(held, WireSocket::Reliable(0, sequence, {1}));
        sender->SendCommand(then(held, unreliable));
        ASSERT_TRUE(sender->Ping([&] { Take(); }));
    }
    const enet_uint32 began = enet_time_get();
    enet_time_set(began + 5000);
    for (int i = 0; i < count; ++i)
    {
        if (cases[i].untimed)
            senders[i]->SendUntimed(cases[i].commands);
        else
            senders[i]->SendCommand(cases[i].commands);
        ASSERT_TRUE(senders[i]->Ping([&] { Take(); })) << cases[i].datagram;
    }
    for (int i = 0; i < count; ++i)
    {
        const ::ENetPeer* connection = static_cast<ENetPeer*>(peers[i])->handle;
        ASSERT_EQ(Standing({peers[i]}), 1) << cases[i].datagram;
        EXPECT_GT(Guard().Held(connection), Largest) << cases[i].datagram;
    }
    enet_time_set(began + ENetGuard::UnfinishedTime);
    pump.Idle(5);
    for (int i = 0; i < count; ++i)
    {
        const ::ENetPeer* connection = static_cast<ENetPeer*>(peers[i])->handle;
        EXPECT_EQ(Standing({peers[i]}), cases[i].progress ? 1 : 0) << cases[i].datagram;
        if (!cases[i].progress)
        {
            EXPECT_EQ(Guard().Held(connection), 0u) << cases[i].datagram;
        }
    }
}

// A connection is given up 10 s after the last new piece ENet took of its unfinished messages,
// whatever it sends meanwhile. Three connections each hold the first piece of the largest message,
// which waits for an earlier one, and send a datagram every 5 s while ENet's clock is moved on
// 0.1 s at a time: one a piece on a channel it lacks (at which ENet stops reading) and then the
// next piece, again and again; one the next piece, then copies of it (which ENet passes over);
// one a new piece each time, as a slow honest sender does.
TEST_F(NetworkTest, AConnectionIsGivenUpOnTimeWhateverItSendsThatENetDoesNotTake)
{
    constexpr uint32_t Largest = ENetNetworkDriver::LargestMessage;
    const auto piece = [](uint8_t channel, uint32_t number)
    { return WireSocket::Fragment(channel, 2, number, Pieces, Largest, number * Piece, Bytes(Piece, 8)); };
    const auto then = [](Bytes first, const Bytes& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    struct Case
    {
        const char* sender;
        std::function<Bytes(uint32_t)> datagram;
        // The time of the last new piece ENet takes of the connection's message, or none.
        std::optional<enet_uint32> last;
    };
    const Case cases[] = {
        {"a piece on a channel it lacks, then the next piece",
         [&](uint32_t) { return then(piece(200, 1), piece(0, 1)); }, 0},
        {"the next piece, then copies of it", [&](uint32_t) { return piece(0, 1); }, 5000},
        {"a new piece each time", [&](uint32_t round) { return piece(0, round); }, std::nullopt},
    };
    const int count = static_cast<int>(std::size(cases));
    std::vector<std::unique_ptr<WireSocket>> senders = Connections("127.0.13", count);
    std::vector<Peer*> peers(serverpeers);
    ASSERT_EQ(peers.size(), std::size(cases));
    for (auto& sender : senders)
    {
        sender->SendCommand(WireSocket::FirstFragment(0, 2, Largest, Pieces, Bytes(Piece, 7)));
        ASSERT_TRUE(sender->Ping([&] { Take(); }));
    }
    const enet_uint32 began = enet_time_get();
    std::vector<std::optional<enet_uint32>> givenup(std::size(cases));
    for (enet_uint32 time = 0; time <= 25000; time += 100)
    {
        // The server looks for connections to give up by the time of its last service: the
        // second look is at this time.
        enet_time_set(began + time);
        Take();
        Take();
        for (int i = 0; i < count; ++i)
        {
            const bool standing = Standing({peers[i]}) == 1;
            if (!standing && !givenup[i])
                givenup[i] = time;
            if (standing && time > 0 && time % 5000 == 0)
            {
                senders[i]->SendCommand(cases[i].datagram(time / 5000));
                ASSERT_TRUE(senders[i]->Ping([&] { Take(); })) << cases[i].sender;
            }
        }
    }
    for (int i = 0; i < count; ++i)
    {
        const ::ENetPeer* connection = static_cast<ENetPeer*>(peers[i])->handle;
        if (!cases[i].last)
        {
            EXPECT_FALSE(givenup[i].has_value()) << cases[i].sender;
            continue;
        }
        ASSERT_TRUE(givenup[i].has_value()) << cases[i].sender;
        EXPECT_GE(*givenup[i], *cases[i].last + ENetGuard::UnfinishedTime) << cases[i].sender;
        EXPECT_LE(*givenup[i], *cases[i].last + ENetGuard::UnfinishedTime + ENetGuard::SweepInterval)
            << cases[i].sender;
        EXPECT_EQ(Guard().Held(connection), 0u) << cases[i].sender;
    }
}

// When the server's budget is full, room for the message a connection's others wait for is taken
// from the stalled connections holding the most beyond their share, never from one within its
// share. 64 honest connections begin messages of 2,000 bytes; then 64 hostile ones fill the
// budget with first pieces of the largest messages, waiting for earlier ones that never come; all
// pause 2.2 s (a phone's hiccup, for the honest ones), and a hostile connection sends the piece
// its message waits for. The honest connections hold their share (64 MiB among 128) and more than
// the hostile one asks for between them, but none is given up, and all their messages arrive.
TEST_F(NetworkTest, ConnectionsFillingTheBudgetCostNoConnectionWithinItsShare)
{
    constexpr uint32_t Largest = ENetNetworkDriver::LargestMessage;
    std::vector<std::unique_ptr<WireSocket>> honest = Connections("127.0.7", 64);
    std::vector<Peer*> honestpeers(serverpeers);
    for (auto& sender : honest)
        sender->SendCommand(WireSocket::Fragment(0, 1, 0, 2, 2000, 0, Packet(20, Bytes(996, 2))));
    std::vector<std::unique_ptr<WireSocket>> hostile = Connections("127.0.8", 64);
    for (auto& sender : hostile)
    {
        sender->SendCommand(WireSocket::FirstFragment(0, Pieces + 1, Largest, Pieces, Bytes(Piece, 7)));
        ASSERT_TRUE(sender->Ping([&] { Take(); }));
    }
    std::vector<Peer*> hostilepeers(serverpeers.begin() + 64, serverpeers.end());
    ASSERT_GT(Guard().HeldByAll() + Largest, ENetNetworkDriver::WaitingPerServer);
    enet_time_set(enet_time_get() + 2200);
    hostile.front()->SendCommand(WireSocket::FirstFragment(0, 1, Largest, Pieces, Bytes(Piece, 8)));
    ASSERT_TRUE(hostile.front()->Ping([&] { Take(); }));
    for (auto& sender : honest)
        sender->SendCommand(WireSocket::Fragment(0, 1, 1, 2, 2000, 1000, Bytes(1000, 3)));
    ASSERT_TRUE(pump.Until([&] { return Count(serverinbox, 20) == 64; }));
    EXPECT_EQ(Standing(honestpeers), 64);
    // The room came from one hostile connection.
    EXPECT_EQ(Standing(hostilepeers), 63);
}

// A slow honest upload (1 MiB at 200 KB/s) goes on while 64 hostile connections fill the budget and,
// once stalled, ask for room again and again: they give up their own, never the upload, which holds
// more than its share but is not stalled.
TEST_F(NetworkTest, ASlowUploadAmongConnectionsAskingForRoomLosesNothing)
{
    constexpr uint32_t Largest = ENetNetworkDriver::LargestMessage;
    WireSocket sender("127.0.9.1");
    ENetPeer* peer = Handshake(sender);
    ASSERT_NE(peer, nullptr);
    std::vector<std::unique_ptr<WireSocket>> hostile;
    size_t asking = 0;
    const Bytes sent = Upload(sender, 9, 200000,
                              [&](uint32_t piece)
                              {
                                  Take();
                                  // 0.1 s in, the hostile connections fill the budget.
                                  if (piece == 20)
                                  {
                                      hostile = Connections("127.0.10", 64);
                                      for (auto& other : hostile)
                                      {
                                          other->SendCommand(WireSocket::FirstFragment(
                                              0, Pieces + 1, Largest, Pieces, Bytes(Piece, 7)));
                                          other->Ping([&] { Take(); });
                                      }
                                  }
                                  // From 2.5 s on, one every 50 ms sends the piece its message
                                  // waits for.
                                  if (piece >= 500 && piece % 10 == 0 && asking < hostile.size())
                                      hostile[asking++]->SendCommand(
                                          WireSocket::FirstFragment(0, 1, Largest, Pieces, Bytes(Piece, 8)));
                              });
    ASSERT_GE(asking, 50u);
    ASSERT_TRUE(pump.Until([&] { return Find(serverinbox, 9) != nullptr; }));
    EXPECT_TRUE(PayloadOf(*Find(serverinbox, 9)) == sent);
    EXPECT_EQ(Standing({peer}), 1);
    // Room was made, from hostile connections.
    EXPECT_LT(Standing(std::vector<Peer*>(serverpeers.begin() + 1, serverpeers.end())), 64);
}

// A message refused costs the server the same few looks at what it holds, however much that is.
TEST_F(NetworkTest, ARefusedMessageCostsLittleWorkHoweverMuchIsHeld)
{
    const ENetGuard& guard = Guard();
    WireSocket sender("127.0.0.10");
    const ENetPeer* peer = Handshake(sender);
    ASSERT_NE(peer, nullptr);
    // Datagrams of one-byte messages after the one their channel waits for, which never comes:
    // the connection soon holds what it may, and then the rest are refused.
    uint16_t sequence = 1;
    const auto send = [&](int count)
    {
        Bytes commands;
        for (int i = 0; i < count; ++i)
        {
            const Bytes message = WireSocket::Reliable(0, ++sequence, {1});
            commands.insert(commands.end(), message.begin(), message.end());
        }
        sender.SendCommand(commands);
        ASSERT_TRUE(sender.Ping([&] { pump.Idle(1); }));
    };
    for (int datagram = 0; datagram < 90; ++datagram)
        send(100);
    EXPECT_LE(guard.Held(peer->handle), ENetNetworkDriver::HeldPerConnection);
    // Datagrams as full as they may be of messages that cannot fit.
    const size_t before = guard.Looked();
    constexpr int Refused = 20 * 584;
    for (int datagram = 0; datagram < 20; ++datagram)
        send(584);
    EXPECT_LE(guard.Held(peer->handle), ENetNetworkDriver::HeldPerConnection);
    // A few looks a command.
    EXPECT_LE(guard.Looked() - before, size_t(8) * Refused);
}

// What the bounds count is what the heap holds, ENet's records of each message and packet and the
// C library's rounding included: for the messages one connection holds, and for what waits to be
// sent to one that reads nothing.
TEST_F(NetworkTest, TheBoundsAreWhatTheHeapHolds)
{
    const ENetGuard& guard = Guard();
    WireSocket sender("127.0.0.11");
    const ENetPeer* peer = Handshake(sender);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(sender.Ping([&] { pump.Idle(1); }));
    size_t before = HeapInUse();
    // The largest message, begun on one channel and never finished, and one-byte messages on the
    // other that the server does not take, one to a datagram so that each is the one its channel
    // waits for, until they are refused (the server takes one message in each round of polling).
    sender.SendCommand(WireSocket::FirstFragment(0, 1, ENetNetworkDriver::LargestMessage, 2, Bytes(32, 7)));
    for (uint16_t sequence = 1; sequence <= 10000; ++sequence)
    {
        sender.SendCommand(WireSocket::Reliable(1, sequence, Packet(9, {1})));
        if (sequence % 50 == 0)
        {
            ASSERT_TRUE(sender.Ping([&] { delete server->Update(0); }));
        }
    }
    EXPECT_GT(guard.Held(peer->handle), ENetNetworkDriver::HeldPerConnection - (64 << 10));
    EXPECT_LE(guard.Held(peer->handle), ENetNetworkDriver::HeldPerConnection);
    // Besides, the guard keeps its notes of the messages that wait (6 KiB), and the C library some
    // blocks freed meanwhile for reuse, which its figures count as in use.
    EXPECT_LE(HeapInUse() - before, ENetNetworkDriver::HeldPerConnection + (64 << 10));

    // Messages of an id alone to a connection that reads nothing, until the bound refuses one.
    auto raw = RawHost::Connecting(PortOf(server));
    auto* stuck = static_cast<ENetPeer*>(Accept(*raw));
    ASSERT_NE(stuck, nullptr);
    ASSERT_TRUE(server->Send(stuck, 3, nullptr, 0, Message::Reliable));
    before = HeapInUse();
    int sent = 0;
    while (sent < 100000 && server->Send(stuck, 3, nullptr, 0, Message::Reliable))
        ++sent;
    EXPECT_LT(sent, 100000);
    EXPECT_LE(ENetGuard::Queued(stuck->handle), ENetNetworkDriver::SendingPerConnection);
    EXPECT_LE(HeapInUse() - before, ENetNetworkDriver::SendingPerConnection);
}

TEST_F(NetworkTest, WhatWaitsToBeSentToAConnectionIsBounded)
{
    Connect(client, clientinbox);
    // A peer that stops reading once connected: nothing sent to it is ever acknowledged.
    auto raw = RawHost::Connecting(PortOf(server));
    auto* stuck = static_cast<ENetPeer*>(Accept(*raw));
    ASSERT_NE(stuck, nullptr);
    Bank* bank = BankOf(Bytes(16 << 10, 4));
    int sent = 0;
    while (sent < 1000 && server->Send(stuck, 3, bank, 0, Message::Reliable))
    {
        ++sent;
        delete server->Update(0);
    }
    EXPECT_LT(sent, 1000);
    EXPECT_LE(ENetGuard::Queued(stuck->handle), ENetNetworkDriver::SendingPerConnection);

    // A broadcast gives the stuck connection up and reaches the others.
    ASSERT_TRUE(server->Broadcast(4, bank, 0, Message::Reliable));
    EXPECT_NE(stuck->handle->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_TRUE(pump.Until([&] { return Find(clientinbox, 4) != nullptr; }));

    // A client's sends are bounded as well.
    auto silent = RawHost::Listening();
    Inbox inbox;
    Client* other = AnotherClient(inbox);
    ASSERT_NE(other->Connect(Loopback(silent->Port())), nullptr);
    ASSERT_TRUE(pump.Until(
        [&]
        {
            silent->Service(1);
            return Count(inbox, Message::Connected) == 1;
        }));
    sent = 0;
    while (sent < 1000 && other->Send(3, bank, 0, 0))
    {
        ++sent;
        delete other->Update(0);
    }
    EXPECT_LT(sent, 1000);
    bank->Release();
}

// A server of ENet alone accepts, sends one message and hangs up, a hundred times, while the client
// connects again as soon as it hears Disconnected. The server reads late each time (ENet's clock is
// moved on past the time in which it expects its disconnection acknowledged), so that it sends the
// disconnection again before it reads the acknowledgement: that copy, of the slot's last
// connection, must not end the new one, which awaits its answer.
TEST_F(NetworkTest, AConnectionMadeAtOnceAfterADisconnectionIsNotEndedByTheLastOne)
{
    auto raw = RawHost::Listening();
    constexpr int Connections = 100;
    int accepted = 0;
    // What the client heard: C for Connected, D for Disconnected, and the numbers of the messages.
    std::string heard;
    std::string expected;
    for (int i = 1; i <= Connections; ++i)
        expected += "C" + std::to_string(i) + "D";
    ASSERT_NE(client->Connect(Loopback(raw->Port())), nullptr);
    bool late = false;
    bool over = false;
    for (int round = 0; round < Rounds * 10 && !over; ++round)
    {
        if (late)
        {
            enet_time_set(enet_time_get() + 100);
            late = false;
        }
        ENetEvent event;
        while (enet_host_service(raw->host, &event, 0) > 0)
        {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
            {
                ++accepted;
                const Bytes message = Packet(accepted, {});
                enet_peer_send(event.peer, 0,
                               enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
                enet_peer_disconnect_later(event.peer, 0);
            }
            else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
        while (MessagePtr message{client->Update(1)})
        {
            if (message->id == Message::Connected)
                heard += "C";
            else if (message->id == Message::Disconnected)
            {
                heard += "D";
                over = accepted == Connections;
                if (!over)
                {
                    ASSERT_NE(client->Connect(Loopback(raw->Port())), nullptr);
                    late = true;
                }
            }
            else
                heard += std::to_string(message->id);
        }
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(accepted, Connections);
}

TEST_F(NetworkTest, AClientAnswersNoConnectionRequest)
{
    Peer* serverpeer = Connect(client, clientinbox);
    server->Disconnect(serverpeer, false);
    ASSERT_TRUE(pump.Until([&] { return Count(clientinbox, Message::Disconnected) == 1; }));
    // A stranger asks the client's host for a connection.
    WireSocket stranger("127.0.0.8");
    stranger.RequestConnection(PortOf(client), 5);
    pump.Idle();
    EXPECT_NE(Connect(client, clientinbox), nullptr);
}

TEST_F(NetworkTest, PeersMayOutliveTheirServer)
{
    Peer* serverpeer = Connect(client, clientinbox);
    delete server;
    server = nullptr;
    // Deleting the peer afterwards touches nothing of the destroyed host.
    DeleteServerPeer(serverpeer);
}

} // namespace
} // namespace Tandrevel
