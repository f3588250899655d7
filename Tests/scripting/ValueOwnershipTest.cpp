#include "ScriptTest.h"

#include "core/Mat4.h"
#include "core/Object.h"
#include "platform/System.h"

#include <string>

using namespace Tandrevel;

namespace
{

int destroyed = 0;

void CountDestruction(Object*)
{
    ++destroyed;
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

TEST_F(ValueOwnershipTest, ACollectedValueTheScriptReleasedIsNotDeletedAgain)
{
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    Watch("v");
    Interpreter::ExecuteString("v:Release()");
    EXPECT_EQ(destroyed, 1);
    Interpreter::ExecuteString("v = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueOwnershipTest, AValueReleasedWhileDeletionIsSuspendedIsDeletedOnceWhenItResumes)
{
    System::GCSuspend();
    Interpreter::ExecuteString("v = Vec3(1, 2, 3)");
    Watch("v");
    Interpreter::ExecuteString("v:Release()");
    EXPECT_EQ(destroyed, 0);
    // Collection leaves it to the pending list, which holds it.
    Interpreter::ExecuteString("v = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 0);
    System::GCResume();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueOwnershipTest, AMemberViewIsTheMemberAndDiesWithItsOwner)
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

    Interpreter::ExecuteString("m = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ErrorText("return t.x"), "invalid 'self' in accessing variable 'x'");
    EXPECT_EQ(ErrorText("t[0] = 1"), "invalid 'self' in function 'operator&[]'");
    EXPECT_EQ(ErrorText("return Vec4(1) == t"),
              "error in function '.eq'.\n     argument #2 is 'Vec4'; 'const Vec4' expected.\n");
}

TEST_F(ValueOwnershipTest, AViewOfAMatrixTheEngineDestroysIsCut)
{
    Mat4* m = new Mat4;
    Interpreter::PushObject(m);
    Interpreter::SetGlobal("m");
    Interpreter::ExecuteString("i = m.i");
    m->Release();
    EXPECT_EQ(ErrorText("return m.i"), "invalid 'self' in accessing variable 'i'");
    EXPECT_EQ(ErrorText("return i:ToString()"), "invalid 'self' in function 'ToString'");
    // A new object at the same address is not reached through the old values.
    Interpreter::ExecuteString("fresh = Mat4:new_local(2)");
    EXPECT_EQ(ErrorText("return i.x"), "invalid 'self' in accessing variable 'x'");
}
