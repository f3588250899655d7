// mktex: writes a TEX file, 2D or cube map, one level or the full box-filtered chain, from raw
// texel bytes or from a pattern.
//
//   mktex OUT.tex --format CODE --size WxH [--cube] [--chain] [--filter 0|1] [--clamp X,Y,Z]
//         (--raw FILE | --solid R,G,B,A | --checker CELL | --noise SEED | --normal | --radial | --water FRAME)
//
// --radial is white at the centre falling smoothly to 0 at the edge of the inscribed circle, in
// every channel: the soft spot of particles and the glow of lens flares.
// --noise SEED is value noise in every channel that repeats with the image's size, so that a
// texture drawn repeated (bark, ground) shows no seam where its copies meet.
// --water FRAME is frame FRAME (0 to 63) of the water's moving normal map: x in red, z in green and
// up in blue, each from 0 to 1, of waves that tile across the image and whose frames run in a loop
// (frame 63 leads into frame 0 as any frame into the next).
// Patterns give colours from 0 to 1 that are stored in the format's own texel layout; --raw takes
// level 0 of each face in that layout, or for a compressed format the block bytes of every level
// and face in file order.
#include "TexWriter.h"
#include "ValueNoise.h"

#include "assets/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

struct Colour
{
    float r, g, b, a;
};

// The water's normal at the image point (u, v), both 0 to 1, in frame (of 64): the slope of a sum
// of waves with whole numbers of crests across the image and of cycles through the 64 frames.
Colour WaterNormal(float u, float v, int32_t frame)
{
    struct Wave
    {
        int32_t x, y, cycles;
        float height, phase;
    };
    const Wave waves[] = {{1, 2, 1, 1.0f, 0.0f}, {3, -1, 2, 0.5f, 1.3f}, {-2, 3, -1, 0.5f, 2.1f},
                          {5, 4, 3, 0.2f, 0.7f}, {-6, 1, 2, 0.15f, 4.0f}};
    const float pi2 = 6.28318530718f;
    float du = 0.0f, dv = 0.0f;
    for (const Wave& w : waves)
    {
        const float angle = pi2 * (w.x * u + w.y * v) - pi2 * w.cycles * frame / 64.0f + w.phase;
        du += w.height * pi2 * w.x * std::cos(angle);
        dv += w.height * pi2 * w.y * std::cos(angle);
    }
    // Gentle slopes: the steepest a fifth or so off the vertical.
    const float scale = 0.012f;
    float nx = -du * scale, nz = -dv * scale;
    const float length = std::sqrt(nx * nx + nz * nz + 1.0f);
    return {nx / length * 0.5f + 0.5f, nz / length * 0.5f + 0.5f, 1.0f / length * 0.5f + 0.5f, 1.0f};
}

