// The script API as a sandboxed script reaches it: every function entry of every registered class
// table (operators and constructors through their raw entries and through the operators), every
// variable read and written (and other names, on class tables too), and the array, called with 0
// to 18 arguments drawn from a pool of engine objects, values of every class that constructs,
// member views, class tables, numbers at the edges, strings, tables and functions; interleaved with
// the engine destroying pool entities and other objects, full collections and world updates. Every
// call ends with results or a Lua error; every entry of the class of an object the engine destroyed
// must refuse the object's old script value as self.
// Besides the class tables, what the sandbox keeps of the libraries that reach engine values: the
// debug functions it keeps (getfenv, getlocal and getinfo on levels and on coroutines, getupvalue,
// getmetatable), tolua's functions, coroutines, metatables and the raw table functions, called with
// pool values, with what earlier steps got, levels, names and class names; any step run inside a
// coroutine, left there when it raised or yielded; and probes: script functions (put where the
// engine runs them, a peer's events or a callback) that read the frames below them, their
// functions' upvalues and the environment, peer and metatable of their arguments.
// And script code the engine runs while it walks or destroys what it holds: System:GCSuspend and
// GCResume (a resume only while the state holds a suspension of its own: an unmatched one is the
// depth error, which ends the program), the release of any value, entities given scripts whose
// every function (Start, Delete, Release or Detach, Collision, the updates) runs the input's next
// steps (also children and ball joints of boxes that have none, whose destruction runs theirs inside
// its own), peer tables whose index events do the same, and the world's walk of the entities in a
// box, whose callback does too: an entity is released, or deletions suspended and resumed, from
// inside its own script's functions, a walk, a peer's events, and coroutines; and the collector
// made to step on every allocation, with pivots that Lua owns left to it, whose children's removal
// functions then run inside the conversion of another call's arguments; worlds of the input's own
// released before, between or after their entities (scripted or not, with bodies or not) while
// deletions are suspended; and the reset of the state, which the harness runs after the input's
// steps while pivots that Lua owns with scripts, and whatever the input's suspensions hold back,
// wait for it (the reset must start one state), the harness then made again. And calls that run
// script code in their middle and go on afterwards: copies and instances with their Start, the
// prefab's load, effects added to cameras and cleared, the script classes' files as they load and
// their Cleanup, the globals' and script tables' index events, and worlds of the input's own: that
// code runs the input's next steps, which release the copy or its root, the camera, the world. No
// value a script gets may be the registry, a table the registry keeps or a C function's upvalue that no
// script reaches from the globals, nor an engine value whose class its object is not of; neither
// debug.getlocal nor debug.getinfo may hand out anything of a C frame.
// After the input's steps, with what they made still held, the world's update and render as the
// program runs them, outside any script call, where a name the engine reads (the error handler's
// global, an entity's script table, its functions) has an index event that raises: the error must
// end as a script error, never leave the engine as a Lua error or reach the panic handler.
//
// Input: each step is one byte choosing the kind of step, then the bytes it reads (an entry or a
// variable name: two bytes; a pool value: one byte, 0 being nil, past the pool the values the
// input's steps got, newest first; a library call's argument: one byte naming a small integer, a
// name, one of the values the input's steps got or, with one byte more, a pool value). A function
// the engine calls reads a count byte and runs that many steps (0 to 3).
//
// Making a Lua state with the whole API, a world and a terrain with its vegetation layer took
// about a second an input under the sanitizers, so they last from one input to the next, and each
// input puts back what it changed: the tables the state started with (the registry's entries, the
// globals, the class tables and their variable tables, each with its metatable, and the string
// metatable) are restored entry for entry, but for the globals of entity script classes that
// outlive the input, and every script value of the input is collected (a value left fails the
// input); the world is made again after an input whose calls that ran were given a value reaching
// it (itself, the class table of World, Map or Prefab, or a value read or returned from those) and
// were no queries, or that left entities in it, and the terrain likewise for the terrain, its
// layer or Terrain's class table.
// The pool's engine objects last the same way, part by part (see Scene): making them all again
// for every input cost more than the steps of a short input. An update or render of the world
// counts as no change: the world's clock and physics steps go on from one input to the next. The
// pool's streams and events are made for each input. The interpreter runs without its compiler:
// compiling the harness's and the inputs' loops again and again cost more than it saved, and the
// entries a script reaches are the same.
#include "FakeClock.h"
#include "FewRareFeatures.h"
#include "FuzzInput.h"
#include "LoopbackSoundDriver.h"
#include "OutlineFont.h"
#include "SceneWriter.h"
#include "SmallQuarantine.h"
#include "TestGraphicsDriver.h"
#include "WavWriter.h"
#include "assets/Font.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "bindings/LuaBindings.h"
#include "core/Bank.h"
#include "core/WatchedLink.h"
#include "graphics/Attractor.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/Emitter.h"
#include "graphics/LensFlare.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "graphics/Sprite.h"
#include "gui/Button.h"
#include "gui/ChoiceBox.h"
#include "gui/GUI.h"
#include "gui/Label.h"
#include "gui/Panel.h"
#include "gui/Slider.h"
#include "gui/TextButton.h"
#include "physics/Shape.h"
#include "platform/BankStream.h"
#include "platform/Event.h"
#include "platform/EventQueue.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Window.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "scripting/Sandbox.h"
#include "scripting/ScriptSuspensions.h"
#include "sound/Listener.h"
#include "sound/Sound.h"
#include "sound/Source.h"
#include "steam/Leaderboard.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace Tandrevel;

