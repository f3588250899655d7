#include "LoopbackSoundDriver.h"
#include "ScriptBenchmark.h"
#include "TestGraphicsDriver.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "bindings/LuaBindings.h"
#include "gui/GUI.h"
#include "gui/Panel.h"
#include "sound/Source.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <tuple>

using namespace Tandrevel;

namespace
{

// The hand-written side of the asset entries: each method a lua_CFunction that checks its
// arguments through the Lua C API and calls the same engine operation, on a full userdata holding
// the object's pointer, found by its metatable. A value result is a full userdata holding a heap
// copy, deleted when Lua collects it, as the generated entries keep theirs.
template <class T> T* HandAsset(lua_State* L, const char* type)
{
    return *static_cast<T**>(luaL_checkudata(L, 1, type));
}

template <class T> int HandValueCollect(lua_State* L)
{
    delete *static_cast<T**>(lua_touserdata(L, 1));
    return 0;
}

template <class T> int HandValuePush(lua_State* L, const T& value, const char* type)
{
    T** box = static_cast<T**>(lua_newuserdata(L, sizeof(T*)));
    *box = nullptr;
    luaL_getmetatable(L, type);
    lua_setmetatable(L, -2);
    *box = new T(value);
    return 1;
}

int HandGetVertexPosition(lua_State* L)
{
    Surface* self = HandAsset<Surface>(L, "HandSurface");
    return HandValuePush(L, self->GetVertexPosition(int32_t(luaL_checknumber(L, 2))), "HandAssetVec3");
}

// Three numbers reach the fourteen-number form with the rest at their defaults.
int HandAddVertex(lua_State* L)
{
    Surface* self = HandAsset<Surface>(L, "HandSurface");
    const int32_t vertex = self->AddVertex(float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3)),
                                           float(luaL_checknumber(L, 4)), 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    lua_pushnumber(L, vertex);
    return 1;
}

int HandGetColor(lua_State* L)
{
    Material* self = HandAsset<Material>(L, "HandMaterial");
    return HandValuePush(L, self->GetColor(lua_isnone(L, 2) ? 0 : int32_t(luaL_checknumber(L, 2))), "HandAssetVec4");
}

int HandGetWidgetPosition(lua_State* L)
{
    Widget* self = HandAsset<Widget>(L, "HandWidget");
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    return HandValuePush(L, self->GetPosition(lua_toboolean(L, 2) != 0), "HandAssetiVec2");
}

int HandSetVolume(lua_State* L)
{
    HandAsset<Source>(L, "HandSource")->SetVolume(float(luaL_checknumber(L, 2)));
    return 0;
}

