#pragma once

#include "PrintCapture.h"
#include "TempFolder.h"
#include "TexWriter.h"
#include "assets/Texture.h"

#include <string>
#include <vector>

namespace Tandrevel
{

// Pixels whose bytes tell their place: byte i of a level is (i * 7 + seed) & 255.
inline std::vector<uint8_t> Pattern(size_t bytes, int seed = 0)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 7 + size_t(seed));
    return data;
}

// A valid TEX file of level-0 pixels from Pattern, one face or six, one level or the chain.
inline TexWriter ValidTex(int32_t format, int32_t width, int32_t height, bool chain,
                          int32_t target = Texture::Texture2D, int32_t depth = 1)
{
    int32_t faces = target == Texture::Cubemap ? 6 : 1;
    std::vector<std::vector<uint8_t>> pixels;
    for (int32_t face = 0; face < faces; ++face)
        pixels.push_back(Pattern(size_t(Texture::GetDataSize(width, height, depth, format)) * (Texture::IsCompressed(format) ? 4 : 1), face));
    TexWriter file = TexWriter::FromPixels(format, target, width, height, pixels, chain, depth);
    return file;
}

// Every line the texture loader may print for a file.
inline bool IsTextureLine(const std::string& line)
{
    return StartsWithOneOf(
        line,
        {"Loading texture ", "Error: Failed to load texture ", "Error: Texture file header not found.",
         "Error: Unsupported texture file version.", "Error: Texture mipmap width contained in file (",
         "Error: Texture mipmap height contained in file (",
         "Error: Texture mipmap data size contained in file (", "Error: Texture mipmap count (",
         "Error: Texture file is truncated.", "Error: Failed to intialize texture.", "Deleting texture "});
}

// The seed files of the TEX mutation tests: a 2D chain, compressed levels, a cube map and a 3D
// texture.
inline std::vector<std::string> TexSeeds()
{
    std::vector<std::string> seeds;
    for (const TexWriter& file : {ValidTex(Texture::RGBA, 8, 4, true), ValidTex(Texture::DXT5, 8, 8, true),
                                  ValidTex(Texture::RGBA, 2, 2, true, Texture::Cubemap),
                                  ValidTex(Texture::Intensity16, 4, 2, false, Texture::Texture3D, 2)})
    {
        std::vector<uint8_t> bytes = file.Bytes();
        seeds.emplace_back(bytes.begin(), bytes.end());
    }
    return seeds;
}

// Loads the file unmanaged, binds it once in each of three frames (streaming what the loading
// mode leaves pending) and releases it.
inline void LoadAndStream(const std::string& path)
{
    if (Texture* texture = Texture::Load(path, Asset::Unmanaged))
    {
        for (int32_t frame = 0; frame < 3; ++frame)
        {
            Texture::streamgate = -1;
            texture->Bind(0);
        }
        texture->Release();
    }
}

// Writes the file into the folder and returns its path.
inline std::string Save(const TempFolder& folder, const std::string& name, const TexWriter& file)
{
    std::vector<uint8_t> bytes = file.Bytes();
    folder.Write(name, std::string(bytes.begin(), bytes.end()));
    return folder.Path(name);
}

} // namespace Tandrevel
