#pragma once

#include "core/Mat4.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "core/WalkList.h"
#include "scene/Driver.h"

#include <cstdint>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

class Buffer;
class Camera;
class Context;
class DirectionalLight;
class Entity;
class FeedbackBuffer;
class FeedbackQuery;
class Font;
class IndiceArray;
class Material;
class OcclusionQuery;
class PointLight;
class Shader;
class SpotLight;
class Surface;
class Texture;
class Uniform;
class VertexArray;
class Window;

// The drawing back end through which every graphics class works. One driver is current for the
// process; the first GetCurrent makes and starts the OpenGL 4 driver. This base holds what does
// not depend on the graphics interface (2D drawing state, clear colour, matrices and clip planes
// that shaders read, the built-in shaders, counters); the API drivers implement the rest.
class GraphicsDriver : public Driver
{
public:
    // Ids into the table of built-in drawing shaders.
    static constexpr int32_t DrawTextShader = 4;
    static constexpr int32_t DrawLCDTextShader = 5;
    static constexpr int32_t DrawPrimitiveShader = 6;
    static constexpr int32_t OcclusionQueryShader = 7;
    static constexpr int32_t DrawImageShader = 8;
    static constexpr int32_t DrawImageCubemapShader = 9;
    static constexpr int32_t WireframeShader = 10;
    static constexpr int32_t SolidShader = 11;
    static constexpr int32_t TexturedShader = 12;
    static constexpr int32_t GridShader = 13;
    static constexpr int32_t DrawImageVolumeShader = 14;
    static constexpr int32_t BuiltInShaderCount = 32;

    // Vendor codes of GetVendor.
    static constexpr int32_t OtherVendor = 0;
    static constexpr int32_t AMD = 1;
    static constexpr int32_t NVIDIA = 2;
    static constexpr int32_t Intel = 3;

    static GraphicsDriver* current;

    // Live textures made by this driver (its texture factories add one, a texture's
    // destruction takes it away).
    int32_t texturecount = 0;
    int32_t modelfilecount = 0;
    // Assets kept until the driver goes: cached prefab bases, to which every copy of their template
    // holds a reference that nothing releases. The driver's destruction deletes them.
    std::vector<Asset*> keptassets;
    // Loaded on first GetDefaultShader and GetShadowShader; each holds one reference.
    Shader* defaultshader = nullptr;
    Shader* shadowshader = nullptr;
    // The render target drawing goes to, and the window context enabled last (no references).
    Buffer* currentbuffer = nullptr;
    Context* currentcontext = nullptr;
    // The hidden context that shares its objects with every window context; null when none
    // was made or after shut-down released it.
    Context* backgroundcontext = nullptr;
    // Loaded by the operation that needs each one; each holds one reference.
    Shader* builtinshaders[BuiltInShaderCount] = {};
    // Shader loads that failed, by Workshop item and key, with the type, size and time their file
    // had then: the frames that need one ask for it again and again, and a missing or broken file is
    // reported once and read again only once it has changed.
    std::map<std::pair<uint64_t, std::string>, std::array<int32_t, 3>> failedshaders;
    // One line whose two ends the editor grid moves for each bounds and axis line it draws; made
    // by the first grid pass that draws them, held until the resources go.
    Surface* gridlinesurface = nullptr;
    // Bytes held by the vertex and index arrays' buffers, and by the textures' levels.
    int64_t videomemoryusage = 0;
    int64_t texturememoryusage = 0;
    // 2D drawing state: the blend mode (a Blend constant), translation, rotation (z used),
    // scale and the draw matrix rebuilt from them, and the drawing colour.
    int32_t blendmode = 0;
    Vec3 translation = Vec3(0.0f);
    Vec3 rotation = Vec3(0.0f);
    Vec3 scale = Vec3(1.0f);
    Mat4 drawmatrix;
    Vec4 color = Vec4(1.0f);
    Vec4 clearcolor = Vec4(0.0f);
    bool occlusionqueriesavailable = false;
    // Set by buffers, contexts and camera passes; read by the built-in shader uniforms.
    Mat4 projectionmatrix;
    Mat4 projectioncameramatrix;
    int32_t deferredlightinglevel = 0;
    bool terraincapability = false;
    // 210 for the OpenGL 2 driver, 400 for the OpenGL 4 driver: the code path of every class.
    int32_t featurelevel = 0;
    // From this level on skins are drawn on the GPU: the bone weights and indices are vertex
    // attributes and the bone matrices a uniform block.
    static constexpr int32_t BoneFeatureLevel = 400;
    bool lightcapability = false;
    // The largest texture edge of a 2D texture, a cube map face and a 3D texture.
    int32_t maxtexturesize = 0;
    int32_t maxcubemaptexturesize = 0;
    int32_t max3dtexturesize = 0;
    // Textures bind with at most this anisotropy.
    float maxanisotropy = 1.0f;
    // Whether a layer of an array texture can be a texture of its own (Texture::LayerView).
    bool texturelayerviews = false;
    Vec4 clipplanes[6];
    // The materials made at start-up: an empty one, and one without lighting.
    Material* startupmaterial = nullptr;
    Material* unlitmaterial = nullptr;
    // Made on the first GetDefaultMaterial.
    Material* defaultmaterial = nullptr;
    // The font Context::GetFont loads on first use, kept until the driver goes, and the font
    // of 2D text; each holds one reference.
    Font* defaultfont = nullptr;
    Font* currentfont = nullptr;
    // One white texel, which the default model shader samples for materials without texture 0;
    // made on the first GetWhiteTexture.
    Texture* whitetexture = nullptr;

