#include "ScriptTest.h"

#include <gmock/gmock.h>

#include "EngineError.h"
#include "core/Debug.h"
#include "core/Object.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "TestGraphicsDriver.h"
#include "network/NetworkDriver.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace Tandrevel;

namespace
{

class BindingTest : public ScriptTest
{
};

// Userdata of a script's own, from newproxy, handed to the bindings.
class UnsandboxedBindingTest : public UnsandboxedScriptTest
{
};

Object* Watched()
{
    Object* object = new Object;
    object->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    return object;
}

void SetGlobalObject(const char* name, Object* object, bool owned = false)
{
    Interpreter::PushObject(object, owned);
    Interpreter::SetGlobal(name);
}

} // namespace

TEST_F(BindingTest, ObjectMethodsReachTheEngine)
{
    Object* object = new Object;
    SetGlobalObject("object", object);
    EXPECT_EQ(Eval("object:GetRefCount()"), "1");
    EXPECT_EQ(Eval("object:AddRef()"), "2");
    EXPECT_EQ(Eval("object:Release()"), "1");
    EXPECT_EQ(Eval("object:GetClass()"), "0");
    EXPECT_EQ(Eval("object:GetClassName()"), "Object");
    EXPECT_EQ(Eval("object:Debug()"), "{}");
    EXPECT_EQ(Eval("object:ToString()"), Object::GetAddress(object));
    EXPECT_EQ(Eval("Object:GetAddress(object)"), Object::GetAddress(object));
    EXPECT_EQ(Eval("Object:GetAddress(nil)"), "0x00000000");
    EXPECT_EQ(Eval("object:GetUserData()"), "nil");
    Interpreter::ExecuteString("object:SetUserData(object)");
    EXPECT_EQ(object->GetUserData(), object);
    EXPECT_EQ(Eval("type(object:GetUserData())"), "userdata");
    EXPECT_EQ(Eval("object:GetUserData() == object"), "false");
    EXPECT_EQ(Eval("Object.PivotClass + Object.DecalClass + object.ComponentClass"), "55");
    // One engine object is one script value.
    Interpreter::PushObject(object);
    Interpreter::SetGlobal("again");
    EXPECT_EQ(Eval("rawequal(object, again)"), "true");
    // The script ends a life whose last reference it holds.
    EXPECT_EQ(Eval("object:AddRef()"), "2");
    object->Release();
    EXPECT_EQ(Eval("object:Release()"), "0");
}

TEST_F(BindingTest, ArgumentErrorsNameTheFunctionAndTheArgument)
{
    Object* object = new Object;
    SetGlobalObject("object", object);
    EXPECT_THAT(Failure("object.GetRefCount(nil)"),
                ::testing::EndsWith("invalid 'self' in function 'GetRefCount'"));
    EXPECT_THAT(Failure("object.GetRefCount(5)"),
                ::testing::EndsWith(
                    "error in function 'GetRefCount'.\n     argument #1 is 'number'; 'Object' expected.\n"));
    EXPECT_THAT(
        Failure("object:GetRefCount(5)"),
        ::testing::EndsWith(
            "error in function 'GetRefCount'.\n     argument #2 is 'number'; '[no object]' expected.\n"));
    EXPECT_THAT(Failure("Object.GetAddress(object)"),
                ::testing::EndsWith(
                    "error in function 'GetAddress'.\n     argument #1 is 'Object'; 'Object' expected.\n"));
    EXPECT_THAT(Failure("import({})"),
                ::testing::EndsWith(
                    "error in function 'import'.\n     argument #1 is 'table'; 'string' expected.\n"));
    EXPECT_THAT(Failure("Object()"), ::testing::EndsWith("Attempt to call a non-callable object."));
    object->Release();
}

