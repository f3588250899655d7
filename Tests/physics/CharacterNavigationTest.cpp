#include "HandNavTiles.h"
#include "PhysicsWorld.h"

#include "core/Math.h"
#include "navigation/Agent.h"
#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"
#include "platform/GCSuspendScope.h"

#include <DetourCrowd.h>

#include <filesystem>
#include <memory>
#include <thread>

using namespace Tandrevel;

namespace
{

// Characters walking through crowd agents, in a world of size 128 whose navigation mesh holds
// hand-made floors on the physical ground unless a test builds it.
class CharacterNavigationTest : public PhysicsWorld
{
protected:
    void SetUp() override
    {
        PhysicsWorld::SetUp();
        world->SetSize(128);
    }

    NavMesh* Mesh() const { return world->navmesh; }

    static float Apart(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

    int32_t ActiveAgents() const
    {
        int32_t count = 0;
        for (int32_t i = 0; i < Mesh()->crowd->getAgentCount(); ++i)
            count += Mesh()->crowd->getAgent(i)->active;
        return count;
    }

    // A static box of the size, centre at p, that the navigation mesh takes in.
    Pivot* Wall(const Vec3& p, const Vec3& size)
    {
        Pivot* wall = Make(Shape::Box(0, 0, 0, 0, 0, 0, size.x, size.y, size.z), 0, p, Collision::Scene);
        // Placed again: its bounds take the shape in.
        wall->SetPosition(p, true);
        wall->SetNavigationMode(true);
        return wall;
    }
};

} // namespace

// Sent to a point, the character follows its agent, never more than 1.5 behind it and turning at
// most 5 degrees a step, and arrives within the time the distance takes at its speed and two
// seconds more. A point within 0.1 of where it goes changes nothing; a point off the mesh is
// refused, and the character rests without an agent.
TEST_F(CharacterNavigationTest, ACharacterWalksToAPointBehindItsAgent)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -8, -8, 8, 8, 0, 1));
    Pivot* character = Character(Vec3(-5, 0, -4));
    BulletCharacterController* controller = ControllerOf(character);
    ASSERT_NE(controller->agent, nullptr);
    const Vec3 goal(5, 0, 3);
    const float speed = 4;
    ASSERT_TRUE(character->GoToPoint(goal, speed, 8));
    EXPECT_TRUE(controller->navigating);
    const int32_t limit = int32_t(std::ceil((Apart(goal, character->GetPosition(true)) / speed + 2) * 60));
    int32_t arrived = -1;
    for (int32_t step = 0; step < limit; ++step)
    {
        const float angle = controller->angle;
        Step();
        ASSERT_NE(controller->agent, nullptr);
        EXPECT_LE(Apart(controller->agent->position, controller->GetPosition()), 1.5f) << step;
        EXPECT_LE(std::fabs(Math::DeltaAngle(controller->angle, angle)), 5.001f) << step;
        if (arrived < 0 && Apart(character->GetPosition(true), goal) < 0.5f)
            arrived = step;
    }
    EXPECT_GE(arrived, 0);
    EXPECT_LT(Apart(character->GetPosition(true), goal), 0.5f);
    EXPECT_FALSE(controller->asleep);

    EXPECT_TRUE(character->GoToPoint(5.05f, 0, 3.05f));
    EXPECT_EQ(controller->destination, goal);
    EXPECT_FALSE(character->GoToPoint(30, 0, 30));
    EXPECT_FALSE(controller->navigating);
    EXPECT_TRUE(controller->asleep);
    EXPECT_EQ(controller->agent, nullptr);
}

// A character overlapping another is pushed out of it, unless it navigates: then it keeps to
// its agent's path, and only the other is pushed.
TEST_F(CharacterNavigationTest, ANavigatingCharacterIsNotPushedOutByOthers)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -8, -8, 8, 8, 0, 1));
    for (bool navigating : {false, true})
    {
        SCOPED_TRACE(navigating);
        Pivot* walker = Character(Vec3());
        Pivot* other = Character(Vec3(0.5f, 0, 0));
        BulletCharacterController* controller = ControllerOf(walker);
        if (navigating)
        {
            ASSERT_TRUE(walker->GoToPoint(5, 0, 0));
        }
        controller->GatherNearby();
        ASSERT_TRUE(controller->Collide());
        controller->nearby.clear();
        EXPECT_NEAR(controller->GetPosition().x, navigating ? 0.0f : -0.05f, 1e-4f);
        EXPECT_GT(ControllerOf(other)->velocity.x, 1.0f);
        for (Pivot* p : {walker, other})
        {
            p->SetPhysicsMode(0);
            p->Hide();
        }
    }
}

