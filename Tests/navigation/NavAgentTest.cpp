#include "HandNavTiles.h"
#include "NavigationTest.h"

#include "navigation/Agent.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>

#include <memory>

namespace Tandrevel
{

namespace
{

// A world of size 128 (tiles two units wide) whose mesh holds hand-made floors.
class NavAgentTest : public NavigationTest
{
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        world->SetSize(128);
    }

    const dtCrowdAgent* CrowdAgent(const Agent& agent) const { return Mesh()->crowd->getAgent(agent.crowdindex); }

    int32_t ActiveAgents() const
    {
        int32_t count = 0;
        for (int32_t i = 0; i < Mesh()->crowd->getAgentCount(); ++i)
            count += Mesh()->crowd->getAgent(i)->active;
        return count;
    }

    // Detour's own answer to the query FindPath makes, lifted by 1.0; false as FindPath's.
    bool DetourPath(const Vec3& start, const Vec3& end, std::vector<Vec3>& points) const
    {
        dtQueryFilter filter;
        filter.setIncludeFlags(1);
        const float extents[3] = {0.804f, 3.618f, 0.804f};
        const float a[3] = {start.x, start.y, start.z}, b[3] = {end.x, end.y, end.z};
        dtPolyRef from = 0, to = 0;
        Mesh()->query->findNearestPoly(a, extents, &filter, &from, nullptr);
        Mesh()->query->findNearestPoly(b, extents, &filter, &to, nullptr);
        if (!from || !to)
            return false;
        dtPolyRef path[256];
        int32_t count = 0;
        Mesh()->query->findPath(from, to, a, b, &filter, path, &count, 256);
        if (count == 0 || path[count - 1] != to)
            return false;
        float corners[256 * 3];
        int32_t n = 0;
        Mesh()->query->findStraightPath(a, b, path, count, corners, nullptr, nullptr, &n, 256);
        for (int32_t i = 0; i < n; ++i)
            points.emplace_back(corners[i * 3], corners[i * 3 + 1] + 1.0f, corners[i * 3 + 2]);
        return n > 0;
    }
};

} // namespace

// Paths on floors of known polygons: corners a unit above the floor, around the inner corner of
// an L, appended to what the vector held, and nothing at all between floors that do not meet or
// along a strip longer than the search holds; each answer is Detour's own.
TEST_F(NavAgentTest, FindPathGivesTheCornersAUnitAboveTheMesh)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<float, 4>> floors;
        Vec3 start, end;
        // The corners expected, empty when no path is.
        std::vector<Vec3> corners;
    };
    const Case cases[] = {
        {"straight", {{0, 0, 6, 6}}, Vec3(1, 0, 1), Vec3(5, 0, 4), {Vec3(1, 1, 1), Vec3(5, 1, 4)}},
        {"around the L's corner", {{0, 0, 6, 2}, {4, 2, 6, 6}}, Vec3(1, 0, 1), Vec3(5, 0, 5),
         {Vec3(1, 1, 1), Vec3(4, 1, 2), Vec3(5, 1, 5)}},
        {"apart", {{0, 0, 2, 2}, {4, 0, 6, 2}}, Vec3(1, 0, 1), Vec3(5, 0, 1), {}},
        {"beyond the search", {{0, 0, 40, 0.125f}}, Vec3(0.05f, 0, 0.05f), Vec3(39.9f, 0, 0.05f), {}},
        {"off the mesh", {{0, 0, 2, 2}}, Vec3(1, 0, 1), Vec3(5, 0, 1), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh()->Clear();
        for (const auto& f : c.floors)
            ASSERT_TRUE(HandNavTiles::Floor(Mesh(), f[0], f[1], f[2], f[3], 0, f[3] - f[1] < 1 ? f[3] - f[1] : 1));
        std::vector<Vec3> points = {Vec3(7, 7, 7)};
        std::vector<Vec3> detour = points;
        const bool found = Mesh()->FindPath(c.start, c.end, points);
        EXPECT_EQ(found, !c.corners.empty());
        EXPECT_EQ(DetourPath(c.start, c.end, detour), found);
        EXPECT_EQ(points, detour);
        ASSERT_EQ(points.size(), c.corners.size() + 1);
        for (size_t i = 0; i < c.corners.size(); ++i)
        {
            EXPECT_NEAR(points[i + 1].x, c.corners[i].x, 1e-4f) << i;
            EXPECT_NEAR(points[i + 1].y, c.corners[i].y, 1e-4f) << i;
            EXPECT_NEAR(points[i + 1].z, c.corners[i].z, 1e-4f) << i;
        }
        if (!found)
            continue;
        // A second call appends the same path.
        ASSERT_TRUE(Mesh()->FindPath(c.start, c.end, points));
        EXPECT_EQ(std::vector<Vec3>(points.begin() + 1, points.begin() + 1 + long(c.corners.size())),
                  std::vector<Vec3>(points.begin() + 1 + long(c.corners.size()), points.end()));
    }
}

