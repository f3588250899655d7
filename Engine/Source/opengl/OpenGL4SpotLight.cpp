/*
 * Renders the light's cone into a single square shadow map. The map is sized and prepared first,
 * since that also settles whether static casters must be redrawn; then the cone gives the
 * projection, and the light becomes the current camera for one DrawFace call. The pass object
 * brackets all of it, and both exits call Finish.
 */
#include "opengl/OpenGL4SpotLight.h"

#include "assets/Texture.h"
#include "core/Math.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL4ShadowPass.h"
#include "scene/World.h"

namespace Tandrevel
{

void OpenGL4SpotLight::RenderShadows()
{
    OpenGL4ShadowPass pass(this);
    // A cone no map can show renders none.
    if (!HasShadowCone() || !graphicsdriver)
    {
        pass.Finish();
        return;
    }
    const int32_t size = MapEdge(shadowmapsize, world ? world->lightquality : 1, graphicsdriver->maxtexturesize);
    OpenGL4ShadowPass::PrepareMaps(dynamicshadowmaps, 1, size, size, Texture::Smooth, true);
    bool drawstatic = redraw[1];
    // PrepareMaps stands left of the || so that it runs even when redraw[1] is already set.
    if (OpenGL4ShadowPass::IsBuffered(this))
        drawstatic = OpenGL4ShadowPass::PrepareMaps(staticshadowmaps, 1, size, size, Texture::Pixel, true) ||
                     drawstatic;

    SetFOV(2 * coneangles.x);
    UpdateFrustum();
    // The image is flipped vertically: buffers keep the view's top row first.
    const float n = range.x, f = range.y, t = fovfactor;
    projectionmatrix.MakeFrustum(-n * t, n * t, n * t, -n * t, n, f);
    projectioncameramatrix = projectionmatrix * OpenGL4ShadowPass::Flip() * mat.Inverse();
    Camera::current = this;
    OpenGL4ShadowPass::DrawFace(this, 0, drawstatic);
    pass.Finish();
}

} // namespace Tandrevel
