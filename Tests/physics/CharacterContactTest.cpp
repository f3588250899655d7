#include "PhysicsWorld.h"

#include "scripting/Interpreter.h"

#include <lua.hpp>

using namespace Tandrevel;

namespace
{

// Drops a reference from inside a script, as a script does with one it holds.
int ReleaseFromScript(lua_State*)
{
    if (Object* object = Interpreter::ToObject(1))
        object->Release();
    return 0;
}

int characterDeletions = 0;
void CountCharacterDeletion(Object*)
{
    ++characterDeletions;
}

struct TriggerTouch
{
    Entity* other;
    Vec3 position;
    float speed;
};
std::vector<TriggerTouch> triggerTouches;
void OnTriggerTouch(Entity*, Entity* other, float* p, float*, float speed)
{
    triggerTouches.push_back({other, Vec3(p[0], p[1], p[2]), speed});
}

class CharacterContactTest : public PhysicsWorld
{
protected:
    static float Distance(Entity* a, Entity* b)
    {
        const Vec3 d = ControllerOf(a)->GetPosition() - ControllerOf(b)->GetPosition();
        return std::sqrt(d.x * d.x + d.z * d.z);
    }
};

} // namespace

// Two characters walking into each other slide past, never closer than their radii allow, and
// each pushes the other aside.
TEST_F(CharacterContactTest, CharactersWalkingHeadOnSlidePast)
{
    Ground();
    Pivot* a = Character(Vec3(-2, 0, 0.05f));
    Pivot* b = Character(Vec3(2, 0, -0.05f));
    a->SetInput(90, 2);
    b->SetInput(270, 2);
    float widest[2] = {0, 0};
    for (int i = 0; i < 150; ++i)
    {
        Step();
        EXPECT_GE(Distance(a, b), 0.79f) << i;
        widest[0] = std::max(widest[0], ControllerOf(a)->GetPosition().z);
        widest[1] = std::min(widest[1], ControllerOf(b)->GetPosition().z);
    }
    EXPECT_GT(ControllerOf(a)->GetPosition().x, 1.0f);
    EXPECT_LT(ControllerOf(b)->GetPosition().x, -1.0f);
    EXPECT_GT(widest[0], 0.1f);
    EXPECT_LT(widest[1], -0.1f);
}

// With response 4 between characters, both "Collision" functions hear of each meeting with
// zero position, normal and speed, and they walk through each other.
TEST_F(CharacterContactTest, CharactersWithTheTriggerResponsePassThrough)
{
    driver->SetCollisionResponse(Collision::Character, Collision::Character, Collision::Trigger);
    folder.Write("Scripts/Met.lua", "function Script:Collision(other, position, normal, speed)\n"
                                    "  if other == ground then return end\n"
                                    "  table.insert(met, string.format('%g %g %g %g %g %g %g', position.x,\n"
                                    "    position.y, position.z, normal.x, normal.y, normal.z, speed))\n"
                                    "  heard[self.entity] = true\n"
                                    "end\n");
    Interpreter::ExecuteString("met = {} heard = {}");
    Interpreter::PushObject(Ground());
    Interpreter::SetGlobal("ground");
    Pivot* a = Character(Vec3(-2, 0, 0));
    Pivot* b = Character(Vec3(2, 0, 0));
    ASSERT_TRUE(a->SetScript("Scripts/Met.lua"));
    ASSERT_TRUE(b->SetScript("Scripts/Met.lua"));
    a->SetInput(90, 3);
    b->SetInput(270, 3);
    Step(90);
    EXPECT_GT(ControllerOf(a)->GetPosition().x, 1.5f);
    EXPECT_LT(ControllerOf(b)->GetPosition().x, -1.5f);
    EXPECT_GT(std::stoi(Eval("#met")), 0);
    EXPECT_EQ(Eval("(function() for _, m in ipairs(met) do if m ~= '0 0 0 0 0 0 0' then return m end end "
                   "return 'all zero' end)()"),
              "all zero");
    EXPECT_EQ(Eval("(function() local n = 0 for _ in pairs(heard) do n = n + 1 end return n end)()"), "2");
}

