#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// Writes RIFF WAVE files for the tests, the benchmarks and the fuzz seeds: any channel count, bit
// depth, rate and chunk order, extra and odd-sized chunks with or without their pad byte, and
// every header field exactly as given (a malformed fixture states the fault it carries). Numbers
// are little-endian.
class WavWriter
{
public:
    struct Chunk
    {
        std::string tag;
        std::string body;
        // The size written; -1 writes the body's size.
        int64_t size = -1;
        // Whether an odd-sized body is followed by its pad byte (0).
        bool pad = true;
    };

    std::string riff = "RIFF";
    // The size written after "RIFF"; -1 writes the size of what follows it.
    int64_t riffsize = -1;
    std::string wave = "WAVE";
    std::vector<Chunk> chunks;

    // A "fmt " chunk: format tag, channels, rate, byte rate and block align (as the channels,
    // rate and bits give them), bits, then extra zero bytes.
    static Chunk Format(int32_t channels, int32_t rate, int32_t bits, int32_t extra = 0, int32_t tag = 1);
    // An extensible "fmt " chunk (tag 0xFFFE, 40 bytes): the 16 bytes above, an extra size of 22,
    // the valid bits (the bits), a channel mask of the first channels, then the sub-format GUID
    // of the format code given (1 PCM, 3 float, 6 A-law, 7 mu-law) on the standard base.
    static Chunk Extensible(int32_t channels, int32_t rate, int32_t bits, int32_t subformat = 1);
    static Chunk Data(const std::string& samples);
    // A plain file: "fmt " then "data".
    static WavWriter Pcm(int32_t channels, int32_t rate, int32_t bits, const std::string& samples);
    // Sample bytes: count frames of little-endian values of the bits given, counting up from a
    // seed so that no two neighbours are equal.
    static std::string Samples(int32_t frames, int32_t channels, int32_t bits, uint32_t seed = 1);

    std::string Bytes() const;
    bool Save(const std::string& path) const;
};

} // namespace Tandrevel
