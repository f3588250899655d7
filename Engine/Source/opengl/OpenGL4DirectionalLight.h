#pragma once

#include "core/iVec2.h"
#include "graphics/DirectionalLight.h"

namespace Tandrevel
{

// The OpenGL 4 driver's directional light: every lighting pass renders its stages, each a square
// tile of one depth atlas, for the camera being lit, together with the vegetation's shadows.
class OpenGL4DirectionalLight : public DirectionalLight
{
public:
    // Stages by light quality: 2 at 0, 3 at 1, 4 at any other value.
    static int32_t StageCount(int32_t quality);
    // The atlas of `size` at the light quality: a stage's edge S is the scaled size, at most 2048
    // and held to 1 .. half of `limit` (the driver's largest texture); 2S by S for two stages,
    // 2S by 2S for more.
    static iVec2 AtlasSize(int32_t size, int32_t quality, int32_t limit);

    // Renders the stages for a camera; anything else renders nothing.
    void Render(Entity* entity) override;
    // Places stage `stage` for the camera in an atlas `height` texels high (the camera's output
    // `outputheight` high): the light's position at the stage's centre snapped to its texel grid
    // in the light's view, its zoom, aspect 1, its range (-150, 150), and the stage's scale and
    // position; the light's frustum is left for the caller to build. A stage whose ranges are
    // not finite and increasing, or whose size is not finite, changes nothing and returns false.
    bool PlaceStage(int32_t stage, Camera* camera, float height, float outputheight);

private:
    // The inverse of the light's turn (its matrix with the translation row (0, 0, 0, 1)), kept
    // with the turn it was made from: the stages of a render, and the renders until the light
    // turns, share one inversion.
    Mat4 turn;
    Mat4 turninverse;
    bool hasturn = false;
    // The inverse of the matrix, which must have the translation row (0, 0, 0, 1): the kept one
    // while the turn is the same to the bit.
    const Mat4& TurnInverse();
};

} // namespace Tandrevel