// A trigger overlapping the character records a touch of speed 0 in each resolution pass (at
// least one a step, at most ten), pushes nothing, and keeps the character awake until it is gone.
TEST_F(CharacterContactTest, ATriggerRecordsTouchesAndKeepsTheCharacterAwake)
{
    Ground();
    Pivot* trigger = Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2), 0, Vec3(0.5f, 1, 0), Collision::Trigger);
    trigger->AddHook(Entity::CollisionHook, reinterpret_cast<void*>(OnTriggerTouch));
    triggerTouches.clear();
    Pivot* character = Character(Vec3());
    for (int i = 0; i < 10; ++i)
    {
        const size_t before = triggerTouches.size();
        Step();
        EXPECT_GE(triggerTouches.size(), before + 1) << i;
        EXPECT_LE(triggerTouches.size(), before + 10) << i;
        EXPECT_FALSE(ControllerOf(character)->asleep);
    }
    for (const TriggerTouch& touch : triggerTouches)
    {
        EXPECT_EQ(touch.other, character);
        EXPECT_EQ(touch.speed, 0.0f);
        EXPECT_EQ(touch.position, Vec3());
    }
    EXPECT_NEAR(ControllerOf(character)->GetPosition().x, 0, 1e-5f);
    trigger->SetPosition(10, 1, 0);
    Step(2);
    EXPECT_TRUE(ControllerOf(character)->asleep);
}

// A wall's "Collision" function hears of the character with the contact point, a unit normal
// and a speed of approach that is never negative.
TEST_F(CharacterContactTest, AWallsScriptHearsOfTheCharacter)
{
    folder.Write("Scripts/Wall.lua",
                 "function Script:Collision(other, position, normal, speed)\n"
                 "  if other == walker then\n"
                 "    table.insert(touches, string.format('%.4f %.4f %.4f', position.x, normal:Length(), speed))\n"
                 "  end\n"
                 "end\n");
    Ground();
    Pivot* wall = Make(Shape::Box(0, 0, 0, 0, 0, 0, 2, 3, 10), 0, Vec3(3, 1.5f, 0), Collision::Scene);
    ASSERT_TRUE(wall->SetScript("Scripts/Wall.lua"));
    Pivot* character = Character(Vec3());
    Interpreter::PushObject(character);
    Interpreter::SetGlobal("walker");
    Interpreter::ExecuteString("touches = {}");
    character->SetInput(90, 4);
    Step(60);
    const int count = std::stoi(Eval("#touches"));
    ASSERT_GT(count, 0);
    for (int i = 1; i <= count; ++i)
    {
        std::istringstream touch(Eval("touches[" + std::to_string(i) + "]"));
        float x = 0, length = 0, speed = 0;
        touch >> x >> length >> speed;
        EXPECT_NEAR(x, 2, 0.01f) << i;
        EXPECT_NEAR(length, 1, 1e-3f) << i;
        EXPECT_GE(speed, 0) << i;
    }
}

// "Collision" functions of characters that meet run inside the controllers' walk: one that
// releases its own entity, the other one, or leaves character mode does not stop the step,
// and what it released is deleted after the update.
TEST_F(CharacterContactTest, ScriptsMayReleaseCharactersDuringTheWalk)
{
    lua_register(Interpreter::L, "release", ReleaseFromScript);
    struct Case
    {
        const char* name;
        const char* script;
        int deleted;
    };
    for (const Case& c : {Case{"self", "release(self.entity)", 1}, Case{"other", "release(other)", 1},
                          Case{"mode", "self.entity:SetPhysicsMode(1)", 0}})
    {
        SCOPED_TRACE(c.name);
        // Only the meeting with the other character acts: ground touches come by the dispatch.
        folder.Write("Scripts/Meet.lua", std::string("function Script:Collision(other) if other == met and not done "
                                                     "then done = true ") +
                                             c.script + " end end\n");
        Interpreter::ExecuteString("done = false");
        Ground();
        Pivot* a = Character(Vec3(-1, 0, 0));
        Pivot* b = Character(Vec3(1, 0, 0));
        Pivot* third = Character(Vec3(0, 0, 0.5f));
        for (Pivot* p : {a, b, third})
            p->AddHook(Entity::DeleteHook, reinterpret_cast<void*>(CountCharacterDeletion));
        ASSERT_TRUE(a->SetScript("Scripts/Meet.lua"));
        Interpreter::PushObject(b);
        Interpreter::SetGlobal("met");
        if (c.deleted)
        {
            // The script holds the last reference of what it releases.
            std::erase(entities, c.name == std::string("self") ? a : b);
        }
        a->SetInput(90, 3);
        b->SetInput(270, 3);
        characterDeletions = 0;
        Step(40);
        EXPECT_EQ(Eval("tostring(done)"), "true");
        EXPECT_EQ(characterDeletions, c.deleted);
        Interpreter::ExecuteString("met = nil");
        for (Entity* entity : entities)
            entity->Release();
        entities.clear();
    }
}

