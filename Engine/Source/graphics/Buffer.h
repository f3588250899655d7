#pragma once

#include "core/Object.h"
#include "core/Vec4.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class GraphicsDriver;
class Texture;

// A render target: up to eight colour textures and a depth texture that drawing can be directed
// into, with the operations to make it current, clear it, blit it and read it back. The window's
// back buffer is a buffer too (Context). Everything that touches the GPU is left to the API
// classes; this base keeps the attachments and the link to the driver.
class Buffer : public Object
{
public:
    // Attachment mask bits of Clear, Blit and GetPixels.
    static constexpr int32_t Depth = 1;
    static constexpr int32_t Color = 2;
    static constexpr int32_t Color0 = 2;
    static constexpr int32_t Color1 = 4;
    static constexpr int32_t Color2 = 8;
    static constexpr int32_t Color3 = 16;
    static constexpr int32_t Color4 = 32;
    static constexpr int32_t Color5 = 64;
    static constexpr int32_t Color6 = 128;
    static constexpr int32_t Color7 = 256;
    static constexpr int32_t MaxColorTextures = 8;

    // The driver the buffer belongs to (not counted).
    GraphicsDriver* driver = nullptr;
    Texture* colortextures[MaxColorTextures] = {};
    Texture* depthtexture = nullptr;
    // True only for a window's back buffer.
    bool isbackbuffer = false;

    // A render target of the current driver with colourcount colour textures, a depth texture
    // unless depth is 0, and multisample samples; null when it cannot be made ("No graphics
    // driver!!!" without a driver).
    static Buffer* Create(int32_t width, int32_t height, int32_t colorcount = 1, int32_t depth = 1,
                          int32_t multisample = 0);
    // The driver's current buffer (may be null).
    static Buffer* GetCurrent();
    // Makes the buffer the target; null returns to the current context's back buffer, or only
    // clears the current buffer when there is no context.
    static void SetCurrent(Buffer* buffer);

    // Belongs to the current driver.
    Buffer();
    // A buffer the driver still names current is unnamed first, so the driver never points at
    // a freed target. Each attached texture loses the attachment and the reference.
    ~Buffer() noexcept(false) override;

    std::string GetClassName() override;
    virtual void SetMask(bool red, bool green, bool blue, bool alpha) = 0;
    // The driver's drawing colour, which clears use too.
    virtual void SetColor(float r, float g, float b, float a);
    // Alpha unchanged.
    virtual void SetColor(float r, float g, float b);
    virtual void SetColor(const Vec4& color);
    // Reads one attachment (Color or Depth) into width x height x 4 bytes, top row first.
    virtual void GetPixels(uint8_t* destination, int32_t component) = 0;
    // The number of colour textures from index 0 up to the first gap.
    virtual int32_t CountColorTextures();
    virtual void Clear(int32_t mask = Depth | Color) = 0;
    virtual void Enable();
    // Makes the driver's current context the current buffer.
    virtual void Disable();
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual bool SetColorTexture(Texture* texture, int32_t index = 0, int32_t face = 0, int32_t level = 0) = 0;
    virtual bool SetDepthTexture(Texture* texture, int32_t face = 0) = 0;
    // Null for an index outside 0 to 7. Adds no reference.
    virtual Texture* GetColorTexture(int32_t index = 0);
    virtual Texture* GetDepthTexture();
    virtual void Blit(Buffer* destination, int32_t mask) = 0;
    virtual bool Screenshot(const std::string& path) = 0;

protected:
    // Takes the texture out of an attachment slot: its attachment count and the slot's reference.
    static void Detach(Texture*& texture);
};

} // namespace Tandrevel
