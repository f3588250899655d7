/*
 * Checks how Lua scripts attached to entities behave: when their functions run, how field values
 * cross between C++ and Lua, and what becomes of scripts and script values when entities are
 * drawn, copied, released or cleared. A typical test writes a small script with Write, attaches it
 * with SetScript and then acts on the entity from C++. The scripts append to one global Lua table,
 * and Log joins it into a string, so a single comparison checks both which calls ran and their
 * order. The last test group before the end looks at ownership, where Lua values and C++
 * references to the same entity must agree.
 */
#include "SceneTest.h"

#include "assets/Model.h"
#include "platform/System.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"

#include <lua.hpp>

#include <cstdlib>

namespace Tandrevel
{

namespace
{

// Scripts write what they were called with into the global table "log".
class EntityScriptTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // A new table for each test, so entries from an earlier one cannot show up in Log. The
        // scripts insert without checking that it exists.
        Interpreter::ExecuteString("log = {}");
    }

    void Write(const std::string& name, const std::string& code) { folder.Write(name, code); }

    // Entries are joined with commas and an empty table gives an empty string. table.concat
    // accepts only strings and numbers, which is why scripts wrap booleans and nil in tostring.
    static std::string Log() { return Eval("table.concat(log, ',')"); }
};

// Drops a reference from inside a script, as a script does with a reference it holds.
int ReleaseEntity(lua_State*)
{
    // Index 1 is the first argument of the Lua call. An argument that yields no object is ignored,
    // and returning 0 tells Lua there are no results.
    if (Object* object = Interpreter::ToObject(1))
        object->Release();
    return 0;
}

} // namespace

TEST_F(EntityScriptTest, AttachingStartsAndReplacingCallsTheFirstRemovalFunction)
{
    Pivot* pivot = Pivot::Create();
    // Succeeds although no component results, and later tests use the same call to take a script
    // off again.
    EXPECT_TRUE(pivot->SetScript(""));
    EXPECT_EQ(pivot->GetComponent(), nullptr);
    EXPECT_FALSE(pivot->HasScriptFunction("Start"));
    EXPECT_FALSE(pivot->CallScriptFunction("Start"));

    // A defines Delete and Detach, B defines Release and Detach. Only one removal function may run
    // per script, so neither Detach may ever reach the log.
    Write("Scripts/A.lua", "function Script:Start() table.insert(log, 'startA') end\n"
                           "function Script:Delete() table.insert(log, 'deleteA') end\n"
                           "function Script:Detach() table.insert(log, 'detachA') end\n");
    Write("Scripts/B.lua",
          "function Script:Start() table.insert(log, 'startB:' .. tostring(self.entity == me)) end\n"
          "function Script:Release() table.insert(log, 'releaseB') end\n"
          "function Script:Detach() table.insert(log, 'detachB') end\n");
    ASSERT_TRUE(pivot->SetScript("Scripts/A.lua"));
    Component* component = pivot->GetComponent();
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->entity, pivot);
    // PushObject leaves the entity on the Lua stack and SetGlobal stores it under a name. This has
    // to happen before B is attached, because B's Start compares self.entity with me.
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("me");
    ASSERT_TRUE(pivot->SetScript("Scripts/B.lua"));
    // The old script's removal function runs before the new script's Start.
    EXPECT_EQ(Log(), "startA,deleteA,startB:true");
    EXPECT_EQ(Eval("me.script ~= nil"), "true");
    // A path that does not load leaves the entity without a script.
    EXPECT_FALSE(pivot->SetScript("Scripts/Missing.lua"));
    EXPECT_EQ(pivot->GetComponent(), nullptr);
    EXPECT_EQ(Log(), "startA,deleteA,startB:true,releaseB");
    EXPECT_EQ(Eval("me.script"), "nil");
    pivot->Release();
}

