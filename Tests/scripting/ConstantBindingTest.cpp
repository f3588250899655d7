#include "BindingCaseTest.h"
#include "WorldFixture.h"

#include "graphics/Light.h"
#include "scene/Pivot.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace Tandrevel;

namespace
{

// Every constant of the registered classes, class by class in registration order.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> Constants = {
    {"Object",
     {{"PivotClass", 1},      {"ModelClass", 2},      {"CameraClass", 3},     {"DirectionalLightClass", 4},
      {"SpotLightClass", 5},  {"PointLightClass", 6}, {"ListenerClass", 7},   {"Vec2Class", 8},
      {"Vec3Class", 9},       {"Vec4Class", 10},      {"Mat4Class", 11},      {"SurfaceClass", 12},
      {"BrushClass", 13},     {"EmitterClass", 14},   {"AttractorClass", 15}, {"JointClass", 17},
      {"LensFlareClass", 18}, {"BoneClass", 19},      {"TerrainClass", 20},   {"TerrainPatchClass", 21},
      {"BufferClass", 22},    {"ContextClass", 23},   {"ShaderClass", 24},    {"ComponentClass", 25},
      {"TextureClass", 26},   {"MaterialClass", 27},  {"SpriteClass", 28},    {"DecalClass", 29}}},
    {"Asset", {{"Unmanaged", 1}, {"CreateNew", 2}, {"LoadQuiet", 4}, {"SkipTextures", 4096}}},
    {"Blend", {{"Solid", 0}, {"Alpha", 1}, {"Shade", 2}, {"Light", 3}, {"Mod2X", 4}, {"Invisible", 5}}},
    {"Buffer",
     {{"Depth", 1},
      {"Color", 2},
      {"Color0", 2},
      {"Color1", 4},
      {"Color2", 8},
      {"Color3", 16},
      {"Color4", 32},
      {"Color5", 64},
      {"Color6", 128},
      {"Color7", 256}}},
    {"Collision",
     {{"None", 0},
      {"Collide", 1},
      {"Prop", 1},
      {"Scene", 2},
      {"Character", 3},
      {"Trigger", 4},
      {"Debris", 5},
      {"Projectile", 6},
      {"LineOfSight", 7},
      {"Fluid", 8}}},
    {"Color", {{"Diffuse", 0}, {"Specular", 1}}},
    {"Device", {{"Landscape", 0}, {"Portrait", 1}}},
    {"Entity",
     {{"NearViewRange", 0},
      {"MediumViewRange", 1},
      {"FarViewRange", 2},
      {"MaxViewRange", 3},
      {"InfiniteViewRange", 4},
      {"LocalAABB", 1},
      {"GlobalAABB", 2},
      {"RecursiveAABB", 4},
      {"RigidBodyPhysics", 1},
      {"CharacterPhysics", 2},
      {"KinematicPhysics", 3},
      {"SpherePick", 1},
      {"PolygonPick", 2},
      {"BoxPick", 3},
      {"CapsulePick", 4}}},
    {"Camera", {{"Orthographic", 2}, {"Perspective", 1}}},
    {"Event",
     {{"TouchDown", 1},
      {"TouchMove", 2},
      {"TouchUp", 3},
      {"WindowClose", 4},
      {"WindowSize", 5},
      {"WindowMove", 6},
      {"WindowActivate", 7},
      {"WindowDeactivate", 8},
      {"KeyDown", 9},
      {"KeyUp", 10},
      {"MouseDown", 11},
      {"MouseUp", 12},
      {"MouseMove", 13},
      {"WidgetAction", 14},
      {"WidgetSelect", 15}}},
    {"Font", {{"Pixel", 0}, {"Smooth", 1}, {"LCD", 2}, {"English", 0}}},
    {"Key",
     {{"Alt", 18},
      {"BackSpace", 8},
      {"CapsLock", 20},
      {"ControlKey", 17},
      {"Delete", 46},
      {"Down", 40},
      {"End", 35},
      {"Enter", 13},
      {"Escape", 27},
      {"Home", 36},
      {"Insert", 45},
      {"Left", 37},
      {"NumLock", 144},
      {"PageDown", 34},
      {"PageUp", 33},
      {"RControlKey", 17},
      {"Right", 39},
      {"Shift", 16},
      {"Space", 32},
      {"Subtract", 189},
      {"Tab", 9},
      {"Up", 38},
      {"Tilde", 192},
      {"Equals", 187},
      {"OpenBracket", 219},
      {"CloseBracket", 221},
      {"Backslash", 220},
      {"Semicolon", 186},
      {"Quotes", 222},
      {"Comma", 188},
      {"Period", 190},
      {"Slash", 191},
      {"WindowsKey", 91},
      {"LButton", 1},
      {"MButton", 3},
      {"RButton", 2},
      {"XButton1", 5},
      {"XButton2", 4},
      {"F1", 112},
      {"F2", 113},
      {"F3", 114},
      {"F4", 115},
      {"F5", 116},
      {"F6", 117},
      {"F7", 118},
      {"F8", 119},
      {"F9", 120},
      {"F10", 121},
      {"F11", 122},
      {"F12", 123},
      {"A", 65},
      {"B", 66},
      {"C", 67},
      {"D", 68},
      {"E", 69},
      {"F", 70},
      {"G", 71},
      {"H", 72},
      {"I", 73},
      {"J", 74},
      {"K", 75},
      {"L", 76},
      {"M", 77},
      {"N", 78},
      {"O", 79},
      {"P", 80},
      {"Q", 81},
      {"R", 82},
      {"S", 83},
      {"T", 84},
      {"U", 85},
      {"V", 86},
      {"W", 87},
      {"X", 88},
      {"Y", 89},
      {"Z", 90},
      {"D0", 48},
      {"D1", 49},
      {"D2", 50},
      {"D3", 51},
      {"D4", 52},
      {"D5", 53},
      {"D6", 54},
      {"D7", 55},
      {"D8", 56},
      {"D9", 57},
      {"NumPad0", 96},
      {"NumPad1", 97},
      {"NumPad2", 98},
      {"NumPad3", 99},
      {"NumPad4", 100},
      {"NumPad5", 101},
      {"NumPad6", 102},
      {"NumPad7", 103},
      {"NumPad8", 104},
      {"NumPad9", 105},
      {"NumPadPeriod", 110},
      {"NumPadDivide", 111},
      {"NumPadMultiply", 106},
      {"NumPadSubtract", 109},
      {"NumPadAddition", 107}}},
    {"Texture",
     {{"Texture2D", 2},
      {"Cubemap", 4},
      {"RGBA8", 1},
      {"RGBA", 1},
      {"RGB", 7},
      {"Depth", 12},
      {"Alpha", 18},
      {"Intensity", 19},
      {"Intensity16", 21},
      {"Intensity32", 22},
      {"EditableHeightmap", 23},
      {"RG", 24},
      {"Pixel", 0},
      {"Smooth", 1},
      {"Diffuse", 0},
      {"Normal", 1},
      {"Specular", 2},
      {"Displacement", 3},
      {"Reflection", 4},
      {"Emission", 5},
      {"Lightmap", 3},
      {"Ambient", 7},
      {"Refraction", 8},
      {"Instant", 0},
      {"Deferred", 1},
      {"Managed", 2}}},
    {"Window",
     {{"Titlebar", 1},
      {"Resizable", 2},
      {"Center", 16},
      {"Hidden", 32},
      {"FullScreen", 64},
      {"Fullscreen", 64},
      {"VRDisplay", 128}}},
    {"FileSystem", {{"File", 1}, {"Dir", 2}}},
};