TEST_F(BindingTest, DestroyedObjectsAreUnreachableFromScripts)
{
    Object* object = Watched();
    SetGlobalObject("object", object);
    Interpreter::ExecuteString("kept = {object}");
    object->Release();
    EXPECT_THAT(Failure("object:GetClassName()"),
                ::testing::EndsWith("invalid 'self' in function 'GetClassName'"));
    EXPECT_THAT(Failure("kept[1]:Release()"), ::testing::EndsWith("invalid 'self' in function 'Release'"));
    EXPECT_THAT(Failure("Object:GetAddress(object)"),
                ::testing::EndsWith(
                    "error in function 'GetAddress'.\n     argument #2 is 'Object'; 'Object' expected.\n"));
    EXPECT_THAT(Failure("Interpreter:PushObject(object)"),
                ::testing::EndsWith(
                    "error in function 'PushObject'.\n     argument #2 is 'Object'; 'Object' expected.\n"));
    Interpreter::GetGlobal("object");
    EXPECT_EQ(Interpreter::ToObject(-1), nullptr);
    Interpreter::SetStackSize(0);
}

TEST_F(UnsandboxedBindingTest, VariableGettersAndSettersTakeOnlyTheirOwnClassAsSelf)
{
    // The class table holds them, so a script can call them with any value as self.
    Interpreter::ExecuteString("holder = Vec2() holder:SetUserData(Vec3(1)) "
                               "gone = Mat4:new() gone:Release()");
    const char* const selves[] = {"Vec3(1)", "AABB()", "newproxy()", "holder:GetUserData()", "{}", "3", "gone"};
    for (const std::string self : selves)
    {
        SCOPED_TRACE(self);
        EXPECT_EQ(ErrorText("return Mat4['.get'].t(" + self + ")"), "invalid 'self' in accessing variable 't'");
        EXPECT_EQ(ErrorText("Mat4['.set'].t(" + self + ", Vec4(9))"), "invalid 'self' in accessing variable 't'");
    }
    EXPECT_EQ(ErrorText("return Vec3['.get'].x(Mat4())"), "invalid 'self' in accessing variable 'x'");
    // Their own class still passes.
    EXPECT_EQ(Eval("Mat4['.get'].t(Mat4(2)).w .. Vec3['.get'].x(Vec3(7))"), "17");
}

