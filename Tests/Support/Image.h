#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace Tandrevel
{

class Buffer;

// An RGBA image of bytes, top row first: what the image tests read back from windows and buffers,
// write as TGA next to their runs and compare with the references under Tests/Data.
class Image
{
public:
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(int32_t width, int32_t height);

    // The colour attachment of a buffer (or the window of a context), read back.
    static Image Read(Buffer* buffer);
    // An uncompressed true-colour TGA of 24 or 32 bits, either row order; an empty image when the
    // file is missing, truncated or of another kind.
    static Image ReadTGA(const std::filesystem::path& path);
    // An uncompressed 24-bit TGA, top row first, with its missing parent folders; false when the
    // file cannot be written.
    bool WriteTGA(const std::filesystem::path& path) const;

    bool Empty() const { return pixels.empty(); }
    // The red, green and blue of pixel (x, y).
    std::array<uint8_t, 3> At(int32_t x, int32_t y) const;
    // The share of pixels that differ from the other image's by more than `tolerance` in some
    // colour channel; 1 when the sizes differ.
    double Differing(const Image& other, int32_t tolerance = 2) const;
};

} // namespace Tandrevel
