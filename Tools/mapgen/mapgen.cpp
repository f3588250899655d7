// mapgen: writes the sample program's assets into a folder: the terrain textures and the sky box.
//
//   mapgen [--resolution N] [--scale X,Y,Z] [--seed S] --output FOLDER
//
// Everything comes from seeded value noise on an integer hash, so the same arguments give the same
// bytes on every machine.
#include "TexWriter.h"
#include "ValueNoise.h"

#include "assets/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t LayerTextureSize = 256;
constexpr int32_t SkyFaceSize = 128;

struct Colour
{
    float r, g, b;
};

uint8_t Byte(float v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

bool Save(const TexWriter& file, const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    if (file.Save(path.string()))
        return true;
    std::fprintf(stderr, "mapgen: cannot write %s\n", path.string().c_str());
    return false;
}

// A layer texture: the tint, darkened and lightened by fine noise, with its full mip chain.
bool SaveLayerTexture(const std::filesystem::path& path, uint32_t seed, const Colour& tint)
{
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(LayerTextureSize) * LayerTextureSize * 4);
    for (int32_t y = 0; y < LayerTextureSize; ++y)
        for (int32_t x = 0; x < LayerTextureSize; ++x)
        {
            float shade = 0.6f + 0.8f * ValueNoise::Sample(seed, x, y, 0, 32, 1);
            pixels.insert(pixels.end(),
                          {Byte(tint.r * shade), Byte(tint.g * shade), Byte(tint.b * shade), 255});
        }
    TexWriter file = TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, LayerTextureSize,
                                           LayerTextureSize, {pixels}, true);
    file.filter = Texture::Smooth;
    return Save(file, path);
}

// The direction a cube-map face's texel looks along, for face coordinates s and t from -1 to 1,
// in the faces' order +x, -x, +y, -y, +z, -z; t grows downwards on the side faces.
void FaceDirection(int32_t face, float s, float t, float direction[3])
{
    const float directions[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t},
                                    {s, -1, -t}, {s, -t, 1},  {-s, -t, -1}};
    float length =
        std::sqrt(directions[face][0] * directions[face][0] + directions[face][1] * directions[face][1] +
                  directions[face][2] * directions[face][2]);
    for (int32_t i = 0; i < 3; ++i)
        direction[i] = directions[face][i] / length;
}

// The sky box: a gradient from a pale horizon to a deep zenith, the horizon's colour below it.
bool SaveSky(const std::filesystem::path& path)
{
    const Colour horizon = {0.78f, 0.85f, 0.92f};
    const Colour zenith = {0.22f, 0.42f, 0.78f};
    std::vector<std::vector<uint8_t>> faces(6);
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t y = 0; y < SkyFaceSize; ++y)
            for (int32_t x = 0; x < SkyFaceSize; ++x)
            {
                float direction[3];
                FaceDirection(face, (float(x) + 0.5f) / SkyFaceSize * 2 - 1,
                              (float(y) + 0.5f) / SkyFaceSize * 2 - 1, direction);
                float up = std::sqrt(std::max(direction[1], 0.0f));
                faces[size_t(face)].insert(faces[size_t(face)].end(),
                                           {Byte(horizon.r + (zenith.r - horizon.r) * up),
                                            Byte(horizon.g + (zenith.g - horizon.g) * up),
                                            Byte(horizon.b + (zenith.b - horizon.b) * up), 255});
            }
    TexWriter file =
        TexWriter::FromPixels(Texture::RGBA, Texture::Cubemap, SkyFaceSize, SkyFaceSize, faces, true);
    file.filter = Texture::Smooth;
    return Save(file, path);
}

int Usage(const char* message)
{
    std::fprintf(stderr,
                 "mapgen: %s\nusage: mapgen [--resolution N] [--scale X,Y,Z] [--seed S] --output FOLDER\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    uint32_t seed = 7;
    std::filesystem::path output;
    for (int i = 1; i < argc; ++i)
    {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage(("missing value of " + option).c_str());
        std::string value = argv[++i];
        if (option == "--seed")
            seed = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else if (option == "--output")
            output = value;
        else
            return Usage(("unknown option " + option).c_str());
    }
    if (output.empty())
        return Usage("no output folder");
    bool written = SaveLayerTexture(output / "Materials/Terrain/grass.tex", seed, {0.32f, 0.48f, 0.18f}) &&
                   SaveLayerTexture(output / "Materials/Terrain/rock.tex", seed + 1, {0.5f, 0.47f, 0.43f}) &&
                   SaveSky(output / "Materials/Sky/skybox_texture.tex");
    return written ? 0 : 1;
}
