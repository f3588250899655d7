#include "ScriptTest.h"

#include "core/Mat4.h"
#include "core/Object.h"
#include "core/Vec3.h"
#include "platform/System.h"

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

std::vector<double> recorded;

// Lets a script finalizer report what it read while the state closes.
int Record(lua_State* L)
{
    recorded.push_back(lua_tonumber(L, 1));
    return 0;
}

// Lets a script watch the engine object of a value for its destruction, without reading the
// value as an engine object (which would publish it).
int WatchValue(lua_State* L)
{
    Object* object = nullptr;
    if (LuaBindings::PeekEngineObject(L, 1, object) && object)
        object->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
    return 0;
}

class ValueOwnershipTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        destroyed = 0;
    }

    // The engine object of a script global, watched for its destruction.
    static Object* Watch(const std::string& global)
    {
        Interpreter::GetGlobal(global);
        Object* object = Interpreter::ToObject(-1);
        Interpreter::Pop(1);
        if (object)
            object->AddHook(1, reinterpret_cast<void*>(&CountDestruction));
        return object;
    }
};

// Finalizers of a script's own, from newproxy.
class UnsandboxedValueOwnershipTest : public ValueOwnershipTest
{
protected:
    UnsandboxedValueOwnershipTest() { sandbox = false; }
};

} // namespace

TEST_F(ValueOwnershipTest, CollectedValuesAreDeletedOnceByCollection)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3) w = v + v");
    ASSERT_NE(Watch("v"), nullptr);
    ASSERT_NE(Watch("w"), nullptr);
    Interpreter::ExecuteString("collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    Interpreter::ExecuteString("v = nil w = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 2);
}

