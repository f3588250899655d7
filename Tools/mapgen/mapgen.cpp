// mapgen: writes the sample program's assets into a folder: the terrain map (Maps/terrain.map),
// its layer textures and the sky box.
//
//   mapgen [--resolution N] [--scale X,Y,Z] [--seed S] --output FOLDER
//
// Everything comes from seeded value noise on an integer hash, so the same arguments give the same
// bytes on every machine. The terrain is gentle around the player's start and hilly elsewhere.
#include "SceneWriter.h"
#include "TexWriter.h"
#include "ValueNoise.h"

#include "assets/Texture.h"
#include "core/Mat4.h"
#include "core/Math.h"
#include "core/Object.h"
#include "core/Quat.h"
#include "core/Vec3.h"
#include "terrain/TerrainLayer.h"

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
constexpr int32_t MapVersion = 39;
// Where the sample's player starts, in world units.
constexpr float StartX = 224.0f;
constexpr float StartZ = -500.0f;
// The ground rises from gentle to hilly between these distances from the start, in world units.
constexpr float GentleRadius = 60.0f;
constexpr float HillyRadius = 360.0f;
// Rock shows on slopes steeper than this, fully from RockSlope + RockBlend on (degrees).
constexpr float RockSlope = 30.0f;
constexpr float RockBlend = 15.0f;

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

