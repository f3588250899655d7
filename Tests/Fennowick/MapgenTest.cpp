#include "CurrentFolder.h"
#include "RunTool.h"
#include "TempFolder.h"
#include "TileSteps.h"
#include "WorldFixture.h"

#include "assets/Texture.h"
#include "graphics/DirectionalLight.h"
#include "scene/Map.h"
#include "terrain/Terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace Tandrevel
{
namespace
{

const std::string Folder = FENNOWICK_FOLDER;

// The sample's generated map and textures, as the build wrote them into the program's folder. The
// engine reads them from there unsandboxed: a sandboxed read never leaves the working folder, the
// test program's own and its data folder.
class MapgenTest : public WorldFixture
{
protected:
    MapgenTest() { sandbox = false; }
};

TEST_F(MapgenTest, TheToolsReadTheGeneratedMapAndTextures)
{
    std::string output;
    // The map names its textures relative to the program's folder.
    ASSERT_EQ(RunTool("cd " + Folder + " && " + MAPDUMP + " Maps/terrain.map", output), 0) << output;
    EXPECT_NE(output.find("version: 39\n"), std::string::npos) << output;
    EXPECT_NE(output.find("layer 0 texture 0: "), std::string::npos) << output;
    EXPECT_EQ(output.find("Error: "), std::string::npos) << output;
    EXPECT_EQ(output.find("DirectionalLight"), output.rfind("DirectionalLight")) << "one light";
    EXPECT_NE(output.find("DirectionalLight"), std::string::npos) << output;
    EXPECT_NE(output.find("terrain: resolution 1024, scale 1 100 1,"), std::string::npos) << output;

    for (const char* texture : {"Materials/Terrain/grass.tex", "Materials/Terrain/rock.tex"})
    {
        ASSERT_EQ(RunTool(std::string(TEXINFO) + " " + Folder + "/" + texture, output), 0)
            << texture << output;
    }
    ASSERT_EQ(RunTool(std::string(TEXINFO) + " " + Folder + "/Materials/Sky/skybox_texture.tex", output), 0)
        << output;
    EXPECT_NE(output.find("target: 4\n"), std::string::npos) << "a cube map\n" << output;
}

// Read from another folder the map itself loads but its textures do not: the tool says so in its
// exit code, not only in the engine's lines.
TEST_F(MapgenTest, MapdumpFailsWhenAFileTheMapNamesDoesNotLoad)
{
    TempFolder folder;
    std::string output;
    EXPECT_EQ(RunTool("cd " + folder.Path() + " && " + MAPDUMP + " " + Folder + "/Maps/terrain.map", output), 1)
        << output;
    EXPECT_NE(output.find("Error: Failed to load texture"), std::string::npos) << output;
    EXPECT_NE(output.find("terrain: resolution 1024,"), std::string::npos) << "the map itself loads\n" << output;
}

TEST_F(MapgenTest, TheLayerTexturesMeetThemselvesWhereTheTerrainRepeatsThem)
{
    for (const char* name : {"Materials/Terrain/grass.tex", "Materials/Terrain/rock.tex"})
    {
        Texture* texture = Texture::Load(Folder + "/" + name, Asset::Unmanaged);
        ASSERT_NE(texture, nullptr) << name;
        const TileSteps steps = TileSteps::Measure(texture);
        texture->Release();
        EXPECT_GT(steps.inside, 0.25) << name;
        EXPECT_LT(steps.wrap, 1.5 * steps.inside) << name << ": inside " << steps.inside;
    }
}

TEST_F(MapgenTest, TheTerrainIsGentleAtTheStartAndHillyElsewhere)
{
    CurrentFolder folder;
    std::filesystem::create_directory_symlink(Folder + "/Materials", folder.Path("Materials"));
    ASSERT_TRUE(Map::Load(Folder + "/Maps/terrain.map", Map::LoadScripts));
    Terrain* terrain = world->terrain;
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(world->lights.Size(), 1u);
    EXPECT_EQ((*world->lights.begin())->GetClass(), Object::DirectionalLightClass);

    const float start = terrain->GetElevation(224, -500);
    EXPECT_GT(start, 5.0f);
    EXPECT_LT(start, 40.0f);
    // The vegetation plants on slopes under 35 degrees, the grass under 20.
    const int32_t resolution = terrain->resolution;
    int64_t gentle = 0, moderate = 0;
    float highest = 0;
    for (int32_t z = 0; z < resolution; ++z)
        for (int32_t x = 0; x < resolution; ++x)
        {
            const float wx = float(x - resolution / 2), wz = float(z - resolution / 2);
            const float slope = terrain->GetSlope(wx, wz);
            gentle += slope < 20.0f;
            moderate += slope < 35.0f;
            highest = std::max(highest, terrain->GetElevation(wx, wz));
        }
    const double texels = double(resolution) * resolution;
    EXPECT_GE(gentle / texels, 0.5);
    EXPECT_GE(moderate / texels, 0.8);
    EXPECT_GT(highest, 60.0f);
}

} // namespace
} // namespace Tandrevel
