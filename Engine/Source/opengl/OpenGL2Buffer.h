#pragma once

#include "graphics/Buffer.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Shader;

// A render target on a framebuffer object of the driver's background context: up to eight
// colour textures and a depth texture, made by Initialize. Blits go to another buffer with the
// framebuffer blit and to a window by drawing its size with a blit shader; screenshots write
// colour texture 0 as a TGA file.
class OpenGL2Buffer : public Buffer
{
public:
    // The blit shaders, by what they copy.
    enum BlitShader
    {
        BlitDepth,
        BlitColor,
        BlitColorAndDepth,
        BlitShaderCount
    };

    // The mip level colour attachments were last attached at; the size is read there.
    int32_t miplevel = 0;
    uint32_t framebuffer = 0;
    // Loaded on the first blit to a window that needs each (plain, or reading multisample
    // textures for a multisampled buffer).
    Shader* blitshaders[BlitShaderCount] = {};
    // The cube face and level each colour attachment and the depth attachment were made at.
    int32_t colorfaces[MaxColorTextures] = {};
    int32_t colorlevels[MaxColorTextures] = {};
    int32_t depthface = 0;

    // Deletes the framebuffer in the background context; after shut-down it went with that
    // context and nothing is deleted.
    ~OpenGL2Buffer() noexcept(false) override;

    void SetMask(bool red, bool green, bool blue, bool alpha) override;
    // Exactly one of Color0 to Color7 or Depth: that attachment's level 0; else nothing.
    void GetPixels(uint8_t* destination, int32_t component) override;
    // Colour and depth bits only; depth is cleared with depth writes on, whatever Enable left.
    void Clear(int32_t mask = Depth | Color) override;
    void Enable() override;
    void Disable() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    // False, changing nothing, for an index outside 0 to 7, a texture neither 2D nor a cube map,
    // a face outside 0 to 5, a level the texture lacks, or an attachment the framebuffer cannot
    // take (the previous texture is put back where it was).
    bool SetColorTexture(Texture* texture, int32_t index = 0, int32_t face = 0, int32_t level = 0) override;
    bool SetDepthTexture(Texture* texture, int32_t face = 0) override;
    // A null destination does nothing. Ends with the buffer current before (none: the window).
    void Blit(Buffer* destination, int32_t mask) override;
    // Writes colour texture 0's level 0; the buffer current before stays current.
    bool Screenshot(const std::string& path) override;

    // Makes the framebuffer and its textures; false, with everything undone but the buffer's
    // own objects, when they cannot be made. An incomplete framebuffer of a named status raises
    // "Framebuffer incomplete: <status>".
    virtual bool Initialize(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                            int32_t multisample);

private:
    // glDrawBuffers with the consecutive colour attachments from 0.
    void SetDrawBuffers();
    // Binds the framebuffer in the background context.
    void BindFramebuffer();
    // Attaches the texture (or none) to the framebuffer target at the attachment point, face and
    // level.
    static void Attach(uint32_t target, uint32_t point, Texture* texture, int32_t face, int32_t level);
    // Sets a colour (index 0..7) or depth (index -1) attachment; refused attachments put the
    // previous texture back at its own face and level.
    bool Replace(int32_t index, Texture* texture, int32_t face, int32_t level);
    // The blit shader, loaded on first use; null when its file is missing.
    Shader* GetBlitShader(BlitShader which);
    // Draws this buffer's attachments into a window's back buffer.
    void BlitToWindow(Buffer* destination, int32_t mask);
    void BlitToBuffer(OpenGL2Buffer* destination, int32_t mask);
};

} // namespace Tandrevel
