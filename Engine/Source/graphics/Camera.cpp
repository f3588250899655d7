#include "graphics/Camera.h"

#include "graphics/Batch.h"
#include "graphics/OcclusionQuery.h"
#include "scene/World.h"

#include <algorithm>

namespace Tandrevel
{

Camera* Camera::current = nullptr;

namespace
{

uint64_t lastserial = 0;

} // namespace

Camera::Camera()
{
    serial = ++lastserial;
    classcode = CameraClass;
    SetCollisionType(0);
    occlusionculling = true;
    if (world)
        cameraentry = world->cameras.PushFront(this);
}

Camera::~Camera() noexcept(false)
{
    if (current == this)
        current = nullptr;
    // The queries made for this camera, its octree nodes' included, die with it.
    while (!occlusionqueries.Empty())
        delete occlusionqueries.Front();
    if (world)
        world->cameras.Erase(cameraentry);
}

std::string Camera::GetClassName()
{
    return "Camera";
}

int32_t Camera::GetProjectionMode()
{
    return projectionmode;
}

Texture* Camera::GetRenderTarget()
{
    return rendertarget;
}

void Camera::SetDrawMode(int32_t mode)
{
    drawmode = mode;
}

void Camera::SetRenderMode(int32_t mode)
{
    rendermode = mode;
}

int32_t Camera::GetRenderMode()
{
    return rendermode;
}

void Camera::DrawBatches()
{
    if (batches.empty())
        return;
    bool keep = eyeindex == 1;
    try
    {
        for (Batch* batch : batches)
        {
            instancesdrawn += batch->count;
            batch->Draw(this, 0);
            if (!keep)
                batch->Clear();
        }
    }
    catch (...)
    {
        for (Batch* batch : batches)
            batch->Clear();
        batches.clear();
        throw;
    }
    batchesdrawn += int32_t(batches.size());
    if (!keep)
        batches.clear();
}

Camera* Camera::GetViewer()
{
    return this;
}

void Camera::ForgetQuery(OcclusionQuery* query)
{
    for (std::vector<OcclusionQuery*>& list : querylists)
        list.erase(std::remove(list.begin(), list.end(), query), list.end());
}

} // namespace Tandrevel
