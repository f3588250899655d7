/*
 * Builds a camera that counts its renders in framecounter and appends itself to renders when a
 * test has supplied that list.
 */
#include "TestCamera.h"

namespace Tandrevel
{

TestCamera* TestCamera::Create(Entity* parent)
{
    TestCamera* camera = new TestCamera;
    if (parent)
        camera->SetParent(parent, false);
    camera->UpdateOctreeNode(false);
    return camera;
}

void TestCamera::Render(Entity*)
{
    ++framecounter;
    if (renders)
        renders->push_back(this);
}

void TestCamera::DrawBox(const AABB& box, int32_t)
{
    boxes.push_back(box);
}

} // namespace Tandrevel
