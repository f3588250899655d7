/*
 * Runs the terrain against a real GL context, from creation through height read-back to alpha maps
 * and clipmap shader variants. Each test writes the shader files it needs into a temporary working
 * folder before Terrain::Create, because shaders load by path relative to that folder at creation
 * and again when a variant is requested. Printed lines captured during these calls serve as
 * evidence: failure lines show which files were asked for, and loading lines show whether a
 * variant was loaded or reused. GPU results are checked by reading texels back and comparing them
 * with the samples or with fixed values.
 */
#include "GLTest.h"
#include "PrintCapture.h"
#include "TempFolder.h"
#include "TerrainAlphaWrites.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Texture.h"
#include "opengl/OpenGL.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

// The terrain on the OpenGL driver: a small window context is current, the world is fresh, and
// the working folder is a temporary one where the test writes the terrain shaders it wants.
class TerrainGLTest : public GLTest
{
protected:
    // The order is part of the test: CreateMakesItsMaterialsAndTextures compares the loader's
    // failure lines with this list entry by entry, so it must follow the order in which an
    // editable terrain loads its shaders.
    static constexpr const char* Names[11] = {"stamp",   "updatenormals",   "clear", "clipmap",
                                              "shadow",  "terrain",         "terrain_lowres",
                                              "textured", "textured_lowres", "solid", "wireframe"};

    TempFolder folder;
    std::filesystem::path previous;
    OpenGL2Context* context = nullptr;
    World* world = nullptr;

    void SetUp() override
    {
        GLTest::SetUp();
        context = OpenContext(64, 64);
        ASSERT_NE(context, nullptr);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
        world = World::Create();
    }

    void TearDown() override
    {
        if (world)
            world->Release();
        // Clears the current world, so that no pointer to the released one carries over into the
        // next test.
        World::SetCurrent(nullptr);
        std::filesystem::current_path(previous);
        OpenGL::CheckError();
        GLTest::TearDown();
    }

    // A valid program; the clipmap one uses a uniform that only its normal-2 variant declares.
    void WriteShader(const std::string& name) const
    {
        const bool clipmap = name == "clipmap";
        // The clipmap's main() multiplies by normal2scale because a GLSL linker may drop a uniform
        // that is declared but unused, and GetUniform would then have nothing to find in the
        // variant.
        folder.Write("Shaders/Terrain/" + name + ".shader",
                     "@OpenGL4.Vertex\n#version 400\nin vec3 vertex_position;\n"
                     "void main()\n{\n    gl_Position = vec4(vertex_position, 1.0);\n}\n"
                     "@OpenGL4.Fragment\n#version 400\nout vec4 fragData0;\n" +
                         std::string(clipmap ? "#ifdef TERRAIN_LAYER_NORMAL2\nuniform float normal2scale;\n#endif\n"
                                             : "") +
                         "void main()\n{\n    fragData0 = vec4(1.0);\n" +
                         (clipmap ? "#ifdef TERRAIN_LAYER_NORMAL2\n    fragData0.x *= normal2scale;\n#endif\n" : "") +
                         "}\n");
    }