TEST_F(EntityScriptTest, DetachedComponentNoLongerNamesTheEntity)
{
    Write("Scripts/A.lua", "");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/A.lua"));
    Component* component = pivot->GetComponent();
    // Keeps the component alive after the entity lets go of it, so its entity field can still be
    // read below. The matching Release comes after that check.
    component->AddRef();
    pivot->SetScript("");
    EXPECT_EQ(component->entity, nullptr);
    component->Release();
    pivot->Release();
}

TEST_F(EntityScriptTest, FunctionFlagsAreReadAfterStart)
{
    // Draw is defined on the instance from inside Start, so it does not exist until Start has run.
    Write("Scripts/Late.lua",
          "function Script:Start() function self:Draw() table.insert(log, 'draw') end end\n");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Late.lua"));
    EXPECT_TRUE(pivot->hasdraw);
    EXPECT_FALSE(pivot->hasdraweach);
    EXPECT_FALSE(pivot->hascollision);
    // Draw was not there when attached: the entity did not become drawable.
    EXPECT_FALSE(pivot->drawable);
    pivot->Release();
}

TEST_F(EntityScriptTest, DrawFunctionsMakeTheEntityRenderable)
{
    Write("Scripts/Drawn.lua", "function Script:DrawEach(camera) end\n");
    Pivot* parent = Pivot::Create();
    Pivot* pivot = Pivot::Create(parent);
    world->Update();
    EXPECT_FALSE(pivot->inupdateworld);
    ASSERT_TRUE(pivot->SetScript("Scripts/Drawn.lua"));
    EXPECT_TRUE(pivot->drawable);
    EXPECT_EQ(pivot->renderablecount, 1);
    // The count includes descendants: the parent has no script, yet its child's DrawEach raises it
    // to 1.
    EXPECT_EQ(parent->renderablecount, 1);
    EXPECT_TRUE(pivot->inupdateworld);
    pivot->SetScript("");
    // Taking the script off does not lower the count again.
    EXPECT_EQ(pivot->renderablecount, 1);
    // The child's only reference is the one from its creation, so it ends with its parent and
    // needs no Release of its own.
    parent->Release();
}

TEST_F(EntityScriptTest, CallArguments)
{
    // Hit logs how many arguments followed self, then whether self is the entity's script table.
    // Contact names its four parameters, so its select counts 4 even when other is nil.
    Write("Scripts/Args.lua", "function Script:Hit(...) table.insert(log, select('#', ...)) "
                              "table.insert(log, tostring(self == self.entity.script)) end\n"
                              "function Script:Contact(other, position, normal, speed) "
                              "table.insert(log, select('#', other, position, normal, speed)) "
                              "table.insert(log, position.x .. ':' .. normal.y .. ':' .. speed) end\n");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Args.lua"));
    EXPECT_TRUE(pivot->CallScriptFunction("Hit"));
    // A lone nullptr counts as no argument, so this logs 0 like the call before it, while passing
    // the pivot logs 1.
    EXPECT_TRUE(pivot->CallScriptFunction("Hit", nullptr));
    EXPECT_TRUE(pivot->CallScriptFunction("Hit", pivot));
    // Here the leading nullptr must keep its place as nil. If it were dropped, position would
    // receive the second vector; instead position.x is 1, normal.y is 5 and speed is 7.
    EXPECT_TRUE(pivot->CallScriptFunction("Contact", nullptr, Vec3(1, 2, 3), Vec3(4, 5, 6), 7));
    EXPECT_FALSE(pivot->CallScriptFunction("Missing"));
    EXPECT_EQ(Log(), "0,true,0,true,1,true,4,1:5:7");
    pivot->Release();
}

