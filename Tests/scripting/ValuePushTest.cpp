#include "ScriptTest.h"

#include "core/Vec3.h"
#include "core/dVec3.h"

#include <vector>

using namespace Tandrevel;

namespace
{

class ValuePushTest : public ScriptTest
{
};

} // namespace

TEST_F(ValuePushTest, VectorsArePushedWithoutHandingThemOver)
{
    Vec3 v(1, 2.5f, -3);
    dVec3 d(0.5, 1e10, 2);
    int n = Interpreter::GetStackSize();
    v.Push();
    d.Push();
    ASSERT_EQ(Interpreter::GetStackSize(), n + 2);
    EXPECT_EQ(Interpreter::ToObject(-2), &v);
    EXPECT_EQ(Interpreter::ToObject(-1), &d);
    Interpreter::SetGlobal("d");
    Interpreter::SetGlobal("v");
    EXPECT_EQ(Eval("v:GetClassName()"), "Vec3");
    EXPECT_EQ(Eval("v:Debug()"), "_{1,2.5,-3}");
    EXPECT_EQ(Eval("d:Debug()"), "_{0.5,1e+10,2}");
    // Collecting the script's values must not free the engine's: both live on this stack.
    Interpreter::ExecuteString("v = nil d = nil");
    Interpreter::CollectGarbage();
    EXPECT_EQ(v.GetRefCount(), 1);
    EXPECT_EQ(d.GetRefCount(), 1);
    EXPECT_EQ(v.y, 2.5f);
}

// An object pushed for the engine keeps one script value through collections, so a walk that
// pushes it again makes none, until the object is destroyed; once Lua's collector owns the value,
// nothing keeps it from being collected.
TEST_F(ValuePushTest, PushedObjectsKeepTheirScriptValueUntilDestroyed)
{
    Interpreter::ExecuteString("weak = setmetatable({}, {__mode = 'v'})");
    auto remember = [](Object* object, bool collected, int slot)
    {
        Interpreter::PushObject(object, collected);
        Interpreter::SetGlobal("pushed");
        Interpreter::ExecuteString("weak[" + std::to_string(slot) + "] = pushed pushed = nil");
    };
    Vec3* kept = new Vec3(1, 2, 3);
    remember(kept, false, 1);
    Interpreter::CollectGarbage();
    ASSERT_EQ(Eval("weak[1] ~= nil"), "true");
    Interpreter::PushObject(kept);
    Interpreter::SetGlobal("again");
    EXPECT_EQ(Eval("rawequal(weak[1], again)"), "true");
    Interpreter::ExecuteString("again = nil");
    kept->Release();
    Interpreter::CollectGarbage();
    EXPECT_EQ(Eval("weak[1]"), "nil");

    Vec3* handed = new Vec3(4, 5, 6);
    remember(handed, false, 2);
    remember(handed, true, 3);
    EXPECT_EQ(Eval("rawequal(weak[2], weak[3])"), "true");
    Interpreter::CollectGarbage();
    EXPECT_EQ(Eval("weak[3]"), "nil");
}

// The number under which a state keeps an object's value outlives the state; after a reset the
// same number may hold another object's value. An object handed to a script again (pushed by a
// binding, which marks it without keeping it) must still be pushed as itself.
TEST_F(ValuePushTest, AKeptValueOfAClosedStateIsNeverTakenForAnotherObjects)
{
    Vec3* first = new Vec3(1, 2, 3);
    Interpreter::PushObject(first);
    Interpreter::Pop();
    const int32_t slot = first->scriptslot;
    ASSERT_GT(slot, 0);
    Interpreter::Reset();
    std::vector<Vec3*> others;
    while (others.size() < 1000 && (others.empty() || others.back()->scriptslot != slot))
    {
        others.push_back(new Vec3(4, 5, 6));
        Interpreter::PushObject(others.back());
        Interpreter::Pop();
    }
    ASSERT_EQ(others.back()->scriptslot, slot);
    first->Push();
    Interpreter::Pop();
    Interpreter::PushObject(first);
    EXPECT_EQ(Interpreter::ToObject(-1), first);
    Interpreter::SetGlobal("first");
    EXPECT_EQ(Eval("first.x"), "1");
    // Pushed once more, it is the value kept now.
    Interpreter::PushObject(first);
    Interpreter::SetGlobal("again");
    EXPECT_EQ(Eval("rawequal(first, again)"), "true");
    Interpreter::ExecuteString("first = nil again = nil");
    first->Release();
    for (Vec3* other : others)
        other->Release();
}
