#pragma once

#include "graphics/Batch.h"

#include <cstdint>

namespace Tandrevel
{

class Material;
class Shader;

// The OpenGL 2 surfaces' batch: one material and array set-up, then one plain draw per
// instance with its record in "entitymatrix". Counts only the camera's polygons.
class OpenGL2Batch : public Batch
{
public:
    void Draw(Camera* camera, int32_t first) override;

protected:
    // The pass of the camera: 1 for a shadow (light) camera, else 0.
    static int32_t GetPass(Camera* camera);
    // Sets up the draw of instances first on: the surface's material, or the driver's default
    // one, enabled with the surface for the camera's pass. Null, with nothing changed, when there
    // is nothing to draw: no instance from first on, material draw mode 0, or (with shadowtest)
    // a shadow camera and a material that casts no shadow.
    Material* Begin(Camera* camera, int32_t first, bool shadowtest);
    // Enables the surface for the pass (and the material when it was defaulted, as the surface
    // does not know it) and sets the polygon mode of the draw mode.
    void Enable(Camera* camera, Material* material, bool defaulted, int32_t pass);
    // Disables the surface, then the material (the surface's own is disabled twice).
    void Disable(Material* material);
    // Writes record index into the shader's "entitymatrix", when it has one.
    void SetEntityMatrix(Shader* shader, int32_t index);
    // Adds triangles x count to a counter, wrapping as the counter's 32 bits do.
    static void Count(int32_t& counter, int64_t amount);
};

} // namespace Tandrevel