TEST_F(EntityScriptTest, FieldAccessors)
{
    Write("Scripts/Fields.lua", "Script.health = 10 -- float\n");
    Pivot* pivot = Pivot::Create();
    // Never pushed into this state: defaults, and the setters do nothing.
    EXPECT_EQ(pivot->GetFloat("health"), 0);
    pivot->SetString("name", "x");
    EXPECT_EQ(pivot->GetString("name"), "");
    ASSERT_TRUE(pivot->SetScript("Scripts/Fields.lua"));
    EXPECT_EQ(pivot->GetFloat("health"), 10);
    pivot->SetFloat("health", 3.5f);
    EXPECT_EQ(pivot->GetFloat("health"), 3.5f);
    pivot->SetString("name", "scout");
    EXPECT_EQ(pivot->GetString("name"), "scout");
    // Values of another type are not converted: the string in name reads as 0, and the number in
    // health reads as false although Lua itself would treat it as true.
    EXPECT_EQ(pivot->GetFloat("name"), 0);
    EXPECT_FALSE(pivot->GetBool("health"));
    pivot->SetObject("target", pivot);
    EXPECT_EQ(pivot->GetObject("target"), pivot);
    pivot->SetObject("target", nullptr);
    EXPECT_EQ(pivot->GetObject("target"), nullptr);
    Interpreter::ExecuteString("flag = true");
    // The accessors and ExecuteString must leave the Lua stack balanced; any value left behind
    // would show up here.
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
    pivot->Release();
}

// Run in a process of its own, where nothing else has started the Lua state.
TEST(EntityWithoutScript, FieldAccessorsAnswerDefaultsWithoutStartingLua)
{
    // The checks run in a child process and only its exit code comes back, so the results are
    // folded into 0 or 1. The Lua pointer is read after the accessors, to show that none of them
    // created the state. The driver is made by hand because this test has no fixture.
    EXPECT_EXIT(
        {
            TestGraphicsDriver* driver = new TestGraphicsDriver;
            Pivot* pivot = Pivot::Create();
            pivot->SetString("name", "x");
            pivot->SetFloat("health", 1);
            pivot->SetObject("target", pivot);
            bool defaults = pivot->GetString("name").empty() && pivot->GetFloat("health") == 0 &&
                            !pivot->GetBool("flag") && pivot->GetObject("target") == nullptr;
            bool unstarted = Interpreter::L == nullptr;
            pivot->Release();
            driver->Release();
            std::exit(defaults && unstarted ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EntityScriptTest, DrawRunsOncePerFrameAndDrawEachPerCamera)
{
    Write("Scripts/Count.lua", "function Script:Draw() table.insert(log, 'draw') end\n"
                               "function Script:DrawEach(camera) table.insert(log, 'each') end\n");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Count.lua"));
    TestCamera* cameras[3] = {TestCamera::Create(), TestCamera::Create(), TestCamera::Create()};
    // All three calls fall into the same frame, as the world is neither updated nor rendered in
    // between. The first logs draw and each, the other two only each.
    for (TestCamera* camera : cameras)
        pivot->Draw(camera, true, false);
    EXPECT_EQ(Log(), "draw,each,each,each");
    for (TestCamera* camera : cameras)
    {
        // Culling is kept per camera, so each one is asked separately.
        EXPECT_FALSE(pivot->GetCulled(camera));
        camera->Release();
    }
    pivot->Release();
}

TEST_F(EntityScriptTest, HiddenAndEmptyChildrenAreNotDrawn)
{
    Write("Scripts/Child.lua",
          "function Script:DrawEach(camera) table.insert(log, self.entity:GetClassName()) end\n");
    Pivot* root = Pivot::Create();
    Pivot* shown = Pivot::Create(root);
    Pivot* hidden = Pivot::Create(root);
    Pivot* empty = Pivot::Create(root);
    ASSERT_TRUE(shown->SetScript("Scripts/Child.lua"));
    ASSERT_TRUE(hidden->SetScript("Scripts/Child.lua"));
    hidden->Hide();
    empty->hasdraweach = true; // no script, no renderable count
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0, 0, -5);
    root->Draw(camera, true, false);
    // One entry only: the hidden child has the same script, but its DrawEach must not run.
    EXPECT_EQ(Log(), "Pivot");
    EXPECT_TRUE(hidden->GetCulled(camera));
    EXPECT_TRUE(empty->GetCulled(camera));
    camera->Release();
    root->Release();
}

TEST_F(EntityScriptTest, DrawScriptsMayReparentOrHideTheirEntity)
{
    // Each child's Draw moves it away from the parent being walked, or hides it.
    Write("Scripts/Leave.lua", "function Script:DrawEach(camera) self.entity.script.gone = true end\n");
    Pivot* root = Pivot::Create();
    Pivot* other = Pivot::Create();
    std::vector<Pivot*> kids;
    for (int i = 0; i < 3; ++i)
    {
        kids.push_back(Pivot::Create(root));
        ASSERT_TRUE(kids.back()->SetScript("Scripts/Leave.lua"));
    }
    // The hook has to be a plain function pointer, so its lambda cannot capture anything and
    // reaches these through statics. They are assigned anew below each time the test runs.
    static Entity* target = nullptr;
    static Entity* sibling = nullptr;
    target = other;
    sibling = kids[1];
    // Drawing the newest child moves the next one (kids[1]) out of the list being walked.
    void (*hook)(Entity*, Camera*) = [](Entity*, Camera*)
    {
        // Clearing sibling makes the move happen once, however often the hook is called.
        if (sibling)
        {
            sibling->SetParent(target);
            sibling = nullptr;
        }
    };
    // The lambda was stored as a typed function pointer first, because a lambda object cannot be
    // cast to void* directly.
    kids[2]->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(hook));
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0, 0, -5);
    root->Draw(camera, true, false);
    EXPECT_FALSE(kids[2]->GetCulled(camera));
    // kids[1] left root before its turn and is not drawn, yet the walk still has to reach kids[0]
    // behind it.
    EXPECT_TRUE(kids[1]->GetCulled(camera));
    EXPECT_FALSE(kids[0]->GetCulled(camera));
    camera->Release();
    root->Release();
    // kids[1] now belongs to other and ends with it, not with root.
    other->Release();
}