// Without a navigation mesh, or without a world, a character has no agent: destinations and
// targets are refused and it rests.
TEST_F(CharacterNavigationTest, WithoutAnAgentNothingIsReached)
{
    Ground();
    Pivot* target = Character(Vec3(3, 0, 0));
    NavMesh* mesh = world->navmesh;
    world->navmesh = nullptr;
    Pivot* meshless = Character(Vec3());
    world->navmesh = mesh;
    World::SetCurrent(nullptr);
    Pivot* worldless = Pivot::Create();
    entities.push_back(worldless);
    World::SetCurrent(world);
    worldless->SetPhysicsMode(Entity::CharacterPhysics);
    worldless->SetMass(1);
    for (Pivot* character : {meshless, worldless})
    {
        CharacterController* controller = character->charactercontroller;
        EXPECT_EQ(controller->agent, nullptr);
        EXPECT_FALSE(character->GoToPoint(1, 0, 1));
        EXPECT_FALSE(character->Follow(target));
        EXPECT_TRUE(controller->asleep);
        EXPECT_EQ(controller->agent, nullptr);
    }
}

// A sleeping character gives its crowd slot back and takes one when woken; one walking by its
// input sends its agent to where it stands after every step, so that the crowd steers round it.
TEST_F(CharacterNavigationTest, AgentsComeAndGoWithSleep)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -4, -4, 4, 4, 0, 1));
    Pivot* character = Character(Vec3());
    BulletCharacterController* controller = ControllerOf(character);
    EXPECT_EQ(ActiveAgents(), 1);
    Step();
    ASSERT_TRUE(controller->asleep);
    EXPECT_EQ(controller->agent, nullptr);
    EXPECT_EQ(ActiveAgents(), 0);
    character->SetInput(90, 2);
    ASSERT_NE(controller->agent, nullptr);
    EXPECT_EQ(ActiveAgents(), 1);
    for (int32_t step = 0; step < 5; ++step)
    {
        Step();
        ASSERT_NE(controller->agent, nullptr);
        EXPECT_TRUE(controller->agent->hastarget);
        EXPECT_EQ(controller->agent->target, controller->GetPosition()) << step;
    }
    EXPECT_GT(controller->GetPosition().x, 0.15f);
}

// An agent that drifted 2 away from its navigating character is put back at the character at
// the next step; a stop ends the walk.
TEST_F(CharacterNavigationTest, AStrayAgentIsTeleportedBack)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -6, -4, 6, 4, 0, 1));
    Pivot* character = Character(Vec3(-4, 0, 0));
    BulletCharacterController* controller = ControllerOf(character);
    ASSERT_TRUE(character->GoToPoint(4, 0, 0, 2));
    Step(10);
    Agent* agent = controller->agent;
    const Vec3 p = agent->position;
    agent->SetPosition(p.x, p.y, p.z + 2);
    EXPECT_GT(Apart(agent->position, character->GetPosition(true)), 1.9f);
    Step();
    EXPECT_LT(Apart(agent->position, character->GetPosition(true)), 0.3f);
    EXPECT_TRUE(controller->navigating);

    // Stopped, it comes to rest where it is and gives its agent up.
    character->Stop();
    EXPECT_FALSE(controller->navigating);
    EXPECT_FALSE(agent->hastarget);
    const float x = controller->GetPosition().x;
    Step(30);
    EXPECT_TRUE(controller->asleep);
    EXPECT_EQ(controller->agent, nullptr);
    EXPECT_LT(controller->GetPosition().x - x, 0.3f);
}

// A follower keeps within 3 of a target walking away faster than a step of a re-plan, and looks
// at it again every second, give or take a quarter; the entity's Follow and the controller's
// answer differently for the target already followed, and a null target stops the follower.
TEST_F(CharacterNavigationTest, AFollowerKeepsUpAndReplansAboutOnceASecond)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -12, -2, 12, 2, 0, 1));
    Math::SeedRandom(7);
    Pivot* target = Character(Vec3(-8, 0, 0));
    Pivot* follower = Character(Vec3(-10, 0, 0));
    CharacterController* controller = follower->charactercontroller;
    target->SetInput(90, 2.2f);
    ASSERT_TRUE(follower->Follow(target, 4, 8));
    EXPECT_TRUE(follower->Follow(target, 4, 8));
    EXPECT_FALSE(controller->Follow(target, 4, 8));
    EXPECT_EQ(controller->followTarget, target);
    std::vector<int32_t> replans;
    Vec3 destination = controller->destination;
    for (int32_t step = 0; step < 240; ++step)
    {
        target->SetInput(90, 2.2f);
        Step();
        EXPECT_LE(Apart(follower->GetPosition(true), target->GetPosition(true)), 3.0f) << step;
        if (controller->destination != destination)
            replans.push_back(Time::GetCurrent());
        destination = controller->destination;
    }
    EXPECT_GE(replans.size(), 3u);
    EXPECT_LE(replans.size(), 5u);
    for (size_t i = 1; i < replans.size(); ++i)
    {
        EXPECT_GE(replans[i] - replans[i - 1], 750) << i;
        EXPECT_LE(replans[i] - replans[i - 1], 1270) << i;
    }
    EXPECT_FALSE(follower->Follow(nullptr));
    EXPECT_EQ(controller->followTarget, nullptr);
    EXPECT_FALSE(controller->navigating);
    EXPECT_TRUE(follower->Follow(nullptr));
}