class ConstantBindingTest : public BindingCases<WorldFixture>
{
};

} // namespace

TEST_F(ConstantBindingTest, EveryConstantReadsItsValueAndHasNoSetter)
{
    size_t count = 0;
    for (const auto& [name, constants] : Constants)
    {
        for (const auto& [constant, value] : constants)
            EXPECT_EQ(Eval(name + "." + constant), std::to_string(value)) << name << "." << constant;
        count += constants.size();
        // The class's read-only variables are exactly these, in any order.
        Interpreter::ExecuteString(
            "local names = {} local gets, sets = rawget(" + name + ", '.get'), rawget(" + name +
            ", '.set') or {} for key in pairs(gets or {}) do if not sets[key] then "
            "names[#names + 1] = key end end table.sort(names) listed = table.concat(names, ' ')");
        std::vector<std::string> sorted;
        for (const auto& constant : constants)
            sorted.push_back(constant.first);
        std::sort(sorted.begin(), sorted.end());
        std::string joined;
        for (const auto& constant : sorted)
            joined += (joined.empty() ? "" : " ") + constant;
        EXPECT_EQ(Eval("listed"), joined) << name;
    }
    EXPECT_EQ(count, 234u);
}

TEST_F(ConstantBindingTest, ObjectsAnswerTheirClassesConstantsAndEqualPairsAreEqual)
{
    Pivot* pivot = Pivot::Create();
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("pivot");
    ExpectValues({
        {"pivot.PivotClass", "1"},
        {"pivot.RigidBodyPhysics", "1"},
        {"Vec3(1).Vec3Class", "9"},
        {"Event.WindowClose", "4"},
        {"Event.WidgetSelect", "15"},
        {"Key.Alt", "18"},
        {"Key.XButton2", "4"},
        {"Key.RControlKey == Key.ControlKey", "true"},
        {"Texture.RGBA == Texture.RGBA8", "true"},
        {"Window.FullScreen == Window.Fullscreen", "true"},
        {"Buffer.Color == Buffer.Color0", "true"},
        {"Texture.Lightmap == Texture.Displacement", "true"},
        {"Collision.Collide == Collision.Prop", "true"},
        {"Object.JointClass", "17"},
    });
    pivot->Release();
}

TEST_F(ConstantBindingTest, TheShadowModesAreVariablesTheEngineReads)
{
    ExpectValues({{"Light.Dynamic", "2"}, {"Light.Static", "1"}, {"Light.Buffered", "4"}});
    Interpreter::ExecuteString("Light.Static = 16 Light.Dynamic = 8.9");
    EXPECT_EQ(Light::Static, 16);
    EXPECT_EQ(Light::Dynamic, 8);
    EXPECT_EQ(Eval("Light.Static"), "16");
    EXPECT_EQ(ErrorText("Light.Buffered = 'x'"),
              "invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n");
    EXPECT_EQ(Light::Buffered, 4);
    Light::Static = 1;
    Light::Dynamic = 2;
}