uint16_t Half(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000;
    int32_t exponent = int32_t((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = (bits >> 13) & 0x3ff;
    if (value == 0.0f || exponent <= 0)
        return uint16_t(sign);
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    return uint16_t(sign | uint32_t(exponent) << 10 | mantissa);
}

// An unsigned float of the packed format: 5 exponent bits and mantissabits mantissa bits.
uint32_t SmallFloat(float value, int mantissabits)
{
    if (!(value > 0.0f))
        return 0;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    int32_t exponent = int32_t((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0)
        return 0;
    if (exponent >= 31)
        exponent = 30;
    return uint32_t(exponent) << mantissabits | ((bits & 0x7fffff) >> (23 - mantissabits));
}

std::vector<uint8_t> Encode(const Colour& c, int32_t format)
{
    auto byte = [](float v) { return uint8_t(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); };
    // Grown first and copied into: inserting a pointer range trips a false overflow warning in
    // optimised builds.
    auto put = [](std::vector<uint8_t>& out, const void* p, size_t n)
    {
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, p, n);
    };
    std::vector<uint8_t> out;
    switch (format)
    {
    case Texture::RGBA:
        return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
    case Texture::BGRA:
        return {byte(c.b), byte(c.g), byte(c.r), byte(c.a)};
    case Texture::RGB:
        return {byte(c.r), byte(c.g), byte(c.b)};
    case Texture::BGR:
        return {byte(c.b), byte(c.g), byte(c.r)};
    case Texture::RG:
        return {byte(c.r), byte(c.g)};
    case Texture::Alpha:
        return {byte(c.a)};
    case Texture::Intensity:
        return {byte(c.r)};
    case Texture::Intensity16:
    case Texture::EditableHeightmap:
    {
        uint16_t v = uint16_t(std::lround(std::fmin(std::fmax(c.r, 0.0f), 1.0f) * 65535.0f));
        put(out, &v, 2);
        return out;
    }
    case Texture::Intensity32:
    case Texture::Depth:
    case Texture::DepthCompare:
        put(out, &c.r, 4);
        return out;
    case Texture::R32UI:
    {
        uint32_t v = uint32_t(std::lround(std::fmax(c.r, 0.0f) * 255.0f));
        put(out, &v, 4);
        return out;
    }
    case Texture::RGBA16:
        for (float v : {c.r, c.g, c.b, c.a})
        {
            uint16_t h = Half(v);
            put(out, &h, 2);
        }
        return out;
    case Texture::RGBA32:
        for (float v : {c.r, c.g, c.b, c.a})
            put(out, &v, 4);
        return out;
    case Texture::R11G11B10F:
    {
        uint32_t packed = SmallFloat(c.r, 6) | SmallFloat(c.g, 6) << 11 | SmallFloat(c.b, 5) << 22;
        put(out, &packed, 4);
        return out;
    }
    default:
        return out;
    }
}

int Usage(const char* message)
{
    std::fprintf(stderr,
                 "mktex: %s\nusage: mktex OUT.tex --format CODE --size WxH [--cube] [--chain] "
                 "[--filter 0|1] [--clamp X,Y,Z] (--raw FILE | --solid R,G,B,A | --checker CELL | "
                 "--noise SEED | --normal | --radial | --water FRAME)\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage("no output file");
    std::string output = argv[1], pattern, argument;
    int32_t format = Texture::RGBA, width = 0, height = 0, filter = 0, clamp[3] = {0, 0, 0};
    bool cube = false, chain = false;
    for (int i = 2; i < argc; ++i)
    {
        std::string option = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (option == "--format")
            format = std::atoi(next().c_str());
        else if (option == "--size")
        {
            if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2)
                return Usage("bad --size");
        }
        else if (option == "--cube")
            cube = true;
        else if (option == "--chain")
            chain = true;
        else if (option == "--filter")
            filter = std::atoi(next().c_str());
        else if (option == "--clamp")
            std::sscanf(next().c_str(), "%d,%d,%d", &clamp[0], &clamp[1], &clamp[2]);
        else if (option == "--raw" || option == "--solid" || option == "--checker" || option == "--noise" ||
                 option == "--water")
        {
            pattern = option;
            argument = next();
        }
        else if (option == "--normal" || option == "--radial")
            pattern = option;
        else
            return Usage(("unknown option " + option).c_str());
    }
    if (!Texture::IsKnownFormat(format))
        return Usage("unknown format");
    if (width < 1 || height < 1 || pattern.empty())
        return Usage("a size and a source are needed");
    int32_t faces = cube ? 6 : 1;
    std::vector<std::vector<uint8_t>> pixels(static_cast<size_t>(faces));
    if (pattern == "--raw")
    {
        std::ifstream file(argument, std::ios::binary);
        if (!file)
            return Usage("cannot read the raw file");
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t face = size_t(Texture::GetDataSize(width, height, 1, format));
        if (Texture::IsCompressed(format))
            pixels.assign(1, bytes);
        else
            for (int32_t f = 0; f < faces; ++f)
                pixels[size_t(f)].assign(bytes.begin() + std::min(bytes.size(), f * face),
                                         bytes.begin() + std::min(bytes.size(), (f + 1) * face));
    }
    else
    {
        if (Texture::IsCompressed(format))
            return Usage("compressed formats take --raw block bytes");
        Colour solid{1, 1, 1, 1};
        std::sscanf(argument.c_str(), "%f,%f,%f,%f", &solid.r, &solid.g, &solid.b, &solid.a);
        int32_t cell = std::max(1, std::atoi(argument.c_str()));
        uint32_t seed = uint32_t(std::strtoul(argument.c_str(), nullptr, 10));
        for (int32_t f = 0; f < faces; ++f)
        {
            for (int32_t y = 0; y < height; ++y)
            {
                for (int32_t x = 0; x < width; ++x)
                {
                    Colour c = solid;
                    if (pattern == "--checker")
                    {
                        float v = ((x / cell + y / cell) % 2) ? 1.0f : 0.0f;
                        c = {v, v, v, 1.0f};
                    }
                    else if (pattern == "--noise")
                    {
                        auto noise = [&](int32_t channel)
                        { return ValueNoise::Sample(seed, x, y, channel, 32, 2, false, width, height); };
                        c = {noise(0), noise(1), noise(2), noise(3)};
                    }
                    else if (pattern == "--water")
                        c = WaterNormal((x + 0.5f) / width, (y + 0.5f) / height, std::atoi(argument.c_str()) & 63);
                    else if (pattern == "--normal")
                        c = {0.5f, 0.5f, 1.0f, 1.0f};
                    else if (pattern == "--radial")
                    {
                        const float dx = (x + 0.5f) / width * 2 - 1, dy = (y + 0.5f) / height * 2 - 1;
                        const float s = std::max(0.0f, 1 - std::sqrt(dx * dx + dy * dy));
                        const float v = s * s * (3 - 2 * s);
                        c = {v, v, v, v};
                    }
                    std::vector<uint8_t> texel = Encode(c, format);
                    pixels[size_t(f)].insert(pixels[size_t(f)].end(), texel.begin(), texel.end());
                }
            }
            // EditableHeightmap stores 16-bit heights at the level's start, then padding.
            pixels[size_t(f)].resize(size_t(Texture::GetDataSize(width, height, 1, format)), 0);
        }
    }
    TexWriter file = TexWriter::FromPixels(format, cube ? Texture::Cubemap : Texture::Texture2D, width,
                                           height, pixels, chain);
    file.filter = filter;
    std::copy(clamp, clamp + 3, file.clamp);
    if (!file.Save(output))
    {
        std::fprintf(stderr, "mktex: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