// A new agent joins the crowd with the agents' values; its motion adds to the flags; a point 0.6
// beyond the mesh's edge lies within a path's reach but not an agent's, 0.3 beyond within both.
TEST_F(NavAgentTest, AnAgentReachesLessFarThanAPath)
{
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), 0, 0, 6, 6, 0, 1));
    Agent agent(Mesh(), Vec3(2, 0, 2));
    ASSERT_NE(agent.crowdindex, -1);
    EXPECT_EQ(Mesh()->agents.front(), &agent);
    const dtCrowdAgentParams& p = CrowdAgent(agent)->params;
    EXPECT_EQ(std::vector<float>({p.radius, p.height, p.maxAcceleration, p.maxSpeed, p.collisionQueryRange,
                                  p.pathOptimizationRange, p.separationWeight}),
              std::vector<float>({0.4f, 1.8f, 8, 3.5f, 4.8f, 12, 1}));
    EXPECT_EQ(p.updateFlags, 0x1D);
    EXPECT_EQ(p.obstacleAvoidanceType, 0);
    EXPECT_EQ(agent.position, Vec3());
    agent.SetMotion(2, 3, Agent::AvoidObstacles);
    EXPECT_EQ(p.maxSpeed, 2);
    EXPECT_EQ(p.maxAcceleration, 3);
    EXPECT_EQ(p.updateFlags, 0x1F);

    std::vector<Vec3> path;
    EXPECT_TRUE(Mesh()->FindPath(Vec3(2, 0, 2), Vec3(6.6f, 0, 3), path));
    EXPECT_FALSE(agent.GoToPoint(6.6f, 0, 3));
    EXPECT_FALSE(agent.hastarget);
    EXPECT_TRUE(agent.GoToPoint(6.3f, 0, 3));
    EXPECT_TRUE(agent.hastarget);
    EXPECT_EQ(agent.target, Vec3(6.3f, 0, 3));
    // The crowd walks it there.
    for (int32_t i = 0; i < 240; ++i)
        Mesh()->Update(1.0f / 60);
    EXPECT_NEAR(agent.position.x, 6, 0.25f);
    EXPECT_NEAR(agent.position.z, 3, 0.25f);
}

// A teleport to where the agent stands keeps its slot and its request; elsewhere it rejoins the
// crowd there and asks for its target again. Stopped far from the mesh it has no target, though
// the crowd walks it on.
TEST_F(NavAgentTest, TeleportsAndStops)
{
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), 2, 2, 8, 8, 0, 1));
    Agent agent(Mesh(), Vec3(3, 0, 3));
    ASSERT_TRUE(agent.GoToPoint(7, 0, 7));
    Mesh()->Update(1.0f / 60);
    const Vec3 here = agent.position;
    EXPECT_EQ(here, Vec3(CrowdAgent(agent)->npos[0], CrowdAgent(agent)->npos[1], CrowdAgent(agent)->npos[2]));
    const uint32_t polygon = agent.lasttargetpolygon;
    ASSERT_NE(polygon, 0u);
    const float speed = dtVlen(CrowdAgent(agent)->vel);
    agent.SetPosition(here.x, here.y, here.z);
    EXPECT_EQ(dtVlen(CrowdAgent(agent)->vel), speed);
    EXPECT_EQ(agent.lasttargetpolygon, polygon);

    agent.SetPosition(5, 0, 3);
    EXPECT_EQ(agent.position, Vec3(5, 0, 3));
    EXPECT_EQ(dtVlen(CrowdAgent(agent)->vel), 0);
    EXPECT_TRUE(agent.hastarget);
    EXPECT_EQ(CrowdAgent(agent)->targetRef, polygon);

    // Its recorded place, (0, 0, 0) before an update, is off the mesh.
    Agent far(Mesh(), Vec3(4, 0, 4));
    ASSERT_TRUE(far.GoToPoint(7, 0, 4));
    far.Stop();
    EXPECT_FALSE(far.hastarget);
    for (int32_t i = 0; i < 30; ++i)
        Mesh()->Update(1.0f / 60);
    EXPECT_GT(far.position.x, 4.1f);
}

// The crowd holds 64 agents. The 65th has no slot: it refuses destinations, Update leaves it
// where it was set, and it gets a slot only when it is set somewhere after another left.
TEST_F(NavAgentTest, TheSixtyFifthAgentWaitsForASlot)
{
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), 0, 0, 8, 8, 0, 1));
    std::vector<std::unique_ptr<Agent>> crowd;
    for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
        crowd.push_back(std::make_unique<Agent>(Mesh(), Vec3(0.5f + float(i % 8), 0, 0.5f + float(i / 8))));
    Agent last(Mesh(), Vec3(4, 0, 4));
    EXPECT_EQ(last.crowdindex, -1);
    EXPECT_FALSE(last.GoToPoint(6, 0, 6));
    EXPECT_FALSE(last.hastarget);
    last.SetPosition(4, 0, 4.5f);
    Mesh()->Update(1.0f / 60);
    EXPECT_EQ(last.position, Vec3(4, 0, 4.5f));
    EXPECT_EQ(ActiveAgents(), NavMesh::MaxAgents);

    crowd.pop_back();
    EXPECT_EQ(ActiveAgents(), NavMesh::MaxAgents - 1);
    EXPECT_EQ(last.crowdindex, -1);
    last.SetPosition(4, 0, 4);
    EXPECT_NE(last.crowdindex, -1);
    EXPECT_TRUE(last.GoToPoint(6, 0, 6));
    EXPECT_EQ(Mesh()->agents.size(), size_t(NavMesh::MaxAgents));
    crowd.clear();
    EXPECT_EQ(Mesh()->agents, std::list<Agent*>{&last});
}

// An agent that outlives its mesh (a new world size replaces it) is cut loose and leaves
// nothing behind when deleted.
TEST_F(NavAgentTest, AnAgentOutlivingItsMeshIsCutLoose)
{
    ASSERT_TRUE(HandNavTiles::Floor(Mesh(), 0, 0, 4, 4, 0, 1));
    auto agent = std::make_unique<Agent>(Mesh(), Vec3(1, 0, 1));
    world->SetSize(256);
    EXPECT_EQ(agent->mesh, nullptr);
    EXPECT_EQ(agent->crowdindex, -1);
    EXPECT_TRUE(Mesh()->agents.empty());
    EXPECT_FALSE(agent->GoToPoint(1, 0, 2));
    agent->SetPosition(2, 0, 2);
    agent->Stop();
    agent.reset();
}

} // namespace Tandrevel
