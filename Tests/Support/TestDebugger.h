#pragma once

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tandrevel
{

// A message as it travels between the engine and a debugger: its id and the bytes after it.
struct Packet
{
    int32_t id;
    std::string payload;
};

// A remote debugger on a thread of its own: a bare ENet host on loopback that sees the packets
// exactly as they travel. While the scripts are stopped the engine blocks the test's thread, so
// the debugger's side of a conversation runs here, as a script of waits and replies. A
// conversation that goes wrong drops the connection, which lets the engine go on, and reports.
class TestDebugger
{
public:
    using Conversation = std::function<void(TestDebugger&)>;

    explicit TestDebugger(Conversation conversation) : conversation(std::move(conversation))
    {
        enet_initialize();
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        host = enet_host_create(&address, 4, 2, 0, 0);
        if (!host)
            throw std::runtime_error("cannot make the debugger's host");
        thread = std::thread([this] { Run(); });
    }

    ~TestDebugger()
    {
        Finish();
        enet_host_destroy(host);
    }

    uint16_t Port() const { return host->address.port; }

    // Waits for the end of the conversation; what went wrong in it, or "".
    std::string Finish()
    {
        finished = true;
        if (thread.joinable())
            thread.join();
        return failure;
    }

    // Everything the engine sent, in order; read it after Finish.
    std::vector<Packet> received;

    // The conversation's steps.
    void Accept()
    {
        Until([this] { return peer != nullptr; }, "the engine did not connect");
    }

    Packet Receive()
    {
        Until([this] { return !inbox.empty(); }, "the engine sent nothing");
        Packet packet = inbox.front();
        inbox.pop_front();
        received.push_back(packet);
        return packet;
    }

    Packet Expect(int32_t id)
    {
        Packet packet = Receive();
        if (packet.id != id)
            throw std::runtime_error("expected message " + std::to_string(id) + ", got " +
                                     std::to_string(packet.id));
        return packet;
    }

    void Send(int32_t id, const std::string& payload = "")
    {
        ENetPacket* packet = enet_packet_create(nullptr, 4 + payload.size(), ENET_PACKET_FLAG_RELIABLE);
        for (int i = 0; i < 4; ++i)
            packet->data[i] = static_cast<enet_uint8>(static_cast<uint32_t>(id) >> (8 * i));
        std::memcpy(packet->data + 4, payload.data(), payload.size());
        enet_peer_send(peer, 0, packet);
        enet_host_flush(host);
    }

    void Leave()
    {
        enet_peer_disconnect(peer, 0);
        Until([this] { return peer == nullptr; }, "the engine did not see the debugger leave");
    }

    void WaitForDisconnect()
    {
        Until([this] { return peer == nullptr; }, "the engine did not disconnect");
    }

    // Stops answering the network until the flag is set.
    static void Hold(const std::atomic<bool>& until)
    {
        while (!until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    void Run()
    {
        try
        {
            conversation(*this);
        }
        catch (const std::exception& e)
        {
            failure = e.what();
            if (peer)
                enet_peer_disconnect_now(peer, 0);
            peer = nullptr;
        }
        // Keeps answering the engine's transport (acknowledgements, its goodbye) until the test ends.
        while (!finished)
            Service(1);
    }

    void Service(enet_uint32 timeout)
    {
        ENetEvent event;
        if (enet_host_service(host, &event, timeout) <= 0)
            return;
        if (event.type == ENET_EVENT_TYPE_CONNECT)
            peer = event.peer;
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == peer)
            peer = nullptr;
        else if (event.type == ENET_EVENT_TYPE_RECEIVE)
        {
            const ENetPacket* packet = event.packet;
            uint32_t id = 0;
            for (size_t i = 0; i < 4 && i < packet->dataLength; ++i)
                id |= static_cast<uint32_t>(packet->data[i]) << (8 * i);
            std::string payload;
            if (packet->dataLength > 4)
                payload.assign(reinterpret_cast<const char*>(packet->data) + 4, packet->dataLength - 4);
            inbox.push_back({static_cast<int32_t>(id), payload});
            enet_packet_destroy(event.packet);
        }
    }

    void Until(const std::function<bool()>& done, const char* failing)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(failing);
            Service(1);
        }
    }

    Conversation conversation;
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::deque<Packet> inbox;
    std::atomic<bool> finished{false};
    std::string failure;
    std::thread thread;
};

} // namespace Tandrevel
