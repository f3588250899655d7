#include "opengl/OpenGL4DirectionalLight.h"

#include "assets/Texture.h"
#include "core/Math.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL4ShadowPass.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <GL/glew.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace Tandrevel
{

int32_t OpenGL4DirectionalLight::StageCount(int32_t quality)
{
    return quality == 0 ? 2 : quality == 1 ? 3 : 4;
}

iVec2 OpenGL4DirectionalLight::AtlasSize(int32_t size, int32_t quality, int32_t limit)
{
    const int64_t scaled = std::min<int64_t>(ScaledMapSize(size, quality), 2048);
    const int32_t edge = int32_t(std::max<int64_t>(1, std::min<int64_t>(scaled, limit / 2)));
    return iVec2(2 * edge, StageCount(quality) == 2 ? edge : 2 * edge);
}

const Mat4& OpenGL4DirectionalLight::TurnInverse()
{
    bool same = hasturn;
    for (int32_t row = 0; same && row < 3; ++row)
        for (int32_t column = 0; same && column < 4; ++column)
            same = std::bit_cast<uint32_t>(mat.rows[row][column]) ==
                   std::bit_cast<uint32_t>(turn.rows[row][column]);
    if (!same)
    {
        turn = mat;
        turninverse = mat.Inverse();
        hasturn = true;
    }
    return turninverse;
}

bool OpenGL4DirectionalLight::PlaceStage(int32_t stage, Camera* camera, float height, float outputheight)
{
    const float d0 = stage == 0 ? 0.0f : stageranges[stage - 1];
    const float d1 = stageranges[stage];
    if (!std::isfinite(d0) || !std::isfinite(d1) || !(d1 > d0))
        return false;
    // Straight through the camera's global matrix: into world space there is no inverse to apply.
    const Mat4& view = camera->mat;
    const Vec3 centre = view * Vec3(0.0f, 0.0f, d0 + (d1 - d0) / 2);
    // An orthographic view is as wide at every depth as its output shows.
    Vec3 corner;
    if (camera->projectionmode == Orthographic)
    {
        const float h = outputheight / (2 * camera->zoom);
        corner = Vec3(camera->aspect * h, h, d1);
    }
    else
        corner = Vec3(d1 * camera->fovfactor * camera->aspect, d1 * camera->fovfactor, d1);
    const float size = 2 * (view * corner).DistanceToPoint(centre);
    if (!std::isfinite(size) || !(size > 0.0f) || !std::isfinite(height / size))
        return false;

    stagescales[stage] = size;
    // The zoom as SetZoom sets it, but without the frustum SetZoom would build at the light's old
    // position: the render builds it once the stage is placed.
    zoom = height / size;
    static const float tangent = Math::Tan(45.0f);
    fovfactor = tangent / zoom;
    aspect = 1.0f;
    // The centre moves in whole texels of the light's view, so the stage's texels stay put on the
    // ground while the camera moves.
    const float q = size / height;
    mat.rows[3] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    Vec3 local = TurnInverse() * centre;
    local.x = Math::Round(local.x / q) * q;
    local.y = Math::Round(local.y / q) * q;
    const Vec3 snapped = mat * local;
    mat.rows[3] = Vec4(snapped, 1.0f);
    stagepositions[stage] = snapped;
    SetRange(-150.0f, 150.0f);
    return true;
}

void OpenGL4DirectionalLight::Render(Entity* entity)
{
    if (!entity || entity->classcode != CameraClass || !graphicsdriver)
        return;
    auto* camera = static_cast<Camera*>(entity);
    shadowcamera = camera;
    OpenGL4ShadowPass pass(this);
    pass.KeepMatrix();
    Buffer* output = Buffer::GetCurrent();
    const float outputheight = output ? float(output->GetHeight()) : 0.0f;
    const int32_t quality = world ? world->lightquality : 1;
    const int32_t stages = StageCount(quality);
    const iVec2 atlas = AtlasSize(shadowmapsize, quality, graphicsdriver->maxtexturesize);
    OpenGL4ShadowPass::PrepareMaps(dynamicshadowmaps, 1, atlas.x, atlas.y, Texture::Smooth, false);

    SetProjectionMode(Orthographic);
    Camera::current = this;
    Buffer* map = dynamicshadowmaps[0];
    const int32_t width = map->GetWidth(), height = map->GetHeight();
    map->Enable();
    OpenGL4ShadowPass::SetPassState();
    map->Clear(Buffer::Depth);
    std::vector<VegetationLayer*> layers;
    if (world && world->terrain)
        for (VegetationLayer* layer : world->terrain->vegetationlayers)
            if (layer->shadowmode & shadowmode)
                layers.push_back(layer);
    for (int32_t stage = 0; stage < stages; ++stage)
    {
        // A stage that cannot be placed stays cleared: lit.
        if (!PlaceStage(stage, camera, float(height), outputheight))
            continue;
        UpdateFrustum();
        const float h = float(height) / 2 / zoom;
        projectionmatrix.MakeOrtho(-h, h, -h, h, -range.x, -range.y);
        stagematrices[stage] = mat;
        projectioncameramatrix = projectionmatrix * OpenGL4ShadowPass::Flip() * mat.Inverse();
        shadowmatrices[stage] = projectioncameramatrix;
        const int32_t column = stages == 2 ? stage : stage % 2;
        const int32_t row = stages == 2 ? 0 : stage / 2;
        const int32_t tileheight = stages == 2 ? height : height / 2;
        glViewport(width * column / 2, tileheight * row, width / 2, tileheight);
        OpenGL4ShadowPass::SetPassState();
        OpenGL4ShadowPass::DrawCasters(this, shadowmode);
        for (VegetationLayer* layer : layers)
            layer->Draw(this);
    }
    // The vegetation's shadows draw what this cull keeps, from the next render on.
    for (VegetationLayer* layer : layers)
        layer->Cull(this);
    pass.Finish();
}

} // namespace Tandrevel
