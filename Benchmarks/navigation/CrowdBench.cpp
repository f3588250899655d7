// The navigation mesh's crowd step with 64 agents crossing a floor of 16 by 16 polygons, beside
// Detour's crowd update alone on the same Detour mesh, agents and requests.
#include "HandNavTiles.h"

#include "navigation/Agent.h"
#include "navigation/NavMesh.h"

#include <DetourCrowd.h>
#include <DetourNavMeshQuery.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr float CrowdStep = 1.0f / 60.0f;
// Steps before the agents, arrived or nearly, are sent back across.
constexpr int32_t StepsPerCrossing = 240;

// Agent i starts on one side of the floor and crosses it to the mirrored point, or back.
Vec3 Place(int32_t i, bool back)
{
    const float x = 0.5f + float(i % 8) * 2, z = 0.5f + float(i / 8) * 0.25f;
    return back ? Vec3(x, 0, z) : Vec3(15.5f - x, 0, 15.5f - z);
}

struct CrowdStage
{
    NavMesh* mesh = NavMesh::Create(nullptr, 1024, 1024, 1024, 0, 0, 0, 0.4f, 1.8f, 0.501f);
    CrowdStage() { HandNavTiles::Floor(mesh, 0, 0, 16, 16, 0, 1); }
    ~CrowdStage() { mesh->Release(); }
};

// Every agent took its request to cross and moved away from where it started, or the benchmark is
// refused: an agent without a slot or a target stands still, which costs the crowd little.
void CheckCrossing(benchmark::State& state, int32_t requested, int32_t moved)
{
    if (requested != NavMesh::MaxAgents || moved != NavMesh::MaxAgents)
        state.SkipWithError((std::to_string(requested) + " of " + std::to_string(NavMesh::MaxAgents) +
                             " agents took their target and " + std::to_string(moved) + " moved")
                                .c_str());
}

void NavCrowdUpdate(benchmark::State& state)
{
    CrowdStage stage;
    std::vector<std::unique_ptr<Agent>> agents;
    for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
    {
        agents.push_back(std::make_unique<Agent>(stage.mesh, Place(i, true)));
        agents.back()->SetMotion(3.5f, 8, Agent::AvoidObstacles);
    }
    int32_t step = 0, requested = 0;
    bool back = true;
    for (auto _ : state)
    {
        if (step++ % StepsPerCrossing == 0)
        {
            state.PauseTiming();
            back = !back;
            requested = 0;
            for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
            {
                const Vec3 p = Place(i, back);
                requested += agents[size_t(i)]->GoToPoint(p.x, p.y, p.z);
            }
            state.ResumeTiming();
        }
        stage.mesh->Update(CrowdStep);
    }
    int32_t moved = 0;
    for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
        moved += agents[size_t(i)]->position != Place(i, true);
    CheckCrossing(state, requested, moved);
}
BENCHMARK(NavCrowdUpdate)->Unit(benchmark::kMicrosecond);

void PlainCrowdUpdate(benchmark::State& state)
{
    CrowdStage stage;
    NavMesh* mesh = stage.mesh;
    dtCrowd* crowd = dtAllocCrowd();
    crowd->init(NavMesh::MaxAgents, mesh->agentradius, mesh->detourmesh);
    for (int32_t i = 0; i < 4; ++i)
        crowd->setObstacleAvoidanceParams(i, mesh->crowd->getObstacleAvoidanceParams(i));
    dtCrowdAgentParams params = {};
    params.radius = mesh->agentradius;
    params.height = mesh->agentheight;
    params.maxAcceleration = 8;
    params.maxSpeed = 3.5f;
    params.collisionQueryRange = params.radius * 12;
    params.pathOptimizationRange = params.radius * 30;
    params.separationWeight = 1;
    params.updateFlags = Agent::InitialFlags | Agent::AvoidObstacles;
    std::vector<int32_t> slots;
    for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
    {
        const Vec3 p = Place(i, true);
        const float at[3] = {p.x, p.y, p.z};
        slots.push_back(crowd->addAgent(at, &params));
    }
    dtQueryFilter filter;
    filter.setIncludeFlags(1);
    const float extents[3] = {0.404f, 3.618f, 0.404f};
    int32_t step = 0, requested = 0;
    bool back = true;
    for (auto _ : state)
    {
        if (step++ % StepsPerCrossing == 0)
        {
            state.PauseTiming();
            back = !back;
            requested = 0;
            for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
            {
                const Vec3 p = Place(i, back);
                const float at[3] = {p.x, p.y, p.z};
                dtPolyRef polygon = 0;
                mesh->query->findNearestPoly(at, extents, &filter, &polygon, nullptr);
                requested += polygon && slots[size_t(i)] >= 0 &&
                             crowd->requestMoveTarget(slots[size_t(i)], polygon, at);
            }
            state.ResumeTiming();
        }
        crowd->update(CrowdStep, nullptr);
    }
    int32_t moved = 0;
    for (int32_t i = 0; i < NavMesh::MaxAgents; ++i)
    {
        const float* at = slots[size_t(i)] >= 0 ? crowd->getAgent(slots[size_t(i)])->npos : nullptr;
        moved += at && Vec3(at[0], at[1], at[2]) != Place(i, true);
    }
    CheckCrossing(state, requested, moved);
    dtFreeCrowd(crowd);
}
BENCHMARK(PlainCrowdUpdate)->Unit(benchmark::kMicrosecond);

} // namespace
