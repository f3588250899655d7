/*
 * Reads and writes a memory bank through one position that seeks, reads and writes share. Limits
 * are taken from the bank's size at the time of the call, so a bank resized between calls is
 * measured anew.
 */
#include "platform/BankStream.h"

#include "core/Bank.h"
#include "core/Debug.h"

#include <climits>
#include <cstring>

namespace Tandrevel
{

namespace
{
constexpr const char* Overrun = "Bankstream overrun error.";
}

// Adds no reference to the bank: with own set, the stream takes over the caller's and its
// destructor releases it; without own, the bank must outlive the stream's use.
BankStream* BankStream::Create(Bank* bank, bool own)
{
    if (!bank)
        Debug::Error("Bank is null.");
    BankStream* stream = new BankStream;
    stream->bank = bank;
    stream->own = own;
    return stream;
}

BankStream::~BankStream() noexcept(false)
{
    if (own && bank)
        bank->Release();
    bank = nullptr;
}

std::string BankStream::GetClassName()
{
    return "BankStream";
}

int32_t BankStream::GetPos()
{
    return position;
}

void BankStream::Seek(int32_t pos)
{
    if (pos < 0)
        return;
    if (pos > bank->size)
        Debug::Error(Overrun);
    position = pos;
}

int32_t BankStream::GetSize()
{
    return bank->size;
}

bool BankStream::EOF()
{
    return position >= bank->size;
}

std::string BankStream::ReadLine()
{
    // The line's end is searched for in the bank, not read a byte at a time.
    const char* bytes = bank->buffer;
    int32_t end = position;
    while (end < bank->size && bytes[end] != 10 && bytes[end] != 13 && bytes[end] != 0)
        ++end;
    std::string text(bytes + position, size_t(end - position));
    // The test below steps over the terminator, which the text leaves out: for "a", CR, LF, "b"
    // read from 0, end is 1, the CR moves the position to 2 and the LF to 3.
    position = end;
    // CR LF is one line end; a CR alone is one too.
    if (position < bank->size && bytes[position++] == 13 && position < bank->size && bytes[position] == 10)
        ++position;
    return text;
}

void BankStream::Read(void* destination, int32_t count)
{
    if (count < 0)
        Debug::Error("Illegal stream read size.");
    if (int64_t(position) + count > bank->size)
        Debug::Error(Overrun);
    if (count > 0)
        std::memcpy(destination, bank->buffer + position, size_t(count));
    position += count;
}

void BankStream::Write(const void* source, int32_t count)
{
    if (count < 0)
        Debug::Error("Illegal stream write size.");
    // Summed in 64 bits, so that a large count cannot wrap. At position 6 of an 8-byte bank, 4
    // bytes give end 10, and the bank grows to 10 before the copy.
    int64_t end = int64_t(position) + count;
    if (end > INT32_MAX)
        Debug::Error("Stream write error.");
    if (end > bank->size)
        bank->Resize(static_cast<int32_t>(end));
    if (count > 0)
        std::memcpy(bank->buffer + position, source, size_t(count));
    position = static_cast<int32_t>(end);
}

} // namespace Tandrevel
