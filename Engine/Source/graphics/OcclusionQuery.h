#pragma once

#include "core/AABB.h"
#include "core/WalkList.h"

#include <map>

namespace Tandrevel
{

class Camera;
class Context;
class Entity;
class GraphicsDriver;
class OctreeNode;

// A hardware count of whether any sample of a shape passed the depth test, for one camera and
// the entity or octree node it stands for, in one graphics context. A record lives as long as
// the first of its owners (the entity or node, the camera, the context) and leaves the others'
// tables and lists when it goes.
class OcclusionQuery : public Object
{
public:
    // States of GetState.
    static constexpr int32_t Idle = 0;
    static constexpr int32_t Active = 1;
    static constexpr int32_t Waiting = 2;
    static constexpr int32_t ResultReady = 3;

    // The records of an entity or an octree node, by camera and then by context.
    using Table = std::map<Camera*, std::map<Context*, OcclusionQuery*>>;

    // The box drawn for the test, in world space.
    AABB box;
    // What the record stands for: an entity or an octree node (the other one is null).
    Entity* entity = nullptr;
    OctreeNode* node = nullptr;
    Camera* camera = nullptr;
    // The context the record's query object belongs to: the one drawing when it was made.
    Context* context = nullptr;
    GraphicsDriver* driver = nullptr;
    // Positions in the camera's and the context's lists.
    WalkList<OcclusionQuery>::iterator cameraentry;
    WalkList<OcclusionQuery>::iterator contextentry;
    bool incameralist = false;
    bool incontextlist = false;
    // The world frame in which the record was last used.
    int32_t frame = 0;

    // The owner's record for the camera in the driver's drawing context, made and registered
    // in the table, the camera's list and the context's list on first use (a node's record
    // starts with the node's box). Null when there is no driver or it makes no record.
    static OcclusionQuery* Get(Table& table, GraphicsDriver* driver, Camera* camera, Entity* entity,
                               OctreeNode* node);

    // Leaves its owner's table, the camera's and the context's lists and the camera's
    // scheduled lists.
    ~OcclusionQuery() noexcept(false) override;
    std::string GetClassName() override;

    // Stamps the record with the world frame that tests it. A record the world's previous frame
    // did not test answers for an older view (its object was out of sight or inside a skipped
    // octree node since), so it is reset: the object counts as visible until a new test answers.
    void Stamp(int32_t worldframe);

    // Forgets any test in flight and counts the object as visible.
    virtual void Reset() = 0;
    virtual void Begin() = 0;
    virtual void End() = 0;
    // The samples that passed in the last test read back: below 1 means hidden.
    virtual int32_t GetResult() = 0;
    // Idle, Active, Waiting or ResultReady.
    virtual int32_t GetState() = 0;
};

} // namespace Tandrevel
