#pragma once

#include "core/AABB.h"
#include "core/WalkList.h"

namespace Tandrevel
{

class Camera;
class Context;
class Entity;
class GraphicsDriver;
class OctreeNode;

// A hardware count of the samples of a box that pass the depth test, for one camera and the
// entity or octree node it stands for. This base answers as a query that has never been issued;
// the graphics driver's query measures for real.
class OcclusionQuery : public Object
{
public:
    // Query states.
    static constexpr int32_t Idle = 0;
    static constexpr int32_t ResultReady = 3;

    // What the query stands for: an entity or an octree node (the other one is null).
    Entity* entity = nullptr;
    OctreeNode* node = nullptr;
    Camera* camera = nullptr;
    Context* context = nullptr;
    GraphicsDriver* driver = nullptr;
    // The box drawn for the measurement.
    AABB box;
    // The world frame in which the query was last used.
    int32_t frame = 0;
    // Positions in the camera's list and the driver's list; the query leaves both when deleted.
    WalkList<OcclusionQuery>::iterator cameraentry;
    WalkList<OcclusionQuery>::iterator driverentry;
    bool incameralist = false;
    bool indriverlist = false;

    // Leaves every list it is in and its owner's map.
    ~OcclusionQuery() noexcept(false) override;
    std::string GetClassName() override;

    // Afterwards the query is not issued and reports 1000 passed samples.
    virtual void Reset();
    // The samples that passed in the last measurement; below 1 means hidden.
    virtual int32_t GetResult();
    // Idle (never issued), ResultReady, or another value while it measures.
    virtual int32_t GetState();
    // Counts the box as seen without measuring it.
    virtual void MarkVisible();

protected:
    int32_t samples = 1000;
    int32_t state = Idle;
};

} // namespace Tandrevel
