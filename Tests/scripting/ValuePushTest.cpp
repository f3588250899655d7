#include "ScriptTest.h"

#include "core/Vec3.h"
#include "core/dVec3.h"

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
