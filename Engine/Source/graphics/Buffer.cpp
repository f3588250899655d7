/*
 * Tracks the driver's current target through its currentbuffer, which SetCurrent, Enable, Disable
 * and the destructor write. The static calls act on the driver current at that moment, while a
 * buffer's own calls use the one captured at construction and skip the driver work when it was
 * null.
 */
#include "graphics/Buffer.h"

#include "graphics/Context.h"
#include "assets/Texture.h"
#include "graphics/GraphicsDriver.h"
#include "platform/System.h"

namespace Tandrevel
{

Buffer* Buffer::Create(int32_t width, int32_t height, int32_t colorcount, int32_t depth, int32_t multisample)
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    if (!graphics)
    {
        System::Print("No graphics driver!!!");
        return nullptr;
    }
    return graphics->CreateBuffer(width, height, colorcount, depth, multisample);
}

Buffer* Buffer::GetCurrent()
{
    return GraphicsDriver::current ? GraphicsDriver::current->currentbuffer : nullptr;
}

void Buffer::SetCurrent(Buffer* buffer)
{
    GraphicsDriver* driver = GraphicsDriver::current;
    if (!driver)
        return;
    // Stored before Enable runs, so an override already finds the new target in place.
    driver->currentbuffer = buffer;
    if (buffer)
    {
        buffer->Enable();
        return;
    }
    if (Context* context = Context::GetCurrent())
        context->Enable();
}

Buffer::Buffer() : driver(GraphicsDriver::current)
{
    classcode = BufferClass;
}

Buffer::~Buffer() noexcept(false)
{
    if (driver && driver->currentbuffer == this)
        driver->currentbuffer = nullptr;
    // Taken by reference, so Detach nulls the slot itself and not a copy.
    for (Texture*& texture : colortextures)
        Detach(texture);
    Detach(depthtexture);
}

void Buffer::Detach(Texture*& texture)
{
    if (!texture)
        return;
    // The count drops first, since the texture may not outlive the Release.
    --texture->attachcount;
    texture->Release();
    texture = nullptr;
}

std::string Buffer::GetClassName()
{
    return "Buffer";
}

void Buffer::SetColor(float r, float g, float b, float a)
{
    if (driver)
        driver->SetColor(r, g, b, a);
}

void Buffer::SetColor(float r, float g, float b)
{
    if (driver)
        driver->SetColor(r, g, b, driver->color.w);
}

void Buffer::SetColor(const Vec4& color)
{
    // Goes through the virtual four-float overload, so an override of that one also serves this
    // call.
    SetColor(color.x, color.y, color.z, color.w);
}

int32_t Buffer::CountColorTextures()
{
    int32_t count = 0;
    // Textures at 0, 1 and 3 give 2. The bound is tested first, so eight filled slots never lead
    // to a read of index 8.
    while (count < MaxColorTextures && colortextures[count])
        ++count;
    return count;
}

void Buffer::Enable()
{
    if (driver)
        driver->currentbuffer = this;
}

void Buffer::Disable()
{
    if (driver)
        driver->currentbuffer = driver->currentcontext;
}

Texture* Buffer::GetColorTexture(int32_t index)
{
    return index >= 0 && index < MaxColorTextures ? colortextures[index] : nullptr;
}

Texture* Buffer::GetDepthTexture()
{
    return depthtexture;
}

} // namespace Tandrevel
