/*
 * Makes a two-sided plane and works out its place from the camera whenever the draw matrix is
 * asked for, so it follows the camera without being moved itself.
 */
#include "graphics/WaterPlane.h"

#include "assets/Surface.h"
#include "graphics/Camera.h"
#include "scene/World.h"

namespace Tandrevel
{

WaterPlane::WaterPlane()
{
    occlusionculling = true;
    occlusiongroup = 1;
    BuildMesh();
    Hide();
}

WaterPlane::~WaterPlane() noexcept(false)
{
    // Only a camera still pointing here is cleared; one that has since taken another plane keeps
    // it.
    if (camera && camera->waterplane == this)
        camera->waterplane = nullptr;
    camera = nullptr;
}

void WaterPlane::BuildMesh()
{
    ReleaseField(mesh);
    Surface* surface = Surface::Plane(32, 32);
    mesh = surface;
    if (!surface)
        return;
    // The count is read once, before the loop appends: read afresh each turn, it would grow with
    // every added triangle and the loop would not end.
    for (int32_t triangle = 0, count = surface->CountTriangles(); triangle < count; ++triangle)
    {
        const int32_t a = surface->GetTriangleVertex(triangle, 0);
        const int32_t b = surface->GetTriangleVertex(triangle, 1);
        const int32_t c = surface->GetTriangleVertex(triangle, 2);
        surface->AddTriangle(a, c, b);
    }
}

bool WaterPlane::IntersectsPoint(const Vec3&, float)
{
    return false;
}

Mat4 WaterPlane::GetDrawMatrix()
{
    if (!camera)
        return Entity::GetDrawMatrix();
    return Placement(camera->GetPosition(true), world ? world->waterheight : 0.0f, camera->range.y);
}

Mat4 WaterPlane::Placement(const Vec3& position, float height, float far)
{
    Mat4 matrix;
    matrix.MakeScale(Vec3(2.0f * far, 2.0f * far, 2.0f * far));
    // Row 3 is the translation. With a range of 500 the unit plane becomes 1000 wide, centred on
    // the camera in x and z only.
    matrix.rows[3] = Vec4(position.x, height, position.z, 1.0f);
    return matrix;
}

} // namespace Tandrevel