TEST_F(UnsandboxedBindingTest, ClassTablesAScriptRewritesCannotMisleadTheBindings)
{
    // The class table is the class's metatable. A table of script values of its own would make
    // a bare userdata stand for the engine object at an address; the name is reserved there.
    Interpreter::ExecuteString("a = Vec3(1) holder = Vec2() holder:SetUserData(a) "
                               "pcall(function() Vec3.tolua_ubox = {[holder:GetUserData()] = newproxy()} end) "
                               "pcall(function() Object.tolua_ubox = Vec3.tolua_ubox end)");
    EXPECT_EQ(Eval("rawequal(tolua.cast(a, 'Vec3'), a) and tolua.cast(a, 'Vec3').x"), "1");
    EXPECT_EQ(Eval("rawequal(tolua.cast(holder:GetUserData(), 'Vec3'), a)"), "true");

    // Their index and assignment events, which a script can call with any values, in any number.
    Interpreter::ExecuteString("local values = {3, {}, setmetatable({}, {}), newproxy(), Vec3(1), Vec3, Object} "
                               "for _, class in ipairs({Vec3, Mat4, Object, Interpreter}) do "
                               "  for _, a in ipairs(values) do for _, b in ipairs(values) do for n = 0, 4 do "
                               "    pcall(class.__index, unpack({a, b, a, b}, 1, n)) "
                               "    pcall(class.__newindex, unpack({a, 'x', b, a}, 1, n)) end end end end");
    EXPECT_EQ(Eval("Vec3(1, 2, 3).y .. Mat4().t.w"), "21");
    // A userdata without a metatable has no fields through them, whatever its environment holds.
    EXPECT_EQ(Eval("tostring(Vec3.__index(newproxy(), 'print'))"), "nil");

    // No class table holds a collector: called by a script, it would free whatever it is given.
    EXPECT_EQ(Eval("(function() local n = 0 for _, class in pairs(_G) do "
                   "if type(class) == 'table' and rawget(class, '.collector') ~= nil "
                   "then n = n + 1 end end return n end)()"),
              "0");
    EXPECT_EQ(ErrorText("Vec2['.collector'](Vec3(1))"), "attempt to call field '.collector' (a nil value)");
    // A script cannot put a collector in a class table, and the events never look there: the
    // bindings keep their own.
    Interpreter::ExecuteString("pcall(rawset, Vec3, '.collector', error) pcall(rawset, Object, '.collector', error) "
                               "for _, class in ipairs({Vec3, Interpreter, Debug, getmetatable(Object)}) do "
                               "  class.__gc(3) class.__gc(newproxy()) class.__gc({}) end "
                               "Interpreter.__gc(Vec3(5)) getmetatable(Object).__gc(Vec3(6))");
    destroyed = 0;
    Object* owned = Watched();
    owned->AddRef();
    SetGlobalObject("owned", owned, true);
    Interpreter::ExecuteString("b = Vec3(2) c = b + b");
    Interpreter::GetGlobal("b");
    Interpreter::ToObject(-1)->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    Interpreter::Pop(1);
    Interpreter::ExecuteString("b = nil owned = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(owned->GetRefCount(), 1);
    // A script may run the collection event itself: it collects what Lua owns, once.
    Interpreter::ExecuteString("Vec3.__gc(c) Vec3.__gc(c)");
    EXPECT_EQ(ErrorText("return c.x"), "invalid 'self' in accessing variable 'x'");
    // Arguments after the value are never read: the value's own class collects it.
    Interpreter::ExecuteString("d = Vec3(3) Vec3.__gc(d, Mat4, newproxy(true))");
    EXPECT_EQ(ErrorText("return d.x"), "invalid 'self' in accessing variable 'x'");
    owned->Release();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(BindingTest, AValueFindsItsOwnFieldsThenItsClassThenItsBases)
{
    // A field a script stored on a value comes before its class's entry of that name, and a
    // number, even written as text, is an index whatever the class table holds under its text.
    Interpreter::ExecuteString("v = Vec3(4, 5, 6) w = Vec3(1) w.Length = 'own' rawset(Vec3, '1', 'entry')");
    for (const auto& [expression, expected] : std::vector<std::pair<std::string, std::string>>{
             {"w.Length", "own"},
             {"math.abs(v:Length() - math.sqrt(77)) < 1e-5", "true"},
             {"v['1'] == v[1] and v['1'] ~= 'entry'", "true"},
             {"v:GetClassName()", "Vec3"},
             {"v.y", "5"},
             {"v.nothing", "nil"},
         })
        EXPECT_EQ(Eval(expression), expected) << expression;
}

TEST_F(BindingTest, ANewObjectAtTheAddressOfADestroyedOneGetsItsOwnValue)
{
    alignas(Object) unsigned char storage[sizeof(Object)];
    Object* first = new (storage) Object;
    SetGlobalObject("first", first);
    first->~Object();
    Object* second = new (storage) Object;
    SetGlobalObject("second", second);
    EXPECT_EQ(Eval("rawequal(first, second)"), "false");
    EXPECT_EQ(Eval("second:GetRefCount()"), "1");
    EXPECT_THAT(Failure("first:GetRefCount()"),
                ::testing::EndsWith("invalid 'self' in function 'GetRefCount'"));
    second->~Object();
}

TEST_F(BindingTest, LuaOwnedObjectsAreReleasedByCollection)
{
    destroyed = 0;
    Object* object = Watched();
    object->AddRef();
    SetGlobalObject("owned", object, true);
    Interpreter::ExecuteString("owned = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(BindingTest, AnOwnedObjectDestroyedByTheEngineIsNotReleasedAgain)
{
    destroyed = 0;
    Object* owned = Watched();
    SetGlobalObject("owned", owned, true);
    owned->Release();
    EXPECT_EQ(destroyed, 1);
    // Under the address sanitizer a second release would be a use after free.
    Interpreter::ExecuteString("owned = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}

TEST_F(BindingTest, ClosingTheStateReleasesOwnedObjectsWithoutTouchingIt)
{
    destroyed = 0;
    SetGlobalObject("owned", Watched(), true);
    Object* kept = Watched();
    SetGlobalObject("kept", kept);
    Interpreter::Reset();
    EXPECT_EQ(destroyed, 1);
    // A mark from the closed state means nothing in the new one.
    kept->Release();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
}

TEST_F(BindingTest, AValueCopyWasNeverPushed)
{
    Object original;
    Interpreter::PushObject(&original);
    Interpreter::Pop(1);
    Object copy(original);
    EXPECT_NE(original.pushedstate, 0);
    EXPECT_EQ(copy.pushedstate, 0);
}

TEST_F(BindingTest, TheObjectTableMapsObjectsToThemselves)
{
    Object* object = new Object;
    Interpreter::ExecuteString("objecttable = {}");
    object->SetInObjectTable(true);
    EXPECT_EQ(Eval("next(objecttable):GetRefCount()"), "1");
    object->SetInObjectTable(false);
    EXPECT_EQ(Eval("next(objecttable)"), "nil");
    object->SetInObjectTable(true);
    object->Release();
    EXPECT_EQ(Eval("next(objecttable)"), "nil");
    Interpreter::ExecuteString("objecttable = nil");
    Object* orphan = new Object;
    EXPECT_EQ(EngineError([&] { orphan->SetInObjectTable(true); }), "Error: Object table not found.");
    orphan->inobjecttable = false;
    orphan->Release();
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
    Interpreter::SetStackSize(0);
}

TEST_F(BindingTest, AnEngineExceptionInABoundFunctionIsALuaErrorWithItsText)
{
    // Outside a script call an engine error is an exception; the wrapper hands its text to Lua.
    luaL_loadstring(Interpreter::L, "local ok, message = pcall(Debug.Error, Debug, 'broken') return message");
    ASSERT_EQ(lua_pcall(Interpreter::L, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(Interpreter::L, -1), "Error: broken");
    lua_pop(Interpreter::L, 1);
    // Lua's own errors still pass through the wrapper.
    EXPECT_THAT(Failure("error('plain', 0)"), ::testing::EndsWith("plain"));
}

TEST_F(BindingTest, DebugErrorInsideAScriptCallEndsTheProcess)
{
    EXPECT_EXIT(
        {
            PrintToStandardError();
            System::AddHook(System::ErrorHook,
                            [](const char* message) { std::fprintf(stderr, "hook %s\n", message); });
            System::SetCallback(2,
                                [](const char* message) -> const char*
                                {
                                    std::fprintf(stderr, "callback %s\n", message);
                                    return nullptr;
                                });
            Interpreter::ExecuteString("Debug:Error('broken')");
        },
        ::testing::ExitedWithCode(1), "^hook broken\nError: broken\ncallback broken\n$");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("Debug:Error('Lua Error: as it is')");
        },
        ::testing::ExitedWithCode(1), "^Lua Error: as it is\n$");
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("Debug:Assert(false)");
        },
        ::testing::ExitedWithCode(1), "^Error: Assert failed.\n$");
}

TEST_F(BindingTest, DebugAssertAndStop)
{
    EXPECT_EQ(Eval("Debug:Assert(true, 'fine')"), "fine");
    Interpreter::ExecuteString("Debug:Stop() Debug:Stop('message')");
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Interpreter is not connected to debugger.",
                                                     "Interpreter is not connected to debugger."}));
    lines.lines.clear();
    Debug::Stop();
    EXPECT_TRUE(lines.lines.empty());
}