    // Returns the matching lines in print order with repeats kept, so callers can check the order
    // and the number of messages as well as their presence.
    static std::vector<std::string> LinesWith(const PrintCapture& capture, const std::string& part)
    {
        std::vector<std::string> found;
        for (const std::string& line : capture.lines)
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

// Creation with every terrain shader present, editable and not, and then in a folder without
// them: materials, shaders, texture units, formats, the flat normal texture and the current buffer.
TEST_F(TerrainGLTest, CreateMakesItsMaterialsAndTextures)
{
    for (const char* name : Names)
        WriteShader(name);
    for (bool editable : {false, true})
    {
        // A new capture for each round, so a failure is counted against the creation that printed
        // it.
        PrintCapture capture;
        Terrain* terrain = Terrain::Create(64, editable);
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(Buffer::GetCurrent(), context);
        EXPECT_TRUE(LinesWith(capture, "Failed").empty());
        EXPECT_EQ(terrain->heightmap->GetFormat(), editable ? Texture::EditableHeightmap : Texture::Intensity16);
        EXPECT_EQ(terrain->heightmap->GetFilter(), Texture::Smooth);
        ASSERT_NE(terrain->normalmap, nullptr);
        for (int32_t i = 0; i < Terrain::MaterialCount; ++i)
        {
            Material* material = terrain->materials[i];
            ASSERT_NE(material, nullptr);
            EXPECT_TRUE(material->alwaysuseshader) << i;
            // A fixed terrain carries shaders in materials 0 and 4 only; an editable one has them
            // in every material.
            EXPECT_EQ(material->GetShader(0) != nullptr, editable || i == 0 || i == 4) << i << " " << editable;
            EXPECT_EQ(material->GetTexture(0), i <= 4 ? terrain->heightmap : nullptr) << i;
            // This is the state straight after creation: material 0 has the height map on unit 0
            // but nothing on unit 8. TerrainPassTest finds the normal map there once
            // UpdateTerrainCache has run.
            EXPECT_EQ(material->GetTexture(8), i >= 2 && i <= 4 ? terrain->normalmap : nullptr) << i;
        }
        Texture* flat = terrain->flatnormaltexture;
        ASSERT_NE(flat, nullptr);
        EXPECT_EQ(flat->GetFormat(), Texture::RGBA);
        // Seven levels are a full chain from 64: 64, 32, 16, 8, 4, 2, 1. The loop below reads the
        // first and the last of them.
        EXPECT_EQ(flat->CountMipmaps(), 7);
        for (int32_t level : {0, 6})
        {
            std::vector<uint8_t> texels(size_t(flat->GetMipmapSize(level)));
            flat->GetPixels(texels.data(), level);
            // Decoded as twice the value minus one, 127, 127, 255 is about (0, 0, 1), a normal
            // without tilt. The assertion stops at the first wrong texel instead of reporting each
            // one.
            for (size_t i = 0; i < texels.size(); i += 4)
                ASSERT_EQ(std::vector<uint8_t>(texels.begin() + long(i), texels.begin() + long(i) + 4),
                          (std::vector<uint8_t>{127, 127, 255, 255}))
                    << "level " << level << " byte " << i;
        }
        terrain->Release();
    }

    // Another buffer current stays current.
    Buffer* other = Buffer::Create(8, 8, 1, 0, 0);
    Buffer::SetCurrent(other);
    Terrain* terrain = Terrain::Create(64);
    EXPECT_EQ(Buffer::GetCurrent(), other);
    terrain->Release();
    // The context becomes current again before the other buffer is released, so the current buffer
    // is never one that is going away.
    Buffer::SetCurrent(context);
    other->Release();

    // Without the files every missing shader says so once, and the terrain is still made.
    TempFolder empty;
    std::filesystem::current_path(empty.Path());
    PrintCapture capture;
    // Editable, because only then is every shader in Names requested.
    terrain = Terrain::Create(64, true);
    ASSERT_NE(terrain, nullptr);
    std::vector<std::string> expected;
    for (const char* name : Names)
        expected.push_back("Error: Failed to load shader \"" + empty.Path("Shaders/Terrain/") + name + ".shader\"");
    EXPECT_EQ(LinesWith(capture, "Failed to load shader"), expected);
    EXPECT_EQ(terrain->clipmapshader, nullptr);
    EXPECT_EQ(terrain->materials[0]->GetShader(0), nullptr);
    terrain->Release();
    // Leaves the empty folder before its object is destroyed at the end of the test.
    std::filesystem::current_path(folder.Path());
}

// Heights through the height-map texture of both formats: immediate edits write their texel and
// the samples read back exactly.
TEST_F(TerrainGLTest, HeightsReadBackFromTheHeightMap)
{
    // The fixed seed gives the same 4096 samples on every run.
    std::mt19937 random(5);
    std::vector<uint16_t> samples(64 * 64);
    for (uint16_t& sample : samples)
        sample = uint16_t(random());
    // Both ends and the middle of the 16-bit range, where a rounding slip on the way through the
    // texture would show. They replace the first six texels of row 0.
    const uint16_t edges[] = {0, 1, 32767, 32768, 65534, 65535};
    std::copy(std::begin(edges), std::end(edges), samples.begin());
    for (bool editable : {false, true})
    {
        Terrain* terrain = Terrain::Create(64, editable);
        ASSERT_NE(terrain, nullptr);
        terrain->heightmap->SetPixels(samples.data());
        // Zeroing the heights in memory means that a match below can only have come from the
        // texture.
        std::fill(terrain->heights, terrain->heights + samples.size(), uint16_t(0));
        terrain->ReadHeightsFromTexture();
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), terrain->heights)) << editable;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(terrain->heights[i], edges[i]) << editable;

