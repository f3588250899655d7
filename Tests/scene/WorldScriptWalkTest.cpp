#include "SceneTest.h"

namespace Tandrevel
{

namespace
{

std::vector<Entity*> walked;

void WalkBox(Entity* entity, void*)
{
    walked.push_back(entity);
}

void WalkVisible(Camera*, Entity* entity, void*)
{
    walked.push_back(entity);
}

} // namespace

class WorldScriptWalkTest : public SceneTest
{
protected:
    Pivot* Placed(float x)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetPosition(x, 0, 0);
        return pivot;
    }
};

// The script forms call the global with exactly what the callback forms visit, the extra object
// last; a missing or non-function name calls nothing, and the Lua stack is left as it was.
TEST_F(WorldScriptWalkTest, NamedWalksVisitWhatCallbacksVisit)
{
    std::vector<Pivot*> pivots = {Placed(1), Placed(2), Placed(300)};
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0, 0, -500);
    camera->projectionmode = Camera::Orthographic;
    camera->occlusionculling = true;
    Pivot* extra = Pivot::Create();
    Interpreter::PushObject(extra);
    Interpreter::SetGlobal("marker");
    Interpreter::PushObject(camera);
    Interpreter::SetGlobal("viewer");
    Interpreter::ExecuteString(
        "count = 0 good = true notafunction = 1 "
        "function box(entity, extra) count = count + 1 good = good and extra == marker end "
        "function visible(camera, entity, extra) count = count + 1 "
        "good = good and camera == viewer and extra == marker end");
    const AABB box(0, -1, -1, 3, 1, 1);
    walked.clear();
    world->ForEachEntityInAABBDo(box, WalkBox, nullptr);
    const int n = Interpreter::GetStackSize();
    world->ForEachEntityInAABBDo(box, "box", extra);
    EXPECT_EQ(Eval("count"), std::to_string(walked.size()));
    EXPECT_FALSE(walked.empty());

    walked.clear();
    world->ForEachVisibleEntityDo(camera, WalkVisible, nullptr);
    Interpreter::ExecuteString("count = 0");
    world->ForEachVisibleEntityDo(camera, "visible", extra);
    EXPECT_EQ(Eval("count"), std::to_string(walked.size()));
    EXPECT_TRUE(camera->occlusionculling);
    EXPECT_EQ(Eval("good"), "true");

    Interpreter::ExecuteString("count = 0");
    for (const char* name : {"nothing", "notafunction"})
    {
        world->ForEachEntityInAABBDo(box, name, extra);
        world->ForEachVisibleEntityDo(camera, name, extra);
    }
    world->ForEachVisibleEntityDo(nullptr, "visible", extra);
    EXPECT_EQ(Eval("count"), "0");
    EXPECT_EQ(Interpreter::GetStackSize(), n);
    for (Pivot* pivot : pivots)
        pivot->Release();
    camera->Release();
    extra->Release();
}

// Callbacks that drop the only references to the extra object and the camera and collect read
// no freed memory: both stay until the walk has ended, and the camera's mode is restored.
TEST_F(WorldScriptWalkTest, CallbacksReleasingTheirArguments)
{
    std::vector<Pivot*> pivots = {Placed(1), Placed(2), Placed(3)};
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(0, 0, -500);
    camera->projectionmode = Camera::Orthographic;
    Pivot* extra = Pivot::Create();
    // Lua takes over the only references.
    Interpreter::PushObject(extra, true);
    Interpreter::SetGlobal("held");
    Interpreter::PushObject(camera, true);
    Interpreter::SetGlobal("view");
    Interpreter::ExecuteString("count = 0 function drop(...) count = count + 1 held = nil view = nil "
                               "collectgarbage() collectgarbage() end");
    walked.clear();
    world->ForEachVisibleEntityDo(camera, WalkVisible, nullptr);
    world->ForEachVisibleEntityDo(camera, "drop", extra);
    EXPECT_EQ(Eval("count"), std::to_string(walked.size()));
    for (Pivot* pivot : pivots)
        pivot->Release();
}

// Only character mode makes a controller: there the operations reach it (a character of mass 0
// stays where it is, and no destination is accepted on an empty navigation mesh); in the other modes
// they do nothing and answer false. The angle is stored in every mode.
TEST_F(WorldScriptWalkTest, CharacterOperationsOnlyWithAController)
{
    for (int32_t mode = 0; mode <= 3; ++mode)
    {
        SCOPED_TRACE(mode);
        const bool character = mode == Entity::CharacterPhysics;
        Pivot* entity = Placed(5);
        Pivot* target = Placed(9);
        entity->SetPhysicsMode(mode);
        entity->SetInput(30, 1, 1, 1, true);
        EXPECT_FALSE(entity->GoToPoint(1, 2, 3));
        EXPECT_FALSE(entity->GoToPoint(Vec3(1, 2, 3), 2, 2));
        EXPECT_FALSE(entity->Follow(target));
        // Following nothing, a null target is the one followed already.
        EXPECT_EQ(entity->Follow(nullptr), character);
        entity->Stop();
        EXPECT_FALSE(entity->GetAirborne());
        EXPECT_EQ(entity->GetCrouched(), character);
        entity->SetCharacterControllerAngle(45);
        EXPECT_EQ(entity->GetCharacterControllerAngle(), 45.0f);
        world->Update();
        ExpectNear(entity->GetPosition(true), Vec3(5, 0, 0));
        EXPECT_EQ(entity->charactercontroller != nullptr, character);
        entity->Release();
        target->Release();
    }
}

// The navigation mode marks the entity only when it changes; recursive, every child is set even
// when the entity itself keeps its mode.
TEST_F(WorldScriptWalkTest, NavigationMode)
{
    Pivot* parent = Placed(0);
    Pivot* child = Pivot::Create(parent);
    parent->SetNavigationMode(false);
    EXPECT_FALSE(parent->navigationdirty);
    parent->SetNavigationMode(true);
    EXPECT_TRUE(parent->GetNavigationMode());
    EXPECT_TRUE(parent->navigationdirty);
    EXPECT_FALSE(child->GetNavigationMode());
    parent->navigationdirty = false;
    parent->SetNavigationMode(true, true);
    EXPECT_FALSE(parent->navigationdirty);
    EXPECT_TRUE(child->GetNavigationMode());
    EXPECT_TRUE(child->navigationdirty);
    child->Release();
    parent->Release();
}

// The world's script value gets an empty table under the name.
TEST_F(WorldScriptWalkTest, CreateScriptTable)
{
    world->CreateScriptTable("data");
    Interpreter::PushObject(world);
    Interpreter::SetGlobal("w");
    EXPECT_EQ(Eval("type(w.data)"), "table");
    EXPECT_EQ(Eval("next(w.data)"), "nil");
}

} // namespace Tandrevel