// A character whose agent has no crowd slot (the crowd is full) is refused destinations and
// rests, where it would otherwise navigate for ever without moving.
TEST_F(CharacterNavigationTest, AnAgentWithoutACrowdSlotReachesNothing)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -4, -4, 4, 4, 0, 1));
    std::vector<std::unique_ptr<Agent>> crowd;
    for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
        crowd.push_back(std::make_unique<Agent>(Mesh(), Vec3(-3.5f + float(i % 8), 0, -3.5f + float(i / 8))));
    Pivot* character = Character(Vec3(0.2f, 0, 0.2f));
    CharacterController* controller = character->charactercontroller;
    ASSERT_NE(controller->agent, nullptr);
    EXPECT_EQ(controller->agent->crowdindex, -1);
    EXPECT_FALSE(character->GoToPoint(2, 0, 2));
    EXPECT_FALSE(controller->navigating);
    EXPECT_TRUE(controller->asleep);
    Step();
    EXPECT_TRUE(controller->asleep);
}

// Replacing or destroying the mesh stops the characters and takes their agents; a loose agent
// is cut loose, and deleting it afterwards touches nothing freed.
TEST_F(CharacterNavigationTest, NoAgentOutlivesItsMesh)
{
    Ground();
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -4, -4, 4, 4, 0, 1));
    Pivot* character = Character(Vec3());
    CharacterController* controller = character->charactercontroller;
    ASSERT_TRUE(character->GoToPoint(2, 0, 2));
    auto loose = std::make_unique<Agent>(Mesh(), Vec3(1, 0, 1));
    Step();
    world->SetSize(256);
    EXPECT_EQ(controller->agent, nullptr);
    EXPECT_FALSE(controller->navigating);
    EXPECT_EQ(loose->mesh, nullptr);
    EXPECT_TRUE(Mesh()->agents.empty());
    Step();
    loose.reset();

    World* other = World::Create();
    Pivot* walker = Pivot::Create();
    walker->SetPhysicsMode(Entity::CharacterPhysics);
    ASSERT_NE(walker->charactercontroller->agent, nullptr);
    loose = std::make_unique<Agent>(other->navmesh, Vec3());
    other->Release();
    World::SetCurrent(world);
    EXPECT_EQ(loose->mesh, nullptr);
    loose.reset();
}

// A mesh replaced while deletion is suspended (a script's resize during an update) goes late:
// its going stops none of the characters already walking on the new mesh.
TEST_F(CharacterNavigationTest, ALateMeshLeavesTheNewMeshsCharactersAlone)
{
    Ground();
    CharacterController* controller = nullptr;
    {
        GCSuspendScope scope;
        world->SetSize(256);
        ASSERT_TRUE(HandNavTiles::Floor(Mesh(), -4, -4, 4, 4, 0, 1));
        controller = Character(Vec3())->charactercontroller;
        ASSERT_TRUE(controller->entity->GoToPoint(2, 0, 2));
    }
    ASSERT_NE(controller->agent, nullptr);
    EXPECT_EQ(controller->agent->mesh, Mesh());
    EXPECT_TRUE(controller->navigating);
}

// A room cut in two by a wall with a doorway, its mesh built by the world: a character sent
// past the wall goes through the doorway and arrives. Once a box closes the doorway and the
// mesh has taken it in, the point still lies on the mesh, but the crowd's path ends at the wall
// and a character sent there stays on its side.
TEST_F(CharacterNavigationTest, ADoorwayClosedInTheMeshKeepsCharactersOnTheirSide)
{
    // The tiles' debug surfaces load the engine's navigation material from the build folder.
    std::filesystem::current_path(previous);
    Wall(Vec3(0, -0.5f, 0), Vec3(12, 1, 12));
    Wall(Vec3(0, 1, -2), Vec3(0.4f, 2, 8));
    Wall(Vec3(0, 1, 5), Vec3(0.4f, 2, 2));
    ASSERT_TRUE(world->BuildNavMesh());
    const Vec3 start(-3, 0, -2), goal(3, 0, -2);
    Pivot* first = Character(start);
    ASSERT_TRUE(first->GoToPoint(goal, 4, 8));
    bool through = false;
    for (int32_t step = 0; step < 300 && !through; ++step)
    {
        Step();
        through = Apart(first->GetPosition(true), goal) < 0.5f;
    }
    EXPECT_TRUE(through);

    Wall(Vec3(0, 1, 3), Vec3(0.4f, 2, 2.4f));
    world->UpdateNavMesh();
    while (!Mesh()->rebuildqueue.empty() || !Mesh()->building.empty())
    {
        std::this_thread::yield();
        world->UpdateNavMesh();
    }
    Pivot* second = Character(start);
    ASSERT_TRUE(second->GoToPoint(goal, 4, 8));
    for (int32_t step = 0; step < 300; ++step)
    {
        Step();
        ASSERT_LT(second->GetPosition(true).x, -0.2f) << step;
        ASSERT_LT(second->charactercontroller->agent->position.x, -0.2f) << step;
    }
}
