/*
 * Reads and writes binary values and text through a C stdio file while keeping its own 32-bit
 * position and size. The typed calls come down to the virtual Read and Write; ReadLine alone takes
 * its bytes straight from the file. The position must follow the file's real offset, since Read
 * and ReadLine work out from it what remains, and Turn must run before stdio is used in a new
 * direction.
 */
#include "platform/Stream.h"

#include "core/Debug.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <exception>

namespace Tandrevel
{

// Values go to and from the file as raw memory: WriteInt(1) must store the bytes 1, 0, 0, 0.
static_assert(std::endian::native == std::endian::little, "streams store values in the machine's byte order");

namespace
{

// Reads a value of N bytes, or gives 0 without reading when fewer than N bytes remain.
template <typename T> T ReadValue(Stream& stream)
{
    T value{};
    constexpr int32_t width = sizeof(T);
    int32_t before = stream.GetPos();
    // Subtracting from the size cannot overflow as adding to a large position could. With size 10
    // and position 8, a 4-byte value gives 6 < 8, so the result is 0 and the position stays at 8.
    if (stream.GetSize() - width < before)
        return value;
    stream.Read(&value, width);
    if (stream.GetPos() == before)
        stream.eof = true;
    return value;
}

int32_t TextLength(const std::string& text)
{
    if (text.size() > size_t(INT32_MAX))
        Debug::Error("Illegal stream write size.");
    return static_cast<int32_t>(text.size());
}

} // namespace

Stream::~Stream() noexcept(false)
{
    if (!file)
        return;
    // fclose writes out what is still buffered, so a full disk may show only here.
    int result = std::fclose(file);
    file = nullptr;
    if (result != 0)
    {
        // Reported like every engine error, but a destructor that throws ends the process.
        try
        {
            Debug::Error("Error closing file.");
        }
        catch (const std::exception&)
        {
        }
    }
}

std::string Stream::GetClassName()
{
    return "Stream";
}

void Stream::Turn(Direction next)
{
    if (direction != Direction::None && direction != next)
        std::fseek(file, 0, SEEK_CUR);
    direction = next;
}

int32_t Stream::GetPos()
{
    return position;
}

void Stream::Seek(int32_t pos)
{
    if (pos < 0)
        return;
    direction = Direction::None;
    if (std::fseek(file, pos, SEEK_SET) == 0)
    {
        position = pos;
        eof = false;
        return;
    }
    // After a failed seek the position is taken from the file again, so that the two stay in step;
    // eof is left as it was.
    long actual = std::ftell(file);
    if (actual >= 0)
        position = static_cast<int32_t>(std::min<long>(actual, INT32_MAX));
}

int32_t Stream::GetSize()
{
    return size;
}

bool Stream::EOF()
{
    return position >= size || eof;
}

uint8_t Stream::ReadUChar()
{
    uint8_t value = 0;
    int32_t before = GetPos();
    Read(&value, 1);
    if (GetPos() == before)
        eof = true;
    return value;
}

int32_t Stream::ReadInt()
{
    return ReadValue<int32_t>(*this);
}

int16_t Stream::ReadShort()
{
    return ReadValue<int16_t>(*this);
}

uint16_t Stream::ReadUShort()
{
    return ReadValue<uint16_t>(*this);
}

uint32_t Stream::ReadUInt()
{
    return ReadValue<uint32_t>(*this);
}

uint64_t Stream::ReadULong()
{
    return ReadValue<uint64_t>(*this);
}

int64_t Stream::ReadLong()
{
    return ReadValue<int64_t>(*this);
}

float Stream::ReadFloat()
{
    return ReadValue<float>(*this);
}

double Stream::ReadDouble()
{
    return ReadValue<double>(*this);
}

// Stops after a zero byte, which is consumed but not returned, or at maxlength bytes when that is
// above 0: with a limit of 3, "abcd" gives "abc" and the next read starts at "d".
std::string Stream::ReadString(int32_t maxlength)
{
    std::string text;
    if (EOF())
        return text;
    int32_t start = GetPos();
    while (!EOF())
    {
        uint8_t byte = ReadUChar();
        if (byte == 0)
            break;
        text += char(byte);
        if (maxlength > 0 && text.size() >= size_t(maxlength))
            break;
    }
    if (GetPos() == start)
        eof = true;
    return text;
}

std::string Stream::ReadLine()
{
    std::string text;
    if (EOF())
        return text;
    // Straight out of the file's buffer: through Read each byte cost a virtual call and an fread.
    // The text gathers in a small block appended whole, not a byte at a time.
    Turn(Direction::Reading);
    char block[256];
    size_t held = 0;
    int32_t taken = 0;
    const int32_t remaining = size - position;
    bool carriage = false;
    while (taken < remaining)
    {
        int byte = getc_unlocked(file);
        if (byte < 0)
        {
            // The bytes taken are counted before the error is raised, so that the position still
            // matches the file.
            position += taken;
            taken = 0;
            Debug::Error("Stream read error.");
        }
        ++taken;
        if (byte == 13)
        {
            carriage = true;
            break;
        }
        if (byte == 0 || byte == 10)
            break;
        block[held++] = char(byte);
        if (held == sizeof block)
        {
            text.append(block, held);
            held = 0;
        }
    }
    text.append(block, held);
    position += taken;
    // CR LF is one line end; a CR alone is one too.
    if (carriage && position < size)
    {
        // For "ab", CR, LF the position goes from 3 to 4; any other byte is pushed back for the
        // next read.
        int next = getc_unlocked(file);
        if (next == 10)
            ++position;
        else if (next >= 0)
            ungetc(next, file);
    }
    return text;
}

void Stream::Read(void* destination, int32_t count)
{
    if (count < 0)
        Debug::Error("Illegal stream read size.");
    if (count == 0)
        return;
    // After a seek past the end nothing remains, never less than nothing.
    int32_t remaining = std::max(0, size - position);
    int32_t amount = std::min(count, remaining);
    int32_t before = position;
    if (amount > 0)
    {
        Turn(Direction::Reading);
        size_t got = std::fread(destination, 1, size_t(amount), file);
        position += static_cast<int32_t>(got);
        if (got < size_t(amount))
            Debug::Error("Stream read error.");
    }
    // Only a read that gets nothing sets eof: with 3 bytes left, asking for 8 gives 3 and leaves
    // the flag alone.
    if (position == before)
        eof = true;
}

void Stream::Write(const void* source, int32_t count)
{
    if (count < 0)
        Debug::Error("Illegal stream write size.");
    if (count == 0)
        return;
    // Position and size are 32-bit: a file cannot grow past what they can hold.
    if (int64_t(position) + count > INT32_MAX)
        Debug::Error("Stream write error.");
    Turn(Direction::Writing);
    size_t put = std::fwrite(source, 1, size_t(count), file);
    position += static_cast<int32_t>(put);
    // Overwriting inside the file keeps its size: 20 bytes written at 10 of 100 move the position
    // to 30.
    size = std::max(size, position);
    if (put < size_t(count))
        Debug::Error("Stream write error.");
}

void Stream::WriteUChar(uint8_t value)
{
    Write(&value, 1);
}

void Stream::WriteUShort(uint16_t value)
{
    Write(&value, 2);
}

void Stream::WriteInt(int32_t value)
{
    Write(&value, 4);
}

void Stream::WriteFloat(float value)
{
    Write(&value, 4);
}

void Stream::WriteDouble(double value)
{
    Write(&value, 8);
}

// A zero byte inside the text would make ReadString stop there and leave the rest for the next
// read.
void Stream::WriteString(const std::string& text)
{
    Write(text.data(), TextLength(text));
    WriteUChar(0);
}

// ReadLine takes the closing CR LF as one line end, so an empty text reads back as one empty line.
void Stream::WriteLine(const std::string& text)
{
    Write(text.data(), TextLength(text));
    WriteUChar(13);
    WriteUChar(10);
}

} // namespace Tandrevel
