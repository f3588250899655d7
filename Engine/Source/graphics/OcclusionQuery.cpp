#include "graphics/OcclusionQuery.h"

#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "scene/Entity.h"
#include "scene/OctreeNode.h"

namespace Tandrevel
{

OcclusionQuery::~OcclusionQuery() noexcept(false)
{
    if (camera)
    {
        if (incameralist)
            camera->occlusionqueries.Erase(cameraentry);
        camera->ForgetQuery(this);
    }
    incameralist = false;
    if (indriverlist && driver)
        driver->occlusionqueries.Erase(driverentry);
    indriverlist = false;
    if (node)
    {
        auto it = node->occlusionqueries.find(camera);
        if (it != node->occlusionqueries.end() && it->second == this)
            node->occlusionqueries.erase(it);
    }
    if (entity)
    {
        auto it = entity->occlusionqueries.find(camera);
        if (it != entity->occlusionqueries.end())
        {
            auto entry = it->second.find(context);
            if (entry != it->second.end() && entry->second == this)
                it->second.erase(entry);
            if (it->second.empty())
                entity->occlusionqueries.erase(it);
        }
    }
}

std::string OcclusionQuery::GetClassName()
{
    return "OcclusionQuery";
}

void OcclusionQuery::Reset()
{
    state = Idle;
    samples = 1000;
}

int32_t OcclusionQuery::GetResult()
{
    return samples;
}

int32_t OcclusionQuery::GetState()
{
    return state;
}

void OcclusionQuery::MarkVisible()
{
    samples = 1000;
}

} // namespace Tandrevel