TEST_F(EntityScriptTest, ScriptsThatReleaseTheirEntityDuringAttachOrCopy)
{
    // Makes ReleaseEntity callable from Lua under this name; Drop.lua uses it in Start.
    lua_register(Interpreter::L, "releaseentity", ReleaseEntity);
    Write("Scripts/Drop.lua", "function Script:Start() releaseentity(self.entity) end\n"
                              "function Script:Delete() table.insert(log, 'delete') end\n");
    Pivot* pivot = Pivot::Create();
    // Start drops the only reference, but SetScript still finishes and reports success. After this
    // call pivot points to a deleted entity, so the checks go through the world and the log.
    EXPECT_TRUE(pivot->SetScript("Scripts/Drop.lua"));
    EXPECT_EQ(world->entities.Size(), 0u); // deleted once the attachment was done
    EXPECT_EQ(Log(), "delete");

    // A copied child whose Start releases it is placed first and deleted afterwards.
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    // Passing false attaches without calling Start; otherwise the child would be gone before it
    // could be copied.
    ASSERT_TRUE(child->SetScript("Scripts/Drop.lua", false));
    Pivot* target = Pivot::Create();
    root->CopyKids(target, 1, true);
    EXPECT_EQ(target->CountChildren(), 0);
    // The second entry comes from the copy. The original child is still alive under root, so its
    // Delete has not run.
    EXPECT_EQ(Log(), "delete,delete");
    target->Release();
    root->Release();
}

