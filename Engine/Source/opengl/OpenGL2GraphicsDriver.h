#pragma once

#include "graphics/GraphicsDriver.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tandrevel
{

class OpenGL2Buffer;
class OpenGL2Context;

// The OpenGL driver family's common part: start-up through a plain context that loads the entry
// points, the hidden background context that shares its objects with every window context,
// window contexts, capability queries, the extension table, and version and vendor checks. As a
// driver of its own it runs on 2.1 compatibility contexts with GLSL 1.20 and forward lighting;
// the engine makes only the OpenGL 4 driver, so a program that wants this one makes it itself.
// Scripts see "GraphicsDriver" either way.
class OpenGL2GraphicsDriver : public GraphicsDriver
{
public:
    // Indexed by nine two-way choices and one three-way choice.
    static constexpr int32_t ShaderVariantCount = 1536;

    // GL_MAX_TEXTURE_IMAGE_UNITS once asked; -1 before.
    int32_t maxtextureunits = -1;
    // Every extension name of the context, mapped to itself.
    std::map<std::string, std::string> extensions;
    bool failed = false;
    // GetVendor's answer once asked; -1 before.
    int32_t vendorcode = -1;
    Shader* shadervariants[ShaderVariantCount] = {};
    // The largest multisample count the start-up probe could make.
    int32_t maxmultisamplemode = 0;
    int32_t maxtexturesamples = 0;
    // The 2D shapes, made at start-up: their vertices' x is the corner index the 2D shaders read.
    Surface* quadsurface = nullptr;
    Surface* linesurface = nullptr;
    Surface* pointsurface = nullptr;
    // Set between BeginText and EndText while the text shader is the driver's own.
    bool textshaderactive = false;
    // The glyph quads of the text being drawn (BeginText to EndText), as two triangles of
    // vertices of x, y, u and v each, drawn by EndText in one draw from textbuffer (0 until the
    // first text); the matrix that places them in the buffer's pixels. A quad wholly outside the
    // scissor box is left out: a text of a megabyte drew a glyph a call, all but a few unseen.
    std::vector<float> textvertices;
    uint32_t textbuffer = 0;
    Mat4 textmatrix;
    // The scissor box set last, from the top left of the buffer (x, y, width, height); zero
    // width and height while the test is off.
    int32_t scissorbox[4] = {};
    // Programs freed by their shaders after more than one context used them: deleted at shutdown
    // (see OpenGL2Shader::DeleteProgram).
    std::vector<uint32_t> retiredprograms;
    // The most anisotropy textures may use whatever the card offers: on a software rasterizer
    // anisotropic sampling costs several times the rest of a textured frame, so it is the
    // "softwareanisotropy" setting there (1 unless set higher); unlimited on other renderers.
    float anisotropylimit = 0.0f;

    // Feature level 210.
    OpenGL2GraphicsDriver();
    // Releases every shader it holds while their context still exists, deletes the retired
    // programs, then releases the background context and its hidden window.
    ~OpenGL2GraphicsDriver() noexcept(false) override;

    std::string GetClassName() override;
    // The OpenGL 2 start-up: version 210 and GLSL 120, the extension table from the one
    // GL_EXTENSIONS string, occlusion queries only with "GL_ARB_occlusion_query".
    bool Initialize() override;
    Uniform* CreateUniform() override;
    using GraphicsDriver::CreateTexture;
    Texture* CreateTexture() override;
    Material* CreateMaterial() override;
    Surface* CreateSurface() override;
    // A buffer whose set-up fails or raises is destroyed with its textures.
    Buffer* CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                         int32_t multisample) override;
    // The constructor refuses a type other than 2 or 8.
    VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components) override;
    IndiceArray* CreateIndiceArray(int32_t a, int32_t b) override;
    // An OpenGL2Camera; a parent is attached keeping the camera's global transform.
    Camera* CreateCamera(Entity* parent) override;
    // Plain lights: this driver renders no shadow maps.
    SpotLight* CreateSpotLight() override;
    PointLight* CreatePointLight() override;
    DirectionalLight* CreateDirectionalLight() override;
    void ReleaseResources() override;
    void ReleaseShaderVariants() override;
    bool IsSupported() override;
    int32_t GetMaxColorAttachments() override;
    int32_t GetMaxTextureUnits() override;
    int32_t GetMaxMultisampleMode() override;
    int32_t GetMaxTextureSamples() override;
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    Shader* GetDefaultShader() override;
    bool IsInitialized() override;
    int32_t GetVendor() override;
    std::string GetDeviceName() override;
    Context* CreateContext(Window* window, int32_t multisample) override;
    Shader* CreateShader() override;
    void EnableBuffer(Buffer* buffer) override;
    void SetShader(Shader* shader) override;
    // A query record of the GL-current context; null while no context is GL-current or
    // without occlusion-query support.
    OcclusionQuery* CreateOcclusionQuery() override;
    // The context that is GL-current, which may differ from the current context while
    // off-screen work runs in the background context.
    Context* GetDrawingContext() override;
    // glFinish.
    void Finish() override;
    // OpenGL::CheckError.
    void CheckError() override;
    void BeginBlend() override;
    void EndBlend() override;
    void DrawRect(float x, float y, float width, float height, int32_t style = 0) override;
    void DrawRects(const float* rectangles, const float* colors, int32_t count) override;
    void DrawLine(float x1, float y1, float x2, float y2, bool drawendpoint = false) override;
    void Plot(float x, float y) override;
    // A null texture raises "Assert failed."; a texture no built-in image shader samples (a
    // multisampled one, or another target) draws only with a current shader.
    void DrawImage(Texture* texture, float x, float y, float width, float height) override;
    void TileImage(Texture* texture) override;
    void BeginText(float x, float y, int32_t style) override;
    void DrawTextQuad(float x, float y, float width, float height, const Vec4& rectangle) override;
    void EndText() override;
    // Draws the text's quads kept since BeginText, in one draw.
    void DrawTextVertices();

    // True when the context has the extension; asking for a missing one enters it empty.
    virtual bool HasExtension(const std::string& name);
    // The GL and GLSL versions of the current context as numbers (4.5 is 450); a missing GLSL
    // version is 0, a missing GL version an error.
    virtual int32_t GetVersion();
    virtual int32_t GetShadingLanguageVersion();
    // Makes the background context GL-current with its framebuffer, viewport and 2D state. It
    // becomes the driver's current context and buffer only when no other context is current:
    // off-screen work must not take the window's place.
    virtual void EnableBackgroundContext();
    // Only the native context switch, while the driver has a current context.
    virtual void MakeBackgroundContextCurrent();
    // True for the renderer names of Mesa's software rasterizers (llvmpipe, softpipe, swrast).
    static bool IsSoftwareRenderer(const std::string& renderer);
    // Makes the first context, loads the entry points, prints the versions and the device (with
    // the anisotropy limit on a software rasterizer), sets anisotropylimit and makes the
    // background context. Every failure deletes what it made and leaves no context current.
    virtual bool InitializeOpenGL();

    // The sample count of a context asked for with that many: at most the probe's, and 0 unless
    // 2, 4, 8, 16 or 32.
    int32_t GetContextSamples(int32_t requested);
    // The largest of 32, 16, 8, 4 and 2 samples a window context can be made with; 1 when none.
    int32_t ProbeMultisampleMode();

