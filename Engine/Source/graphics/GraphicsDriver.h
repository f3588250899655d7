#pragma once

#include "scene/Driver.h"

#include <cstdint>

namespace Tandrevel
{

class Context;
class IndiceArray;
class Material;
class Surface;
class Texture;
class VertexArray;

// The drawing back end. One driver is current at a time; the first GetCurrent makes it. This
// base holds what does not depend on the graphics interface (the current pointer, the
// background context and, through Driver, the asset map of textures, materials, shaders,
// fonts, models, components and prefabs); the OpenGL driver builds on it.
class GraphicsDriver : public Driver
{
public:
    static GraphicsDriver* current;

    // The context the driver makes for its own use when it starts; null when none was made.
    Context* backgroundcontext = nullptr;
    // The blend mode of 2D drawing (a Blend constant).
    int32_t blendmode = 0;
    // Live textures made by this driver (its texture factories add one, a texture's
    // destruction takes it away).
    int32_t texturecount = 0;
    // Bytes held by the vertex and index arrays' buffers, and by the textures' levels.
    int64_t videomemoryusage = 0;
    int64_t texturememoryusage = 0;
    // 210 for OpenGL 2 class drivers, 400 for OpenGL 4 class ones: bone arrays take part in
    // uploads and enables from 400 on.
    int32_t featurelevel = 0;
    // The largest texture edge of a 2D texture, a cube map face and a 3D texture.
    int32_t maxtexturesize = 0;
    int32_t maxcubemaptexturesize = 0;
    int32_t max3dtexturesize = 0;
    // Textures bind with at most this anisotropy.
    float maxanisotropy = 1.0f;
    // The materials made at start-up: an empty one, and one without lighting.
    Material* startupmaterial = nullptr;
    Material* unlitmaterial = nullptr;
    // Made on the first GetDefaultMaterial.
    Material* defaultmaterial = nullptr;

    // The current driver, made when there is none.
    static GraphicsDriver* GetCurrent();
    // Stores the driver (or none) as the current one; no reference is taken or dropped.
    static void SetCurrent(GraphicsDriver* driver);

    // A new driver becomes the current one.
    GraphicsDriver();
    // Destroying the current driver leaves no current driver.
    ~GraphicsDriver() noexcept(false) override;

    std::string GetClassName() override;
    virtual void SetBlendMode(int32_t mode);

    virtual int32_t CountTextures();
    // The low 32 bits of the video memory usage.
    virtual int32_t GetVideoMemoryUsage();
    virtual int32_t GetMaxTextureSamples();
    // A diffuse grey (0.5, 0.5, 0.5, 1) material, made once.
    virtual Material* GetDefaultMaterial();

    // The factories of the driver's own classes; a driver that draws nothing makes none.
    // An empty texture, counted in the texture count.
    virtual Texture* CreateTexture();
    // An initialised texture, or null when Initialize refuses the values.
    virtual Texture* CreateTexture(int32_t width, int32_t height, int32_t format, int32_t flags, int32_t frames);
    virtual Surface* CreateSurface();
    virtual Material* CreateMaterial();
    virtual VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components);
    virtual IndiceArray* CreateIndiceArray(int32_t a, int32_t b);
    // Draws a texture as a 2D image.
    virtual void DrawImage(Texture* texture, float x, float y, float width, float height);
    // The renderer's error check after asset loads; nothing to check without a graphics API.
    virtual void CheckError();

protected:
    // The start-up and unlit materials, made once the driver can make materials.
    void MakeStartupMaterials();
};

} // namespace Tandrevel
