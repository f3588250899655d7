/*
 * Holds pixels as rows of four bytes in red, green, blue, alpha order, and converts them to and
 * from TGA, whose pixels are stored blue first. Read fills an image from a buffer, and Differing
 * compares two images pixel by pixel without looking at alpha.
 */
#include "Image.h"

#include "graphics/Buffer.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Tandrevel
{

Image::Image(int32_t width, int32_t height)
    : width(width), height(height), pixels(size_t(width) * size_t(height) * 4)
{
}

Image Image::Read(Buffer* buffer)
{
    Image image(buffer->GetWidth(), buffer->GetHeight());
    buffer->GetPixels(image.pixels.data(), Buffer::Color);
    return image;
}

Image Image::ReadTGA(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // A missing file yields no bytes and fails the size test first, before any header byte is
    // read.
    if (bytes.size() < 18 || bytes[1] != 0 || bytes[2] != 2 || (bytes[16] != 24 && bytes[16] != 32))
        return {};
    // Sizes are little-endian: bytes 128 and 2 give 128 + 2 * 256 = 640.
    const int32_t width = bytes[12] | bytes[13] << 8;
    const int32_t height = bytes[14] | bytes[15] << 8;
    const size_t step = bytes[16] / 8;
    // Byte 0 is the length of an optional identifier between the 18-byte header and the pixels.
    const size_t start = 18 + size_t(bytes[0]);
    if (width == 0 || height == 0 || bytes.size() < start + size_t(width) * size_t(height) * step)
        return {};
    // Bit 5 of the descriptor marks the top row first; without it the file starts at the bottom.
    const bool topfirst = (bytes[17] & 0x20) != 0;
    Image image(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // In a bottom-first file of height 4, y = 0 reads row 3.
            const size_t row = size_t(topfirst ? y : height - 1 - y);
            const uint8_t* bgr = &bytes[start + (row * size_t(width) + size_t(x)) * step];
            uint8_t* rgba = &image.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            rgba[0] = bgr[2];
            rgba[1] = bgr[1];
            rgba[2] = bgr[0];
            rgba[3] = step == 4 ? bgr[3] : 255;
        }
    return image;
}

bool Image::WriteTGA(const std::filesystem::path& path) const
{
    // The error is not looked at: without the folder the file does not open, and the final flush
    // reports false.
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary);
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = uint8_t(width & 255);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height & 255);
    header[15] = uint8_t(height >> 8);
    header[16] = 24;
    // Top row first, as in pixels, so the rows can be written in order.
    header[17] = 0x20;
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<char> bgr;
    bgr.reserve(pixels.size() / 4 * 3);
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        bgr.insert(bgr.end(), {char(pixels[i + 2]), char(pixels[i + 1]), char(pixels[i])});
    file.write(bgr.data(), std::streamsize(bgr.size()));
    // Flushing here brings failures of buffered writes into the result.
    return bool(file.flush());
}

std::array<uint8_t, 3> Image::At(int32_t x, int32_t y) const
{
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

double Image::Differing(const Image& other, int32_t tolerance) const
{
    if (width != other.width || height != other.height || pixels.size() != other.pixels.size())
        return 1.0;
    if (pixels.empty())
        return 0.0;
    size_t count = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int32_t(pixels[i + c]) - int32_t(other.pixels[i + c])) > tolerance)
            {
                // One channel over the tolerance is enough, and the pixel counts once.
                ++count;
                break;
            }
    return double(count) / double(pixels.size() / 4);
}

} // namespace Tandrevel
