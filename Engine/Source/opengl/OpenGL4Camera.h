#pragma once

#include "opengl/OpenGL2Camera.h"

namespace Tandrevel
{

class Buffer;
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

    OpenGL4Camera();
    ~OpenGL4Camera() noexcept(false) override;

    void Render(Entity* entity) override;
    // Turns the G-buffer's textures into the lit image in the output (or post-effect buffer 0).
    virtual void DrawLighting(Texture* diffuse, Texture* normal, Texture* specular, Texture* depth,
                              Buffer* output);
    // Draws the sky box around the camera on the far plane.
    virtual void DrawSkybox();
};

} // namespace Tandrevel
