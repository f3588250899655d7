/*
 * Converts between byte strings and the engine's streams; reading a stream back uses up the
 * caller's reference.
 */
#include "StreamText.h"

#include "core/Bank.h"
#include "platform/BankStream.h"

#include <cstring>

namespace Tandrevel
{

BankStream* MemoryStream(const std::string& bytes)
{
    Bank* bank = Bank::Create(int32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(bank->buffer, bytes.data(), bytes.size());
    return BankStream::Create(bank, true);
}

std::string TakeText(Stream* stream)
{
    if (!stream)
        return "<none>";
    std::string bytes(size_t(stream->GetSize()), '\0');
    // The stream may be standing past bytes already written or read, which reading from there
    // would miss.
    stream->Seek(0);
    if (!bytes.empty())
        stream->Read(bytes.data(), stream->GetSize());
    stream->Release();
    return bytes;
}

} // namespace Tandrevel