TEST_F(ValueOwnershipTest, ValuesMadeWithNewLiveUntilTheScriptReleasesThem)
{
    Interpreter::ExecuteString("v = Vec3:new(1, 2, 3)");
    Object* v = Watch("v");
    Interpreter::ExecuteString("kept = v v = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(v->GetRefCount(), 1);
    Interpreter::ExecuteString("kept:Release()");
    EXPECT_EQ(destroyed, 1);
    // The script value no longer reaches the freed object.
    EXPECT_EQ(ErrorText("kept:Release()"), "invalid 'self' in function 'Release'");
    EXPECT_EQ(ErrorText("return kept.x"), "invalid 'self' in accessing variable 'x'");
    EXPECT_EQ(ErrorText("return Vec3(1) + kept"),
              "error in function '.add'.\n     argument #2 is 'Vec3'; 'const Vec3' expected.\n");
}

TEST_F(ValueOwnershipTest, ACollectedValueTheScriptTookBackIsDeletedOnceByItsRelease)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    Watch("v");
    // The collector's reference is not the script's to drop until the script takes it.
    EXPECT_EQ(ErrorText("v:Release()"), "Object is not held by the script.");
    EXPECT_EQ(destroyed, 0);
    Interpreter::ExecuteString("tolua.releaseownership(v) v:Release()");
    EXPECT_EQ(destroyed, 1);
    Interpreter::ExecuteString("v = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueOwnershipTest, AValueReleasedWhileDeletionIsSuspendedIsDeletedOnceWhenItResumes)
{
    System::GCSuspend();
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    Watch("v");
    Interpreter::ExecuteString("tolua.releaseownership(v) v:Release()");
    EXPECT_EQ(destroyed, 0);
    // Collection leaves it to the pending list, which holds it.
    Interpreter::ExecuteString("v = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    System::GCResume();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueOwnershipTest, AMemberViewIsTheMemberAndKeepsItsOwner)
{
    Interpreter::ExecuteString("m = Mat4() t = m.t t.x = 5");
    EXPECT_EQ(Eval("m:GetTranslation().x"), "5");
    Watch("m");
    // Releasing the view would free memory inside the matrix.
    EXPECT_EQ(ErrorText("t:Release()"), "invalid 'self' in function 'Release'");
    EXPECT_EQ(Eval("t:GetRefCount() .. m:GetTranslation().x"), "15");
    // Lua cannot own a member either.
    Interpreter::GetGlobal("t");
    Object* row = Interpreter::ToObject(-1);
    Interpreter::Pop(1);
    Interpreter::PushObject(row, true);
    Interpreter::Pop(1);
    Interpreter::ExecuteString("t = nil collectgarbage() collectgarbage() t = m.t");
    EXPECT_EQ(Eval("t.x .. m:GetTranslation().x"), "55");

    // The matrix lives as long as a view of it does.
    Interpreter::ExecuteString("m = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    Interpreter::ExecuteString("t.y = 6");
    EXPECT_EQ(Eval("t:ToString()"), "5.000000, 6.000000, 0.000000, 1.000000");
    Interpreter::ExecuteString("t = nil collectgarbage() collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
    // So does a collected result that a view was read from.
    EXPECT_EQ(Eval("(function() local k = Mat4(2).i collectgarbage() collectgarbage() return k.x end)()"),
              "2");
}

TEST_F(ValueOwnershipTest, ValuesThatHoldViewsInTheirFieldsAreCollected)
{
    // Each script runs 1,000 times, collected after every run; watch counts a value's destruction.
    struct Case
    {
        const char* script;
        int watched;
    };
    const Case cases[] = {
        {"local box = AABB() box.keep = box.center box.extra = iVec2(640, 480) "
         "watch(box) watch(box.extra)",
         2},
        // Two boxes that hold each other's views.
        {"local a, b = AABB(), AABB() a.other = b.min b.other = a.max watch(a) watch(b)", 2},
        // The owner in its view's own fields, and the view in the owner's.
        {"local box = AABB() local c = box.center c.owner = box box.keep = c watch(box)", 1},
        {"local m = Mat4() m.keep = m.t m.t.back = m watch(m)", 1},
        // A view whose peer table the script set.
        {"local box = AABB() local c = box.size tolua.setpeer(c, {box}) box.keep = c watch(box)", 1},
    };
    lua_register(Interpreter::L, "watch", WatchValue);
    for (const Case& c : cases)
    {
        destroyed = 0;
        // A function of its own, whose locals are gone when the collections run.
        Interpreter::ExecuteString(std::string("local function run() ") + c.script +
                                   " end for i = 1, 1000 do run() collectgarbage() collectgarbage() end");
        EXPECT_EQ(destroyed, 1000 * c.watched) << c.script;
    }
}

TEST_F(ValueOwnershipTest, AViewKeptInItsOwnersFieldsStaysTheMemberUntilBothGo)
{
    lua_register(Interpreter::L, "watch", WatchValue);
    Interpreter::ExecuteString("box = AABB(1, 2, 3, 5, 6, 7) c = box.center box.keep = c c.tag = 'mine' "
                               "watch(box) collectgarbage() collectgarbage()");
    // The same member gives the same view, whose fields are its own.
    EXPECT_EQ(Eval("rawequal(box.center, c) and rawequal(box.keep, c)"), "true");
    EXPECT_EQ(Eval("box.center.tag .. tostring(box.tag)"), "minenil");
    // Reads and writes through the view reach the owner.
    EXPECT_EQ(Eval("c.x .. c.y .. c.z"), "345");
    Interpreter::ExecuteString("c.x = 9 box.center.y = 8");
    EXPECT_EQ(Eval("box.center.x .. c.y .. tostring(c:Length() == Vec3(9, 8, 5):Length())"), "98true");

    // A peer table the script gives the view, or takes from it, leaves the view holding its owner.
    Interpreter::ExecuteString("tolua.setpeer(c, {label = 'peer'})");
    EXPECT_EQ(Eval("c.label .. tostring(c.tag) .. c.x"), "peernil9");
    EXPECT_EQ(ErrorText("tolua.setpeer(c, 5)"), "Invalid argument #2 to setpeer: table expected.");
    EXPECT_EQ(ErrorText("tolua.setpeer(5, {})"), "Invalid argument #1 to setpeer: userdata expected.");
    Interpreter::ExecuteString("box = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    Interpreter::ExecuteString("tolua.setpeer(c, nil) collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(Eval("tostring(c.label) .. c.x .. c.y"), "nil98");

    // Then the view goes, and its owner with it.
    Interpreter::ExecuteString("c = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueOwnershipTest, AViewOfAMatrixTheEngineDestroysIsCut)
{
    Mat4* m = new Mat4;
    Interpreter::PushObject(m);
    Interpreter::SetGlobal("m");
    Interpreter::ExecuteString("i = m.i");
    // The view holds the script value, not the engine's object.
    m->Release();
    EXPECT_EQ(ErrorText("return m.i"), "invalid 'self' in accessing variable 'i'");
    EXPECT_EQ(ErrorText("return i:ToString()"), "invalid 'self' in function 'ToString'");
    // A new object at the same address is not reached through the old values.
    Interpreter::ExecuteString("fresh = Mat4:new_local(2)");
    EXPECT_EQ(ErrorText("return i.x"), "invalid 'self' in accessing variable 'x'");
}

TEST_F(ValueOwnershipTest, ToluaCastGivesOnlyWhatTheObjectIs)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    // A vector the engine pushed as a plain Object casts back to what it is.
    Vec3* pushed = new Vec3(4, 5, 6);
    Interpreter::PushEngineObject(pushed, "Object", true);
    Interpreter::SetGlobal("o");
    EXPECT_EQ(Eval("tolua.type(o)"), "Object");
    EXPECT_EQ(Eval("tolua.cast(o, 'Vec3').y"), "5");
    EXPECT_EQ(Eval("rawequal(tolua.cast(o, 'Vec3'), o) and tolua.type(o)"), "Vec3");
    EXPECT_EQ(Eval("rawequal(tolua.cast(v, 'Object'), v)"), "true");
    EXPECT_EQ(Eval("tolua.cast(v, 'const Vec3').z"), "3");
    // Never as something it is not.
    EXPECT_EQ(Eval("tolua.cast(v, 'Mat4')"), "nil");
    EXPECT_EQ(Eval("tolua.cast(v, 'Nothing')"), "nil");
    EXPECT_EQ(Eval("tolua.cast(v)"), "nil");
    EXPECT_EQ(Eval("tolua.cast({}, 'Vec3')"), "nil");
    // A stored address casts only as the object scripts hold at it.
    Interpreter::ExecuteString("holder = Vec2() holder:SetUserData(v)");
    EXPECT_EQ(Eval("rawequal(tolua.cast(holder:GetUserData(), 'Vec3'), v)"), "true");
    EXPECT_EQ(Eval("tolua.cast(holder:GetUserData(), 'Mat4')"), "nil");
    Interpreter::ExecuteString("tolua.releaseownership(v) v:Release()");
    EXPECT_EQ(Eval("tolua.cast(holder:GetUserData(), 'Vec3')"), "nil");
    EXPECT_EQ(Eval("tolua.cast(v, 'Vec3')"), "nil");
}

TEST_F(ValueOwnershipTest, ToluaCannotGiveLuaAMemberView)
{
    Interpreter::ExecuteString("m = Mat4() taken = tolua.takeownership(m.t)");
    EXPECT_EQ(Eval("taken"), "false");
    Interpreter::ExecuteString("collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("m.t.w"), "1");
    // A value made with new may still be handed to the collector.
    Interpreter::ExecuteString("n = Vec3:new(1)");
    Watch("n");
    EXPECT_EQ(Eval("tolua.takeownership(n)"), "true");
    Interpreter::ExecuteString("n = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}

TEST_F(UnsandboxedValueOwnershipTest, ScriptFinalizersRunWhileTheStateClosesStillReachTheValuesTheyHold)
{
    // Closing the state finalizes every value at once, in an order scripts do not choose: the
    // finalizer of a proxy made before or after the values it reads.
    const char* const scripts[] = {
        "local p = newproxy(true) getmetatable(p).__gc = function() record(v.x + n.y) end keep = p "
        "v = Vec3(1, 2, 3) n = Vec3:new(4, 5, 6) tolua.takeownership(n)",
        "v = Vec3(1, 2, 3) n = Vec3:new(4, 5, 6) tolua.takeownership(n) "
        "local p = newproxy(true) getmetatable(p).__gc = function() record(v.x + n.y) n:Release() end keep = p",
    };
    for (const char* script : scripts)
    {
        destroyed = 0;
        recorded.clear();
        lua_register(Interpreter::L, "record", Record);
        Interpreter::ExecuteString(script);
        Watch("v");
        Watch("n");
        Interpreter::Reset();
        EXPECT_EQ(recorded, std::vector<double>{6}) << script;
        // Destroyed once each, once the state is gone.
        EXPECT_EQ(destroyed, 2) << script;
    }
}