protected:
    // Start-up's first steps, shared by both drivers: makes this driver current, prints the
    // line, starts OpenGL and names the driver; a context below the version or GLSL version
    // fails with the driver's "not supported" line. False when start-up failed.
    bool BeginStartup(const std::string& drivername, int32_t version, int32_t glslversion);
    // The steps after the extension table: texture sizes, the multisample probe, the background
    // context enabled again and the 2D surfaces.
    void FinishStartup();
    // Initialises a new buffer of the driver's family with the five values; null (the buffer
    // destroyed) when that fails.
    Buffer* InitializeBuffer(OpenGL2Buffer* buffer, int32_t width, int32_t height, int32_t colorcount,
                             int32_t depth, int32_t multisample);
    // Makes the quad, line and point surfaces.
    void MakeDrawingSurfaces();
    // The major and minor GL version of the contexts this driver makes.
    virtual void GetContextVersion(int32_t& major, int32_t& minor);
    virtual OpenGL2Context* NewContext();

private:
    // The shader a 2D operation draws with: the current one, or the built-in one of the id made
    // current (own is then set, and the caller ends with SetShader(null)); null draws nothing.
    Shader* Begin2D(int32_t id, const char* path, bool& own);
    // Sets the shape's uniforms: the draw matrix moved by (x, y), the offset, the corners and
    // their texture coordinates (count of each).
    static void SetShape(Shader* shader, const Mat4& matrix, float x, float y, const Vec2& offset,
                         const float* corners, const float* texcoords, int32_t count);
    // Enables, draws and disables the surface; "NULL Draw surface" without one.
    static void DrawSurface(Surface* surface);
    // A rectangle's quad with texture coordinates 0 to 1, texel row 0 at the top.
    void DrawQuad(Shader* shader, float x, float y, float width, float height);
};

} // namespace Tandrevel
