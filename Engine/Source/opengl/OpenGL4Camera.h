#pragma once

#include "opengl/OpenGL2Camera.h"

#include <string>
#include <vector>

namespace Tandrevel
{

class Buffer;
class Light;
class Material;
class Shader;
class Surface;
class Texture;

// The camera of the OpenGL 4 driver: its frame fills the G-buffer with the visible batches and
// the sky box, lights it with one full-screen pass per directional light and one volume per point
// and spot light, and leaves the result in the window or the render target, ready for 2D drawing.
class OpenGL4Camera : public OpenGL2Camera
{
public:
    // Lighting variants by sample index (and by shadow use and light quality); loaded on first
    // need and kept until the camera goes.
    Shader* ambientshaders[7] = {};
    Shader* directionalshaders[8][2][3] = {};
    Shader* pointshaders[8][2][3] = {};
    Shader* spotshaders[8][2][3] = {};
    // The light volumes, wound inward so their inside faces the camera: the point light's sphere,
    // the spot light's cone (apex at the origin, opening along +z) and the decal box.
    Surface* spheresurface = nullptr;
    Surface* conesurface = nullptr;
    Surface* decalboxsurface = nullptr;
    // Any cube map; bound to unit 15 every frame.
    Texture* bfntexture = nullptr;
    // The unit box wound inward, and the material that draws a texture sky box without depth
    // writes.
    Surface* skyboxsurface = nullptr;
    Material* skyboxmaterial = nullptr;
    // The projection-camera matrix of the view in the camera's last frame, which the batches read
    // as the previous one; the frame's other projections leave it alone.
    Mat4 lastviewmatrix;
    bool hasview = false;

    // The lighting passes, in the order of their shader files.
    static constexpr int32_t AmbientLighting = 0;
    static constexpr int32_t DirectionalLighting = 1;
    static constexpr int32_t PointLighting = 2;
    static constexpr int32_t SpotLighting = 3;

    // The define lines of a lighting variant: SAMPLES (the multisample mode), KERNEL and, for
    // directional lights, SHADOWSTAGES by light quality, then USESHADOW when shadowed.
    static std::string LightingDefines(int32_t kind, int32_t samples, int32_t quality, bool shadow);

    OpenGL4Camera();
    ~OpenGL4Camera() noexcept(false) override;

    // Also lets go of the sky box the last frame drew, held by the sky box's material or surface.
    void SetSkybox(Object* object) override;
    using Camera::SetSkybox;
    // Turns the G-buffer's textures into the lit image in the output (or post-effect buffer 0).
    virtual void DrawLighting(Texture* diffuse, Texture* normal, Texture* specular, Texture* depth,
                              Buffer* output);
    // Projects the decals gathered for the frame into a copy of the G-buffer that shares its
    // albedo and specular textures and owns its normals (the pass reads the G-buffer's); true
    // when one drew, and the lighting then reads the copy. Empties the list unless the second
    // eye is to draw it again, and leaves the G-buffer current on every way out.
    virtual bool DrawDecals();
    // Draws the sky box around the camera on the far plane: a cube-map texture through the sky
    // box material, or a material with its own shader.
    virtual void DrawSkybox();
    // The variant for the camera's multisample mode and the world's light quality, loaded on
    // first need; null while it fails to load.
    Shader* GetLightingShader(int32_t kind, bool shadow);

    // Whether this frame draws water: the world's water mode when the frame starts, off on a
    // reflection camera and once the water is found hidden. Frames never write the world's mode.
    bool waterframe = false;
    // Renders the water's mirror image with the reflection camera into the half-size reflection
    // buffer, under clip plane 0 at the water; the world's qualities, the clip plane, the
    // projection, the current buffer and camera are back on every way out.
    virtual void RenderWaterReflection();
    // Draws the water surface around the camera: scene holds the lit image and its depth, null at
    // shader quality 0. Draws nothing without the water's material and shader.
    virtual void DrawWater(Buffer* scene);
    // The water normal-map frame (0 to 63) at a time in milliseconds, six a second, and the
    // fraction toward the next one; any finite time, a negative one too, gives a frame in range.
    static int32_t WaterFrame(double milliseconds, float& blend);

protected:
    // The deferred frame: the G-buffer, the batches, lighting and effects. With the world's water
    // off while it draws. A non-null entity skips the pre-render hooks and the gathering and
    // raises at the sorted pass.
    void DrawFrame(Buffer* target, Entity* entity) override;

private:
    // Lights whose shadow mode holds Static or Dynamic take the USESHADOW variants, except in a
    // reflection.
    bool UsesShadowVariant(Light* light);
    // Makes the auxiliary buffer for the G-buffer's size and samples, if it has none that fits;
    // false when it cannot be made.
    bool PrepareDecalBuffer();
    // Adds each light of the list that is not hidden through its volume, wound inward.
    void DrawLightVolumes(int32_t kind, Surface* volume, const std::vector<Entity*>& lights);
    // The frame's steps from the first clear to the hand-off for 2D drawing, with a context.
    void DrawView(Buffer* target, Buffer* view, bool collect);
    // Finds whether the water shows (making the water plane and the reflection as needed) and
    // turns the frame's water off when it does not.
    void TestWater();
};

} // namespace Tandrevel