namespace
{

// Entries left out, each with why: they run code a script names, wait on the network, or close
// the state the calls run in. Everything else of every registered class table is called.
const char* const LeftOut[] = {
    // Run arbitrary code, whose own errors end the program by the engine's rule for script errors.
    "Interpreter.ExecuteString",
    "Interpreter.ExecuteFile",
    "Interpreter.EvaluateString",
    "Interpreter.EvaluateFile",
    "Interpreter.Invoke",
    "Component.CallOutputs",
    // Wait on the network.
    "Interpreter.Connect",
    "Interpreter.Disconnect",
    // Closes the state the calls run in.
    "Interpreter.Reset",
    // End the program by the engine's rule for engine errors in a script call: Wait on an empty
    // queue, a byte read past a memory stream's end.
    "EventQueue.Wait",
    "Stream.ReadUChar",
    // The same, for a vertex, index or triangle the surface lacks ("Illegal bank offset.", "Invalid
    // vertex indice."), which depends on the surface, not on a range of the argument.
    "Surface.AddIndice",
    "Surface.AddTriangle",
    "Surface.GetVertexPosition",
    "Surface.GetVertexNormal",
    "Surface.GetVertexTexCoords",
    "Surface.GetVertexColor",
    "Surface.GetVertexTangent",
    "Surface.GetVertexBinormal",
    "Surface.SetVertexPosition",
    "Surface.SetVertexNormal",
    "Surface.SetVertexTexCoords",
    "Surface.SetVertexColor",
    "Surface.SetVertexTangent",
    "Surface.SetVertexBinormal",
    "Surface.GetTriangleVertex",
    "Surface.GetTriangleNormal",
    "Surface.GetIndiceVertex",
    // A texture whose format cannot be read back ("Unknown pixel format."), a loaded file's too;
    // an item the widget lacks, and a nil image ("Assert failed."); a nil window or one that has
    // a context.
    "Texture.GetPixels",
    "Widget.GetItemText",
    "Context.DrawImage",
    "Context.Create",
    // A surface given itself as the target doubles: a few calls grow it past any memory.
    "Surface.Add",
};

// Entries whose work grows with an argument, or that raise an engine error (which ends the program)
// outside a range, are called with that argument held in the range: the entry, the argument's
// place (self or the class table is 1) and the range.
struct Bound
{
    const char* entry;
    int argument;
    double low, high;
};
const Bound Bounds[] = {
    {"Model.Sphere", 2, -HUGE_VAL, 64},
    {"Model.Cone", 2, -HUGE_VAL, 64},
    {"Model.Cylinder", 2, -HUGE_VAL, 64},
    {"Emitter.Create", 2, -HUGE_VAL, 256},
    {"Emitter.SetParticleCount", 2, -HUGE_VAL, 256},
    {"Camera.SetMultisampleMode", 2, -HUGE_VAL, 4},
    {"Terrain.Create", 2, 64, 256},
    {"Window.Create", 5, 0, 256},
    {"Window.Create", 6, 0, 256},
    {"Window.SetLayout", 4, 0, 256},
    {"Window.SetLayout", 5, 0, 256},
    // A negative count is the engine's "Illegal stream read size."; a position past a memory
    // stream's end its "Bankstream overrun error.".
    {"Stream.Read", 3, 0, 4},
    {"Stream.Write", 3, 0, 4},
    {"Stream.Seek", 2, 0, 0},
    // The slots a material has ("Texture index out of range." and its like), the level and face a
    // texture has.
    {"Material.GetTexture", 2, 0, 31},
    {"Material.SetTexture", 3, 0, 31},
    {"Material.GetShader", 2, 0, 1},
    {"Material.SetShader", 3, 0, 1},
    {"Material.GetColor", 2, 0, 2},
    {"Material.SetColor", 3, 0, 2},
    {"Material.SetColor", 6, 0, 2},
    {"Texture.SetPixels", 3, 0, 0},
    {"Texture.SetPixels", 5, 0, 0},
    {"Surface.Plane", 2, -HUGE_VAL, 64},
    {"Surface.Plane", 3, -HUGE_VAL, 64},
    {"Texture.Create", 2, -HUGE_VAL, 256},
    {"Texture.Create", 3, -HUGE_VAL, 256},
    {"Texture.CubeMap", 2, -HUGE_VAL, 256},
    {"Texture.CubeMap", 3, -HUGE_VAL, 256},
    {"Buffer.Create", 2, -HUGE_VAL, 256},
    {"Buffer.Create", 3, -HUGE_VAL, 256},
    {"Buffer.Create", 4, -HUGE_VAL, 8},
    {"HTMLRenderer.Create", 3, -HUGE_VAL, 256},
    {"HTMLRenderer.Create", 4, -HUGE_VAL, 256},
    {"HTMLRenderer.SetSize", 2, -HUGE_VAL, 256},
    {"HTMLRenderer.SetSize", 3, -HUGE_VAL, 256},
    {"Font.Load", 3, -HUGE_VAL, 64},
};

// The harness. Run once per state, it finds the entries, variables and class tables the state
// registered and records the tables to put back; it returns the function that runs one input's
// steps, each through a bare protected call, and the function that restores the recorded tables.
// An input reaches the globals and rewrites them, and the string metatable: what the harness calls
// while inputs run it took when it started. No input looks at the harness's own frames (see
// FrameKind), and what would let one (the debug functions that read frames by level, setfenv, the
// loaders) or the harness's own functions never become a value an input names.
const char* const Harness = R"(
local registry, slot, leftout, bounds, destroy, update, collect, failed, held, closestream, rawset, partof,
      getmetatable, setmetatable, framekind, inspect, suspensions, harnessframes, askreset, scripts = ...
if jit then jit.off() jit.flush() end
-- rawset is the harness's own, which sets any name: the global one refuses the names the run time
-- reads in a class table, and an input can replace such a name by assigning it (Lua runs no event
-- for a name a table holds), which the restore must then put back. getmetatable and setmetatable
-- are the harness's own too, raw: the sandbox has no debug.setmetatable, and an input can protect a
-- metatable from the global one.
local byte, find, pcall, pairs, ipairs, type, rawget, rawequal, unpack, tostring, tonumber, min, max, select =
      string.byte, string.find, pcall, pairs, ipairs, type, rawget, rawequal, unpack, tostring, tonumber, math.min,
      math.max, select
local create, resume, status, insert = coroutine.create, coroutine.resume, coroutine.status, table.insert

local constants = {0, 1, -1, 2.9, -2.9, 0.1, 300, 4, -0.5, 16777217, 0 / 0, 1 / 0, -1 / 0, 1e300, -1e300,
                   "12", "1", "-2.9", "", "x", "Lua", true, false}

local names = {}
for name, class in pairs(_G) do
    if type(class) == 'table' and registry[class] == name then names[#names + 1] = name end
end
table.sort(names)
local classes, entries, entrynames, variables, seen, bounded, classentries = {}, {}, {}, {}, {}, {}, {}
-- Each entry's class and name, as "World.Update".
local fullnames = {}
for _, name in ipairs(names) do
    local class = _G[name]
    classes[#classes + 1] = class
    local keys = {}
    for key, entry in pairs(class) do
        if type(key) == 'string' and type(entry) == 'function' and not key:find('^__') and
           not leftout[name .. '.' .. key] then
            keys[#keys + 1] = key
        end
    end
    table.sort(keys)
    classentries[class] = {}
    for _, key in ipairs(keys) do
        local entry = rawget(class, key)
        entries[#entries + 1] = entry
        table.insert(classentries[class], entry)
        entrynames[entry] = key
        fullnames[entry] = name .. '.' .. key
        bounded[entry] = bounds[name .. '.' .. key]
    end
    for key in pairs(rawget(class, '.get') or {}) do
        if not seen[key] then seen[key], variables[#variables + 1] = true, key end
    end
end
table.sort(variables)
local classname, release = rawget(Object, 'GetClassName'), rawget(Object, 'Release')
-- The argument lists each class table makes a value of when called: found once, as the class
-- tables each input starts with are the same.
local constructions = {}
for _, class in ipairs(classes) do
    for _, arguments in ipairs({{}, {1, 2, 3, 4}}) do
        if pcall(class, unpack(arguments)) then
            constructions[class] = constructions[class] or {}
            table.insert(constructions[class], arguments)
        end
    end
end
-- The variables an object of a script type can read: those of its class chain.
local readable = {}
local function readables(object)
    local chain = getmetatable(object)
    if not chain then return {} end
    if readable[chain] then return readable[chain] end
    local has, list = {}, {}
    local class = chain
    while type(class) == 'table' do
        for key in pairs(rawget(class, '.get') or {}) do has[key] = true end
        class = getmetatable(class)
    end
    for _, key in ipairs(variables) do
        if has[key] then list[#list + 1] = key end
    end
    readable[chain] = list
    return list
end
-- Whether the value's class chain has a setter of the name.
local function setter(object, key)
    local class = getmetatable(object)
    while type(class) == 'table' do
        local setters = rawget(class, '.set')
        if type(setters) == 'table' and rawget(setters, key) ~= nil then return true end
        class = getmetatable(class)
    end
    return false
end
-- Besides the variables, names a class table lacks or that the run time reads there. ("__gc" is
-- not among them: a class table whose values Lua collects holds it, and Lua replaces a name a
-- table holds without any event.)
local extranames = {'Extra', 1, '.name', '.collector', '.get', '.set', '.call', '__index', '__newindex',
                    '__mode', '__metatable', 'tolua_ubox'}
-- Calling a value runs whatever the value names: of the operators, the one that counts as a change.
local function callvalue(a, b) return a(b) end
local operators = {
    function(a, b) return a + b end, function(a, b) return a - b end, function(a, b) return a * b end,
    function(a, b) return a / b end, function(a) return -a end, function(a, b) return a == b end,
    function(a, b) return a < b end, function(a, b) return a <= b end, function(a) return tostring(a) end,
    function(a) return #a end, function(a, b) return a .. b end, callvalue, function(a, b) return a[b] end,
}
-- Calls that leave what they are given as it was (queries, and an update or render of the world,
-- which the harness's own steps do too): an input whose call that ran was given a value reaching
-- a lasting part (the world, or the class table of World, Map or Prefab; the terrain, its layer or
-- Terrain's class table; an object of the pool), and was no query, has that part made again, as
-- has one that wrote a variable of such a value, an array of it, or called it. Every other
-- class's Update (the GUI's, an emitter's, a surface's) changes what it is given.
local queries = {'^Get', '^Count', '^Is', '^Find', '^To', '^Pick'}
local worldqueries = {['World.Update'] = true, ['World.Render'] = true}
local function refused(message)
    -- Protected: an input's error value can be a table whose __tostring raises.
    local shown, text = pcall(tostring, message)
    if not shown or type(text) ~= 'string' then return false end
    return find(text, "error in function '", 1, true) ~= nil or find(text, "invalid 'self'", 1, true) ~= nil
end
-- Looked up once per entry, not on every call.
local isquery = {}
for _, entry in ipairs(entries) do
    isquery[entry] = worldqueries[fullnames[entry]]
    for _, pattern in ipairs(queries) do
        if entrynames[entry]:find(pattern) then isquery[entry] = true end
    end
end

-- The library functions a library step calls, by their place in this list (one the sandbox leaves
-- out is skipped): what the sandbox keeps that reaches engine values. The queries change no engine
-- object they are given (a cast or a peer changes only the script value, which the input's end
-- collects).
local libraryorder = {
    'debug.getfenv', 'debug.getlocal', 'debug.getinfo', 'debug.getupvalue', 'debug.getmetatable', 'debug.traceback',
    'tolua.setpeer', 'tolua.getpeer', 'tolua.inherit', 'tolua.cast', 'tolua.takeownership', 'tolua.releaseownership',
    'tolua.type', 'coroutine.create', 'coroutine.resume', 'coroutine.wrap', 'coroutine.status', 'coroutine.running',
    'coroutine.yield', 'getmetatable', 'setmetatable', 'rawget', 'rawset', 'rawequal', 'next', 'getfenv', 'setfenv'}
local libraryqueries = {
    ['debug.getfenv'] = true, ['debug.getlocal'] = true, ['debug.getinfo'] = true, ['debug.getupvalue'] = true,
    ['debug.getmetatable'] = true, ['debug.traceback'] = true, ['tolua.setpeer'] = true, ['tolua.getpeer'] = true,
    ['tolua.cast'] = true, ['tolua.type'] = true, ['coroutine.create'] = true, ['coroutine.wrap'] = true,
    ['coroutine.status'] = true, ['coroutine.running'] = true, ['coroutine.yield'] = true, getmetatable = true,
    rawget = true, rawequal = true, next = true, getfenv = true}
local library, isqueryat = {}, {}
for i, name in ipairs(libraryorder) do
    local value = _G
    for part in name:gmatch('[^.]+') do value = type(value) == 'table' and rawget(value, part) or nil end
    library[i], isqueryat[i] = value, libraryqueries[name] or false
end
local getlocal, getinfo, getupvalue, getfenv, getpeer = debug.getlocal, debug.getinfo, debug.getupvalue,
      debug.getfenv, tolua.getpeer
local scriptmetatable, raise, yield = debug.getmetatable, error, coroutine.yield
-- The names and values a library step's argument names besides numbers and the input's values:
-- what getinfo reads, the names the run time reads in a class table, class names, a class table
-- whose getters are C functions of the run time, and functions an input puts where the engine
-- calls them (error leaves a coroutine with the frames it raised in).
local names = {'f', 'flnSu', 'S', 'Sl', '.get', '.set', 'tolua_ubox', '.c_instance', '__index', '__newindex',
               'Object', 'Vec3', 'Mat4', Vec3, raise, yield}
-- What no input may name: the functions that read or change frames by level (called from an event
-- or a callback on the main thread they would reach the harness's frames, where a probe does not
-- look), the loaders (code of the input's own could do the same), the string metatable (its index
-- event runs for every string), the globals (a global function that the engine calls by name and
-- that raises ends the program, by the engine's rule for script errors), and the harness's own
-- functions.
local hidden = {}
-- System:GCResume with no suspension of the state's own left is the depth error, which ends the
-- program by the engine's rule for engine errors in a script call: only the steps call it (an
-- entry step or step 16), and only while the state holds a suspension.
local gcsuspend, gcresume = rawget(System, 'GCSuspend'), rawget(System, 'GCResume')
for _, value in pairs({gcresume, getlocal, getinfo, setfenv, load, loadstring, loadfile, dofile, getmetatable(''), _G, destroy,
                       update, collect, failed, held, closestream, rawset, partof, getmetatable, setmetatable,
                       framekind, inspect, suspensions, harnessframes}) do
    hidden[value] = true
end
-- The names the engine reads and writes in an entity's value and its script table while it loads,
-- calls or ends the entity's script. A Lua error or a yield there, in the middle of a destruction,
-- is the engine's error for script code (which ends the program): a probe run by an index event
-- for one of them returns instead.
local enginenames = {script = true, entity = true, Start = true, Delete = true, Release = true, Detach = true,
                     Collision = true, UpdateWorld = true, UpdatePhysics = true, Draw = true, DrawEach = true,
                     Render = true, Cleanup = true, speed = true, target = true, LuaErrorHandler = true}

-- A probe: a script function for an input to put where the engine runs it, which reads up to two
-- things from there (kinds 0 to 6): a local of a frame below it, a frame's function, an upvalue of
-- that function, the frame's whole description, or the environment, peer or metatable of one of
-- its arguments; each is looked at, and goes with the probe's sink into the input's values. It
-- returns what it found last, raises it or yields it (ending 0 to 2). It reads no level at or below
-- the harness's frames, and fails the input when the debug functions hand it anything of a C
-- frame. (Levels count as the debug functions count from the probe: 1 is the probe.)
local function makeprobe(sink, ending, k1, l1, n1, k2, l2, n2)
    return function(...)
        local last
        for op = 1, 2 do
            local kind, level, n = k1, l1, n1
            if op == 2 then kind, level, n = k2, l2, n2 end
            local got, frame
            if kind >= 4 and kind <= 6 then
                local argument = (select(n % 3 + 1, ...))
                local looks = kind == 4 and getfenv or kind == 5 and getpeer or scriptmetatable
                local called, value = pcall(looks, argument)
                if called then got = value end
            elseif kind <= 3 then
                frame = framekind(nil, level)
            end
            if frame and kind == 0 then
                local name, value = getlocal(level, n)
                if frame == 'C' and name ~= nil then
                    failed('debug.getlocal(' .. level .. ', ' .. n .. ') handed out a slot of a C frame')
                end
                got = value
            elseif frame then
                local info = getinfo(level, kind == 3 and 'flnSu' or 'f')
                if frame == 'C' and info and info.func ~= nil then
                    failed('debug.getinfo(' .. level .. ') handed out the function of a C frame')
                end
                got = kind == 3 and info or info and info.func
                if kind == 2 and type(got) == 'function' then
                    local _, value = getupvalue(got, n)
                    got = value
                end
            end
            if got ~= nil then
                inspect(got)
                if #sink < 64 then rawset(sink, #sink + 1, got) end
                last = got
            end
        end
        if enginenames[(select(2, ...))] then return last end
        if ending == 1 then raise(last) elseif ending == 2 then return yield(last) end
        return last
    end
end

-- The engine's table of script classes, in the registry: [class] = its table, and [class name] =
-- the class whose table the global of that name holds.
local classregistry = 'Tandrevel.componentclasses'
-- The tables to put back: the registry's own entries (not the run time's tables it holds, whose
-- entries come and go with the script values) and the globals two levels down (the class tables
-- and their variable tables), with their metatables. A weak table keeps what it held and the
-- boxes the input left there until they are collected.
local recorded = {}
local function record(t, depth)
    if recorded[t] then return end
    local copy = {}
    for k, v in pairs(t) do copy[k] = v end
    local mode = getmetatable(t) and rawget(getmetatable(t), '__mode')
    recorded[t] = {entries = copy, metatable = getmetatable(t), weak = mode ~= nil}
    if depth > 0 then
        for _, v in pairs(copy) do
            if type(v) == 'table' then record(v, depth - 1) end
        end
    end
    if getmetatable(t) then record(getmetatable(t), math.max(depth - 1, 0)) end
end

local function restore()
    for t, was in pairs(recorded) do
        local added = {}
        for k, v in pairs(t) do
            if was.entries[k] == nil and not (was.weak and type(v) == 'userdata') then added[#added + 1] = k end
        end
        for _, k in ipairs(added) do rawset(t, k, nil) end
        -- Compared raw: two class tables share their equality event.
        for k, v in pairs(was.entries) do
            if not rawequal(rawget(t, k), v) then rawset(t, k, v) end
        end
        if not rawequal(getmetatable(t), was.metatable) then setmetatable(t, was.metatable) end
    end
    -- A script class can outlive the input that loaded it (its last release is put off while a
    -- coroutine runs, until the engine's stack is next empty outside any script), and the engine
    -- finds such a class by its global, ending the program when a script took that away: each
    -- class name the engine's table of script classes still claims keeps its class's table.
    local scriptclasses = rawget(registry, classregistry)
    for name, owner in pairs(scriptclasses) do
        if type(name) == 'string' then rawset(_G, name, rawget(scriptclasses, owner)) end
    end
end

-- The types whose every entry, and every entry of their bases, refused a destroyed value of the
-- type. Whether an entry checks its self is the same for every value of the type, and calling
-- them all (each refusal unwinds a Lua error) took most of an input's time; every later
-- destroyed value of the type is still checked to be cut.
local verified = {}

-- The script functions the engine calls: an entity's script's (see scripts), a walk's callback
-- (by the global name FuzzWalk) and a peer table's index events. While an input runs, each runs
-- the input's next steps (api.act). None raises: each step is a protected call, and an error in
-- script code the engine calls ends the program.
local api = {}
function FuzzScript(...) if api.act then api.act(...) end end
function FuzzWalk(...) if api.act then api.act(...) end end
local function indexevent(t, k) if api.act then api.act(t, k) end end
local function newindexevent(t, k, v)
    if api.act then api.act(t, k, v) end
    pcall(rawset, t, k, v)
end
-- What the steps of scripted entities, suspensions, peers and walks call, in one table: a function
-- has at most 60 upvalues.
api = {suspend = gcsuspend, resume = gcresume, count = suspensions, scripts = scripts, frames = harnessframes,
       box = rawget(Model, 'Box'), shape = rawget(Shape, 'Box'), setshape = rawget(Entity, 'SetShape'),
       setmass = rawget(Entity, 'SetMass'), setcollisiontype = rawget(Entity, 'SetCollisionType'),
       prop = Collision.Prop, setposition = rawget(Entity, 'SetPosition'), setscript = rawget(Entity, 'SetScript'),
       setpeer = tolua.setpeer, walk = rawget(World, 'ForEachEntityInAABBDo'), current = rawget(World, 'GetCurrent'),
       aabb = AABB, vec3 = Vec3, floor = math.floor, index = indexevent, newindex = newindexevent,
       takeownership = tolua.takeownership, collectgarbage = collectgarbage, pivot = rawget(Pivot, 'Create'),
       parent = rawget(Entity, 'GetParent'), ball = rawget(Joint, 'Ball'), copy = rawget(Entity, 'Copy'), instance = rawget(Entity, 'Instance'),
       camera = rawget(Camera, 'Create'), addeffect = rawget(Camera, 'AddPostEffect'),
       cleareffects = rawget(Camera, 'ClearPostEffects'), removeeffect = rawget(Camera, 'RemovePostEffect'),
       loadprefab = rawget(Prefab, 'Load'), world = rawget(World, 'Create'), setcurrent = rawget(World, 'SetCurrent'),
       setmetatable = setmetatable, globals = _G, rawset = rawset, kept = {}, askreset = askreset}

-- The release of the references the last input's values hold, which the harness runs after the
-- world's frames outside any script call.
local pendingrelease
local function run(engine, entities, lasting, stream, input)
    local function cut(message) failed("A destroyed object's value passed as self: " .. message) end
    local function pack(...) return {n = select('#', ...), ...} end
    local position = 1
    local function next8()
        local b = byte(input, position) or 0
        position = position + 1
        return b
    end
    local function next16() return next8() * 256 + next8() end

    -- What the input reached of the objects that last: each value's parts. lasting names the part
    -- of each lasting object and class table ('world', 'terrain', or the number of a part of the
    -- pool); a userdata naming a pool object however it was pushed is added as PartOf finds
    -- it; a value read or returned from values that reach parts reaches those parts too (a
    -- member view, an entity's material, a widget's parent).
    local derived, plain = {}, {}
    local function reach(parts, value)
        local kind = type(value)
        if kind ~= 'userdata' and kind ~= 'table' then return parts end
        local part = lasting[value]
        if part == nil and kind == 'userdata' and not plain[value] then
            part = partof(value)
            if part == nil then plain[value] = true else lasting[value] = part end
        end
        if part ~= nil then
            parts = parts or {}
            parts[part] = true
        end
        local from = derived[value]
        if from then
            parts = parts or {}
            for p in pairs(from) do parts[p] = true end
        end
        return parts
    end
    -- A class table is given to many calls and changes with none of them: it reaches nothing more.
    local function derive(value, parts)
        local kind = type(value)
        if parts and (kind == 'userdata' or kind == 'table' and registry[value] == nil) then
            local from = derived[value] or {}
            for p in pairs(parts) do from[p] = true end
            derived[value] = from
        end
    end
    local changed = {}
    local function change(parts)
        if parts then
            for p in pairs(parts) do changed[p] = true end
        end
    end

    local pool = {}
    for i, value in ipairs(constants) do pool[i] = value end
    for _, value in ipairs({{}, {1, 2, 3, x = 1}, function() end}) do pool[#pool + 1] = value end
    local function keep(value)
        if value ~= nil and #pool < 200 and not hidden[value] then pool[#pool + 1] = value end
    end
    -- What the input's steps got that the full pool has no room for, newest first.
    local found = {}
    local function got(value)
        if value == nil or hidden[value] then return end
        if #pool < 200 then
            pool[#pool + 1] = value
        else
            insert(found, 1, value)
            found[17] = nil
        end
    end
    for _, object in ipairs(engine) do keep(object) end
    for _, class in ipairs(classes) do
        keep(class)
        for _, arguments in ipairs(constructions[class] or {}) do
            local made, value = pcall(class, unpack(arguments))
            if made then keep(value) end
        end
    end
    -- Member views and links of the engine objects, until the pool is full (reading more would
    -- only make values no step can name).
    for _, object in ipairs(engine) do
        local parts = reach(nil, object)
        for _, key in ipairs(readables(object)) do
            if #pool >= 200 then break end
            local read, value = pcall(function() return object[key] end)
            if read and type(value) == 'userdata' then
                derive(value, parts)
                keep(value)
            end
        end
    end

    local function value()
        local i = next8() % (#pool + #found + 1)
        if i <= #pool then return i > 0 and pool[i] or nil end
        return found[i - #pool]
    end
    -- A library call's argument: a small integer (a level, a local's or an upvalue's number), a name
    -- or value of the list, one of the values the input's steps got, or a value as other steps name
    -- one.
    local function argument()
        local b = next8()
        if b < 16 then return b - 2 end
        if b < 32 then return names[b - 15] end
        if b < 48 then return found[b - 31] end
        return value()
    end
    local function variable()
        local i = next16() % (#variables + #extranames) + 1
        return variables[i] or extranames[i - #variables]
    end
    -- Every value a call handed out a reference to, kept whether or not the pool has room: the
    -- script releases it at the end.
    local given = {}
    -- The pool's destroyed values whose whole class was checked to refuse them.
    local checked = {}
    -- A call's first result, kept, reaching what the call was given; every result (or the error)
    -- looked at.
    local function results(parts, called, ...)
        inspect(...)
        if called then
            derive((...), parts)
            got((...))
            if held((...)) > 0 then given[(...)] = true end
        end
    end
    -- What probes found, which they looked at already.
    local sink = {}
    -- A protected call in a coroutine of its own, which the input's values get when it raised or
    -- yielded: it keeps its frames there for the debug functions.
    local function oncoroutine(f, ...)
        local co = create(f)
        local outcome = pack(resume(co, ...))
        if not outcome[1] or status(co) == 'suspended' then got(co) end
        return unpack(outcome, 1, outcome.n)
    end
    local incoroutine = false

    -- The destruction step (9) and steps 16 to 19, functions of their own: a function has at most
    -- 60 upvalues.
    local function destroystep()
        local k = next8() % #entities + 1
        change(reach(nil, entities[k]))
        if destroy(k) then
            local valuetype = getmetatable(entities[k])
            if checked[k] or verified[valuetype] then
                -- Checked whole once this input, or a value of its type once this run: the
                -- value must still be cut (a revived one would answer its class name).
                local called, message = pcall(classname, entities[k])
                if called or not refused(message) then cut('GetClassName: ' .. tostring(message)) end
            else
                -- Each entry of the value's class and of its bases refuses it.
                checked[k], verified[valuetype] = true, true
                local class = valuetype
                while type(class) == 'table' do
                    for _, entry in ipairs(classentries[class] or {}) do
                        local called, message = pcall(entry, entities[k])
                        if called or not refused(message) then
                            cut(entrynames[entry] .. ': ' .. tostring(message))
                        end
                    end
                    class = getmetatable(class)
                end
            end
        end
    end
    -- Collections inside the calls' conversions (step 16's 3 and 4): the collector set to step on
    -- every allocation, a small step or a whole cycle at a time (or put back as Lua starts it, as
    -- every input begins), so that a conversion that allocates (a number given for a string) can
    -- collect; and a pivot that Lua owns, whose child has a script whose removal function runs the
    -- input's next steps, left to the collector as the next entry step calls its entry (nothing
    -- allocates between): its collection ends the child, and those steps (a release of any value)
    -- run inside that call's checks, conversions or pushes, or wherever a collection comes upon it.
    local left
    local function collectorstep(how)
        if how == 3 then
            local mode = next8() % 3
            api.collectgarbage('setpause', mode == 0 and 200 or 0)
            api.collectgarbage('setstepmul', mode == 2 and 10000000 or 200)
            -- The pause counts from the end of a cycle.
            api.collectgarbage()
            return
        end
        -- The script is the child's: an entity's script table holds the entity's value.
        local script = next8()
        local made, keeper = pcall(api.pivot, Pivot)
        if made and keeper then
            local child
            made, child = pcall(api.pivot, Pivot, keeper)
            if made and child then pcall(api.setscript, child, api.scripts[script % #api.scripts + 1]) end
            if pcall(api.takeownership, keeper) then left = keeper end
        end
    end
    -- Calls that run script code in their middle and go on with what they were given or made
    -- (step 20, as the byte's low three bits say): an effect whose file, Start, Detach, Render and
    -- Cleanup run the input's next steps added to a camera (a value, or with 8 a new one), the
    -- effects of a value cleared or its first removed, a value copied or instanced with its Start,
    -- the prefab loaded (its root's Start too); or the globals given an index event that runs the
    -- input's next steps, which the engine's read of the missing error handler runs before every
    -- call into scripts; or a new world made current, so that what steps make next joins it.
    local function scriptedcallstep(call)
        local how = next8()
        local kind = how % 8
        if kind == 6 then
            api.rawset(api.globals, 'LuaErrorHandler', nil)
            api.setmetatable(api.globals, {__index = api.index})
            return
        end
        if kind == 7 then
            local made, world = pcall(api.world, World)
            if made and world then
                given[world] = true
                got(world)
                pcall(api.setcurrent, World, world)
            end
            return
        end
        local object
        if kind == 0 and how % 16 >= 8 then
            local made, camera = pcall(api.camera, Camera)
            object = made and camera or nil
            if object then
                given[object] = true
                got(object)
            end
        else
            object = kind == 5 and Prefab or value()
        end
        local parts = reach(nil, object)
        local outcome
        if kind == 1 then
            outcome = pack(call(api.cleareffects, object))
        else
            local calls = {api.addeffect, nil, api.removeeffect, api.copy, api.instance, api.loadprefab}
            local arguments = {api.scripts.effect, nil, 0, true, true, api.scripts.prefab}
            outcome = pack(call(calls[kind + 1], object, arguments[kind + 1]))
        end
        if outcome[1] or not refused(outcome[2]) then change(parts) end
        if outcome[1] and kind >= 3 then
            got(outcome[2])
            if held(outcome[2]) > 0 then given[outcome[2]] = true end
        end
    end
    -- A box given a body that collides with others: a shape, a mass and the prop collision type.
    local function givebody(box)
        local shaped, shape = pcall(api.shape, Shape)
        if shaped and shape then
            pcall(api.setshape, box, shape)
            pcall(release, shape)
        end
        pcall(api.setmass, box, 1)
        pcall(api.setcollisiontype, box, api.prop)
    end
    -- A world of the input's own (step 16's 5), made current with one to three entities in it as
    -- a byte says (two bits each: a box with a body rather than a pivot; one of the scripts whose
    -- every function runs the input's next steps), all released while deletions are suspended,
    -- the world first, last or between its entities as another byte says; the world current
    -- before is current again. Whatever the order, the world must end its entities before itself,
    -- and the script code its destruction runs (their Delete) must not take it up again.
    local function worldstep()
        local kinds, order = next8(), next8()
        local _, previous = pcall(api.current, World)
        local made, world = pcall(api.world, World)
        if made and world then
            got(world)
            local ended = {}
            for i = 1, kinds % 3 + 1 do
                local bits = api.floor(kinds / 4 ^ i) % 4
                local entity
                if bits % 2 == 1 then
                    made, entity = pcall(api.box, Model)
                    if made and entity then givebody(entity) end
                else
                    made, entity = pcall(api.pivot, Pivot)
                end
                if made and entity then
                    got(entity)
                    ended[#ended + 1] = entity
                    if bits >= 2 then pcall(api.setscript, entity, api.scripts[(kinds + i) % #api.scripts + 1]) end
                end
            end
            insert(ended, order % (#ended + 1) + 1, world)
            if pcall(api.suspend, System) then
                for _, value in ipairs(ended) do pcall(release, value) end
                if api.count() > 0 then pcall(api.resume, System) end
            end
        end
        pcall(api.setcurrent, World, previous)
    end
    -- The reset of the state (step 16's 6), which the harness runs after the input's steps, when
    -- the next byte is below 8: left to it first, a pivot that Lua owns with the script the byte
    -- picks, whose destruction (the reset's) reaches the interpreter; the input's suspensions,
    -- collector settings and other values that Lua owns wait for the reset as they are (the pivot
    -- in a table of the harness's, which the state's close collects). Rare: the reset, and the
    -- harness made again after it, cost as much as several inputs.
    local function resetstep()
        local how = next8()
        if how >= 8 then return end
        local made, pivot = pcall(api.pivot, Pivot)
        if made and pivot then
            pcall(api.setscript, pivot, api.scripts[how % #api.scripts + 1])
            if pcall(api.takeownership, pivot) then api.kept[#api.kept + 1] = pivot end
        end
        api.askreset()
    end
    local function enginestep(step, call)
        if step == 16 then
            -- The script suspends the engine's deletions, resumes a suspension of its own, or
            -- releases a value (an entity from inside its own script's functions, say); or a
            -- collection step; or a world of its own, or a reset.
            local how = next8() % 7
            if how == 5 then
                worldstep()
            elseif how == 6 then
                resetstep()
            elseif how >= 3 then
                collectorstep(how)
            elseif how == 0 then
                call(api.suspend, System)
            elseif how == 1 then
                if api.count() > 0 then call(api.resume, System) end
            else
                local object = value()
                local parts = reach(nil, object)
                local called, message = call(release, object)
                if called or not refused(message) then change(parts) end
            end
        elseif step == 17 then
            -- An entity given one of the scripts whose every function runs the input's next steps:
            -- a value of the pool, or a new box (one in two with a body, so that boxes made at
            -- heights a byte gives collide in the world's updates); or, with 6 or 7, the new box
            -- keeps no script and a ball joint on it (it gets a body for that) or a new pivot under
            -- it does: the box's destruction, which runs no script of its own first, then runs the
            -- joint's or the child's, a destruction inside a destruction.
            local how = next8()
            local entity
            if how % 8 < 4 then
                entity = value()
            else
                local made, box = pcall(api.box, Model)
                if made and box then
                    entity, given[box] = box, true
                    if how % 16 >= 8 or how % 8 == 6 then givebody(box) end
                    pcall(api.setposition, box, 0, api.floor(how / 16) * 0.25, 0)
                    got(box)
                    if how % 8 >= 6 then
                        if how % 8 == 6 then
                            made, entity = pcall(api.ball, Joint, 0, 0, 0, box)
                        else
                            made, entity = pcall(api.pivot, Pivot, box)
                        end
                        entity = made and entity or nil
                        got(entity)
                        if held(entity) > 0 then given[entity] = true end
                    end
                end
            end
            local parts = reach(nil, entity)
            local called, message = call(api.setscript, entity, api.scripts[how % #api.scripts + 1])
            if called or not refused(message) then change(parts) end
        elseif step == 18 then
            -- A peer table whose metatable's index events (or one, as the byte says) run the
            -- input's next steps, or are the newest function the input got (a probe), given to a
            -- value; the peer joins the input's values.
            local owner, how = value(), next8()
            local peer, events = {}, {}
            local mode = how % 4
            if mode ~= 1 then events.__index = api.index end
            if mode ~= 0 then events.__newindex = api.newindex end
            if how % 8 >= 4 and type(found[1]) == 'function' then
                if mode ~= 1 then events.__index = found[1] end
                if mode ~= 0 then events.__newindex = found[1] end
            end
            setmetatable(peer, events)
            -- A table (an entity's script table, as a function the engine calls hands it) takes the
            -- events as its own metatable: the engine reads and writes its names.
            if type(owner) == 'table' then
                if pcall(api.setmetatable, owner, events) then change(reach(nil, owner)) end
            else
                call(api.setpeer, owner, peer)
            end
            got(peer)
        elseif step == 20 then
            scriptedcallstep(call)
        else
            -- The world's walk of the entities in a box, calling FuzzWalk with a value of the pool.
            local extra, size = value(), next8()
            local parts = reach(nil, extra)
            local called, world = pcall(api.current, World)
            if called and world then
                local made, box = pcall(api.aabb, api.vec3(-size, -size, -size), api.vec3(size, size, size))
                if made then
                    local walked, message = call(api.walk, world, box, 'FuzzWalk', extra)
                    if walked or not refused(message) then change(parts) end
                end
            end
        end
    end
    local function onestep()
        local step = next8() % 21
        -- The calls of a step after a coroutine step run in a coroutine.
        local pcall = incoroutine and (step < 9 or step >= 16) and oncoroutine or pcall
        incoroutine = false
        if step < 5 then
            local entry, arguments = entries[next16() % #entries + 1], {}
            local count = next8() % 19
            for i = 1, count do arguments[i] = value() end
            -- An unmatched resume would end the program (see gcresume).
            if entry == api.resume and api.count() == 0 then return end
            for place, range in pairs(bounded[entry] or {}) do
                local n = tonumber(arguments[place])
                if n then arguments[place] = n ~= n and range[2] or min(max(n, range[1]), range[2]) end
            end
            local parts
            for i = 1, count do parts = reach(parts, arguments[i]) end
            if parts then
                left = nil
                local outcome = pack(pcall(entry, unpack(arguments, 1, count)))
                -- A call its checks refused ran nothing; a query changes nothing. One that ran may
                -- have filled in a value it was given (a pick's PickInfo, naming a surface of the
                -- pool's model), which then reaches the parts the call reached; an object of the
                -- pool keeps its own part.
                if outcome[1] or not refused(outcome[2]) then
                    if not isquery[entry] then change(parts) end
                    for i = 1, count do
                        if lasting[arguments[i]] == nil then derive(arguments[i], parts) end
                    end
                end
                results(parts, unpack(outcome, 1, 2))
            else
                left = nil
                results(nil, pcall(entry, unpack(arguments, 1, count)))
            end
            -- An argument the call added a reference to (its own AddRef) is kept, as the values
            -- the pool has no room for are not, so that the script releases it at the end.
            for i = 1, count do
                if held(arguments[i]) > 0 then given[arguments[i]] = true end
            end
        elseif step == 5 then
            local object, key = value(), variable()
            results(reach(nil, object), pcall(function() return object[key] end))
        elseif step == 6 then
            local object, key, new = value(), variable(), value()
            -- Only a variable's setter reaches the engine: another name is kept beside the value
            -- (or, for a table, in it; the class tables are put back), and a write that raised
            -- stored nothing.
            if pcall(function() object[key] = new end) and setter(object, key) then change(reach(nil, object)) end
        elseif step == 7 then
            local object, index, new, write = value(), value(), value(), next8() % 2 == 1
            local parts = reach(nil, object)
            local called, value = pcall(function()
                local array = object.shadowstagerange
                if write then array[index] = new else return array[index] end
            end)
            if write and called then change(parts) end
            results(parts, called, value)
        elseif step == 8 then
            local k, a, b = next8() % #operators + 1, value(), value()
            local parts = reach(reach(nil, a), b)
            if operators[k] == callvalue then change(parts) end
            results(parts, pcall(operators[k], a, b))
        elseif step == 9 then
            destroystep()
        elseif step == 10 then
            pcall(update)
        elseif step == 11 then
            -- The engine closes the file stream the pool holds: its old value is cut.
            if closestream() then
                local called, message = pcall(classname, stream)
                if called or not find(tostring(message), "invalid 'self'", 1, true) then
                    cut(tostring(message))
                end
            end
        elseif step == 12 then
            pcall(collect)
        elseif step == 13 then
            -- A library function, in a coroutine of its own: an input's levels reach no frame but
            -- those of its own coroutines.
            local k, arguments = next8() % #libraryorder + 1, {}
            local count = next8() % 5
            for i = 1, count do arguments[i] = argument() end
            local f = library[k]
            if f then
                local parts
                for i = 1, count do parts = reach(parts, arguments[i]) end
                local outcome = pack(oncoroutine(f, unpack(arguments, 1, count)))
                if outcome[1] and not isqueryat[k] then
                    change(parts)
                    for i = 1, count do
                        if lasting[arguments[i]] == nil then derive(arguments[i], parts) end
                    end
                end
                inspect(unpack(outcome, 2, outcome.n))
                -- Of a coroutine's C frame too, the debug functions hand out nothing.
                local thread, level = arguments[1], arguments[2]
                if outcome[1] and (f == getlocal or f == getinfo) and type(thread) == 'thread' and
                   framekind(thread, level) == 'C' then
                    local handed = outcome[2]
                    if f == getinfo then handed = type(handed) == 'table' and rawget(handed, 'func') or nil end
                    if handed ~= nil then
                        failed(libraryorder[k] .. ' on a coroutine handed out a slot or the function of a C frame')
                    end
                end
                for i = 2, min(outcome.n, 5) do
                    if outcome[1] then derive(outcome[i], parts) end
                    got(outcome[i])
                    if held(outcome[i]) > 0 then given[outcome[i]] = true end
                end
            end
        elseif step == 14 then
            got(makeprobe(sink, next8() % 3, next8() % 8, next8() % 10 + 1, next8() % 12 - 2, next8() % 8,
                          next8() % 10 + 1, next8() % 12 - 2))
        elseif step == 15 then
            incoroutine = true
        else
            enginestep(step, pcall)
        end
        -- The probes' finds join the input's values (raw: an input can reach the sink).
        for i = 1, #sink do
            got(rawget(sink, i))
            rawset(sink, i, nil)
        end
    end
    -- Runs the input's next steps (0 to 3, as its next byte says) from inside script code the
    -- engine calls, the values that code was given joining the input's values.
    local acting = 0
    local function act(...)
        -- The names of the functions and events are left out: the last value got is then the
        -- entity of a script's table (Start's own, its parent before it: a copy's root for a
        -- copied child), or the third argument (Collision's other entity, a walk's extra value,
        -- the value a peer's write stores).
        inspect(...)
        for i = 1, min(select('#', ...), 3) do
            local argument = (select(i, ...))
            if type(argument) ~= 'string' then got(argument) end
            if type(argument) == 'table' then
                local entity = rawget(argument, 'entity')
                local found, parent = pcall(api.parent, entity)
                if found then got(parent) end
                got(entity)
            end
        end
        -- Script code that runs steps inside script code that runs steps, and so on, would end in
        -- the engine's nesting error, which ends the program: 12 levels leave room.
        if acting >= 12 then return end
        acting = acting + 1
        for _ = 1, next8() % 4 do pcall(onestep) end
        acting = acting - 1
    end
    api.frames(onestep, act)
    api.act = act
    while position <= #input do pcall(onestep) end
    api.act = nil
    api.collectgarbage('setpause', 200)
    api.collectgarbage('setstepmul', 200)

    -- A script releases the references it holds ("new" values, references it added) before its
    -- values go, or what they name outlives the state: once the world's frames that the harness
    -- runs outside any script call have had the input's entities (see FramesOutside).
    pendingrelease = function()
        for _, values in ipairs({pool, found}) do
            for _, object in ipairs(values) do
                if type(object) == 'userdata' then given[object] = true end
            end
        end
        for object in pairs(given) do
            for _ = 1, held(object) do pcall(release, object) end
        end
    end
    return changed
end

-- Kept where no script reaches: under a key only the harness knows.
registry[slot] = {run = run, restore = restore}

-- Before the world's update and render that the harness runs outside any script call (see
-- FramesOutside), after the input's steps: one name the engine reads there gets an index event
-- that raises, as the input's last byte says (modulo 32, 0 to 5): the error handler's global on
-- the globals (which the restore puts back), the script table on the peers of the entities given
-- scripts, or one of the functions the engine calls on their script tables (taken out of each, so
-- that the event runs). It raises once: the frames end at the first script error. False, and no
-- frames, for the other last bytes or when no entity has a script.
local outsidenames = {'LuaErrorHandler', 'script', 'UpdateWorld', 'UpdatePhysics', 'Collision', 'PostRender'}
local armed = false
local function raiser(name)
    return function(_, k)
        if armed and k == name then
            armed = false
            raise('raised outside any script call, reading ' .. k)
        end
    end
end
local function outside(input)
    -- Six inputs in 32: the frames, and the world made again after them, cost more than most
    -- inputs' own steps.
    local name = outsidenames[(byte(input, #input) or 0) % 32 + 1]
    if not name then return false end
    -- The script tables of the components, each naming its entity.
    local scripted = rawget(_G, 'componenttable')
    if type(scripted) ~= 'table' or next(scripted) == nil then return false end
    armed = true
    if name == 'LuaErrorHandler' then
        rawset(_G, name, nil)
        setmetatable(_G, {__index = raiser(name)})
        return true
    end
    for _, t in pairs(scripted) do
        if type(t) == 'table' and name == 'script' then
            local peer = {}
            setmetatable(peer, {__index = raiser(name)})
            pcall(api.setpeer, rawget(t, 'entity'), peer)
        elseif type(t) == 'table' then
            rawset(t, name, nil)
            setmetatable(t, {__index = raiser(name)})
        end
    end
    return true
end
registry[slot].outside = outside
registry[slot].disarm = function() armed = false end
registry[slot].release = function()
    if pendingrelease then pendingrelease() end
    pendingrelease = nil
end
-- The engine keeps the class tables of entity scripts in a registry entry it makes on the first
-- load: made before the tables are recorded, as a script class that outlives an input (a pool
-- entity's) must still find its table after the restore.
local made, pivot = pcall(rawget(Pivot, 'Create'), Pivot)
if made and pivot then
    for _, path in ipairs(scripts) do pcall(api.setscript, pivot, path) end
    pcall(release, pivot)
end
if type(rawget(registry, classregistry)) ~= 'table' then raise('no table of script classes in the registry') end
record(registry, 0)
record(_G, 2)
-- What an input reaches through getmetatable besides: the class tables no global holds (those of
-- const values) with their variable tables, and the string metatable.
for name, class in pairs(registry) do
    if type(name) == 'string' and type(class) == 'table' and registry[class] == name then record(class, 1) end
end
record(getmetatable(''), 1)
)";

// What lasts from one input to the next: the state the harness was prepared in, and the world
// with its terrain of resolution 64 and the terrain's vegetation layer, until an input changes them.
struct Session
{
    lua_State* state = nullptr;
    // The harness's functions that run while inputs do, whose frames no input looks at.
    const void* run = nullptr;
    const void* restore = nullptr;
    // The one that lets the input's values go after the frames outside any script call.
    const void* release = nullptr;
    // The input's own: the function that runs one of its steps, and the one that runs its next
    // steps from script code the engine calls.
    const void* step = nullptr;
    const void* act = nullptr;
    World* world = nullptr;
    WatchedLink terrain;
    // The layer is an entity of the world, which keeps it: it outlives a terrain a script
    // releases, standing on nothing, and goes with the world's entities.
    WatchedLink layer;
    // The world's entities without the terrain's and the pool's, and the terrain's (its patches
    // and layer).
    int32_t entities = 0, terrainentities = 0;
};
Session session;
// The registry key of the harness's functions.
const char HarnessSlot = 0;

// The engine objects of the pool: pivots (one a child, one with key values), a camera, lights, a
// box model, a sprite, a lens flare, an emitter of 10 particles, one that releases itself at the
// first update, an attractor and a listener, a surface of one triangle, a texture of 16 by 16, a
// sound with a source, a leaderboard and a GUI, each held once by the harness until it destroys
// it; and the assets. Each belongs to a part: the two pivots of the tree are one part, as are the
// GUI and its widgets, and every other object is a part of its own. A part lasts from one input to
// the next until an input reaches it with a call that runs and is no query, writes a variable of
// it, or destroys one of its objects: then it is made again as a whole, in the same places of the
// pool. An update or render of the world counts as no change, as for the world itself: what it
// moves on or makes once in the pool's entities (emitters' particles, a camera's buffers, lights'
// shadow maps) goes on from one input to the next as the world's clock does.
struct Scene
{
    // What the harness holds, with a link that tells whether it is still there (an entity goes
    // with its parent), and what its destruction must cut, each with its script type: itself, or
    // for the GUI a widget under its root. Null where the part is to be made.
    std::vector<Object*> held = std::vector<Object*>(HeldCount);
    std::vector<WatchedLink> links = std::vector<WatchedLink>(HeldCount);
    std::vector<std::pair<WatchedLink, const char*>> watched =
        std::vector<std::pair<WatchedLink, const char*>>(HeldCount);
    // Assets the harness holds once, each with its script type: a material, a shader, a render
    // buffer, a font and a shape; and, borrowed, one widget of each kind under the GUI's root.
    std::vector<std::pair<Object*, const char*>> assets =
        std::vector<std::pair<Object*, const char*>>(AssetCount);
    std::vector<std::pair<Object*, const char*>> widgets;
    // Made for each input: a file stream the harness holds until it closes it, and a memory
    // stream over the input.
    Stream* file = nullptr;
    Stream* memory = nullptr;

    static constexpr size_t HeldCount = 20, AssetCount = 5, Entities = 14, GUISlot = 19;
    static constexpr int PartCount = 24;
    static constexpr int HeldPart(size_t k) { return k == 0 ? 0 : int(k) - 1; }
    static constexpr int AssetPart(size_t a) { return HeldPart(HeldCount - 1) + 1 + int(a); }
};
// Never destroyed: what the pool holds stays reachable until the process ends.
Scene& scene = *new Scene;
// The part of each object of the pool, by the engine object: a script value of it names it
// however the value was pushed.
std::unordered_map<Object*, int>& parts = *new std::unordered_map<Object*, int>;

int DestroyHeld(lua_State* L)
{
    size_t k = static_cast<size_t>(lua_tonumber(L, 1)) - 1;
    if (k < scene.held.size() && scene.held[k] && scene.links[k].Get())
        std::exchange(scene.held[k], nullptr)->Release();
    lua_pushboolean(L, k < scene.watched.size() && !scene.watched[k].first.Get());
    return 1;
}

int CloseStream(lua_State* L)
{
    const bool closing = scene.file != nullptr;
    if (closing)
        std::exchange(scene.file, nullptr)->Release();
    // While deletions are suspended (a walk, or a script's suspension) the stream waits.
    lua_pushboolean(L, closing && System::GCDepth() == 0);
    return 1;
}

int UpdateWorld(lua_State*)
{
    session.world->Update();
    return 0;
}

int CollectAll(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// How many references the script holds to the engine object of argument 1.
int HeldByScript(lua_State* L)
{
    Object* object = nullptr;
    // Read where it is: asking must not publish a value the script owns.
    const bool engine = LuaBindings::PeekEngineObject(L, 1, object) && object;
    lua_pushnumber(L, engine ? LuaBindings::HeldReferences(object) : 0);
    return 1;
}

// The part of the pool the engine object of argument 1 belongs to, or nil.
int PartOf(lua_State* L)
{
    Object* object = nullptr;
    auto found = LuaBindings::PeekEngineObject(L, 1, object) && object ? parts.find(object) : parts.end();
    if (found == parts.end())
        lua_pushnil(L);
    else
        lua_pushinteger(L, found->second);
    return 1;
}

// Lua's rawset, which the script API guards for class tables: the harness's restore puts back
// what an input replaced, whatever the name.
int RawSet(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

int Failed(lua_State* L)
{
    std::fprintf(stderr, "%s\n", lua_tostring(L, 1));
    std::abort();
}

// The harness's getmetatable and setmetatable, raw.
int RawGetMetatable(lua_State* L)
{
    if (!lua_getmetatable(L, 1))
        lua_pushnil(L);
    return 1;
}

int RawSetMetatable(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 0;
}

// The kind of the frame at level (argument 2) of a thread (argument 1, or nil for the running
// one), "C" or "Lua", counting as the debug functions count from their caller on the running
// thread; nil past the stack, and at or below a frame of the harness's, whose locals and upvalues
// are the harness's tables and functions.
int FrameKind(lua_State* L)
{
    lua_State* thread = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
    const lua_Number number = lua_isnumber(L, 2) ? lua_tonumber(L, 2) : -1;
    if (!(number >= 0 && number < 1e6))
        return 0;
    const int level = static_cast<int>(number);
    lua_Debug frame;
    for (int at = thread == L ? 0 : level; at <= level; ++at)
    {
        if (!lua_getstack(thread, at, &frame))
            return 0;
        if (thread != L)
            continue;
        lua_getinfo(L, "f", &frame);
        const void* function = lua_topointer(L, -1);
        lua_pop(L, 1);
        if (function == session.run || function == session.restore || function == session.step ||
            function == session.act || function == session.release)
            return 0;
    }
    lua_getinfo(thread, "S", &frame);
    lua_pushstring(L, std::strcmp(frame.what, "C") == 0 ? "C" : "Lua");
    return 1;
}

// How many suspensions of the engine's deletions the state's scripts hold.
int Suspensions(lua_State* L)
{
    lua_pushinteger(L, ScriptSuspensions::Count(L));
    return 1;
}

// The input asks for the reset of the state, which the harness runs once the input's steps end.
bool resetasked = false;

int AskReset(lua_State*)
{
    resetasked = true;
    return 0;
}

// Takes the input's functions that no probe looks below (see FrameKind).
int HarnessFrames(lua_State* L)
{
    session.step = lua_topointer(L, 1);
    session.act = lua_topointer(L, 2);
    return 0;
}

// The scripts an entity of an input gets, in the working folder: every function the engine calls
// on an entity (Start, the one of Delete, Release and Detach its script has, Collision, the
// updates, the class's Cleanup) and the file's own code, which runs as its class loads, run the
// input's next steps; each as a file of its own. Two properties are declared that the class table
// lacks, so that a copy reads them from the source's script table. The effect's file does the same
// with an effect's functions; the prefab's root and child have the first two scripts.
const char* const EntityScripts[] = {"FuzzDelete.lua", "FuzzRelease.lua", "FuzzDetach.lua"};
const char* const EffectScript = "FuzzEffect.lua";
const char* const PrefabFile = "FuzzPrefab.pfb";

void WriteScripts(const std::string& folder)
{
    auto write = [&folder](const char* path, std::initializer_list<const char*> functions)
    {
        std::ofstream file(folder + "/" + path, std::ios::binary);
        file << "Script.speed = nil --float\nScript.target = nil --entity\nFuzzScript(nil, 'Load')\n";
        for (const char* name : functions)
            file << "function Script:" << name << "(...) FuzzScript(self, '" << name << "', ...) end\n";
    };
    const char* const removals[] = {"Delete", "Release", "Detach"};
    for (size_t k = 0; k < std::size(EntityScripts); ++k)
        write(EntityScripts[k],
              {removals[k], "Start", "Collision", "UpdateWorld", "UpdatePhysics", "Cleanup"});
    write(EffectScript, {"Start", "Detach", "Render", "Cleanup"});
    SceneWriter writer;
    SceneWriter::Record root, child;
    root.id = 1;
    root.scripts = {{EntityScripts[0], {}}};
    child.id = 2;
    child.scripts = {{EntityScripts[1], {}}};
    root.children = {child};
    writer.records = {root};
    const std::string bytes = writer.Bytes();
    std::ofstream(folder + "/" + PrefabFile, std::ios::binary) << bytes;
}

// What no script may hold, by address, each with what it is: the registry, the tables and
// functions the registry keeps (two levels down) and the upvalues of C functions, those of them
// that nothing a script reaches from the globals, the string metatable or the class metatables
// leads to. A script follows a table's keys, values and metatable, a userdata's metatable, and a
// Lua function's upvalues and environment; the sandbox shows it no C function's upvalues. Found
// again for every state.
std::unordered_map<const void*, std::string>& internals = *new std::unordered_map<const void*, std::string>;

void FindInternals(lua_State* L)
{
    internals.clear();
    const int top = lua_gettop(L);
    // Walked breadth first through a queue table: each value, and the description of a candidate.
    std::unordered_set<const void*> reachable;
    std::vector<std::string> descriptions;
    lua_newtable(L);
    const int queue = lua_gettop(L);
    int queued = 0;
    std::unordered_set<const void*>* met = &reachable;
    auto enqueue = [&](int index, std::string description)
    {
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        const int type = lua_type(L, index);
        if (type != LUA_TTABLE && type != LUA_TFUNCTION && type != LUA_TUSERDATA)
            return;
        if (!met->insert(lua_topointer(L, index)).second)
            return;
        lua_pushvalue(L, index);
        lua_rawseti(L, queue, ++queued);
        descriptions.push_back(std::move(description));
    };
    // What scripts reach: besides the globals and the string metatable, the metatable of every
    // class, which its values hand out (those of const values no global holds).
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    enqueue(-1, "");
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1))
        enqueue(-1, "");
    lua_settop(L, queue);
    for (lua_pushnil(L); lua_next(L, LUA_REGISTRYINDEX); lua_pop(L, 1))
    {
        if (lua_type(L, -2) != LUA_TSTRING || !lua_istable(L, -1))
            continue;
        lua_pushvalue(L, -1);
        lua_rawget(L, LUA_REGISTRYINDEX);
        const bool named = lua_rawequal(L, -1, -3);
        lua_pop(L, 1);
        if (named)
            enqueue(-1, "");
    }
    std::vector<int> cfunctions;
    for (int i = 1; i <= queued; ++i)
    {
        lua_rawgeti(L, queue, i);
        const int value = lua_gettop(L);
        if (lua_istable(L, value))
            for (lua_pushnil(L); lua_next(L, value); lua_pop(L, 1))
            {
                enqueue(-2, "");
                enqueue(-1, "");
            }
        if (lua_type(L, value) != LUA_TFUNCTION && lua_getmetatable(L, value))
            enqueue(-1, "");
        if (lua_iscfunction(L, value))
            cfunctions.push_back(i);
        else if (lua_isfunction(L, value))
        {
            for (int n = 1; lua_getupvalue(L, value, n); ++n)
                enqueue(-1, "");
            lua_getfenv(L, value);
            enqueue(-1, "");
        }
        lua_settop(L, queue);
    }
    // The candidates, with the depth each was found at: the registry and what it keeps, then the
    // upvalues of the C functions scripts reach, each with what it holds. Script values are no
    // candidates: the engine keeps some in the registry, and hands them to scripts.
    std::unordered_set<const void*> candidates;
    met = &candidates;
    const int first = queued + 1;
    std::vector<int> depths;
    auto candidate = [&](int index, const std::string& description, int depth)
    {
        if (lua_type(L, index) == LUA_TUSERDATA)
            return;
        const int before = queued;
        enqueue(index, description);
        if (queued > before)
            depths.push_back(depth);
    };
    int expanded = first;
    auto expand = [&]
    {
        for (; expanded <= queued; ++expanded)
        {
            lua_rawgeti(L, queue, expanded);
            const int value = lua_gettop(L);
            const int depth = depths[size_t(expanded - first)];
            const std::string description = descriptions[size_t(expanded - 1)];
            if (!reachable.count(lua_topointer(L, value)))
                internals.emplace(lua_topointer(L, value), description);
            if (depth < 2 && lua_istable(L, value))
                for (lua_pushnil(L); lua_next(L, value); lua_pop(L, 1))
                {
                    const std::string key = lua_type(L, -2) == LUA_TSTRING
                                                ? std::string("\"") + lua_tostring(L, -2) + "\""
                                                : std::string("a ") + lua_typename(L, lua_type(L, -2)) + " key";
                    candidate(-2, "a key in " + description, depth + 1);
                    candidate(-1, description + " under " + key, depth + 1);
                }
            if (lua_iscfunction(L, value))
                for (int n = 1; lua_getupvalue(L, value, n); lua_pop(L, 1), ++n)
                    candidate(-1, "an upvalue of " + description, depth + 1);
            lua_settop(L, queue);
        }
    };
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    candidate(-1, "the registry", 0);
    lua_settop(L, queue);
    expand();
    for (int i : cfunctions)
    {
        lua_rawgeti(L, queue, i);
        for (int n = 1; lua_getupvalue(L, -1, n); lua_pop(L, 1), ++n)
            candidate(-1, "an upvalue of a C function", 1);
        lua_settop(L, queue);
    }
    expand();
    lua_settop(L, top);
}

// The class an engine value has: its metatable's name, without "const ".
std::string ValueClass(lua_State* L, int index)
{
    lua_getmetatable(L, index);
    lua_rawget(L, LUA_REGISTRYINDEX);
    std::string named = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return named.rfind("const ", 0) == 0 ? named.substr(6) : named;
}

void Escaped(const std::string& what)
{
    std::fprintf(stderr, "A sandboxed script got hold of %s.\n", what.c_str());
    std::abort();
}

// Fails the input when the value at index is one no script may hold, or an engine value whose
// object is not of its class (or of one derived from it), through which a script writes past the
// object. An object of a class scripts do not know is not checked.
void CheckValue(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type != LUA_TTABLE && type != LUA_TFUNCTION && type != LUA_TUSERDATA && type != LUA_TTHREAD)
        return;
    if (auto internal = internals.find(lua_topointer(L, index)); internal != internals.end())
        Escaped(internal->second);
    Object* object = nullptr;
    if (type != LUA_TUSERDATA || !LuaBindings::PeekEngineObject(L, index, object) || !object)
        return;
    const std::string named = ValueClass(L, index), actual = object->GetClassName();
    luaL_getmetatable(L, actual.c_str());
    const bool known = !lua_isnil(L, -1);
    lua_pop(L, 1);
    // Every engine object is an Object: the engine pushes one whose class has no script base (a
    // vegetation layer a world's walk hands out) as that.
    if (known && named != "Object" && !LuaBindings::Derives(L, actual, named))
        Escaped("a " + named + " value whose object is a " + actual);
}

// Looks at each argument, and at the keys and values of a table without a metatable (what
// debug.getinfo returns).
int Inspect(lua_State* L)
{
    const int top = lua_gettop(L);
    for (int i = 1; i <= top; ++i)
    {
        CheckValue(L, i);
        if (lua_type(L, i) != LUA_TTABLE || lua_getmetatable(L, i))
        {
            lua_settop(L, top);
            continue;
        }
        int entries = 0;
        for (lua_pushnil(L); entries < 256 && lua_next(L, i); lua_pop(L, 1), ++entries)
        {
            CheckValue(L, -2);
            CheckValue(L, -1);
        }
        lua_settop(L, top);
    }
    return 0;
}

// A hidden window for the pool, when the process can make one (SDL's offscreen driver).
Window* FuzzWindow()
{
    static Window* window = []
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        return Window::Create("Fuzz", 0, 0, 64, 64, Window::Hidden);
    }();
    return window;
}

// Holds the object in place k of the pool, watched as itself or, for the GUI, as a widget.
void Hold(size_t k, Object* object, const char* type = nullptr, Object* watched = nullptr)
{
    scene.held[k] = object;
    scene.links[k] = object;
    scene.watched[k] = {WatchedLink(watched ? watched : object), type};
}

// Makes the objects of every part of the pool that is not there, each in its place, and maps
// every object of the pool to its part.
void MakeScene()
{
    static const std::string fontpath = []
    {
        const std::string bytes = OutlineFont::File(true);
        return FuzzInput::File("outline.ttf", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }();
    static const std::string tonepath = []
    {
        const std::string bytes = WavWriter::Pcm(1, 8000, 16, WavWriter::Samples(80, 1, 16)).Bytes();
        return FuzzInput::File("tone.wav", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }();
    if (!scene.held[0])
    {
        Pivot* root = Pivot::Create();
        Hold(0, root);
        Hold(1, Pivot::Create(root));
    }
    if (!scene.held[2])
    {
        Pivot* keyed = Pivot::Create();
        keyed->SetKeyValue("name", "keyed");
        keyed->SetKeyValue("12", "Lua");
        Hold(2, keyed);
    }
    using Make = Object* (*)();
    const Make entities[] = {[]() -> Object* { return Camera::Create(); },
                             []() -> Object* { return DirectionalLight::Create(); },
                             []() -> Object* { return PointLight::Create(); },
                             []() -> Object* { return SpotLight::Create(); },
                             []() -> Object* { return Model::Box(); },
                             []() -> Object* { return Sprite::Create(); },
                             []() -> Object* { return LensFlare::Create(); },
                             []() -> Object* { return Emitter::Create(10); },
                             []() -> Object*
                             {
                                 Emitter* fading = Emitter::Create(10);
                                 fading->SetParticleCount(0);
                                 fading->SetLoopMode(false, true);
                                 return fading;
                             },
                             []() -> Object* { return Attractor::Create(); },
                             []() -> Object* { return Listener::Create(); }};
    for (size_t k = 3; k < Scene::Entities; ++k)
        if (!scene.held[k])
            Hold(k, entities[k - 3]());
    if (!scene.held[14])
    {
        Surface* surface = Surface::Create();
        surface->AddVertex(0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1);
        surface->AddVertex(1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1);
        surface->AddVertex(0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1);
        surface->AddTriangle(0, 1, 2);
        Hold(14, surface, "Surface");
    }
    if (!scene.held[15])
        Hold(15, Texture::Create(16, 16), "Texture");
    if (!scene.held[16])
        Hold(16, Sound::Load(tonepath, Asset::Unmanaged), "Sound");
    if (!scene.held[17])
        Hold(17, Source::Create(), "Source");
    // The Steam client is absent: a board as a shut-down leaves it, asking nothing.
    if (!scene.held[18])
        Hold(18, new Leaderboard, "Leaderboard");
    if (!scene.held[Scene::GUISlot])
    {
        GUI* gui = GUI::Create();
        Widget* root = gui->GetRoot();
        scene.widgets = {{Button::Create("b", 0, 0, 20, 10, root), "Button"},
                         {ChoiceBox::Create(0, 10, 20, 10, root), "ChoiceBox"},
                         {Label::Create("l", 0, 20, 20, 10, root), "Label"},
                         {Panel::Create(0, 30, 20, 10, root), "Panel"},
                         {Slider::Create(0, 40, 20, 10, root), "Slider"},
                         {TextButton::Create("t", 0, 50, 20, 10, root), "TextButton"}};
        Hold(Scene::GUISlot, gui, "Panel", scene.widgets[3].first);
    }
    const Make assets[] = {
        []() -> Object* { return Material::Create(); },
        []() -> Object* { return Shader::Create(); },
        []() -> Object* { return Buffer::Create(16, 16); },
        []() -> Object* { return Font::Load(fontpath, 12, Font::Smooth, Font::English, Asset::Unmanaged); },
        []() -> Object* { return Shape::Box(); }};
    const char* const types[] = {"Material", "Shader", "Buffer", "Font", "Shape"};
    for (size_t a = 0; a < Scene::AssetCount; ++a)
        if (!scene.assets[a].first)
            scene.assets[a] = {assets[a](), types[a]};

    parts.clear();
    for (size_t k = 0; k < Scene::HeldCount; ++k)
        if (scene.held[k])
            parts[scene.held[k]] = Scene::HeldPart(k);
    for (auto [widget, type] : scene.widgets)
        parts[widget] = Scene::HeldPart(Scene::GUISlot);
    for (size_t a = 0; a < Scene::AssetCount; ++a)
        if (scene.assets[a].first)
            parts[scene.assets[a].first] = Scene::AssetPart(a);
}

// Lets the objects of the part go; the next input makes them again.
void ReleasePart(int part)
{
    for (size_t k = 0; k < Scene::HeldCount; ++k)
    {
        if (Scene::HeldPart(k) != part)
            continue;
        if (scene.held[k] && scene.links[k].Get())
            scene.held[k]->Release();
        // Forgotten, so that an object another holder keeps alive counts as left in the world.
        scene.held[k] = nullptr;
        scene.links[k] = nullptr;
        scene.watched[k].first = nullptr;
        if (k == Scene::GUISlot)
            scene.widgets.clear();
    }
    for (size_t a = 0; a < Scene::AssetCount; ++a)
        if (Scene::AssetPart(a) == part && scene.assets[a].first)
            std::exchange(scene.assets[a].first, nullptr)->Release();
}

// The entities of the pool still in the world.
int32_t PoolEntities()
{
    int32_t count = 0;
    for (size_t k = 0; k < Scene::Entities; ++k)
        count += scene.links[k].Get() != nullptr;
    return count;
}

// Every object the input pushed and that outlives it lets its kept value go: the restore takes
// the references the input made out of the registry, and a later push of the object would find
// an emptied or reused reference (nil, or another value, in its place).
void StopKeepingAll(lua_State* L)
{
    std::vector<Object*> kept;
    for (lua_pushnil(L); lua_next(L, LUA_REGISTRYINDEX); lua_pop(L, 1))
    {
        Object* object = nullptr;
        if (lua_type(L, -2) == LUA_TNUMBER && LuaBindings::PeekEngineObject(L, -1, object) && object)
            kept.push_back(object);
    }
    for (Object* object : kept)
        Interpreter::StopKeeping(object);
}

// The interpreter, prepared with the harness, unless the session's state is still the current one.
void Prepare()
{
    if (session.state && session.state == Interpreter::L)
        return;
    Interpreter::Reset();
    lua_State* L = Interpreter::L;
    session.state = L;
    if (luaL_loadstring(L, Harness) != 0)
    {
        std::fprintf(stderr, "The harness does not compile: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, const_cast<char*>(&HarnessSlot));
    lua_newtable(L);
    for (const char* name : LeftOut)
    {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, name);
    }
    lua_newtable(L);
    for (const Bound& bound : Bounds)
    {
        lua_getfield(L, -1, bound.entry);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, bound.entry);
        }
        lua_createtable(L, 2, 0);
        lua_pushnumber(L, bound.low);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, bound.high);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, bound.argument);
        lua_pop(L, 1);
    }
    for (lua_CFunction function :
         {DestroyHeld, UpdateWorld, CollectAll, Failed, HeldByScript, CloseStream, RawSet, PartOf,
          RawGetMetatable, RawSetMetatable, FrameKind, Inspect, Suspensions, HarnessFrames, AskReset})
        lua_pushcfunction(L, function);
    lua_newtable(L);
    for (size_t k = 0; k < std::size(EntityScripts); ++k)
    {
        lua_pushstring(L, EntityScripts[k]);
        lua_rawseti(L, -2, static_cast<int>(k) + 1);
    }
    lua_pushstring(L, EffectScript);
    lua_setfield(L, -2, "effect");
    lua_pushstring(L, PrefabFile);
    lua_setfield(L, -2, "prefab");
    if (lua_pcall(L, 20, 0, 0) != 0)
    {
        std::fprintf(stderr, "The harness failed to start: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_pushlightuserdata(L, const_cast<char*>(&HarnessSlot));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "run");
    session.run = lua_topointer(L, -1);
    lua_getfield(L, -2, "restore");
    session.restore = lua_topointer(L, -1);
    lua_getfield(L, -3, "release");
    session.release = lua_topointer(L, -1);
    lua_pop(L, 4);
    FindInternals(L);
}

// The world with its terrain and layer, those of them the last input changed made again.
void BuildWorld()
{
    if (session.world && session.terrain.Get())
    {
        World::SetCurrent(session.world);
        return;
    }
    if (session.world)
        World::SetCurrent(session.world);
    else
        session.world = World::Create();
    // The world keeps its terrain and the terrain's layer.
    session.entities = session.world->CountEntities() - PoolEntities();
    Terrain* terrain = Terrain::Create(64);
    session.layer = terrain ? terrain->AddVegetationLayer() : nullptr;
    session.terrain = WatchedLink(terrain);
    session.terrainentities = session.world->CountEntities() - PoolEntities() - session.entities;
}

// Calls the harness's function of the name with the arguments on the stack, leaving its results.
void CallHarness(lua_State* L, const char* name, int arguments, int results)
{
    lua_pushlightuserdata(L, const_cast<char*>(&HarnessSlot));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_insert(L, -arguments - 1);
    // The harness itself raises nothing: its steps are protected calls.
    if (lua_pcall(L, arguments, results, 0) != 0)
    {
        std::fprintf(stderr, "The harness failed: %s\n", lua_tostring(L, -1));
        std::abort();
    }
}

// A script error ends the program: in the frames the harness runs outside any script call, its
// line ("Lua Error: ...", printed just before the end) ends the frames instead, unwinding them as
// an engine error would.
struct FramesEnded
{
};

void EndFramesAtScriptError(const char* line)
{
    if (std::strncmp(line, "Lua Error: ", 11) == 0)
        throw FramesEnded{};
}

// Three frames of the world's update and render, as the program runs them outside any script
// call, after the harness gave tables the engine reads there an event that raises (its function
// "outside"). A Lua error there must be a script error, reported as such: one that leaves the
// engine as itself, or reaches the panic handler, fails the input. True when the frames ended at a
// script error or an engine error, after which the world is made again. The input's values let go
// of what they hold after the frames.
bool FramesOutside(lua_State* L, const uint8_t* data, size_t size)
{
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    CallHarness(L, "outside", 1, 1);
    const bool armed = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (!armed)
    {
        CallHarness(L, "release", 0, 0);
        return false;
    }
    System::SetPrintMode(true);
    System::AddHook(System::PrintHook, EndFramesAtScriptError);
    bool ended = true;
    try
    {
        // A step of the game's clock a frame: the second and third frames step the physics.
        for (int frame = 0; frame < 3; ++frame)
        {
            Time::Step(60);
            session.world->Update();
            session.world->Render();
        }
        ended = false;
    }
    catch (const FramesEnded&)
    {
    }
    catch (const std::exception& error)
    {
        if (std::strstr(error.what(), "Lua panic"))
        {
            std::fprintf(stderr, "A Lua error outside any script call reached the panic handler.\n");
            std::abort();
        }
    }
    catch (...)
    {
        std::fprintf(stderr, "A Lua error left the engine outside any script call.\n");
        std::abort();
    }
    System::RemoveHook(System::PrintHook, EndFramesAtScriptError);
    System::SetPrintMode(false);
    // The report of a script error counts the process as inside a script call until it ends.
    Interpreter::invoking = false;
    CallHarness(L, "disarm", 0, 0);
    CallHarness(L, "release", 0, 0);
    return ended;
}

// How many script values of the engine's classes are alive (the table of script values holds them
// weakly), and the class of one of them.
int LiveValues(lua_State* L, std::string& type)
{
    LuaBindings::PushScriptValues(L);
    if (!lua_istable(L, -1))
        std::abort();
    int live = 0;
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
    {
        ++live;
        if (lua_getmetatable(L, -1))
        {
            lua_rawget(L, LUA_REGISTRYINDEX);
            type = lua_isstring(L, -1) ? lua_tostring(L, -1) : "no class";
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return live;
}

// Once the input's values are collected, no script value of the engine's classes is left: one
// that is lives as long as the state, held by what the engine keeps (a table of views that held
// each view's owner kept a box that held its own view in its fields). A value a collection only
// finalizes goes in the next, and what it alone held later still: collections go on while they
// free values. The leak sanitizer scans no LuaJIT heap and looks only after some inputs, blaming
// a later one; this fails the input that left the value, which reproduces it alone.
void CheckCollected(lua_State* L)
{
    std::string type;
    int live = LiveValues(L, type);
    for (int last = -1; live > 0 && live != last;)
    {
        last = live;
        lua_gc(L, LUA_GCCOLLECT, 0);
        live = LiveValues(L, type);
    }
    if (live > 0)
    {
        std::fprintf(stderr, "%d script values outlived the input's collections, one of %s.\n", live,
                     type.c_str());
        std::abort();
    }
}

// Counts the lines that start a Lua state.
int statesstarted = 0;

void CountStateStart(const char* line)
{
    statesstarted += std::strcmp(line, "Initializing Lua...") == 0;
}

// The reset an input asked for, as the program runs it, outside any script call: the input's values
// let go of what they hold, then the state closes with what Lua owns and what the input's
// suspensions hold back, whose destruction may reach the interpreter (an entity's removal
// function). The reset must make one new state and leave no deletion suspended. The next input
// makes the harness again (Prepare), and everything the old state reached is made again.
void ResetState(lua_State* L, int top)
{
    CallHarness(L, "release", 0, 0);
    lua_settop(L, top);
    session.state = nullptr;
    statesstarted = 0;
    System::SetPrintMode(true);
    System::AddHook(System::PrintHook, CountStateStart);
    try
    {
        Interpreter::Reset();
    }
    catch (const std::exception&)
    {
    }
    System::RemoveHook(System::PrintHook, CountStateStart);
    System::SetPrintMode(false);
    if (statesstarted > 1 || System::GCDepth() != 0)
    {
        std::fprintf(stderr, "A reset started %d states and left deletions suspended %d deep.\n",
                     statesstarted, System::GCDepth());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = []
    {
        auto* made = new TestGraphicsDriver;
        made->makeshaders = true;
        return made;
    }();
    (void)driver;
    static const std::string folder = []
    {
        FuzzInput::Folder();
        // Sleeps a script asks for move the clock on at once.
        Time::SetClock(nullptr, [](uint32_t) {});
        Sandbox::SetMode(true);
        SoundDriver::SetCurrent(new LoopbackSoundDriver);
        WriteScripts(FileSystem::GetDir());
        // What the engine prints in the frames the harness runs outside any script call (see
        // FramesOutside), which print to see a script error's line, goes nowhere.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        return FileSystem::GetDir();
    }();

    // A script may have moved the working folder within the allowed one.
    FileSystem::SetDir(folder);
    Prepare();
    BuildWorld();
    MakeScene();
    lua_State* L = Interpreter::L;
    const int top = lua_gettop(L);
    Terrain* terrain = static_cast<Terrain*>(session.terrain.Get());
    Bank* bank = Bank::Create(static_cast<int32_t>(size));
    bank->PokeData(0, data, static_cast<int32_t>(size));
    scene.memory = BankStream::Create(bank, true);
    scene.file = FileSystem::ReadFile(FuzzInput::File("stream.bin", data, size));
    EventQueue::Flush();
    EventQueue::Emit(Event(Event::KeyDown, terrain, 65));

    // The engine objects of the pool, and of them those that last, each with its part.
    lua_newtable(L);
    lua_newtable(L);
    int index = 1;
    // The value on the top goes into the pool, and into the lasting ones under its part.
    auto add = [&](auto part)
    {
        if (!lua_isnil(L, -1))
        {
            lua_pushvalue(L, -1);
            if constexpr (std::is_same_v<decltype(part), int>)
                lua_pushinteger(L, part);
            else
                lua_pushstring(L, part);
            lua_rawset(L, -4);
        }
        lua_rawseti(L, -3, index++);
    };
    Interpreter::PushObject(session.world);
    add("world");
    Interpreter::PushObject(terrain);
    add("terrain");
    // Pushed as the terrain pushes it.
    LuaBindings::PushObject(L, session.layer.Get(), "VegetationLayer");
    lua_pushvalue(L, -1);
    const int layervalue = luaL_ref(L, LUA_REGISTRYINDEX);
    add("terrain");
    for (auto [name, part] : {std::pair{"World", "world"}, {"Map", "world"}, {"Prefab", "world"}, {"Terrain", "terrain"}})
    {
        lua_getglobal(L, name);
        lua_pushstring(L, part);
        lua_rawset(L, -3);
    }
    for (Object* object : {static_cast<Object*>(scene.memory), static_cast<Object*>(scene.file),
                           static_cast<Object*>(FuzzWindow())})
    {
        Interpreter::PushObject(object);
        lua_rawseti(L, -3, index++);
    }
    for (size_t a = 0; a < scene.assets.size(); ++a)
    {
        LuaBindings::PushObject(L, scene.assets[a].first, scene.assets[a].second);
        add(Scene::AssetPart(a));
    }
    for (auto [object, type] : scene.widgets)
    {
        LuaBindings::PushObject(L, object, type);
        add(Scene::HeldPart(Scene::GUISlot));
    }
    lua_newtable(L);
    for (size_t k = 0; k < scene.held.size(); ++k)
    {
        if (const char* type = scene.watched[k].second)
            LuaBindings::PushObject(L, scene.watched[k].first.Get(), type);
        else
            Interpreter::PushObject(scene.held[k]);
        // An object that failed to be made (a sound whose file failed to load) is nil.
        if (!lua_isnil(L, -1))
        {
            lua_pushvalue(L, -1);
            lua_pushinteger(L, Scene::HeldPart(k));
            lua_rawset(L, -5);
        }
        lua_pushvalue(L, -1);
        lua_rawseti(L, -5, index++);
        lua_rawseti(L, -2, static_cast<int>(k) + 1);
    }
    // engine, entities, lasting: in the harness's order.
    lua_insert(L, -2);
    Interpreter::PushObject(scene.file);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    CallHarness(L, "run", 5, 1);
    // The parts the input changed.
    bool worldchanged = false, terrainchanged = false;
    std::vector<bool> remake(Scene::PartCount);
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
    {
        if (lua_type(L, -2) == LUA_TNUMBER)
            remake.at(static_cast<size_t>(lua_tointeger(L, -2))) = true;
        else
        {
            const std::string part = lua_tostring(L, -2);
            worldchanged |= part == "world";
            terrainchanged |= part == "terrain";
        }
    }

    const bool reset = std::exchange(resetasked, false);
    if (reset)
    {
        ResetState(L, top);
        worldchanged = true;
        remake.assign(remake.size(), true);
    }
    else
    {
        // A script may have left deletions suspended: its state gives its suspensions back here, before
        // the registry's entries are restored (the count lives there), and the engine's own are ended.
        while (ScriptSuspensions::Count(L) > 0)
        {
            try
            {
                ScriptSuspensions::Resume(L);
            }
            catch (const std::exception&)
            {
            }
        }
        if (System::GCDepth() != 0)
        {
            std::fprintf(stderr, "The engine's deletions stay suspended after the input.\n");
            std::abort();
        }
        worldchanged |= FramesOutside(L, data, size);
        // A layer a script cleared away is cut from its value.
        lua_rawgeti(L, LUA_REGISTRYINDEX, layervalue);
        if (!session.layer.Get() && lua_type(L, -1) == LUA_TUSERDATA &&
            *static_cast<void**>(lua_touserdata(L, -1)))
        {
            std::fprintf(stderr, "A destroyed vegetation layer's value still reaches it.\n");
            std::abort();
        }
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, layervalue);
    }
    if (scene.file)
        std::exchange(scene.file, nullptr)->Release();
    std::exchange(scene.memory, nullptr)->Release();
    // The parts the input changed or destroyed part of go; then the world, with every entity of
    // the pool, when the input changed it or left entities in it. The world keeps the terrain's
    // reference, given back here for it.
    for (size_t k = 0; k < scene.held.size(); ++k)
        if (!scene.held[k] || !scene.links[k].Get() || !scene.watched[k].first.Get())
            remake[Scene::HeldPart(k)] = true;
    for (int part = 0; part < Scene::PartCount; ++part)
        if (remake[part])
            ReleasePart(part);
    // A layer whose terrain a script released goes with it.
    if (!session.terrain.Get() && session.layer.Get())
        session.layer->Release();
    const int32_t entities =
        session.entities + (session.terrain.Get() ? session.terrainentities : 0) + PoolEntities();
    if (worldchanged || session.world->CountEntities() != entities)
    {
        for (size_t k = 0; k < Scene::Entities; ++k)
            ReleasePart(Scene::HeldPart(k));
        session.world->Release();
        session.world = nullptr;
    }
    else if (terrainchanged && session.terrain.Get())
    {
        session.terrain->Release();
        if (session.layer.Get())
            session.layer->Release();
    }
    World::SetCurrent(session.world);
    if (!reset)
    {
        lua_settop(L, top);
        StopKeepingAll(L);
        CallHarness(L, "restore", 0, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        CheckCollected(L);
    }
    EventQueue::Flush();
    return 0;
}
