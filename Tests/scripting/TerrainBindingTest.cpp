#include "BindingCaseTest.h"
#include "WorldFixture.h"

#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <tolua++.h>

#include <string>

using namespace Tandrevel;

namespace
{

// A terrain of resolution 64 in the fixture's world, reached by the script as t.
class TerrainBindingTest : public BindingCases<WorldFixture>
{
protected:
    void SetUp() override
    {
        BindingCases<WorldFixture>::SetUp();
        Interpreter::ExecuteString("w = World:GetCurrent() t = Terrain:Create(64.9)");
        terrain = world->terrain;
    }

    Terrain* terrain = nullptr;
};

} // namespace

TEST_F(TerrainBindingTest, CreateRefusesWhatTheEngineRefuses)
{
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->resolution, 64);
    ExpectValues({
        {"tolua.type(t)", "Terrain"},
        {"Terrain:Create(128)", "nil"},
        {"w:GetEntity(0, Object.TerrainClass) == t", "true"},
        {"w:GetEntity(1, Object.TerrainClass)", "nil"},
    });
    // Once the program cleared the world (a sandboxed script cannot), a terrain is made again, of
    // an allowed resolution only.
    world->Clear();
    ExpectValues({
        {"Terrain:Create(100)", "nil"},
        {"tolua.type(Terrain:Create(64, true))", "Terrain"},
    });
    // The world keeps its terrain: the script holds no reference to release.
    EXPECT_EQ(ErrorText("Terrain:Create(64):Release()"), "attempt to index a nil value");
    // A script may delete it, as any entity, and the world forgets it.
    EXPECT_EQ(ErrorText("w:GetEntity(0, Object.TerrainClass):Release()"), "");
    EXPECT_EQ(Eval("w:GetEntity(0, Object.TerrainClass)"), "nil");
    // Without a current world nothing is made.
    World::SetCurrent(nullptr);
    EXPECT_EQ(Eval("Terrain:Create(64)"), "nil");
    World::SetCurrent(world);
}

TEST_F(TerrainBindingTest, EveryShapeReachesItsOverload)
{
    ExpectValues({
        {"select('#', t:SetLayerAlpha(0, 0.5))", "0"},
        {"select('#', t:SetLayerAlpha(0, 10, 20, 0.5))", "0"},
        {"select('#', t:SetLayerAlpha(0, 10, 20, true))", "0"},
        {"select('#', t:SetLayerAlpha(0, 10, 20, nil))", "0"},
        {"select('#', t:SetLayerAlpha(0, 1, 0, 0, 0))", "0"},
        {"select('#', t:SetLayerAlpha(0, 1, 2, 1, 0, 0, 0))", "0"},
        {"t:GetLayerAlpha(0, 1, 2)", "false"},
        {"t:GetLayerAtPoint(3, 4)", "-1"},
        {"(function() t:SetLayerScale(2, 3, 4) return t:GetLayerScale(2):ToString() end)()", "3.000000, 4.000000"},
        {"t:GetLayerScale(99):ToString()", "0.000000, 0.000000"},
        {"(function() t:SetLayerSlopeConstraints(1, 10, 20, 5) return t:GetLayerSlopeConstraints(1):ToString() end)()",
         "10.000000, 20.000000, 5.000000"},
        {"(function() t:SetLayerHeightConstraints(1, 1, 2, 3) return t:GetLayerHeightConstraints(1):ToString() end)()",
         "1.000000, 2.000000, 3.000000"},
        {"t:GetLayerTexture()", "nil"},
        {"t:GetLayerTexture(99, 9)", "nil"},
        {"(function() t:SetLayerTexture(2, nil) return t:GetLayerTexture(2) end)()", "nil"},
        {"(function() t:SetLayerDisplacement(1, 0.25) return t:GetLayerDisplacement(1) end)()", "0.25"},
        {"(function() t:SetLayerTextureLookupMode(1, 1) return t:GetLayerTextureLookupMode(1) end)()", "1"},
        {"(function() t:SetLayerTextureMappingMode(1, 1) return t:GetLayerTextureMappingMode(1) end)()", "1"},
        {"(function() t:SetHeight(1.5, 2.5, 0.5) return t:GetHeight(1, 2) end)()", "0.50000762939453"},
        {"(function() t:SetElevation(3, 3, 0, true) return t:GetElevation(3, 3) end)()", "0"},
        {"rawequal(t:GetNormal(1, 1), t:GetNormal(1, 1))", "false"},
        {"t:GetNormal(1, 1).y > 0", "true"},
        {"t:GetSlope(1, 1) >= 0", "true"},
        {"select('#', t:UpdateNormals())", "0"},
        {"select('#', t:SetTextureStageDistance(10, 2))", "0"},
    });
    EXPECT_FLOAT_EQ(terrain->GetHeight(1, 2), 0.50000762939453125f);
    ExpectErrors({
        {"t:SetLayerAlpha(0, 10, 20)", Mismatch("SetLayerAlpha", 5, "[no object]", "boolean")},
        {"t:SetLayerAlpha(0, 1, 2, 3, 4, 5)", Mismatch("SetLayerAlpha", 5, "number", "boolean")},
        {"t:SetLayerAlpha('x', 1)", Mismatch("SetLayerAlpha", 2, "string", "number")},
        {"t:SetElevation(1, 2, 3)", Mismatch("SetElevation", 5, "[no object]", "boolean")},
        {"Terrain.GetHeight(nil, 1, 2)", "invalid 'self' in function 'GetHeight'"},
        {"t:GetLayerTexture(nil)", Mismatch("GetLayerTexture", 2, "nil", "number")},
    });
}

