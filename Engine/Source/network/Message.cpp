/*
 * Ties the payload's lifetime to the message: deleting the message releases its bank.
 */
#include "network/Message.h"

#include "core/Bank.h"

namespace Tandrevel
{

Message::Message(int32_t id, Peer* peer, Bank* data) : id(id), peer(peer), data(data) {}

Message::~Message()
{
    if (data)
        data->Release();
}

} // namespace Tandrevel
