#pragma once

#include "steam/SteamClient.h"

#include <variant>

namespace Tandrevel
{

class Steamworks;

// Binds the call handle of one request to a handler of an object, by default a per-call Steamworks
// object. A binder holds at most one handle: binding another unregisters the first, and the answer
// for its handle unbinds it before the handler runs. Destroying a bound binder unregisters it, so a
// late answer reaches nobody.
template <class Record, class Owner = Steamworks> class SteamCallResult final : public SteamClient::CallResult
{
public:
    using Handler = void (Owner::*)(const Record& record, bool iofailure);

    SteamCallResult() = default;
    SteamCallResult(const SteamCallResult&) = delete;
    SteamCallResult& operator=(const SteamCallResult&) = delete;
    ~SteamCallResult() { Cancel(); }

    // A call handle of 0 registers nothing: no answer can come for it.
    void Set(SteamClient* client, uint64_t call, Owner* object, Handler handler)
    {
        Cancel();
        this->client = client;
        this->call = call;
        this->object = object;
        this->handler = handler;
        if (call != 0)
            client->RegisterCallResult(this, call);
    }

    bool IsActive() const { return call != 0; }

    void Cancel()
    {
        if (call != 0)
            client->UnregisterCallResult(this, call);
        call = 0;
    }

    // Drops the handle without telling the client: for a client whose start has ended, which
    // holds no registration any more and may be gone.
    void Forget() { call = 0; }

    void Run(const SteamAnswer& answer, bool iofailure, uint64_t delivered) override
    {
        const Record* record = std::get_if<Record>(&answer);
        if (delivered == 0 || delivered != call || !record)
            return;
        call = 0;
        (object->*handler)(*record, iofailure);
    }

private:
    SteamClient* client = nullptr;
    uint64_t call = 0;
    Owner* object = nullptr;
    Handler handler = nullptr;
};

} // namespace Tandrevel
