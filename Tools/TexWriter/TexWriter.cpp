/*
 * Builds texture files in memory and writes them out. FromPixels fills the header fields and makes
 * the levels from largest to smallest, passing each uncompressed level through Downsample to get
 * the next. ChannelsOf tells Downsample how to read and write a texel, so Channel and PutChannel
 * must agree with it on every size code. Nothing is serialised until Bytes, which Save calls, so a
 * caller may still change any field or level after FromPixels returns.
 */
#include "TexWriter.h"

#include "assets/Texture.h"

#include <cstring>
#include <fstream>

namespace Tandrevel
{

namespace
{

// Appends the four bytes in the host's own order; memcpy avoids any cast of the output buffer to
// int32_t.
void PutInt(std::vector<uint8_t>& out, int32_t value)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

// How a texel's channels are stored, for the box filter: channel count and bytes per channel
// (1 unsigned byte, 2 unsigned short, 4 float or, for R32UI, unsigned int). Packed and half-float
// texels (0 channels) are point-sampled.
struct Channels
{
    int32_t count;
    // The sign is part of the code: -4 is a four-byte unsigned integer and 4 a float, so offsets
    // must use the absolute value.
    int32_t bytes;
};

Channels ChannelsOf(int32_t format)
{
    switch (format)
    {
    case Texture::RGBA:
    case Texture::BGRA:
        return {4, 1};
    case Texture::RGB:
    case Texture::BGR:
        return {3, 1};
    case Texture::RG:
        return {2, 1};
    case Texture::Alpha:
    case Texture::Intensity:
        return {1, 1};
    case Texture::Intensity16:
        return {1, 2};
    case Texture::RGBA32:
        return {4, 4};
    case Texture::Depth:
    case Texture::DepthCompare:
    case Texture::Intensity32:
        return {1, 4};
    case Texture::R32UI:
        return {1, -4};
    default: // RGBA16 (half floats), R11G11B10F (packed), EditableHeightmap (16-bit then padding)
        return {0, 0};
    }
}

// Widens one channel to double, which holds every value of these types exactly, so a sum of four
// 32-bit integers neither overflows nor rounds.
double Channel(const uint8_t* p, int32_t bytes)
{
    if (bytes == 1)
        return *p;
    if (bytes == 2)
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if (bytes == -4)
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Adding 0.5 before the cast, which truncates, rounds integers to the nearest: bytes 10, 11, 11
// and 11 have the mean 10.75, stored as 11. Floats are stored without it.
void PutChannel(uint8_t* p, int32_t bytes, double value)
{
    if (bytes == 1)
        *p = uint8_t(value + 0.5);
    else if (bytes == 2)
    {
        uint16_t v = uint16_t(value + 0.5);
        std::memcpy(p, &v, 2);
    }
    else if (bytes == -4)
    {
        uint32_t v = uint32_t(value + 0.5);
        std::memcpy(p, &v, 4);
    }
    else
    {
        float v = float(value);
        std::memcpy(p, &v, 4);
    }
}

} // namespace

// The pixels must hold the whole level of the given width and height, since offsets into them are
// not checked against the vector's size.
std::vector<uint8_t> TexWriter::Downsample(const std::vector<uint8_t>& pixels, int32_t format, int32_t width,
                                           int32_t height)
{
    int32_t w = Texture::GetMipmapDimension(width, 1), h = Texture::GetMipmapDimension(height, 1);
    int64_t texel = Texture::GetDataSize(1, 1, 1, format);
    // Zero-filled at the format's full size, so the part of an editable heightmap behind its
    // heights stays zero.
    std::vector<uint8_t> out(size_t(Texture::GetDataSize(w, h, 1, format)), 0);
    Channels channels = ChannelsOf(format);
    for (int32_t y = 0; y < h; ++y)
    {
        for (int32_t x = 0; x < w; ++x)
        {
            uint8_t* target = out.data() + (int64_t(y) * w + x) * texel;
            int32_t x0 = std::min(x * 2, width - 1), y0 = std::min(y * 2, height - 1);
            // This test has to come before the one for 0 channels, which this format would also
            // meet: its heights lie 2 bytes apart, not a texel's size apart.
            if (format == Texture::EditableHeightmap)
            {
                // Its heights are 16-bit values at the level's start; the rest is padding.
                const uint16_t* heights = reinterpret_cast<const uint16_t*>(pixels.data());
                std::memcpy(out.data() + (int64_t(y) * w + x) * 2, &heights[int64_t(y0) * width + x0], 2);
                continue;
            }
            if (channels.count == 0)
            {
                std::memcpy(target, pixels.data() + (int64_t(y0) * width + x0) * texel, size_t(texel));
                continue;
            }
            // At an edge the second column or row falls back on the first, and that texel is
            // counted twice, so dividing by 4 still gives the mean. A level 1 wide and 2 high with
            // values a and b sums to 2a + 2b, which gives (a + b) / 2.
            int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
            int32_t size = std::abs(channels.bytes);
            for (int32_t c = 0; c < channels.count; ++c)
            {
                double sum = 0.0;
                for (int32_t sy : {y0, y1})
                    for (int32_t sx : {x0, x1})
                        sum += Channel(pixels.data() + (int64_t(sy) * width + sx) * texel + c * size, channels.bytes);
                PutChannel(target + c * size, channels.bytes, sum / 4.0);
            }
        }
    }
    return out;
}

TexWriter TexWriter::FromPixels(int32_t format, int32_t target, int32_t width, int32_t height,
                                const std::vector<std::vector<uint8_t>>& faces, bool chain, int32_t depth)
{
    TexWriter file;
    file.format = format;
    file.target = target;
    file.width = width;
    file.height = height;
    file.depth = depth;
    int32_t count = chain ? Texture::CountMipmaps(width, height) : 1;
    int32_t facecount = target == Texture::Cubemap ? 6 : 1;
    // Position in the compressed block bytes, carried across all levels and faces.
    size_t consumed = 0;
    std::vector<std::vector<uint8_t>> current = faces;
    for (int32_t i = 0; i < count; ++i)
    {
        Level level;
        level.width = Texture::GetMipmapDimension(width, i);
        level.height = Texture::GetMipmapDimension(height, i);
        level.size = int32_t(
            Texture::GetDataSize(level.width, level.height, Texture::GetMipmapDimension(depth, i), format));
        for (int32_t face = 0; face < facecount; ++face)
        {
            if (Texture::IsCompressed(format))
            {
                const std::vector<uint8_t>& blocks = faces.at(0);
                std::vector<uint8_t> data(size_t(level.size), 0);
                // Blocks that run out leave the rest of the data zero. The test also keeps the
                // unsigned subtraction below from wrapping once consumed has passed the end.
                if (consumed < blocks.size())
                    std::memcpy(data.data(), blocks.data() + consumed,
                                std::min(data.size(), blocks.size() - consumed));
                consumed += data.size();
                level.faces.push_back(data);
                continue;
            }
            // Here current still holds level i - 1, hence that level's dimensions. Level 0 is
            // taken as given.
            if (i > 0)
                current[size_t(face)] = Downsample(current[size_t(face)], format, Texture::GetMipmapDimension(width, i - 1),
                                                   Texture::GetMipmapDimension(height, i - 1));
            // With fewer faces than the target needs, at() throws std::out_of_range during level
            // 0.
            std::vector<uint8_t> data = current.at(size_t(face));
            // Makes the data match the size written in the level record, cutting a longer vector
            // and filling a shorter one with zeros.
            data.resize(size_t(level.size), 0);
            level.faces.push_back(data);
        }
        file.levels.push_back(level);
    }
    return file;
}

std::vector<uint8_t> TexWriter::Bytes() const
{
    std::vector<uint8_t> out(magic.begin(), magic.end());
    // The order of these twelve integers is the file layout. A negative count is replaced by the
    // real number of levels.
    for (int32_t value : {version, format, target, width, height, depth, filter, clamp[0], clamp[1], clamp[2], reserved,
                          count < 0 ? int32_t(levels.size()) : count})
        PutInt(out, value);
    for (const Level& level : levels)
    {
        PutInt(out, level.width);
        PutInt(out, level.height);
        // Written as stored, without comparing it with the length of the faces that follow.
        PutInt(out, level.size);
        for (const std::vector<uint8_t>& face : level.faces)
            out.insert(out.end(), face.begin(), face.end());
    }
    return out;
}

// A path that does not open leaves the stream failed, so the write does nothing and the result is
// false.
bool TexWriter::Save(const std::string& path) const
{
    std::vector<uint8_t> bytes = Bytes();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace Tandrevel
