#pragma once

#include "graphics/GraphicsDriver.h"

#include <string>
#include <vector>

namespace Tandrevel
{

// A graphics driver without a graphics interface, for the suites that need a current driver
// (its asset map, its state), surfaces, textures, materials and render targets but no pixels on
// screen. It becomes the
// current driver when made, so GraphicsDriver::GetCurrent returns it instead of starting OpenGL;
// its classes keep everything in memory and its arrays record what the surfaces ask of them. Its
// limits and feature level are those of the OpenGL 4 driver here. It makes no contexts or uniforms,
// and shaders only when asked.
class TestGraphicsDriver : public GraphicsDriver
{
public:
    // What the arrays were asked to do, in order, while recording is on: "upload 0", "dirty 5",
    // "enable 9", "disable indices" (vertex arrays by location).
    bool recording = false;
    std::vector<std::string> calls;
    // What GetVendor reports.
    int32_t vendor = OtherVendor;
    // Whether CreateOcclusionQuery hands out queries (TestOcclusionQuery).
    bool makequeries = true;
    // Whether CreateBuffer hands out buffers (TestBuffer).
    bool makebuffers = true;
    // Whether CreateSurface hands out surfaces (TestSurface).
    bool makesurfaces = true;
    // Whether CreateShader hands out shaders (TestShader) that read their files.
    bool makeshaders = false;
    // Every SetShader call, in order, and the count of Finish calls.
    std::vector<Shader*> shaders;
    int32_t finishes = 0;
    // Each text drawn (BeginText to EndText): its origin, style and drawing colour, and the
    // glyph quads as (x, y, width, height) with the origin added, with their texture rectangles.
    struct Text
    {
        float x = 0.0f;
        float y = 0.0f;
        int32_t style = 0;
        Vec4 color;
        std::vector<Vec4> quads;
        std::vector<Vec4> rectangles;
        bool operator==(const Text&) const = default;
    };
    std::vector<Text> texts;
    // The 2D drawing in order: DrawRect ("rect"), DrawImage ("image", with its texture),
    // SetScissor ("scissor") and the start of each text ("text", its origin), each with its box
    // as (x, y, width, height) and the drawing colour and blend mode in force.
    struct Drawing
    {
        std::string kind;
        Vec4 box;
        Texture* texture = nullptr;
        Vec4 color;
        int32_t blendmode = 0;
        bool operator==(const Drawing&) const = default;
    };
    std::vector<Drawing> drawings;

    TestGraphicsDriver();

    using GraphicsDriver::CreateTexture;

    int32_t GetMaxTextureSamples() override;
    Texture* CreateTexture() override;
    Surface* CreateSurface() override;
    Buffer* CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                         int32_t multisample) override;
    Material* CreateMaterial() override;
    VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components) override;
    IndiceArray* CreateIndiceArray(int32_t a, int32_t b) override;

    Uniform* CreateUniform() override { return nullptr; }
    bool Initialize() override { return true; }
    void ReleaseShaderVariants() override {}
    bool IsSupported() override { return false; }
    int32_t GetMaxColorAttachments() override { return 8; }
    int32_t GetMaxTextureUnits() override { return 32; }
    int32_t GetMaxMultisampleMode() override { return 4; }
    void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    Shader* GetDefaultShader() override { return nullptr; }
    bool IsInitialized() override { return true; }
    int32_t GetVendor() override;
    OcclusionQuery* CreateOcclusionQuery() override;
    // A TestCamera.
    Camera* CreateCamera(Entity* parent) override;
    // The lights without shadow rendering.
    SpotLight* CreateSpotLight() override;
    PointLight* CreatePointLight() override;
    DirectionalLight* CreateDirectionalLight() override;
    void Finish() override;
    std::string GetDeviceName() override { return "Test"; }
    Context* CreateContext(Window*, int32_t) override { return nullptr; }
    Shader* CreateShader() override;
    void EnableBuffer(Buffer*) override {}
    void SetShader(Shader* shader) override;
    // While recording: "blend N" with the blend mode, and "end blend".
    void BeginBlend() override;
    void EndBlend() override;
    void DrawRect(float x, float y, float width, float height, int32_t style = 0) override;
    void DrawImage(Texture* texture, float x, float y, float width, float height) override;
    void BeginText(float x, float y, int32_t style) override;
    void DrawTextQuad(float x, float y, float width, float height, const Vec4& rectangle) override;
};

} // namespace Tandrevel
