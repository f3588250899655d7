#include "ScriptTest.h"

#include "bindings/LuaBindings.h"
#include "core/Object.h"

#include <string>

using namespace Tandrevel;

namespace
{

// A value Lua owns from its birth, sent through one way by which the engine learns its address,
// then ended one way or the other: it keeps one script value, is deleted once, and leaves no held
// reference behind.
struct DoorCase
{
    const char* door;
    // Runs with the value in v; may leave a second script value of it in w.
    const char* code;
    // Whether the script holds a reference after the door (it must drop it before collection).
    bool held;
};

const DoorCase doorcases[] = {
    {"tolua.cast", "w = tolua.cast(v, 'Object')", false},
    {"SetUserData", "holder = Vec2() holder:SetUserData(v) w = tolua.cast(holder:GetUserData(), 'Vec3')", false},
    {"GetAddress", "address = Object:GetAddress(v)", false},
    {"System:Print", "System:Print(v)", false},
    {"Interpreter:PushObject", "Interpreter:PushObject(v)", false},
    {"Interpreter:PushObject collected", "Interpreter:PushObject(v, true)", false},
    {"Interpreter:PushCObject", "Interpreter:PushCObject(v)", false},
    {"tolua.takeownership", "tolua.takeownership(v)", false},
    {"tolua.releaseownership", "tolua.releaseownership(v)", true},
    {"AddRef", "v:AddRef()", true},
};

const char* const births[] = {"Vec3(1, 2, 3)", "Vec3(1, 2, 3) + Vec3(0, 0, 0)", "Vec3:new_local(1, 2, 3)"};

class ValueDoorTest : public ScriptTest
{
protected:
    // The value of the script global v as the engine sees it, read without passing a door.
    static Object* Peek()
    {
        Interpreter::GetGlobal("v");
        Object* object = *static_cast<Object**>(lua_touserdata(Interpreter::L, -1));
        Interpreter::Pop(1);
        return object;
    }

    // Whether the engine's push of the object gives the script value v.
    static bool PushGivesV(Object* object)
    {
        Interpreter::PushObject(object);
        Interpreter::GetGlobal("v");
        bool same = lua_rawequal(Interpreter::L, -1, -2);
        Interpreter::Pop(2);
        return same;
    }
};

} // namespace

TEST_F(ValueDoorTest, AValueLuaOwnsKeepsOneScriptValueThroughEveryDoorAndIsDeletedOnce)
{
    for (const char* birth : births)
        for (const DoorCase& c : doorcases)
            for (bool scriptfirst : {true, false})
            {
                SCOPED_TRACE(std::string(birth) + " through " + c.door + (scriptfirst ? ", script first" : ", engine first"));
                Interpreter::Reset();
                destroyed = 0;
                Interpreter::ExecuteString(std::string("v = ") + birth);
                Object* value = Peek();
                value->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
                Interpreter::ExecuteString(c.code);
                EXPECT_TRUE(PushGivesV(value));
                EXPECT_EQ(Eval("rawequal(tolua.cast(v, 'Object'), v)"), "true");
                EXPECT_EQ(Eval("w == nil or rawequal(w, v)"), "true");
                if (scriptfirst)
                {
                    // The script lets go of what it holds, then of every script value.
                    if (c.held)
                        Interpreter::ExecuteString("v:Release()");
                    if (std::string(c.door) == "tolua.releaseownership")
                    {
                        EXPECT_EQ(destroyed, 1);
                    }
                    Interpreter::ExecuteString("v = nil w = nil holder = nil collectgarbage() collectgarbage()");
                }
                else
                {
                    // The engine's reference goes first: the script takes it and ends the value,
                    // and the script values it still has are cut.
                    Interpreter::ExecuteString(c.held && std::string(c.door) == "AddRef"
                                                   ? "v:Release() tolua.releaseownership(v) v:Release()"
                                                   : "tolua.releaseownership(v) v:Release()");
                    EXPECT_EQ(destroyed, 1);
                    EXPECT_EQ(ErrorText("return v:GetRefCount()"), "invalid 'self' in function 'GetRefCount'");
                    EXPECT_EQ(ErrorText("return v.x"), "invalid 'self' in accessing variable 'x'");
                    EXPECT_EQ(Eval("w == nil or rawequal(w, v)"), "true");
                    Interpreter::ExecuteString("collectgarbage() collectgarbage() v = nil w = nil collectgarbage() collectgarbage()");
                }
                EXPECT_EQ(destroyed, 1);
                EXPECT_EQ(LuaBindings::HeldReferences(value), 0u);
                // A value made next is neither held nor listed.
                Interpreter::ExecuteString("n = Vec3(7, 8, 9)");
                EXPECT_EQ(Eval("n.x + n.z"), "16");
            }
}

TEST_F(ValueDoorTest, AValueLuaOwnsStaysUsableAndIsDeletedOnceWithoutADoor)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3) + Vec3(1, 1, 1)");
    Object* value = Peek();
    value->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    destroyed = 0;
    EXPECT_EQ(Eval("v.x + v.y + v.z"), "9");
    // The script's Release of a value it does not hold is refused, as for any value Lua owns.
    EXPECT_EQ(ErrorText("v:Release()"), "Object is not held by the script.");
    // A script that calls the collection event itself ends the value once and cuts its script value.
    Interpreter::ExecuteString("getmetatable(v).__gc(v)");
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ErrorText("return v:Length()"), "invalid 'self' in function 'Length'");
    Interpreter::ExecuteString("v = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueDoorTest, APushThatMissesTheTablesIsReportedNotServed)
{
    // A push of a value whose one script value is unpublished is a door left out.
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    Object* value = Peek();
    EXPECT_THROW(LuaBindings::PushObject(Interpreter::L, value, "Vec3"), std::exception);
}
