#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// Writes TEX files for the tools and the tests: a valid file from pixels, or the header fields and
// level records exactly as given (a malformed fixture states the fault it carries). Numbers are
// little-endian int32; the reserved header int is written as given (0 by default).
class TexWriter
{
public:
    struct Level
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t size = 0;
        // The data of each face, written one after another as they are.
        std::vector<std::vector<uint8_t>> faces;
    };

    std::string magic = std::string("TEX\0", 4);
    int32_t version = 1;
    int32_t format = 1;
    int32_t target = 2;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    int32_t filter = 0;
    int32_t clamp[3] = {0, 0, 0};
    int32_t reserved = 0;
    // The level count written; -1 writes the number of levels.
    int32_t count = -1;
    std::vector<Level> levels;

    // A valid file of a 2D texture (one face) or cube map (six) from the pixels of level 0 of
    // each face, in the format's own layout; with chain, every level down to 1 x 1, each
    // box-filtered from the one before. Compressed formats take their block bytes for every level
    // and face in file order in the first face's vector, and chain only tells how many levels.
    static TexWriter FromPixels(int32_t format, int32_t target, int32_t width, int32_t height,
                                const std::vector<std::vector<uint8_t>>& faces, bool chain, int32_t depth = 1);
    // The level after this one for an uncompressed format: half the size, never below 1, each
    // texel the mean of the up to 2 x 2 texels it covers.
    static std::vector<uint8_t> Downsample(const std::vector<uint8_t>& pixels, int32_t format, int32_t width,
                                           int32_t height);

    std::vector<uint8_t> Bytes() const;
    bool Save(const std::string& path) const;
};

} // namespace Tandrevel
