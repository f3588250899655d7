#pragma once

#include "opengl/OpenGL2Batch.h"

namespace Tandrevel
{

// The OpenGL 4 surfaces' batch: one material and array set-up, then instanced draws of up to
// 256 instances whose records go into the driver's instance uniform buffer. A shader that
// declares "bonematrices" only, or a skinned surface under a bone shader, is drawn one instance
// at a time with "entitymatrix". Counts the camera's polygons and the world's batches and
// (shadow) polygons.
class OpenGL4Batch : public OpenGL2Batch
{
public:
    void Draw(Camera* camera, int32_t first) override;
};

} // namespace Tandrevel