// The same read into a new string, pushed with its length.
int HandGetPixels(lua_State* L)
{
    Texture* self = HandAsset<Texture>(L, "HandTexture");
    const std::string bytes = self->GetPixels(static_cast<const std::string*>(nullptr), 0, 0, 0);
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

// Empties the surface of a bound or hand-written value: both hold the pointer first.
int ClearSurface(lua_State* L)
{
    (*static_cast<Surface**>(lua_touserdata(L, 1)))->Clear();
    return 0;
}

// A surface of 64 vertices, a material, a widget under a GUI's panel, a source on the loopback
// driver and an RGBA texture of 64 by 64, each reached both ways.
void SetUpAssetLoops(lua_State* L)
{
    for (auto [type, collect] : {std::pair<const char*, lua_CFunction>{"HandAssetVec3", HandValueCollect<Vec3>},
                                 {"HandAssetVec4", HandValueCollect<Vec4>},
                                 {"HandAssetiVec2", HandValueCollect<iVec2>}})
    {
        luaL_newmetatable(L, type);
        lua_pushcfunction(L, collect);
        lua_setfield(L, -2, "__gc");
        lua_pop(L, 1);
    }
    lua_register(L, "clearsurface", ClearSurface);
    HandMethods(L, "HandSurface", {{"GetVertexPosition", HandGetVertexPosition}, {"AddVertex", HandAddVertex}});
    HandMethods(L, "HandMaterial", {{"GetColor", HandGetColor}});
    HandMethods(L, "HandWidget", {{"GetPosition", HandGetWidgetPosition}});
    HandMethods(L, "HandSource", {{"SetVolume", HandSetVolume}});
    HandMethods(L, "HandTexture", {{"GetPixels", HandGetPixels}});
    DefineScriptLoops({
        {"vertexloop", "s", "r = s:GetVertexPosition(i % 64)"},
        // The surface is emptied after each run of the loop, either way.
        {"addvertexloop", "s", "r = s:AddVertex(i, 2, 3)", "clearsurface(s)"},
        {"colorloop", "m", "r = m:GetColor()"},
        {"widgetloop", "w", "r = w:GetPosition(true)"},
        {"volumeloop", "s", "s:SetVolume((i % 10) * 0.1)", "s"},
        {"pixelsloop", "t", "r = t:GetPixels(nil)"},
    });

    if (!GraphicsDriver::GetCurrent())
        new TestGraphicsDriver;
    // The loopback device closes before the process ends, when OpenAL reports every device still
    // open; the source lives on without its driver.
    static LoopbackSoundDriver* sound = new LoopbackSoundDriver;
    SoundDriver::SetCurrent(sound);
    std::atexit([] { sound->Release(); });
    Surface* surface = Surface::Create();
    for (int32_t i = 0; i < 64; ++i)
        surface->AddVertex(float(i), 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    Material* material = Material::Create();
    material->SetColor(0.5f, 0.25f, 1, 1);
    GUI* gui = GUI::Create();
    Widget* panel = Panel::Create(10, 20, 100, 100, gui->GetRoot());
    Widget* widget = Panel::Create(5, 5, 10, 10, panel);
    Texture* texture = Texture::Create(64, 64);
    texture->SetPixels(static_cast<const void*>(std::string(64 * 64 * 4, '\x7f').data()));
    const std::initializer_list<std::tuple<Object*, const char*, const char*>> objects = {
        {surface, "Surface", "Surface"},
        {Surface::Create(), "Surface", "Additions"},
        {material, "Material", "Material"},
        {widget, "Widget", "Widget"},
        {Source::Create(), "Source", "Source"},
        {texture, "Texture", "Texture"}};
    for (const auto& [object, type, name] : objects)
    {
        LuaBindings::PushObject(L, object, type);
        lua_setglobal(L, ("bound" + std::string(name)).c_str());
        *static_cast<Object**>(lua_newuserdata(L, sizeof(Object*))) = object;
        luaL_getmetatable(L, ("Hand" + std::string(type)).c_str());
        lua_setmetatable(L, -2);
        lua_setglobal(L, ("hand" + std::string(name)).c_str());
    }
}

constexpr auto AssetLoop = ScriptLoop<SetUpAssetLoops>;

} // namespace

BENCHMARK_CAPTURE(AssetLoop, SurfaceGetVertexPosition, "vertexloop", {"boundSurface"});
BENCHMARK_CAPTURE(AssetLoop, HandSurfaceGetVertexPosition, "vertexloop", {"handSurface"});
BENCHMARK_CAPTURE(AssetLoop, SurfaceAddVertex, "addvertexloop", {"boundAdditions"});
BENCHMARK_CAPTURE(AssetLoop, HandSurfaceAddVertex, "addvertexloop", {"handAdditions"});
BENCHMARK_CAPTURE(AssetLoop, MaterialGetColor, "colorloop", {"boundMaterial"});
BENCHMARK_CAPTURE(AssetLoop, HandMaterialGetColor, "colorloop", {"handMaterial"});
BENCHMARK_CAPTURE(AssetLoop, WidgetGetPosition, "widgetloop", {"boundWidget"});
BENCHMARK_CAPTURE(AssetLoop, HandWidgetGetPosition, "widgetloop", {"handWidget"});
BENCHMARK_CAPTURE(AssetLoop, SourceSetVolume, "volumeloop", {"boundSource"});
BENCHMARK_CAPTURE(AssetLoop, HandSourceSetVolume, "volumeloop", {"handSource"});
BENCHMARK_CAPTURE(AssetLoop, TextureGetPixels, "pixelsloop", {"boundTexture"});
BENCHMARK_CAPTURE(AssetLoop, HandTextureGetPixels, "pixelsloop", {"handTexture"});
