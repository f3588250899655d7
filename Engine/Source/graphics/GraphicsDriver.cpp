/*
 * Keeps the one current graphics driver, with the draw state and shared objects common to drivers.
 * GetCurrent makes and starts the OpenGL driver on first use. The setters here only store their
 * values, rebuilding the draw matrix where the 2D transform changes. The white texture, the
 * default material and the shadow shader are made when first asked for and held until
 * ReleaseResources or the destructor gives them up. The object makers without a body of their own
 * return null, so code working through this class has to check what it gets.
 */
#include "graphics/GraphicsDriver.h"

#include "assets/Font.h"
#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/Quat.h"
#include "graphics/OcclusionQuery.h"
#include "opengl/OpenGL4GraphicsDriver.h"
#include "scene/Asset.h"

#include <clocale>
#include <utility>

namespace Tandrevel
{

GraphicsDriver* GraphicsDriver::current = nullptr;

namespace
{

const char* const ShadowShaderPath = "Shaders/Model/Shadow/shadow.shader";

} // namespace

GraphicsDriver* GraphicsDriver::GetCurrent()
{
    // A failed start leaves current null, so a later call tries again from the beginning.
    if (!current)
    {
        GraphicsDriver* driver = new OpenGL4GraphicsDriver; // the constructor makes it current
        current = driver;
        bool started = false;
        try
        {
            // The driver is already current while it starts, so anything Initialize runs that asks
            // for the current driver gets this one instead of making a second.
            started = driver->Initialize();
        }
        catch (...)
        {
            // An error raised half-way (an OpenGL error) leaves no half-started driver behind.
            delete driver;
            current = nullptr;
            throw;
        }
        if (!started)
        {
            delete driver;
            current = nullptr;
        }
        if (!current)
            Debug::Error(
                "Failed to initialize graphics.  Please ensure your graphics hardware is compatible and "
                "install new graphics drivers.");
    }
    Debug::Assert(current != nullptr);
    return current;
}

void GraphicsDriver::SetCurrent(GraphicsDriver* driver)
{
    // Only the pointer changes: the driver that was current is not deleted.
    current = driver;
}

GraphicsDriver::GraphicsDriver()
{
    // Set this early so that the constructors of derived drivers already run with a current
    // driver. An earlier one is replaced but not deleted.
    current = this;
    // Harmless where the locale is missing: the engine's own conversions never depend on it.
    std::setlocale(LC_ALL, "en_US.UTF-8");
}

// The exchange empties the member before the first delete, so an asset whose destructor touches
// the list cannot disturb the loop over it. An error may leave this destructor, in which case the
// steps after it are skipped.
GraphicsDriver::~GraphicsDriver() noexcept(false)
{
    // Kept assets go first, while what their entities use is still there.
    for (Asset* asset : std::exchange(keptassets, {}))
        delete asset;
    // By now the derived part of the object is gone, so only this class's version can run; a
    // derived driver has to free its own resources in its own destructor.
    GraphicsDriver::ReleaseResources();
    ReleaseDefaultFont();
    if (shadowshader)
        shadowshader->Release();
    shadowshader = nullptr;
    if (defaultshader)
        defaultshader->Release();
    defaultshader = nullptr;
    for (Material** material : {&defaultmaterial, &unlitmaterial, &startupmaterial})
    {
        if (*material)
            (*material)->Release();
        *material = nullptr;
    }
    // Another driver may have become current since this one was made, and it must stay so.
    if (current == this)
        current = nullptr;
}

std::string GraphicsDriver::GetClassName()
{
    return "GraphicsDriver";
}

std::string GraphicsDriver::GetName()
{
    return Driver::GetName();
}

// Each pointer is cleared after its release, so this can run more than once, as it does when the
// destructor follows an earlier call. The white texture is made anew if asked for afterwards. The
// default font, the shared materials and the shadow shader are kept.
void GraphicsDriver::ReleaseResources()
{
    if (currentfont)
        currentfont->Release();
    currentfont = nullptr;
    if (whitetexture)
        whitetexture->Release();
    whitetexture = nullptr;
    for (Shader*& shader : builtinshaders)
    {
        if (shader)
            shader->Release();
        shader = nullptr;
    }
    if (gridlinesurface)
        gridlinesurface->Release();
    gridlinesurface = nullptr;
}

void GraphicsDriver::ReleaseDefaultFont()
{
    if (defaultfont)
        defaultfont->Release();
    defaultfont = nullptr;
}

int32_t GraphicsDriver::CountTextures()
{
    return texturecount;
}

int32_t GraphicsDriver::CountModelFactories()
{
    return modelfilecount;
}

void GraphicsDriver::SetClearColor(float r, float g, float b)
{
    // The alpha set earlier stays.
    clearcolor = Vec4(r, g, b, clearcolor.w);
}

void GraphicsDriver::SetClearColor(float r, float g, float b, float a)
{
    clearcolor = Vec4(r, g, b, a);
}

Vec4 GraphicsDriver::GetClearColor()
{
    return clearcolor;
}

int32_t GraphicsDriver::GetVideoMemoryUsage()
{
    // Keeps the low 32 bits of the count: 3000000000 comes back as -1294967296, which a cast to
    // uint32_t turns back into the true value.
    return static_cast<int32_t>(static_cast<uint32_t>(videomemoryusage));
}

int32_t GraphicsDriver::GetMaxTextureSamples()
{
    return 0;
}

void GraphicsDriver::SetBlendMode(int32_t mode)
{
    blendmode = mode;
}

Shader* GraphicsDriver::GetShadowShader()
{
    // The driver keeps the loaded reference, and callers are given none of their own. A null
    // result is not remembered, so the next call loads again.
    if (!shadowshader)
        shadowshader = Shader::Load(ShadowShaderPath);
    return shadowshader;
}

void GraphicsDriver::SetColor(float r, float g, float b, float a)
{
    color = Vec4(r, g, b, a);
}

void GraphicsDriver::SetColor(float r, float g, float b)
{
    color = Vec4(r, g, b, color.w);
}

void GraphicsDriver::SetTranslation(float x, float y)
{
    // Only x and y are written; the z of the translation keeps its value, as does that of the
    // scale in SetScale.
    translation.x = x;
    translation.y = y;
    UpdateDrawMatrix();
}

void GraphicsDriver::SetRotation(float angle)
{
    rotation.z = angle;
    UpdateDrawMatrix();
}

void GraphicsDriver::SetScale(float x, float y)
{
    scale.x = x;
    scale.y = y;
    UpdateDrawMatrix();
}

void GraphicsDriver::UpdateDrawMatrix()
{
    // All three stored parts go in each time, so the order in which translation, rotation and
    // scale are set makes no difference to the result.
    drawmatrix.MakeTransform(translation, Quat(rotation), scale);
}

Buffer* GraphicsDriver::CreateBuffer(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return nullptr;
}

Material* GraphicsDriver::GetDefaultMaterial()
{
    // Made once and shared, so a change to it shows wherever it is used. Without a material from
    // CreateMaterial this returns null and tries again next time.
    if (!defaultmaterial)
    {
        defaultmaterial = CreateMaterial();
        if (defaultmaterial)
            defaultmaterial->SetColor(0.5f, 0.5f, 0.5f, 1.0f);
    }
    return defaultmaterial;
}

void GraphicsDriver::MakeStartupMaterials()
{
    // Each material is checked by itself, so a repeated call makes only what is absent and leaves
    // the settings of the other alone.
    if (!startupmaterial)
        startupmaterial = CreateMaterial();
    if (!unlitmaterial)
    {
        unlitmaterial = CreateMaterial();
        if (unlitmaterial)
            unlitmaterial->SetLightingMode(0);
    }
}

Texture* GraphicsDriver::CreateTexture()
{
    return nullptr;
}

Texture* GraphicsDriver::CreateTexture(int32_t width, int32_t height, int32_t format, int32_t flags,
                                       int32_t frames)
{
    // If Initialize fails, the release gives back the new texture's reference and the caller gets
    // null, never a half-made texture.
    Texture* texture = CreateTexture();
    if (texture && !texture->Initialize(width, height, format, flags, frames, 0))
    {
        texture->Release();
        return nullptr;
    }
    return texture;
}

Surface* GraphicsDriver::CreateSurface()
{
    return nullptr;
}

Material* GraphicsDriver::CreateMaterial()
{
    return nullptr;
}

VertexArray* GraphicsDriver::CreateVertexArray(int32_t, int32_t, int32_t)
{
    return nullptr;
}

IndiceArray* GraphicsDriver::CreateIndiceArray(int32_t, int32_t)
{
    return nullptr;
}

void GraphicsDriver::DrawRect(float, float, float, float, int32_t) {}

void GraphicsDriver::DrawRects(const float*, const float*, int32_t) {}

void GraphicsDriver::DrawLine(float, float, float, float, bool) {}

void GraphicsDriver::Plot(float, float) {}

void GraphicsDriver::DrawImage(Texture*, float, float, float, float) {}

void GraphicsDriver::TileImage(Texture*) {}

void GraphicsDriver::BeginText(float, float, int32_t) {}

void GraphicsDriver::DrawTextQuad(float, float, float, float, const Vec4&) {}

void GraphicsDriver::EndText() {}

void GraphicsDriver::CheckError() {}

void GraphicsDriver::BeginBlend() {}

void GraphicsDriver::EndBlend() {}

OcclusionQuery* GraphicsDriver::CreateOcclusionQuery()
{
    return nullptr;
}

Texture* GraphicsDriver::GetWhiteTexture()
{
    // A single opaque white pixel: multiplying a colour by its sample leaves the colour unchanged.
    // One RGBA pixel takes exactly the four bytes handed to SetPixels.
    if (!whitetexture)
    {
        whitetexture = CreateTexture(1, 1, Texture::RGBA, 0, 1);
        const uint8_t white[4] = {255, 255, 255, 255};
        if (whitetexture)
            whitetexture->SetPixels(white);
    }
    return whitetexture;
}

FeedbackBuffer* GraphicsDriver::CreateFeedbackBuffer(int32_t)
{
    return nullptr;
}

FeedbackQuery* GraphicsDriver::CreateFeedbackQuery()
{
    return nullptr;
}

void GraphicsDriver::SetRasterizerDiscard(bool) {}

Context* GraphicsDriver::GetDrawingContext()
{
    return currentcontext;
}

void GraphicsDriver::Finish() {}

// The parent is ignored here, as no camera is made to attach to it.
Camera* GraphicsDriver::CreateCamera(Entity*)
{
    return nullptr;
}

SpotLight* GraphicsDriver::CreateSpotLight()
{
    return nullptr;
}

PointLight* GraphicsDriver::CreatePointLight()
{
    return nullptr;
}

DirectionalLight* GraphicsDriver::CreateDirectionalLight()
{
    return nullptr;
}

} // namespace Tandrevel