// A layer texture: the tint, darkened and lightened by fine noise, with its full mip chain. The
// terrain repeats it across the ground, so the noise repeats with the texture's size.
bool SaveLayerTexture(const std::filesystem::path& path, uint32_t seed, const Colour& tint)
{
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(LayerTextureSize) * LayerTextureSize * 4);
    for (int32_t y = 0; y < LayerTextureSize; ++y)
        for (int32_t x = 0; x < LayerTextureSize; ++x)
        {
            float shade = 0.6f + 0.8f * ValueNoise::Sample(seed, x, y, 0, 32, 1, false, LayerTextureSize,
                                                           LayerTextureSize);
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

// Heights from 0 to 1, (x, z) at z * resolution + x: a low, gently rolling ground everywhere, with
// hills that fade in away from the start. The terrain is centred on the origin.
std::vector<float> Heights(int32_t resolution, const float scale[3], uint32_t seed)
{
    const float startx = StartX / scale[0] + float(resolution / 2);
    const float startz = StartZ / scale[2] + float(resolution / 2);
    std::vector<float> heights(size_t(resolution) * size_t(resolution));
    for (int32_t z = 0; z < resolution; ++z)
        for (int32_t x = 0; x < resolution; ++x)
        {
            float distance = std::hypot((float(x) - startx) * scale[0], (float(z) - startz) * scale[2]);
            float t = std::clamp((distance - GentleRadius) / (HillyRadius - GentleRadius), 0.0f, 1.0f);
            float hilliness = t * t * (3.0f - 2.0f * t);
            float gentle = ValueNoise::Sample(seed, x, z, 1, 128, 32, true);
            float ridge =
                std::clamp((ValueNoise::Sample(seed, x, z, 0, 256, 8, true) - 0.45f) / 0.4f, 0.0f, 1.0f);
            heights[size_t(z) * size_t(resolution) + size_t(x)] =
                std::min(0.08f + 0.05f * gentle + hilliness * 0.7f * ridge * ridge, 1.0f);
        }
    return heights;
}

// The slope in degrees at each sample, from the central differences of the heights in world units.
float Slope(const std::vector<float>& heights, int32_t resolution, const float scale[3], int32_t x, int32_t z)
{
    auto at = [&](int32_t sx, int32_t sz)
    {
        sx = std::clamp(sx, 0, resolution - 1);
        sz = std::clamp(sz, 0, resolution - 1);
        return heights[size_t(sz) * size_t(resolution) + size_t(sx)] * scale[1];
    };
    float dx = (at(x + 1, z) - at(x - 1, z)) / (2.0f * scale[0]);
    float dz = (at(x, z + 1) - at(x, z - 1)) / (2.0f * scale[2]);
    return Math::Degrees(std::atan(std::sqrt(dx * dx + dz * dz)));
}

// The sample's map: the world settings, one directional light and the terrain, whose layer 0 (grass)
// covers everything and layer 1 (rock) the steep slopes; every other layer value as a new layer has it.
bool SaveMap(const std::filesystem::path& path, int32_t resolution, const float scale[3], uint32_t seed)
{
    SceneWriter scene;
    scene.version = MapVersion;

    SceneWriter::Record light;
    light.classcode = Object::DirectionalLightClass;
    light.shadowmode = 3;
    // The light's turn in each form the file keeps: Euler angles, quaternion and matrix.
    light.rotation = {50, 30, 0};
    const Quat quaternion(Vec3(50, 30, 0));
    light.quaternion = {quaternion.x, quaternion.y, quaternion.z, quaternion.w};
    Mat4 turn;
    turn.MakeRotation(quaternion);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            light.matrix[size_t(row * 4 + column)] = turn[row][column];
    light.lightrange = 1000;
    scene.records.push_back(light);

    SceneWriter::Terrain& terrain = scene.terrain;
    terrain.resolution = resolution;
    terrain.scale = {scale[0], scale[1], scale[2]};
    const std::vector<float> heights = Heights(resolution, scale, seed);
    terrain.heights.reserve(heights.size());
    for (float height : heights)
        terrain.heights.push_back(uint16_t(std::lround(height * 65535.0f)));
    const TerrainLayer fresh;
    for (SceneWriter::Layer& layer : terrain.layers)
    {
        layer.scale = fresh.scale.x;
        layer.slope = {fresh.slopeconstraints.x, fresh.slopeconstraints.y, fresh.slopeconstraints.z};
        layer.height = {fresh.heightconstraints.x, fresh.heightconstraints.y, fresh.heightconstraints.z};
        layer.displacement = fresh.displacement;
        layer.mappingmode = fresh.texturemappingmode;
        layer.lookupmode = fresh.texturelookupmode;
    }
    terrain.layers[0].textures[0] = "Materials/Terrain/grass.tex";
    terrain.layers[1].textures[0] = "Materials/Terrain/rock.tex";
    std::vector<uint8_t>& weights = terrain.alphamaps[0];
    weights.reserve(heights.size() * 4);
    for (int32_t z = 0; z < resolution; ++z)
        for (int32_t x = 0; x < resolution; ++x)
        {
            float rock =
                std::clamp((Slope(heights, resolution, scale, x, z) - RockSlope) / RockBlend, 0.0f, 1.0f);
            weights.insert(weights.end(), {255, Byte(rock), 0, 0});
        }

    std::filesystem::create_directories(path.parent_path());
    if (scene.Save(path.string()))
        return true;
    std::fprintf(stderr, "mapgen: cannot write %s\n", path.string().c_str());
    return false;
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
    int32_t resolution = 1024;
    float scale[3] = {1, 100, 1};
    uint32_t seed = 7;
    std::filesystem::path output;
    for (int i = 1; i < argc; ++i)
    {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage(("missing value of " + option).c_str());
        std::string value = argv[++i];
        if (option == "--resolution")
            resolution = std::atoi(value.c_str());
        else if (option == "--scale")
        {
            if (std::sscanf(value.c_str(), "%f,%f,%f", &scale[0], &scale[1], &scale[2]) != 3)
                return Usage("the scale is three numbers: X,Y,Z");
        }
        else if (option == "--seed")
            seed = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else if (option == "--output")
            output = value;
        else
            return Usage(("unknown option " + option).c_str());
    }
    if (output.empty())
        return Usage("no output folder");
    if (resolution < 64 || resolution > 8192 || (resolution & (resolution - 1)) != 0)
        return Usage("the resolution is a power of two from 64 to 8192");
    for (float axis : scale)
        if (!std::isfinite(axis) || axis <= 0)
            return Usage("every scale is above 0");
    bool written = SaveLayerTexture(output / "Materials/Terrain/grass.tex", seed, {0.32f, 0.48f, 0.18f}) &&
                   SaveLayerTexture(output / "Materials/Terrain/rock.tex", seed + 1, {0.5f, 0.47f, 0.43f}) &&
                   SaveSky(output / "Materials/Sky/skybox_texture.tex") &&
                   SaveMap(output / "Maps/terrain.map", resolution, scale, seed);
    return written ? 0 : 1;
}