TEST_F(BindingTest, DriverFamiliesGiveTheirCurrentDriver)
{
    ASSERT_EQ(GraphicsDriver::current, nullptr);
    GraphicsDriver* first = new TestGraphicsDriver;
    EXPECT_EQ(Eval("rawequal(GraphicsDriver:GetCurrent(), GraphicsDriver:GetCurrent())"), "true");
    first->name = "first";
    EXPECT_EQ(Eval("GraphicsDriver:GetCurrent():GetName()"), "first");
    EXPECT_EQ(Eval("tolua.type(GraphicsDriver:GetCurrent())"), "GraphicsDriver");
    Interpreter::ExecuteString("GraphicsDriver:GetCurrent():SetBlendMode(3)");
    EXPECT_EQ(first->blendmode, 3);

    // Without a current driver the next request starts the OpenGL driver, which scripts know as
    // GraphicsDriver too; the old one is not released.
    Interpreter::ExecuteString("old = GraphicsDriver:GetCurrent() GraphicsDriver:SetCurrent(nil)");
    EXPECT_EQ(GraphicsDriver::current, nullptr);
    EXPECT_EQ(Eval("rawequal(GraphicsDriver:GetCurrent(), old)"), "false");
    GraphicsDriver* second = GraphicsDriver::current;
    EXPECT_EQ(Eval("tolua.type(GraphicsDriver:GetCurrent())"), "GraphicsDriver");
    EXPECT_EQ(Eval("GraphicsDriver:GetCurrent():GetName()"), "OpenGL4");
    Interpreter::ExecuteString("GraphicsDriver:SetCurrent(old)");
    EXPECT_EQ(GraphicsDriver::current, first);
    EXPECT_EQ(first->GetRefCount(), 1);
    second->Release();
    first->Release();

    NetworkDriver* network = NetworkDriver::GetCurrent();
    EXPECT_EQ(Eval("rawequal(NetworkDriver:GetCurrent(), NetworkDriver:GetCurrent())"), "true");
    EXPECT_EQ(Eval("tolua.type(NetworkDriver:GetCurrent())"), "NetworkDriver");
    Interpreter::ExecuteString("NetworkDriver:SetCurrent(nil)");
    EXPECT_NE(NetworkDriver::GetCurrent(), network);
    NetworkDriver::GetCurrent()->Release();
    network->Release();

    EXPECT_EQ(Eval("tolua.type(SoundDriver:GetCurrent())"), "SoundDriver");
    EXPECT_EQ(ErrorText("GraphicsDriver.SetCurrent(nil)"),
              "error in function 'SetCurrent'.\n     argument #1 is 'nil'; 'GraphicsDriver' expected.\n");
    EXPECT_EQ(ErrorText("GraphicsDriver:SetCurrent(Vec3())"),
              "error in function 'SetCurrent'.\n     argument #2 is 'Vec3'; 'GraphicsDriver' expected.\n");
    EXPECT_EQ(ErrorText("Driver.GetName(nil)"), "invalid 'self' in function 'GetName'");
    // A class table for a driver this platform does not have: no entries, derived from the family.
    EXPECT_EQ(
        Eval("type(OpenGLES2GraphicsDriver) == 'table' and rawget(OpenGLES2GraphicsDriver, 'GetCurrent') "
             "== nil and getmetatable(OpenGLES2GraphicsDriver) == GraphicsDriver"),
        "true");
}