        // The last argument asks for an immediate write to the texture. 0.5 * 65535 is 32767.5,
        // which is stored as 32768, at index 20 * 64 + 10 = 1290 because rows run along the second
        // coordinate.
        terrain->SetHeight(10, 20, 0.5f, true);
        terrain->SetHeight(63, 63, 1.0f, true);
        std::vector<uint16_t> texels(samples.size());
        terrain->heightmap->GetPixels(texels.data());
        EXPECT_EQ(texels[20 * 64 + 10], 32768) << editable;
        EXPECT_EQ(texels[63 * 64 + 63], 65535) << editable;
        // The neighbouring texel still holds its random sample, so the edit touched no more than
        // its own place in the row.
        EXPECT_EQ(texels[20 * 64 + 11], samples[20 * 64 + 11]) << editable;
        terrain->Release();
    }
}

// Layers on GL: new alpha maps, the alpha-write table the test driver also runs, and the clipmap
// shader variants.
TEST_F(TerrainGLTest, LayersAlphaMapsAndClipmapShaders)
{
    WriteShader("clipmap");
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    Texture* texture = Texture::Create(8, 8);
    // Four layers share an alpha map, so layers 1, 5 and 15 fall into groups 0, 1 and 3 (15 / 4 =
    // 3), the maps checked below.
    for (int32_t layer : {1, 5, 15})
        terrain->SetLayerTexture(layer, texture, 0);
    texture->Release();
    for (int32_t m : {0, 1, 3})
    {
        Texture* map = terrain->alphamaps[m];
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetFilter(), Texture::Smooth);
        EXPECT_EQ(map->attachcount, 1);
        // Prefilled with ones, so that the zeros counted below must have been read from the map.
        std::vector<uint8_t> texels(size_t(map->GetMipmapSize(0)), 1);
        map->GetPixels(texels.data());
        EXPECT_EQ(std::count(texels.begin(), texels.end(), 0), long(texels.size())) << m;
    }
    CheckTerrainAlphaWrites(terrain, context);

    PrintCapture capture;
    Shader* plain = terrain->GetClipmapShader(false, false, false, false, false, false, false, false, false, false,
                                              false, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, terrain->clipmapshader);
    EXPECT_EQ(plain->defines, "");
    EXPECT_EQ(terrain->GetClipmapShader(false, false, false, false, false, false, false, false, false, false,
                                        false, false),
              plain);
    // The capture began after the terrain was made, so the single line belongs to the first of the
    // two requests; the second was served from the stored variant.
    EXPECT_EQ(LinesWith(capture, "Loading shader").size(), 1u);
    Shader* variant =
        terrain->GetClipmapShader(true, false, false, false, false, false, true, false, false, false, false, false);
    ASSERT_NE(variant, nullptr);
    // Each argument is one bit of the key, the first being bit 0. Here the first and seventh are
    // set: 1 + 64 = 0x41. Reordering the parameters would change the keys.
    EXPECT_EQ(terrain->layershaders.at(0x41), variant);
    EXPECT_NE(variant->GetUniform("normal2scale"), nullptr);
    EXPECT_EQ(plain->GetUniform("normal2scale"), nullptr);

    // A variant whose file is missing is null, and is loaded again at the next request.
    std::filesystem::remove(folder.Path("Shaders/Terrain/clipmap.shader"));
    EXPECT_EQ(terrain->GetClipmapShader(false, true, false, false, false, false, false, false, false, false, false,
                                        false),
              nullptr);
    // The failed variant keeps its entry with a null shader, so finding a key in the map does not
    // prove that there is a shader to use.
    EXPECT_EQ(terrain->layershaders.count(0x2), 1u);
    WriteShader("clipmap");
    Shader* second =
        terrain->GetClipmapShader(false, true, false, false, false, false, false, false, false, false, false, false);
    ASSERT_NE(second, nullptr);

    // ClearLayerShaders and the destructor release every variant.
    variant->AddRef();
    terrain->ClearLayerShaders();
    EXPECT_TRUE(terrain->layershaders.empty());
    // The reference added above keeps the shader alive long enough to read its count. One left
    // means the map has given up its own.
    EXPECT_EQ(variant->GetRefCount(), 1);
    variant->Release();
    // Requested afresh because the earlier pointer was borrowed: GetClipmapShader adds no
    // reference for the caller, and ClearLayerShaders released the map's.
    plain = terrain->GetClipmapShader(false, false, false, false, false, false, false, false, false, false, false,
                                      false);
    ASSERT_NE(plain, nullptr);
    plain->AddRef();
    terrain->Release();
    EXPECT_EQ(plain->GetRefCount(), 1);
    plain->Release();
}

} // namespace

} // namespace Tandrevel