    // The current driver; the first call makes and starts the OpenGL 4 driver and raises an
    // error when it cannot start.
    static GraphicsDriver* GetCurrent();
    // Stores the driver (or none) as the current one; no reference is taken or dropped.
    static void SetCurrent(GraphicsDriver* driver);

    // A new driver becomes the current one.
    GraphicsDriver();
    // Releases the shaders and materials it holds; destroying the current driver leaves no
    // current driver.
    ~GraphicsDriver() noexcept(false) override;

    std::string GetClassName() override;
    std::string GetName() override;
    virtual Uniform* CreateUniform() = 0;
    // Releases the current font, the built-in shaders and the grid's line.
    virtual void ReleaseResources();
    virtual bool Initialize() = 0;
    virtual int32_t CountTextures();
    virtual int32_t CountModelFactories();
    virtual void ReleaseShaderVariants() = 0;
    virtual bool IsSupported() = 0;
    virtual int32_t GetMaxColorAttachments() = 0;
    virtual int32_t GetMaxTextureUnits() = 0;
    virtual int32_t GetMaxMultisampleMode() = 0;
    virtual int32_t GetMaxTextureSamples();
    // y counts from the top of the current buffer; all zero turns the scissor test off.
    virtual void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void SetClearColor(float r, float g, float b);
    virtual void SetClearColor(float r, float g, float b, float a);
    virtual Vec4 GetClearColor();
    // The low 32 bits of the video memory usage.
    virtual int32_t GetVideoMemoryUsage();
    // A diffuse grey (0.5, 0.5, 0.5, 1) material, made once.
    virtual Material* GetDefaultMaterial();
    virtual Shader* GetDefaultShader() = 0;
    virtual bool IsInitialized() = 0;
    virtual int32_t GetVendor() = 0;
    // A new occlusion query, or null when the driver makes none.
    virtual OcclusionQuery* CreateOcclusionQuery();
    // A buffer of capacity 32-bit transform-feedback records, and a count of the primitives a
    // capture writes, in the drawing context; null when the driver makes none.
    virtual FeedbackBuffer* CreateFeedbackBuffer(int32_t capacity);
    virtual FeedbackQuery* CreateFeedbackQuery();
    // While on, draws run their vertex stages and capture, and nothing reaches the pixels.
    virtual void SetRasterizerDiscard(bool discard);
    // The context whose drawing state is in use now: occlusion records belong to it. The
    // current context here; the OpenGL drivers answer the context that is GL-current.
    virtual Context* GetDrawingContext();
    // A camera of the driver's own class under the parent; null from a driver without one.
    virtual Camera* CreateCamera(Entity* parent);
    // Lights of the driver's own classes; null from a driver without them.
    virtual SpotLight* CreateSpotLight();
    virtual PointLight* CreatePointLight();
    virtual DirectionalLight* CreateDirectionalLight();
    // The 1 by 1 white texture; null when the driver makes no textures.
    virtual Texture* GetWhiteTexture();
    // Returns once the graphics hardware has finished all work handed to it.
    virtual void Finish();
    virtual std::string GetDeviceName() = 0;
    // The factories of the driver's own classes; a driver that draws nothing makes none.
    // An empty texture, counted in the texture count.
    virtual Texture* CreateTexture();
    // An initialised texture, or null when Initialize refuses the values.
    virtual Texture* CreateTexture(int32_t width, int32_t height, int32_t format, int32_t flags,
                                   int32_t frames);
    // The drawing context of a window, or null.
    virtual Context* CreateContext(Window* window, int32_t multisample) = 0;
    virtual Surface* CreateSurface();
    // A render target (Buffer::Create); null when the driver makes none or it cannot be made.
    virtual Buffer* CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                                 int32_t multisample);
    virtual Shader* CreateShader() = 0;
    // Enables the buffer, or the background context for null.
    virtual void EnableBuffer(Buffer* buffer) = 0;
    virtual Material* CreateMaterial();
    virtual VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components);
    virtual IndiceArray* CreateIndiceArray(int32_t a, int32_t b);
    virtual void SetBlendMode(int32_t mode);
    // Loads the shadow shader on first use; null when that fails (the next call tries again).
    virtual Shader* GetShadowShader();
    virtual void SetColor(float r, float g, float b, float a);
    // Alpha unchanged.
    virtual void SetColor(float r, float g, float b);
    // Enables the shader; null unbinds every program and leaves no current shader.
    virtual void SetShader(Shader* shader) = 0;
    virtual void SetTranslation(float x, float y);
    virtual void SetRotation(float angle);
    virtual void SetScale(float x, float y);
    // 2D drawing into the current buffer, in its pixels (y down), through the draw matrix, with
    // the drawing colour and blend mode; a current shader is used instead of the built-in one.
    // A driver without a graphics interface draws nothing. Style 0 fills, 1 outlines; a w by h
    // rectangle lights w x h pixels.
    virtual void DrawRect(float x, float y, float width, float height, int32_t style = 0);
    // count rectangles of (x, y, width, height), each in its (r, g, b, a) when colours are given.
    virtual void DrawRects(const float* rectangles, const float* colors, int32_t count);
    virtual void DrawLine(float x1, float y1, float x2, float y2, bool drawendpoint = false);
    virtual void Plot(float x, float y);
    // Draws a texture as a 2D image; a width or height below 1 takes the texture's own.
    virtual void DrawImage(Texture* texture, float x, float y, float width, float height);
    // Covers the current buffer with the texture repeated at its size from the top left.
    virtual void TileImage(Texture* texture);
    // The glyph protocol of text: the font binds its atlas, then BeginText, a DrawTextQuad per
    // glyph with its texture rectangle (left, top, right, bottom), and EndText. Style 1 is LCD. A
    // driver may keep the quads and draw them all at EndText, leaving out those outside the
    // scissor box.
    virtual void BeginText(float x, float y, int32_t style);
    virtual void DrawTextQuad(float x, float y, float width, float height, const Vec4& rectangle);
    virtual void EndText();
    // The renderer's error check after asset loads; nothing to check without a graphics API.
    virtual void CheckError();
    // Blending of the 2D blend mode for the drawing that follows, on until EndBlend; nothing
    // without a graphics API.
    virtual void BeginBlend();
    virtual void EndBlend();

protected:
    // The start-up and unlit materials, made once the driver can make materials.
    void MakeStartupMaterials();
    // Releases the default font (and its atlas) while the driver can still free it.
    void ReleaseDefaultFont();

private:
    void UpdateDrawMatrix();
};

} // namespace Tandrevel
