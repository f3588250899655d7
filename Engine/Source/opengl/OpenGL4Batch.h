#pragma once

#include "opengl/OpenGL2Batch.h"

namespace Tandrevel
{

// The OpenGL 4 surfaces' batch: one material and array set-up, then instanced draws of up to
// 256 instances whose records go into the driver's instance uniform buffer. A shader that
// declares "bonematrices" only, or a skinned surface under a bone shader, is drawn one instance
// at a time with "entitymatrix"; a skinned surface then gets each instance's skin matrices in the
// driver's bone buffer. Counts the camera's polygons and the world's batches and (shadow)
// polygons.
class OpenGL4Batch : public OpenGL2Batch
{
public:
    void Draw(Camera* camera, int32_t first) override;

private:
    // Fills the bound bone buffer with the skin matrices of instance index's animation root, or
    // identities, up to the named count of matrices the surface's vertices reach, and sets
    // "entitymatrix".
    void UploadBones(Shader* shader, int32_t index, int32_t named);
};

} // namespace Tandrevel
