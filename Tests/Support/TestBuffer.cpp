/*
 * Implements a render target in memory: clears and readbacks work on the pixels of the attached
 * textures. Initialize or the Set methods attach textures, Clear changes the attached level and
 * face through the colour mask, and GetPixels copies out level 0. Attachments change through
 * Attach, which keeps each texture's references and attachcount in step.
 */
#include "TestBuffer.h"

#include "assets/Texture.h"
#include "graphics/GraphicsDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Tandrevel
{

namespace
{

// Swaps the texture in a slot, counting the new one before giving up the old. In the other order,
// attaching the texture already in the slot could drop its last reference and destroy it.
void Attach(Texture*& slot, Texture* texture)
{
    if (texture)
    {
        texture->AddRef();
        ++texture->attachcount;
    }
    if (Texture* old = slot)
    {
        // Emptied before the release, so code that the release runs does not find the old texture
        // still in the slot.
        slot = nullptr;
        --old->attachcount;
        old->Release();
    }
    slot = texture;
}

} // namespace

TestBuffer::~TestBuffer() noexcept(false)
{
    for (Texture*& texture : colortextures)
        Attach(texture, nullptr);
    Attach(depthtexture, nullptr);
}

bool TestBuffer::Initialize(int32_t colorcount, int32_t depth, int32_t samples)
{
    if (width < 1 || height < 1 || colorcount < 0 || colorcount > MaxColorTextures)
        return false;
    auto make = [&](Texture*& slot, int32_t format)
    {
        Texture* texture = Texture::Create(width, height, format, 0, 1, samples);
        if (!texture)
            return false;
        Attach(slot, texture);
        // Attach holds its own reference, so the one from creation is given back.
        texture->Release();
        return true;
    };
    for (int32_t i = 0; i < colorcount; ++i)
        if (!make(colortextures[i], Texture::RGBA))
            return false;
    return !depth || make(depthtexture, Texture::Depth);
}

void TestBuffer::SetMask(bool red, bool green, bool blue, bool alpha)
{
    mask[0] = red;
    mask[1] = green;
    mask[2] = blue;
    mask[3] = alpha;
}

void TestBuffer::GetPixels(uint8_t* destination, int32_t component)
{
    Texture* texture = component == Depth ? depthtexture : colortextures[0];
    if (!texture)
        return;
    std::vector<uint8_t> level(size_t(texture->GetMipmapSize(0)));
    texture->GetPixels(level.data());
    // Top row first, as the window reads.
    const size_t row = size_t(width) * 4;
    // Rows are flipped on the way out: with a height of 4, output row 0 comes from level row 3.
    for (int32_t y = 0; y < height && (y + 1) * row <= level.size(); ++y)
        std::memcpy(destination + size_t(y) * row, level.data() + size_t(height - 1 - y) * row, row);
}

void TestBuffer::Clear(int32_t clearmask)
{
    if (!(clearmask & Color) || !driver)
        return;
    uint8_t bytes[4];
    for (int32_t c = 0; c < 4; ++c)
    {
        // A channel of 0.5 gives 127.5, which rounds to 128. Results below 0 or above 255 are
        // clamped, because converting them to uint8_t directly would be undefined.
        const float v = std::round(driver->color[c] * 255.0f);
        bytes[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    const bool whole = mask[0] && mask[1] && mask[2] && mask[3];
    for (int32_t t = 0; t < MaxColorTextures; ++t)
    {
        Texture* texture = colortextures[t];
        if (!texture || texture->GetFormat() != Texture::RGBA)
            continue;
        const int32_t level = colorlevels[t], face = colorfaces[t];
        std::vector<uint8_t> pixels(size_t(texture->GetMipmapSize(level)));
        // The whole-pixel copy below writes 4 bytes at once, so a smaller level has to be skipped.
        if (pixels.size() < 4)
            continue;
        if (whole)
        {
            // The first pixel, then the filled part copied onto the rest: clearing the large
            // billboard atlases byte by byte took most of the vegetation tests' time.
            std::memcpy(pixels.data(), bytes, 4);
            // For 24 bytes the copies are 4, 8 and 8 long; std::min keeps the last one inside the
            // vector.
            for (size_t filled = 4; filled < pixels.size(); filled *= 2)
                std::memcpy(pixels.data() + filled, pixels.data(), std::min(filled, pixels.size() - filled));
        }
        else
        {
            // Under a partial mask the present pixels are read first, so the masked-off channels
            // are written back unchanged.
            texture->GetPixels(pixels.data(), level, 0, face);
            for (size_t i = 0; i + 3 < pixels.size(); i += 4)
                for (int32_t c = 0; c < 4; ++c)
                    if (mask[c])
                        pixels[i + size_t(c)] = bytes[c];
        }
        texture->SetPixels(pixels.data(), level, 0, face);
    }
}

// Attaching a texture also makes its size the buffer's size. Null detaches the slot and leaves the
// last width and height in place.
bool TestBuffer::SetColorTexture(Texture* texture, int32_t index, int32_t face, int32_t level)
{
    if (index < 0 || index >= MaxColorTextures)
        return false;
    if (texture && (texture->width < 1 ||
                    (texture->GetTarget() != Texture::Texture2D && texture->GetTarget() != Texture::Cubemap)))
        return false;
    Attach(colortextures[index], texture);
    colorlevels[index] = level;
    colorfaces[index] = face;
    if (texture)
    {
        width = texture->GetWidth();
        height = texture->GetHeight();
    }
    return true;
}

bool TestBuffer::SetDepthTexture(Texture* texture, int32_t)
{
    Attach(depthtexture, texture);
    return true;
}

} // namespace Tandrevel
