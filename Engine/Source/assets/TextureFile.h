#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

class Stream;

// The header and level records of a TEX file, read and checked as the texture loader reads them,
// without the graphics driver: the texture's Reload and the texinfo tool share it. All numbers
// are little-endian int32: "TEX\0", version 1, format, target, width, height, depth, filter,
// three clamp flags, a reserved int, the level count, then per level its width, height and data
// size followed by that many bytes for every face.
class TextureFile
{
public:
    static constexpr int32_t HeaderSize = 52;
    static constexpr int32_t LevelHeaderSize = 12;

    struct Level
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t size = 0;
        int64_t offset = 0; // of the first face's data
    };

    int32_t version = 0;
    int32_t format = 0;
    int32_t target = 0; // as stored; targets outside 1..4 load as 2
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t filter = 0;
    int32_t clamp[3] = {0, 0, 0};
    int32_t reserved = 0;
    int32_t count = 0;
    std::vector<Level> levels;

    // Reads the header and the level records from the stream's start and checks each level's
    // sizes against the ones its header implies and against the file's length. On a refusal the
    // engine's error line is in error and false is returned.
    bool Read(Stream* stream, std::string& error);
    // The target the texture takes: 1..4, any other value 2.
    int32_t GetTarget() const;
    int32_t CountFaces() const;
    // The count line of a level count that is not the texture's chain.
    static std::string CountError(int32_t count, int32_t expected);
};

} // namespace Tandrevel