TEST_F(BindingTest, TheScriptAPIHoldsItsClassTablesAndImport)
{
    for (const char* name : {"Object",        "Driver",      "GraphicsDriver", "OpenGLES2GraphicsDriver",
                             "NetworkDriver", "SoundDriver", "Interpreter",    "AABB",
                             "Plane",         "Mat3",        "Mat4",           "Quat",
                             "Vec2",          "Vec3",        "Vec4",           "dMat4",
                             "dVec3",         "dVec4",       "Debug",          "tolua",
                             "OpenALSoundDriver", "Asset",  "Sound",          "Source",
                             "Listener",      "Sprite",      "LensFlare",      "Emitter",
                             "Attractor"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "table") << name;
    // The effects' types sit under their bases.
    EXPECT_EQ(Eval("getmetatable(Sprite) == Model and getmetatable(LensFlare) == Sprite and "
                   "getmetatable(Emitter) == Entity and getmetatable(Attractor) == Entity"),
              "true");
    EXPECT_EQ(Eval("type(import)"), "function");
    // Value classes derive from Object; the class tables hold the constructors.
    EXPECT_EQ(Eval("getmetatable(Vec3) == Object and getmetatable(Mat4) == Object"), "true");
    EXPECT_EQ(
        Eval("type(rawget(Vec3, 'new')) .. type(rawget(Vec3, 'new_local')) .. type(rawget(Vec3, '.call'))"),
        "functionfunctionfunction");

    // A number path is its text; the path comes back after the result.
    folder.Write("12", "twelve = (twelve or 0) + 1");
    Interpreter::ExecuteString("ok, path = import(12) again = import('12')");
    EXPECT_EQ(Eval("tostring(ok) .. ' ' .. path .. ' ' .. tostring(again) .. ' ' .. twelve"),
              "true 12 true 1");
    EXPECT_EQ(ErrorText("import('a', 'b')"),
              "error in function 'import'.\n     argument #2 is 'string'; '[no object]' expected.\n");
}

TEST_F(BindingTest, ReadingANameAClassTableLacksLooksAlongItsClassTreeOnce)
{
    // A name found nowhere is nil; a constant, a static variable or a function of a base class is
    // found through a derived class table, and through a script's table that inherits from one.
    EXPECT_EQ(Eval("tostring(Vec3.Missing) .. tostring(Window.Foo) .. tostring(setmetatable({}, Pivot).Missing)"),
              "nilnilnil");
    EXPECT_EQ(Eval("Pivot.ModelClass .. ' ' .. setmetatable({}, Pivot).CameraClass"), "2 3");
    EXPECT_EQ(Eval("PointLight.Static == Light.Static"), "true");
    EXPECT_EQ(Eval("rawequal(Vec3.GetClassName, Object.GetClassName)"), "true");
    // Each read is one walk, however many are made.
    EXPECT_EQ(Eval("(function() for i = 1, 10000 do local _ = Mat4.Missing end return 'done' end)()"), "done");
    // Class tables a script chained into a loop end the walk.
    EXPECT_EQ(Eval("(function() setmetatable(Object, Vec3) return Vec3.Missing end)()"), "nil");
}

TEST_F(BindingTest, AssigningANewNameToAClassTableStoresItOrRefusesAReservedOne)
{
    destroyed = 0;
    Interpreter::ExecuteString("made = Vec3(2)");
    Interpreter::GetGlobal("made");
    Interpreter::ToObject(-1)->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    Interpreter::Pop(1);

    // A name the table lacks is stored in it (a derived class table too), and reaches the objects.
    Interpreter::ExecuteString("Window.Foo = 1 Object.Bar = 2 "
                               "function Vec3:Twice() return 2 * self.x end Pivot.PivotClass = 3");
    EXPECT_EQ(Eval("rawget(Window, 'Foo') + rawget(Object, 'Bar')"), "3");
    EXPECT_EQ(Eval("made:Twice()"), "4");
    // A constant assigned through a derived class table is stored there; the engine's stays.
    EXPECT_EQ(Eval("Pivot.PivotClass .. Object.PivotClass"), "31");
    EXPECT_EQ(Object::PivotClass, 1);
    // A static variable's setter is found along the class tree, as for an object.
    const int shadowmode = Light::Static;
    Interpreter::ExecuteString("PointLight.Static = 16");
    EXPECT_EQ(Light::Static, 16);
    Light::Static = shadowmode;

    // The names the run time reads in a class table are refused.
    const std::pair<const char*, const char*> reserved[] = {
        {"Vec3['.name'] = nil", "Cannot assign '.name' in the class table 'Vec3': the name is reserved."},
        {"Window['.collector'] = error",
         "Cannot assign '.collector' in the class table 'Window': the name is reserved."},
        {"Mat4.__mode = 'k'", "Cannot assign '__mode' in the class table 'Mat4': the name is reserved."},
        {"Object.tolua_gc = {}",
         "Cannot assign 'tolua_gc' in the class table 'Object': the name is reserved."},
    };
    for (const auto& [code, message] : reserved)
        EXPECT_EQ(ErrorText(code), message) << code;
    EXPECT_EQ(Eval("rawget(Vec3, '.name') == nil and rawget(Mat4, '__mode') == nil"), "true");
    // rawset refuses them too: without its collection event a class's values would be freed
    // while their objects still link them.
    EXPECT_EQ(ErrorText("rawset(getmetatable(made), '__gc', nil)"),
              "Cannot assign '__gc' in the class table 'Vec3': the name is reserved.");
    EXPECT_EQ(Eval("type(rawget(Vec3, '__gc'))"), "function");
    EXPECT_EQ(Eval("rawset(Pivot, 'Baz', 4) == Pivot and rawget(Pivot, 'Baz')"), "4");
    EXPECT_EQ(Eval("(function() local t = {} rawset(t, '__gc', 1) return t.__gc end)()"), "1");
    // A script's own table that inherits from a class table takes any name.
    EXPECT_EQ(Eval("(function() local t = setmetatable({}, Vec3) t['.name'] = 5 return t['.name'] end)()"),
              "5");

    // The values made before are collected as ever.
    Interpreter::ExecuteString("made = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}
