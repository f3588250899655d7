#pragma once

#include "core/Vec3.h"

#include <cstdint>
#include <list>
#include <memory>

struct dtCrowdAgentParams;

namespace Tandrevel
{

class NavMesh;

// One moving body in a navigation mesh's crowd, which steers all its agents together around each
// other. A character controller owns it: the controller sets its speed, sends it to points and
// follows the position the crowd gives it after each NavMesh::Update. Not an Object: its owner
// deletes it, which frees its crowd slot and its entry in the mesh's agent list.
class Agent
{
public:
    // The crowd's update flags of a new agent: anticipated turns, separation, and the path's
    // visibility and topology optimised.
    static constexpr uint8_t InitialFlags = 0x1D;
    // The crowd's obstacle avoidance, added for a walk to a point.
    static constexpr uint8_t AvoidObstacles = 2;

    // The mesh whose crowd and list hold the agent; null once it has left the mesh.
    NavMesh* mesh = nullptr;
    // The agent's slot in the crowd, -1 without one (a full crowd).
    int32_t crowdindex = -1;
    // Where the crowd last put the agent, or where it was last set; (0, 0, 0) until the first.
    Vec3 position;
    std::list<Agent*>::iterator listentry;
    // The polygon of the last target requested, 0 when none.
    uint32_t lasttargetpolygon = 0;
    // The values given to the crowd; owned.
    std::unique_ptr<dtCrowdAgentParams> parameters;
    // The last point given to GoToPoint, and whether the agent still moves toward it.
    Vec3 target;
    bool hastarget = false;

    // Joins the mesh's crowd at the position and the front of its agent list.
    Agent(NavMesh* mesh, const Vec3& position);
    virtual ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Stops the agent where it stands: its target becomes its position and it has none.
    virtual void Stop();
    // Moves the agent there at once, keeping its target; where it stands already, nothing
    // changes, not even its crowd slot.
    virtual void SetPosition(float x, float y, float z);
    // Asks the crowd to move the agent to the point. False when no walkable polygon lies near
    // the point or the agent has no crowd slot.
    virtual bool GoToPoint(float x, float y, float z);
    // Sets the speed and acceleration the crowd gives the agent, adds the flags to its update
    // flags and hands the changed values to the crowd.
    void SetMotion(float speed, float acceleration, uint8_t flags);
    // Leaves a mesh that is going away, without touching its crowd.
    void Detach();
};

} // namespace Tandrevel
