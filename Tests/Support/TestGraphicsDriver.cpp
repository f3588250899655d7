/*
 * Stands in for a real graphics driver by handing out in-memory objects and logging drawing
 * requests for tests to compare. Some factory methods return null when their make flag is off,
 * which lets a test exercise the caller's failure path. 2D calls are logged in order with the
 * state in force at the time, while blend calls are logged only during recording. The logs are not
 * emptied here, so entries pile up until a test clears them.
 */
#include "TestGraphicsDriver.h"

#include "TestBuffer.h"
#include "TestCamera.h"
#include "TestIndiceArray.h"
#include "TestMaterial.h"
#include "TestOcclusionQuery.h"
#include "TestShader.h"
#include "TestSurface.h"
#include "TestTexture.h"
#include "TestVertexArray.h"

#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"

namespace Tandrevel
{

TestGraphicsDriver::TestGraphicsDriver()
{
    name = "Test";
    featurelevel = 400;
    // As the OpenGL 4 driver: terrain patches queue their batches.
    terraincapability = true;
    maxtexturesize = 16384;
    maxcubemaptexturesize = 16384;
    max3dtexturesize = 2048;
    maxanisotropy = 16.0f;
    // The base part is already built here, so virtual calls made from this constructor reach this
    // class's overrides; from the base constructor they would not.
    MakeStartupMaterials();
}

int32_t TestGraphicsDriver::GetMaxTextureSamples()
{
    return 4;
}

Texture* TestGraphicsDriver::CreateTexture()
{
    Texture* texture = new TestTexture;
    texture->driver = this;
    ++texturecount;
    return texture;
}

Surface* TestGraphicsDriver::CreateSurface()
{
    if (!makesurfaces)
        return nullptr;
    Surface* surface = new TestSurface;
    surface->driver = this;
    return surface;
}

Buffer* TestGraphicsDriver::CreateBuffer(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                                         int32_t multisample)
{
    if (!makebuffers)
        return nullptr;
    auto* buffer = new TestBuffer(width, height);
    if (!buffer->Initialize(colorcount, depth, multisample))
    {
        // Initialize may have attached some textures before failing; releasing the buffer lets its
        // destructor detach them.
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

Material* TestGraphicsDriver::CreateMaterial()
{
    Material* material = new TestMaterial;
    material->driver = this;
    return material;
}

VertexArray* TestGraphicsDriver::CreateVertexArray(int32_t location, int32_t type, int32_t components)
{
    VertexArray* array = new TestVertexArray(location, type, components);
    array->driver = this;
    return array;
}

IndiceArray* TestGraphicsDriver::CreateIndiceArray(int32_t, int32_t)
{
    IndiceArray* array = new TestIndiceArray;
    array->driver = this;
    return array;
}

int32_t TestGraphicsDriver::GetVendor()
{
    return vendor;
}

OcclusionQuery* TestGraphicsDriver::CreateOcclusionQuery()
{
    return makequeries ? new TestOcclusionQuery : nullptr;
}

void TestGraphicsDriver::BeginBlend()
{
    if (recording)
        calls.push_back("blend " + std::to_string(blendmode));
}

void TestGraphicsDriver::EndBlend()
{
    if (recording)
        calls.push_back("end blend");
}

Shader* TestGraphicsDriver::CreateShader()
{
    return makeshaders ? new TestShader : nullptr;
}

void TestGraphicsDriver::SetShader(Shader* shader)
{
    // The raw pointer is stored without taking a reference, so it must not be dereferenced once
    // the shader is gone.
    shaders.push_back(shader);
}

void TestGraphicsDriver::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    drawings.push_back(
        {"scissor", Vec4(float(x), float(y), float(width), float(height)), nullptr, color, blendmode});
}

void TestGraphicsDriver::DrawRect(float x, float y, float width, float height, int32_t)
{
    drawings.push_back({"rect", Vec4(x, y, width, height), nullptr, color, blendmode});
}

void TestGraphicsDriver::DrawImage(Texture* texture, float x, float y, float width, float height)
{
    drawings.push_back({"image", Vec4(x, y, width, height), texture, color, blendmode});
}

void TestGraphicsDriver::BeginText(float x, float y, int32_t style)
{
    // Each text leaves two entries: its origin in drawings, which fixes its place among the other
    // 2D calls, and one in texts, which DrawTextQuad then fills.
    drawings.push_back({"text", Vec4(x, y, 0.0f, 0.0f), nullptr, color, blendmode});
    texts.push_back({x, y, style, color, {}, {}});
}

void TestGraphicsDriver::DrawTextQuad(float x, float y, float width, float height, const Vec4& rectangle)
{
    // A quad with no text begun has nothing to join, and back() on an empty vector is undefined.
    if (texts.empty())
        return;
    // Positions arrive relative to the text's origin: a quad at (3, 4) in a text begun at (10, 20)
    // is stored at (13, 24). The quad and its rectangle are pushed together, so one index serves
    // both lists.
    texts.back().quads.emplace_back(texts.back().x + x, texts.back().y + y, width, height);
    texts.back().rectangles.push_back(rectangle);
}

void TestGraphicsDriver::Finish()
{
    ++finishes;
}

Camera* TestGraphicsDriver::CreateCamera(Entity* parent)
{
    return TestCamera::Create(parent);
}

SpotLight* TestGraphicsDriver::CreateSpotLight()
{
    return new SpotLight;
}

PointLight* TestGraphicsDriver::CreatePointLight()
{
    return new PointLight;
}

DirectionalLight* TestGraphicsDriver::CreateDirectionalLight()
{
    return new DirectionalLight;
}

} // namespace Tandrevel
