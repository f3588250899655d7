/*
 * Keeps a growable block of raw bytes and moves numbers, strings and whole ranges in and out of
 * it. Pokes and numeric peeks pass a range check before they touch memory, and the Add methods
 * grow the block first and then poke at its old end. Loading, copying and packing build their
 * result in a holder, so an error that throws releases the half-made bank, and hand it over to the
 * caller on success.
 */
#include "core/Bank.h"

#include "core/ByteStream.h"
#include "core/Debug.h"
#include "core/PlatformHooks.h"
#include "core/String.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Tandrevel
{

// PokeData and PeekData copy a value's bytes as they lie in memory, so the little-endian layout
// holds just on such a machine.
static_assert(std::endian::native == std::endian::little, "banks store values in the machine's byte order");

namespace
{

using BankHolder = std::unique_ptr<Bank, Object::Releaser>;

constexpr const char* DecompressionError = "Bank decompression error.";

} // namespace

Bank* Bank::Create(int32_t size)
{
    if (size < 0)
        Debug::Error(IllegalSize);
    // The holder gives the bank up if the allocation error below throws. The bytes are left
    // uninitialised; Clear zeroes them.
    BankHolder bank(new Bank);
    if (size > 0)
    {
        bank->buffer = static_cast<char*>(std::malloc(size_t(size)));
        if (!bank->buffer)
            Debug::Error("Failed to allocate memory block of size " + String(size));
        bank->size = size;
        bank->capacity = size;
    }
    return bank.release();
}

Bank* Bank::Load(const std::string& path)
{
    if (!PlatformHooks::ReadAssetFile)
        return nullptr;
    std::unique_ptr<ByteStream, Object::Releaser> stream(PlatformHooks::ReadAssetFile(path));
    if (!stream)
        return nullptr;
    // An empty file gives an empty bank, not null.
    BankHolder bank(Create(stream->GetSize()));
    if (bank->size > 0)
        stream->Read(bank->buffer, bank->size);
    return bank.release();
}

Bank::~Bank() noexcept(false)
{
    std::free(buffer);
    buffer = nullptr;
    size = 0;
    capacity = 0;
}

std::string Bank::GetClassName()
{
    return "Bank";
}

void Bank::CheckRange(int32_t offset, int64_t count)
{
    // In 64 bits offset + count cannot wrap around.
    if (offset < 0 || count < 0 || int64_t(offset) + count > size)
        Debug::Error(IllegalOffset);
}

int32_t Bank::Grow(int64_t count)
{
    // The old size is the offset where the caller writes its new bytes, so it must be taken before
    // Resize changes it.
    int32_t oldsize = size;
    if (int64_t(size) + count > INT32_MAX)
        Debug::Error(IllegalSize);
    Resize(static_cast<int32_t>(size + count));
    return oldsize;
}

void Bank::Clear()
{
    if (size > 0)
        std::memset(buffer, 0, size_t(size));
}

int32_t Bank::GetSize()
{
    return size;
}

bool Bank::Resize(int32_t newsize)
{
    if (newsize < 0)
        Debug::Error(IllegalSize);
    if (newsize == 0)
    {
        // Freed here instead of passed to realloc, whose result for a size of 0 varies between C
        // libraries and could be taken for a failure below.
        std::free(buffer);
        buffer = nullptr;
        size = 0;
        capacity = 0;
        return true;
    }
    // Room reserved earlier is used as long as it is not mostly wasted.
    if (newsize <= capacity && newsize >= capacity / 2)
    {
        size = newsize;
        return true;
    }
    // A bank that grows in small steps (a stream written value by value) reserves room
    // ahead, so that it is not copied at every step.
    int64_t wanted = newsize;
    // From size 100, a resize to 104 reserves 150 bytes, and later steps up to 150 reuse them. A
    // resize to 150 or more gets exactly what it asks for, as does a shrink below half the
    // capacity.
    if (newsize > size && newsize < int64_t(size) + size / 2)
        wanted = std::min<int64_t>(int64_t(size) + size / 2, INT32_MAX);
    char* block = static_cast<char*>(std::realloc(buffer, size_t(wanted)));
    if (!block && wanted > newsize)
    {
        // The reserve is optional: when it cannot be had, the exact size is tried before giving
        // up. A failed realloc leaves the old block valid, so buffer can be passed again.
        wanted = newsize;
        block = static_cast<char*>(std::realloc(buffer, size_t(wanted)));
    }
    // The size changes only once the block is there, so a failure leaves the bank whole.
    if (!block)
        Debug::Error("Bank resize error.");
    buffer = block;
    size = newsize;
    capacity = static_cast<int32_t>(wanted);
    return true;
}

void Bank::PokeByte(int32_t offset, int32_t value)
{
    CheckRange(offset, 1);
    // Just the low eight bits are kept: 300 is stored as 44, and -1 reads back through PeekByte as
    // 255.
    buffer[offset] = static_cast<char>(value & 0xFF);
}

void Bank::PokeShort(int32_t offset, int32_t value)
{
    // The high half is dropped, so -2 reads back through PeekShort as 65534.
    uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    PokeData(offset, &low, 2);
}

void Bank::PokeInt(int32_t offset, int32_t value)
{
    PokeData(offset, &value, 4);
}

void Bank::PokeFloat(int32_t offset, float value)
{
    PokeData(offset, &value, 4);
}

void Bank::PokeString(int32_t offset, const std::string& text)
{
    // The extra byte is the terminating zero: "abc" needs four bytes from the offset.
    CheckRange(offset, int64_t(text.size()) + 1);
    std::memcpy(buffer + offset, text.data(), text.size());
    buffer[offset + int64_t(text.size())] = 0;
}

void Bank::AddInt(int32_t value)
{
    PokeInt(Grow(4), value);
}

void Bank::AddFloat(float value)
{
    PokeFloat(Grow(4), value);
}

void Bank::AddString(const std::string& text)
{
    // Grow counts the terminator too, so the next Add starts right behind it.
    PokeString(Grow(int64_t(text.size()) + 1), text);
}

uint8_t Bank::PeekByte(int32_t offset)
{
    CheckRange(offset, 1);
    return static_cast<uint8_t>(buffer[offset]);
}

uint16_t Bank::PeekShort(int32_t offset)
{
    uint16_t value = 0;
    PeekData(offset, &value, 2);
    return value;
}

int32_t Bank::PeekInt(int32_t offset)
{
    int32_t value = 0;
    PeekData(offset, &value, 4);
    return value;
}

float Bank::PeekFloat(int32_t offset)
{
    float value = 0;
    PeekData(offset, &value, 4);
    return value;
}

// Reads up to the first zero byte, or to the end of the bank if none follows. An offset at or past
// the end gives an empty string, while a negative one is an error. A text with a zero inside
// therefore comes back shortened.
std::string Bank::PeekString(int32_t offset)
{
    if (offset < 0)
        Debug::Error(IllegalOffset);
    if (offset >= size)
        return "";
    const char* start = buffer + offset;
    const void* nul = std::memchr(start, 0, size_t(size - offset));
    size_t length = nul ? size_t(static_cast<const char*>(nul) - start) : size_t(size - offset);
    return std::string(start, length);
}

Bank* Bank::Compress()
{
    // The bound is the largest output zlib can produce for this input; four bytes are set aside so
    // that the header still fits an int32 size.
    uLong bound = compressBound(uLong(size));
    if (bound > uLong(INT32_MAX) - 4)
        Debug::Error(IllegalSize);
    BankHolder packed(Create(static_cast<int32_t>(bound + 4)));
    packed->PokeInt(0, size);
    // Goes in as the room available and comes back as the bytes written.
    uLongf length = bound;
    static const Bytef nothing = 0; // zlib wants a source even for no bytes
    const Bytef* source = size > 0 ? reinterpret_cast<const Bytef*>(buffer) : &nothing;
    if (compress2(reinterpret_cast<Bytef*>(packed->buffer + 4), &length, source, uLong(size),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        Debug::Error("Bank compression error.");
    // Cuts the size down from the worst case to the header and the actual data; Decompress relies
    // on this, as it rejects bytes left over after the stream.
    packed->Resize(static_cast<int32_t>(length + 4));
    return packed.release();
}

Bank* Bank::Decompress()
{
    // The range check in PeekInt also ensures that the bank holds the four header bytes skipped
    // below.
    int32_t expected = PeekInt(0);
    if (expected < 0)
        Debug::Error(IllegalSize);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        Debug::Error(DecompressionError);
    // Declared after a successful inflateInit, so zlib's state is released on return and when an
    // error throws.
    struct InflateEnd
    {
        z_stream* stream;
        ~InflateEnd() { inflateEnd(stream); }
    } end{&stream};

    stream.next_in = reinterpret_cast<Bytef*>(buffer + 4);
    stream.avail_in = uInt(size - 4);

    // The recorded size is only a claim: the output block grows with what actually arrives
    // (starting from a guess based on the input) and never past the recorded size. Once it
    // is full, one spare byte catches a stream that would inflate to more.
    BankHolder result(Create(0));
    // For 100 packed bytes that claim 10000, the block grows to 4096, then 8192, then 10000; a
    // small input with a huge claim does not allocate it all up front.
    int64_t guess = std::max<int64_t>(int64_t(size) * 4, 4096);
    unsigned char spare = 0;
    bool spareused = false;
    int status = Z_OK;
    while (status != Z_STREAM_END)
    {
        int64_t produced = int64_t(stream.total_out);
        // Grows just when the block is full, doubling it so that the number of copies stays low.
        // Resize may move the block, so next_out is set afresh from the buffer on each pass.
        if (produced == result->size && result->size < expected)
        {
            int64_t grown = std::min<int64_t>(expected, std::max<int64_t>(guess, int64_t(result->size) * 2));
            result->Resize(static_cast<int32_t>(grown));
        }
        if (produced < result->size)
        {
            stream.next_out = reinterpret_cast<Bytef*>(result->buffer + produced);
            stream.avail_out = uInt(result->size - produced);
        }
        else
        {
            // The spare byte was filled on an earlier pass, so the data is already longer than
            // recorded. When the claim is 0 the spare is also the output space for the first call,
            // and an empty stream ends without filling it.
            if (spareused)
                Debug::Error(DecompressionError);
            stream.next_out = &spare;
            stream.avail_out = 1;
        }
        status = inflate(&stream, Z_NO_FLUSH);
        // inflate moved past the spare byte, so it wrote one byte too many. The stream may end in
        // the same call, which is why the flag is tested again after the loop.
        if (stream.next_out == &spare + 1)
            spareused = true;
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with input left cannot happen while output space is offered; without
        // input left the stream is truncated.
        if (status != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0))
            Debug::Error(DecompressionError);
    }
    // The stream must end with exactly the recorded number of bytes and use up the input: a
    // shorter result or trailing bytes are errors too.
    if (spareused || int64_t(stream.total_out) != expected || stream.avail_in != 0)
        Debug::Error(DecompressionError);
    return result.release();
}

Bank* Bank::Copy()
{
    BankHolder copy(Create(size));
    if (size > 0)
        std::memcpy(copy->buffer, buffer, size_t(size));
    return copy.release();
}

void Bank::Copy(int32_t sourceoffset, Bank* destination, int32_t destinationoffset, int32_t count)
{
    if (!destination)
        Debug::Error("Bank is null.");
    // Both ranges are checked before a byte moves, so an error leaves both banks unchanged.
    CheckRange(sourceoffset, count);
    destination->CheckRange(destinationoffset, count);
    // memmove, because the destination may be this same bank with overlapping ranges.
    if (count > 0)
        std::memmove(destination->buffer + destinationoffset, buffer + sourceoffset, size_t(count));
}

void Bank::PokeData(int32_t offset, const void* source, int32_t count)
{
    CheckRange(offset, count);
    // An empty range is allowed, even at the end of an empty bank, where buffer is null and must
    // not reach memcpy.
    if (count > 0)
        std::memcpy(buffer + offset, source, size_t(count));
}

void Bank::PeekData(int32_t offset, void* destination, int32_t count)
{
    CheckRange(offset, count);
    if (count > 0)
        std::memcpy(destination, buffer + offset, size_t(count));
}

void Bank::Serialize(ByteStream* stream)
{
    // The size goes first, as Deserialize needs it to know how many bytes to take.
    stream->WriteInt(size);
    if (size > 0)
        stream->Write(buffer, size);
}

void Bank::Deserialize(ByteStream* stream)
{
    int32_t newsize = stream->ReadInt();
    // The size comes from the stream: never trust it beyond the bytes that follow it.
    if (newsize < 0 || newsize > stream->GetSize() - stream->GetPos())
        Debug::Error(IllegalSize);
    Resize(newsize);
    if (newsize > 0)
        stream->Read(buffer, newsize);
}

} // namespace Tandrevel
