#include "opengl/OpenGL4PointLight.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL4ShadowPass.h"
#include "scene/World.h"

namespace Tandrevel
{

namespace
{

// Each cube face's axes (x, y, z rows), in the order +X, -X, +Y, -Y, +Z, -Z; the light looks
// along its z axis.
const Vec3 CubeFaceAxes[6][3] = {
    {Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0)},  {Vec3(0, 0, 1), Vec3(0, 1, 0), Vec3(-1, 0, 0)},
    {Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)},  {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)},
    {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},   {Vec3(-1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, -1)}};

} // namespace

void OpenGL4PointLight::RenderShadows()
{
    OpenGL4ShadowPass pass(this);
    pass.KeepMatrix();
    if (!graphicsdriver)
    {
        pass.Finish();
        return;
    }
    const int32_t size =
        MapEdge(shadowmapsize, world ? world->lightquality : 1, graphicsdriver->maxcubemaptexturesize);
    OpenGL4ShadowPass::PrepareMaps(dynamicshadowmaps, 6, size, size, Texture::Smooth, true);
    bool drawstatic = redraw[1];
    if (OpenGL4ShadowPass::IsBuffered(this))
        drawstatic = OpenGL4ShadowPass::PrepareMaps(staticshadowmaps, 6, size, size, Texture::Pixel, true) ||
                     drawstatic;

    Camera::current = this;
    SetFOV(90.0f);
    const Vec4 position = mat.rows[3];
    const float n = range.x, f = range.y;
    // Every face draws the same casters: collected once, unless a static pass comes between.
    OpenGL4ShadowPass::SharedCasters shared(this);
    const bool sharing = !(drawstatic && OpenGL4ShadowPass::IsBuffered(this));
    for (int32_t face = 0; face < 6; ++face)
    {
        for (int32_t axis = 0; axis < 3; ++axis)
            mat.rows[axis] = Vec4(CubeFaceAxes[face][axis], 0.0f);
        mat.rows[3] = position;
        UpdateFrustum();
        projectionmatrix.MakeFrustum(-n, n, n, -n, n, f);
        projectioncameramatrix = projectionmatrix * OpenGL4ShadowPass::Flip() * mat.Inverse();
        shared.last = face == 5;
        OpenGL4ShadowPass::DrawFace(this, face, drawstatic, sharing ? &shared : nullptr);
    }
    pass.Finish();
}

} // namespace Tandrevel