// A character whose "Collision" function releases its own entity when it meets another is
// never handed, released, to the other's function in the same meeting.
TEST_F(CharacterContactTest, AReleasedCharacterReachesNoFurtherScript)
{
    lua_register(Interpreter::L, "release", ReleaseFromScript);
    folder.Write("Scripts/Quit.lua", "function Script:Collision(other)\n"
                                     "  if other ~= ground and not released then released = true release(self.entity) end\n"
                                     "end\n");
    folder.Write("Scripts/Hear.lua", "function Script:Collision(other)\n"
                                     "  if other ~= ground and released then late = true end\n"
                                     "end\n");
    Interpreter::ExecuteString("released = false late = false");
    Interpreter::PushObject(Ground());
    Interpreter::SetGlobal("ground");
    // The listener, made last, walks first and calls the quitter's function before its own.
    Pivot* quitter = Character(Vec3(-1, 0, 0));
    Pivot* listener = Character(Vec3(1, 0, 0));
    ASSERT_TRUE(quitter->SetScript("Scripts/Quit.lua"));
    ASSERT_TRUE(listener->SetScript("Scripts/Hear.lua"));
    std::erase(entities, quitter);
    quitter->SetInput(90, 3);
    listener->SetInput(270, 3);
    Step(40);
    EXPECT_EQ(Eval("tostring(released)"), "true");
    EXPECT_EQ(Eval("tostring(late)"), "false");
}

// A character whose entity keeps a box of its own sleeps beside a sleeping crate; a crate
// falling onto it wakes it.
TEST_F(CharacterContactTest, OnlyAwakeBodiesWakeTheCharacter)
{
    Ground();
    Pivot* character = Make(Shape::Box(), 1, Vec3(0, 0.5f, 0));
    character->SetPhysicsMode(Entity::CharacterPhysics);
    character->SetPosition(0, 0, 0);
    Pivot* crate = Make(Shape::Box(), 1, Vec3(1.5f, 0.5f, 0));
    BulletCharacterController* controller = ControllerOf(character);
    int guard = 0;
    while (BodyOf(crate)->Active() && ++guard < 400)
        Step();
    ASSERT_FALSE(BodyOf(crate)->Active());
    Step(10);
    EXPECT_TRUE(controller->asleep);
    Make(Shape::Box(), 1, Vec3(0.8f, 3, 0));
    for (guard = 0; controller->asleep && guard < 60; ++guard)
        Step();
    EXPECT_FALSE(controller->asleep);
}

// On a still kinematic platform the character sleeps; once the platform moves, it wakes and
// rides along with no speed of its own.
TEST_F(CharacterContactTest, AMovingPlatformWakesAndCarriesTheCharacter)
{
    Pivot* platform = Make(Shape::Box(0, 0, 0, 0, 0, 0, 6, 0.5f, 6), 1, Vec3(0, -0.25f, 0), Collision::Scene,
                           Entity::KinematicPhysics);
    Pivot* character = Character(Vec3());
    BulletCharacterController* controller = ControllerOf(character);
    Step(30);
    EXPECT_TRUE(controller->asleep);
    for (int i = 1; i <= 120; ++i)
    {
        platform->SetPosition(2.0f * float(i) / 60.0f, -0.25f, 0);
        platform->SetVelocity(2, 0, 0);
        Step();
        EXPECT_FALSE(controller->asleep) << i;
        if (i > 60)
        {
            EXPECT_LT(character->GetVelocity(true).Length(), 0.05f) << i;
        }
    }
    EXPECT_NEAR(controller->GetPosition().x, 4, 0.2f);
}