TEST_F(EntityScriptTest, CopyTakesTheScriptAndItsTypedValues)
{
    // The type named in the comment after a value decides whether it is copied. The field without
    // one starts from the file's default in each copy.
    Write("Scripts/Typed.lua", "Script.speed = 1 -- float\n"
                               "Script.count = 2 -- int\n"
                               "Script.label = 'a' -- string\n"
                               "Script.on = false -- bool\n"
                               "Script.other = nil -- entity\n"
                               "Script.untyped = 5\n"
                               "function Script:Start() table.insert(log, 'start') end\n");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Typed.lua", false));
    pivot->SetFloat("speed", 4);
    pivot->SetFloat("count", 7);
    pivot->SetString("label", "b");
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("original");
    // The last two assignments give the copy something to tell apart: a reference to the original
    // itself, and a changed value in the untyped field.
    Interpreter::ExecuteString("original.script.on = true original.script.other = original "
                               "original.script.untyped = 9");
    Entity* copy = pivot->Copy(false, true);
    ASSERT_NE(copy->GetComponent(), nullptr);
    EXPECT_NE(copy->GetComponent(), pivot->GetComponent());
    EXPECT_EQ(copy->GetFloat("speed"), 4);
    EXPECT_EQ(copy->GetFloat("count"), 7);
    EXPECT_EQ(copy->GetString("label"), "b");
    EXPECT_TRUE(copy->GetBool("on"));
    // Object values are copied as they are: the reference still leads to the original and is not
    // redirected to the copy.
    EXPECT_EQ(copy->GetObject("other"), pivot);
    // The original holds 9, but the copy has the 5 from the file.
    EXPECT_EQ(copy->GetFloat("untyped"), 5);
    // This single start is the copy's, since the original was attached without calling it.
    EXPECT_EQ(Log(), "start");
    copy->Release();
    pivot->Release();
}

TEST_F(EntityScriptTest, CopiesOfChildrenCallStart)
{
    Write("Scripts/Hello.lua", "function Script:Start() table.insert(log, 'start') end\n");
    Pivot* root = Pivot::Create();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Pivot::Create(root)->SetScript("Scripts/Hello.lua", false));
    ASSERT_TRUE(root->SetScript("Scripts/Hello.lua", false));
    Entity* copy = root->Copy(true, true);
    EXPECT_EQ(copy->CountChildren(), 2);
    // One for the copied root and one for each of its two children; the originals were attached
    // without Start.
    EXPECT_EQ(Log(), "start,start,start");
    // With false as the second argument the scripts' Start is not called, so the log stays as it
    // was.
    Entity* quiet = root->Copy(false, false);
    EXPECT_EQ(Log(), "start,start,start");
    quiet->Release();
    copy->Release();
    root->Release();
}

TEST_F(EntityScriptTest, UpdateWorldAndPostRenderScripts)
{
    Write("Scripts/Tick.lua",
          "function Script:UpdateWorld() table.insert(log, 'update') end\n"
          "function Script:PostRender(context) table.insert(log, 'post:' .. tostring(context)) end\n");
    Pivot* pivot = Pivot::Create();
    Pivot* quiet = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Tick.lua"));
    world->Update();
    world->Render();
    // The context argument arrives as nil in this setup, and the order follows from updating
    // before rendering.
    EXPECT_EQ(Log(), "update,post:nil");
    EXPECT_TRUE(pivot->inupdateworld);
    EXPECT_TRUE(pivot->inpostrender);
    EXPECT_FALSE(quiet->inpostrender);
    pivot->Release();
    quiet->Release();
}

TEST_F(EntityScriptTest, ClearCutsTheScriptValuesOfDeletedEntities)
{
    Write("Scripts/Held.lua", "function Script:Delete() table.insert(log, 'delete') end\n");
    Pivot* pivot = Pivot::Create();
    ASSERT_TRUE(pivot->SetScript("Scripts/Held.lua"));
    // With the reference from creation this makes two, and Clear must still end the entity. That
    // is why no Release follows at the end of the test.
    pivot->AddRef();
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("held");
    world->Clear();
    EXPECT_EQ(Log(), "delete");
    EXPECT_TRUE(world->entities.Empty());
    // The Lua global still exists, but its link to the entity is cut, so a call through it must
    // raise an error.
    EXPECT_NE(Failure("return held:GetClassName()"), "");
}

