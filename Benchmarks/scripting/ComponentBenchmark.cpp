#include "ScriptBenchmark.h"

#include "scripting/Component.h"
#include "scripting/Connection.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <fstream>

using namespace Tandrevel;

namespace
{

// A switch whose output is connected to a lamp's function, with one argument that a third
// component's function produces: the engine path of an output, against the same two Lua calls
// made with bare protected calls on the same tables.
struct Wiring
{
    Component* source = nullptr;
    Component* lamp = nullptr;
    Component* producer = nullptr;

    Wiring()
    {
        StartInterpreter();
        std::ofstream("Lamp.lua") << "function Script:Light(level) self.level = level end\n";
        std::ofstream("Producer.lua") << "Script.value = 1\nfunction Script:Value() return self.value end\n";
        source = Component::Load("Lamp.lua");
        lamp = Component::Load("Lamp.lua");
        producer = Component::Load("Producer.lua");
        source->AddConnection("Flip", lamp, "Light")->SetArgument(producer, "Value", 0);
    }
    ~Wiring()
    {
        source->Release();
        lamp->Release();
        producer->Release();
    }
    // Whether the lamp's function ran with the producer's value: the lamp's level is 1.
    bool Lit() const
    {
        lua_State* L = Interpreter::L;
        const int top = lua_gettop(L);
        lua_getglobal(L, "componenttable");
        Interpreter::PushObject(lamp);
        lua_gettable(L, -2);
        lua_getfield(L, -1, "level");
        const bool lit = lua_tonumber(L, -1) == 1;
        lua_settop(L, top);
        return lit;
    }
};

// The calls reached the lamp, or the benchmark is refused: a call that failed did no work.
void CheckLit(benchmark::State& state, const Wiring& wiring)
{
    if (!wiring.Lit())
        state.SkipWithError("the lamp's function did not run with the producer's value");
}

void CallOutputs(benchmark::State& state)
{
    Wiring wiring;
    for (auto _ : state)
        wiring.source->CallOutputs("Flip");
    CheckLit(state, wiring);
}
BENCHMARK(CallOutputs);

void BarePcalls(benchmark::State& state)
{
    Wiring wiring;
    lua_State* L = Interpreter::L;
    // The two instance tables, looked up once as a script would hold them.
    lua_getglobal(L, "componenttable");
    Interpreter::PushObject(wiring.lamp);
    lua_gettable(L, -2);
    Interpreter::PushObject(wiring.producer);
    lua_gettable(L, -3);
    int lamp = lua_gettop(L) - 1;
    int producer = lua_gettop(L);
    for (auto _ : state)
    {
        lua_getfield(L, lamp, "Light");
        lua_pushvalue(L, lamp);
        lua_getfield(L, producer, "Value");
        lua_pushvalue(L, producer);
        lua_pcall(L, 1, 1, 0);
        lua_pcall(L, 2, 0, 0);
    }
    lua_settop(L, 0);
    CheckLit(state, wiring);
}
BENCHMARK(BarePcalls);

} // namespace
