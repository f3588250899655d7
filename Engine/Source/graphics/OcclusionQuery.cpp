/*
 * Finds or makes the occlusion record for an owner, camera and drawing context, and takes it apart
 * again. A lookup goes through the owner's table by camera, then by context; a miss creates a
 * record and hooks it into the table and the lists. The destructor undoes exactly those links.
 */
#include "graphics/OcclusionQuery.h"

#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "scene/Entity.h"
#include "scene/OctreeNode.h"

namespace Tandrevel
{

OcclusionQuery* OcclusionQuery::Get(Table& table, GraphicsDriver* driver, Camera* camera, Entity* entity,
                                    OctreeNode* node)
{
    if (!driver)
        return nullptr;
    Context* context = driver->GetDrawingContext();
    auto cameraqueries = table.find(camera);
    if (cameraqueries != table.end())
    {
        auto found = cameraqueries->second.find(context);
        if (found != cameraqueries->second.end())
            return found->second;
    }
    OcclusionQuery* query = driver->CreateOcclusionQuery();
    // Nothing is registered yet, so a failed creation leaves no null entry behind and the next
    // call tries again.
    if (!query)
        return nullptr;
    query->driver = driver;
    query->entity = entity;
    query->node = node;
    query->camera = camera;
    query->context = context;
    if (node)
        query->box = node->bounds.ToAABB();
    table[camera][context] = query;
    query->cameraentry = camera->occlusionqueries.PushFront(query);
    query->incameralist = true;
    // A null context still serves as a table key but has no list to join; the flag stays false and
    // the destructor skips that list.
    if (context)
    {
        query->contextentry = context->occlusionqueries.PushFront(query);
        query->incontextlist = true;
    }
    return query;
}

OcclusionQuery::~OcclusionQuery() noexcept(false)
{
    Table* table = nullptr;
    if (entity)
        table = &entity->occlusionqueries;
    else if (node)
        table = &node->occlusionqueries;
    if (table)
    {
        auto cameraqueries = table->find(camera);
        if (cameraqueries != table->end())
        {
            auto found = cameraqueries->second.find(context);
            // Another record under the same keys stays.
            if (found != cameraqueries->second.end() && found->second == this)
                cameraqueries->second.erase(found);
            if (cameraqueries->second.empty())
                table->erase(cameraqueries);
        }
    }
    if (camera)
    {
        if (incameralist)
            camera->occlusionqueries.Erase(cameraentry);
        camera->ForgetQuery(this);
    }
    if (context && incontextlist)
        context->occlusionqueries.Erase(contextentry);
    incameralist = incontextlist = false;
    entity = nullptr;
    node = nullptr;
    camera = nullptr;
    context = nullptr;
}

void OcclusionQuery::Stamp(int32_t worldframe)
{
    // A record stamped in frame 9 keeps its result in frame 10 (9 < 9 is false) and loses it in
    // frame 11.
    if (frame < worldframe - 1)
        Reset();
    frame = worldframe;
}

std::string OcclusionQuery::GetClassName()
{
    return "OcclusionQuery";
}

} // namespace Tandrevel