TEST_F(TerrainBindingTest, HeightmapsLoadFromGeneratedFiles)
{
    std::string eight(64 * 64, '\0');
    std::string sixteen(64 * 64 * 2, '\0');
    eight[64 * 2 + 1] = char(255);
    sixteen[2 * (64 * 2 + 1) + 1] = char(0x80);
    folder.Write("eight.raw", eight);
    folder.Write("sixteen.raw", sixteen);
    ExpectValues({
        {"select('#', t:LoadHeightmap('sixteen.raw'))", "2"},
        {"table.concat({tostring(t:LoadHeightmap('sixteen.raw')), select(2, t:LoadHeightmap('sixteen.raw'))}, ' ')",
         "true sixteen.raw"},
        {"t:GetHeight(1, 2) > 0.5 and t:GetHeight(1, 2) < 0.5001", "true"},
        {"t:LoadHeightmap('eight.raw', 1, 1)", "true"},
        {"t:GetHeight(1, 2) > 0 and t:GetHeight(2, 1) == 0", "true"},
        {"table.concat({tostring(t:LoadHeightmap('missing.raw')), select(2, t:LoadHeightmap('missing.raw'))}, ' ')",
         "false missing.raw"},
        {"t:LoadHeightmap('eight.raw', 1, 2)", "false"},
        // The sandbox refuses a file outside as missing.
        {"table.concat({tostring(t:LoadHeightmap('/etc/hostname')), select(2, t:LoadHeightmap('/etc/hostname'))}, "
         "' ')",
         "false /etc/hostname"},
    });
}

TEST_F(TerrainBindingTest, AVegetationLayerIsAValueWithNothingToCall)
{
    Interpreter::ExecuteString("layer = t:AddVegetationLayer()");
    EXPECT_EQ(Eval("tolua.type(layer)"), "VegetationLayer");
    EXPECT_EQ(ErrorText("layer:GetClassName()"), "attempt to call method 'GetClassName' (a nil value)");
    EXPECT_EQ(ErrorText("layer:Release()"), "attempt to call method 'Release' (a nil value)");
    // What the script's value reaches.
    const auto reached = []
    {
        lua_getglobal(Interpreter::L, "layer");
        void* object = *static_cast<void**>(lua_touserdata(Interpreter::L, -1));
        lua_pop(Interpreter::L, 1);
        return static_cast<VegetationLayer*>(object);
    };
    VegetationLayer* layer = reached();
    ASSERT_NE(layer, nullptr);
    // The layer is an entity of the world, which keeps it: a script that deletes the terrain
    // leaves the layer standing on nothing, and its value still reaches it.
    EXPECT_EQ(ErrorText("w:GetEntity(0, Object.TerrainClass):Release()"), "");
    EXPECT_EQ(world->terrain, nullptr);
    EXPECT_EQ(layer->terrain, nullptr);
    EXPECT_EQ(layer->GetRefCount(), 1);
    EXPECT_EQ(reached(), layer);
    // Clearing the world destroys it: the script's value is cut.
    world->Clear();
    EXPECT_EQ(reached(), nullptr);
    EXPECT_EQ(Eval("tolua.type(layer)"), "VegetationLayer");
}

TEST_F(TerrainBindingTest, ACollectedLayerValueLeavesNoLinkToItsLayer)
{
    // Layer values collected at once, then materials made where their memory was: the terrain's
    // destruction of its layers must write into none of them.
    Interpreter::ExecuteString(
        "for i = 1, 64 do t:AddVegetationLayer() end collectgarbage() collectgarbage() "
        "materials = {} for i = 1, 256 do materials[i] = Material:Create() end");
    world->Clear();
    EXPECT_EQ(Eval("(function() local cut = 0 for i = 1, 256 do "
                   "if not pcall(materials[i].GetClassName, materials[i]) then cut = cut + 1 end end "
                   "return cut end)()"),
              "0");
    Interpreter::ExecuteString("for i = 1, 256 do materials[i]:Release() end materials = nil");
}
