/*
 * Assembles a sound file as a list of tagged chunks and joins them into one string. Pcm builds the
 * usual pair of chunks, while callers wanting another layout fill the list themselves. Sizes are
 * worked out only in Bytes, so chunks can be edited until then.
 */
#include "WavWriter.h"

#include <algorithm>
#include <fstream>

namespace Tandrevel
{

namespace
{

// Shifting makes the byte order independent of the host. Bytes above count are dropped: 0x12345
// with count 2 gives 0x45, 0x23.
void Put(std::string& bytes, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes += char(uint8_t(value >> (8 * i)));
}

} // namespace

WavWriter::Chunk WavWriter::Format(int32_t channels, int32_t rate, int32_t bits, int32_t extra, int32_t tag)
{
    Chunk chunk;
    chunk.tag = "fmt ";
    // Bytes per frame: 2 channels of 16 bits give 4, and at a rate of 44100 a byte rate of 176400.
    int64_t align = int64_t(channels) * (bits / 8);
    Put(chunk.body, uint32_t(tag), 2);
    Put(chunk.body, uint32_t(channels), 2);
    Put(chunk.body, uint32_t(rate), 4);
    Put(chunk.body, uint64_t(align * rate), 4);
    Put(chunk.body, uint64_t(align), 2);
    Put(chunk.body, uint32_t(bits), 2);
    chunk.body.append(size_t(extra), '\0');
    return chunk;
}

WavWriter::Chunk WavWriter::Extensible(int32_t channels, int32_t rate, int32_t bits, int32_t subformat)
{
    Chunk chunk = Format(channels, rate, bits, 0, 0xFFFE);
    Put(chunk.body, 22, 2);
    Put(chunk.body, uint32_t(bits), 2);
    // One bit per channel, so 6 channels give 63. The 64-bit shift lets 32 or more channels set
    // all 32 bits.
    Put(chunk.body, (uint64_t(1) << std::min(channels, 32)) - 1, 4);
    Put(chunk.body, uint32_t(subformat), 4);
    // The explicit length is needed because the literal contains zero bytes, which would otherwise
    // end it early.
    chunk.body += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    return chunk;
}

WavWriter::Chunk WavWriter::Data(const std::string& samples)
{
    Chunk chunk;
    chunk.tag = "data";
    chunk.body = samples;
    return chunk;
}

WavWriter WavWriter::Pcm(int32_t channels, int32_t rate, int32_t bits, const std::string& samples)
{
    WavWriter writer;
    writer.chunks = {Format(channels, rate, bits), Data(samples)};
    return writer;
}

std::string WavWriter::Samples(int32_t frames, int32_t channels, int32_t bits, uint32_t seed)
{
    std::string bytes;
    uint32_t value = seed;
    for (int64_t i = 0; i < int64_t(frames) * channels; ++i)
    {
        value = value * 1664525u + 1013904223u;
        // Skips the generator's low 8 bits, which repeat every 256 steps. That leaves 24 bits, so
        // the top byte of a 32-bit sample is 0.
        Put(bytes, value >> 8, bits / 8);
    }
    return bytes;
}

std::string WavWriter::Bytes() const
{
    std::string body = wave;
    for (const Chunk& chunk : chunks)
    {
        body += chunk.tag;
        // The size leaves out the pad byte, but the RIFF size below includes it: a 3-byte body
        // writes 3 and takes up 4.
        Put(body, uint64_t(chunk.size >= 0 ? chunk.size : int64_t(chunk.body.size())), 4);
        body += chunk.body;
        if (chunk.pad && chunk.body.size() % 2 == 1)
            body += '\0';
    }
    std::string bytes = riff;
    Put(bytes, uint64_t(riffsize >= 0 ? riffsize : int64_t(body.size())), 4);
    return bytes + body;
}

bool WavWriter::Save(const std::string& path) const
{
    std::ofstream file(path, std::ios::binary);
    std::string bytes = Bytes();
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace Tandrevel
