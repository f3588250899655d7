/*
 * Ties one moving body to a slot in a Detour crowd and to an entry in its mesh's agent list. The
 * constructor takes both, and the destructor gives both back unless Detach has already cut the
 * agent from its mesh. Requests go out through GoToPoint, which SetPosition and Stop reuse;
 * results come back when NavMesh::Update writes the position. Detour keeps its own copy of the
 * parameters, so SetMotion hands them over again after a change.
 */
#include "navigation/Agent.h"

#include "navigation/NavMesh.h"

#include <DetourCrowd.h>
#include <DetourNavMeshQuery.h>

namespace Tandrevel
{

namespace
{

// Narrower in X and Z than a path's ends: a point must lie close to the walkable area.
constexpr float AgentReach = 1.01f;
constexpr float AgentRise = 2.01f;

} // namespace

Agent::Agent(NavMesh* owner, const Vec3& start) : mesh(owner), parameters(std::make_unique<dtCrowdAgentParams>())
{
    dtCrowdAgentParams& p = *parameters;
    p = dtCrowdAgentParams();
    p.radius = mesh->agentradius;
    p.height = mesh->agentheight;
    p.maxAcceleration = 8.0f;
    p.maxSpeed = 3.5f;
    p.collisionQueryRange = p.radius * 12.0f;
    p.pathOptimizationRange = p.radius * 30.0f;
    p.separationWeight = 1.0f;
    p.updateFlags = InitialFlags;
    p.obstacleAvoidanceType = 0;
    if (mesh->crowd)
    {
        const float at[3] = {start.x, start.y, start.z};
        crowdindex = mesh->crowd->addAgent(at, &p);
    }
    mesh->agents.push_front(this);
    listentry = mesh->agents.begin();
}

Agent::~Agent()
{
    if (mesh && crowdindex != -1 && mesh->crowd)
        mesh->crowd->removeAgent(crowdindex);
    crowdindex = -1;
    if (mesh)
        mesh->agents.erase(listentry);
    mesh = nullptr;
}

void Agent::Detach()
{
    if (mesh)
        mesh->agents.erase(listentry);
    // With the mesh null, the later destructor touches neither the crowd nor the list, both of
    // which may be gone by then.
    mesh = nullptr;
    crowdindex = -1;
}

bool Agent::GoToPoint(float x, float y, float z)
{
    // Cleared first, so that every refusal below leaves the agent without a target.
    hastarget = false;
    // Without a crowd slot the crowd refuses every request: reporting one would leave the
    // character walking nowhere for ever.
    if (!mesh || !mesh->query || !mesh->crowd || crowdindex == -1)
        return false;
    dtQueryFilter filter;
    filter.setIncludeFlags(1);
    filter.setExcludeFlags(0);
    // Half extents of the search box: a radius of 0.5 reaches 0.505 to each side of the point.
    const float extents[3] = {AgentReach * mesh->agentradius, AgentRise * mesh->agentheight,
                              AgentReach * mesh->agentradius};
    const float point[3] = {x, y, z};
    dtPolyRef polygon = 0;
    if (dtStatusFailed(mesh->query->findNearestPoly(point, extents, &filter, &polygon, nullptr)) || polygon == 0)
        return false;
    lasttargetpolygon = polygon;
    mesh->crowd->requestMoveTarget(crowdindex, polygon, point);
    target = Vec3(x, y, z);
    hastarget = true;
    return true;
}

void Agent::SetPosition(float x, float y, float z)
{
    if (x == position.x && y == position.y && z == position.z)
        return;
    if (mesh && mesh->crowd)
    {
        // The agent is moved by giving up its slot and joining again at the new place, so
        // crowdindex may change, or become -1.
        if (crowdindex != -1)
            mesh->crowd->removeAgent(crowdindex);
        const float at[3] = {x, y, z};
        crowdindex = mesh->crowd->addAgent(at, parameters.get());
    }
    lasttargetpolygon = 0;
    // The new slot knows nothing of the old target, so it is requested again; if that fails,
    // hastarget ends up false.
    if (hastarget)
        GoToPoint(target.x, target.y, target.z);
    position = Vec3(x, y, z);
}

void Agent::Stop()
{
    GoToPoint(position.x, position.y, position.z);
    // A successful GoToPoint sets the flag; cleared here, a later SetPosition does not send the
    // agent back to this spot.
    hastarget = false;
}

void Agent::SetMotion(float speed, float acceleration, uint8_t flags)
{
    parameters->maxSpeed = speed;
    parameters->maxAcceleration = acceleration;
    // Flags are added and none removed: 0x1D with AvoidObstacles becomes 0x1F and stays so.
    parameters->updateFlags |= flags;
    if (mesh && mesh->crowd && crowdindex != -1)
        mesh->crowd->updateAgentParameters(crowdindex, parameters.get());
}

} // namespace Tandrevel
