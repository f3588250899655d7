#pragma once

#include "opengl/OpenGL2GraphicsDriver.h"

#include <cstdint>

namespace Tandrevel
{

// The engine's graphics driver: OpenGL 4.0 core with GLSL 4.00, deferred lighting, terrain and
// lights, and two 16384-byte uniform buffers for bone and instance matrices.
class OpenGL4GraphicsDriver : public OpenGL2GraphicsDriver
{
public:
    static constexpr int32_t UniformBufferSize = 16384;

    // Bone matrices at binding point 0, instance matrices at 1; 0 before start-up.
    uint32_t uniformbuffers[2] = {};
    // Makes the uniform buffers in the current context and binds them to their points.
    void MakeUniformBuffers();

    // Feature level 400, deferred lighting level 2, terrain and light capabilities.
    OpenGL4GraphicsDriver();
    ~OpenGL4GraphicsDriver() noexcept(false) override;

    Uniform* CreateUniform() override;
    bool Initialize() override;
    int32_t GetMaxTextureSamples() override;
    Shader* CreateShader() override;
    Surface* CreateSurface() override;
    // An OpenGL4Buffer, made as the OpenGL 2 driver makes its buffers.
    Buffer* CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                         int32_t multisample) override;
    VertexArray* CreateVertexArray(int32_t location, int32_t type, int32_t components) override;
    IndiceArray* CreateIndiceArray(int32_t a, int32_t b) override;
    // An OpenGL4Camera; a parent is attached keeping the camera's global transform.
    Camera* CreateCamera(Entity* parent) override;
    SpotLight* CreateSpotLight() override;
    PointLight* CreatePointLight() override;
    DirectionalLight* CreateDirectionalLight() override;
    void CheckError() override;
    // Null without a GL-current context of the driver.
    FeedbackBuffer* CreateFeedbackBuffer(int32_t capacity) override;
    FeedbackQuery* CreateFeedbackQuery() override;
    void SetRasterizerDiscard(bool discard) override;

protected:
    void GetContextVersion(int32_t& major, int32_t& minor) override;
    OpenGL2Context* NewContext() override;
};

} // namespace Tandrevel