// A script that holds a child keeps it through its parent's end: unparented, where it stood, until
// the script gives its reference back.
TEST_F(EntityScriptTest, ChildHeldByAScriptOutlivesItsParent)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(5, 0, 0);
    parent->SetScale(2);
    Pivot* child = Pivot::Create(parent);
    child->SetPosition(1, 2, 3);
    const int32_t before = world->CountEntities();
    Interpreter::PushObject(parent);
    Interpreter::SetGlobal("parent");
    Interpreter::PushObject(child);
    Interpreter::SetGlobal("child");
    // AddRef has to come before the parent's Release, or the child would go down with it. The
    // collection then removes the parent's leftover Lua value.
    Interpreter::ExecuteString("child:AddRef() parent:Release() parent = nil collectgarbage()");
    EXPECT_EQ(world->CountEntities(), before - 1);
    EXPECT_EQ(Eval("child.parent"), "nil");
    // The child takes over its world position: the parent's 5,0,0 plus its scale 2 times the local
    // 1,2,3 gives 7,4,6.
    EXPECT_EQ(Eval("child.position.x .. ',' .. child.position.y .. ',' .. child.position.z"), "7,4,6");
    // Creation and AddRef made two references, and the parent's end gave one back. The one left is
    // the script's, so the Release below deletes the child.
    EXPECT_EQ(Eval("child:GetRefCount()"), "1");
    Interpreter::ExecuteString("child:Release()");
    EXPECT_EQ(world->CountEntities(), before - 2);
    EXPECT_NE(Failure("return child:GetClassName()"), "");
}

// A child whose only reference is the one its script got on creation goes with its parent: the
// script's value is cut, and neither a call through it nor its collection reaches the freed child.
TEST_F(EntityScriptTest, ChildOnlyTheScriptMadeDiesWithItsParent)
{
    const int32_t before = world->CountEntities();
    // No AddRef here, unlike the test above, so the parent's Release removes both entities and the
    // count returns to its starting value.
    Interpreter::ExecuteString("parent = Pivot:Create() child = Pivot:Create(parent) parent:Release() parent = nil");
    EXPECT_EQ(world->CountEntities(), before);
    EXPECT_EQ(ErrorText("return child:GetClassName()"), "invalid 'self' in function 'GetClassName'");
    EXPECT_EQ(ErrorText("child:Release()"), "invalid 'self' in function 'Release'");
    // Collecting the cut value must not release the child a second time.
    Interpreter::ExecuteString("child = nil collectgarbage()");
    EXPECT_EQ(world->CountEntities(), before);
}

TEST_F(EntityScriptTest, AttachToEntityFillsTheEntityScriptTable)
{
    Write("Scripts/Kind.lua", "Script.kind = 'door'\nfunction Script:Open() end\n");
    Component* component = Component::Load("Scripts/Kind.lua");
    ASSERT_NE(component, nullptr);
    Pivot* pivot = Pivot::Create();
    // Goes through the component directly instead of SetScript, so the test holds the loaded
    // component and releases it itself.
    component->base->AttachToEntity(pivot);
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("attached");
    // Lua finds table keys by identity, so PushObject must yield the same value that
    // AttachToEntity used as the key.
    EXPECT_EQ(Eval("entityscripttable[attached].kind"), "door");
    EXPECT_EQ(Eval("type(entityscripttable[attached].Open)"), "function");
    EXPECT_EQ(Interpreter::GetStackSize(), 0);
    component->Release();
    pivot->Release();
}

TEST_F(EntityScriptTest, PushedEntitiesHaveTheirOwnClass)
{
    Pivot* pivot = Pivot::Create();
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("p");
    // tolua.type gives the class bound to the Lua value, while GetClassName asks the object
    // itself; the two have to agree.
    EXPECT_EQ(Eval("tolua.type(p)"), "Pivot");
    EXPECT_EQ(Eval("p:GetClassName()"), "Pivot");
    // The world is not an entity but must also arrive under its own class. It is shared with the
    // fixture, so it is not released below.
    Interpreter::PushObject(world);
    Interpreter::SetGlobal("w");
    EXPECT_EQ(Eval("tolua.type(w)"), "World");
    Model* model = Model::Create();
    Interpreter::PushObject(model);
    Interpreter::SetGlobal("m");
    EXPECT_EQ(Eval("tolua.type(m)"), "Model");
    EXPECT_EQ(Eval("m:GetClassName()"), "Model");
    model->Release();
    pivot->Release();
}

} // namespace Tandrevel
