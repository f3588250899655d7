#include "graphics/GraphicsDriver.h"

#include "assets/Material.h"
#include "assets/Texture.h"
#include "core/Debug.h"

namespace Tandrevel
{

GraphicsDriver* GraphicsDriver::current = nullptr;

GraphicsDriver* GraphicsDriver::GetCurrent()
{
    if (!current)
        new GraphicsDriver; // the constructor makes it current
    Debug::Assert(current != nullptr);
    return current;
}

void GraphicsDriver::SetCurrent(GraphicsDriver* driver)
{
    current = driver;
}

GraphicsDriver::GraphicsDriver()
{
    current = this;
}

GraphicsDriver::~GraphicsDriver() noexcept(false)
{
    for (Material** material : {&defaultmaterial, &unlitmaterial, &startupmaterial})
    {
        if (*material)
            (*material)->Release();
        *material = nullptr;
    }
    if (current == this)
        current = nullptr;
}

std::string GraphicsDriver::GetClassName()
{
    return "GraphicsDriver";
}

void GraphicsDriver::SetBlendMode(int32_t mode)
{
    blendmode = mode;
}

int32_t GraphicsDriver::CountTextures()
{
    return texturecount;
}

int32_t GraphicsDriver::GetVideoMemoryUsage()
{
    return static_cast<int32_t>(static_cast<uint32_t>(videomemoryusage));
}

int32_t GraphicsDriver::GetMaxTextureSamples()
{
    return 0;
}

Material* GraphicsDriver::GetDefaultMaterial()
{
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

Texture* GraphicsDriver::CreateTexture(int32_t width, int32_t height, int32_t format, int32_t flags, int32_t frames)
{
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

void GraphicsDriver::DrawImage(Texture*, float, float, float, float)
{
}

void GraphicsDriver::CheckError()
{
}

} // namespace Tandrevel
