#include "graphics/Camera.h"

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
