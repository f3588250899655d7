#pragma once

#include "assets/Texture.h"

#include <vector>

namespace Tandrevel
{

// The test driver's texture: every level of every face in memory, in the byte layout of the
// format table (a level is GetMipmapSize bytes). It refuses what the OpenGL texture refuses, so a
// test sees the same results on either driver.
class TestTexture : public Texture
{
public:
    bool storage = false;
    // Level uploads and allocations made.
    int32_t uploads = 0;
    // Per face, per level. A level uploaded without data is held empty, its zeros written when it
    // is first read or written: a large render target that is never drawn to (a vegetation layer's
    // billboard atlas) costs nothing.
    std::vector<std::vector<std::vector<char>>> levels;
    std::vector<std::vector<bool>> zeroed;

    ~TestTexture() noexcept(false) override;

    // The stored bytes of a level of a face.
    std::vector<char>& Level(int32_t level, int32_t face = 0);

protected:
    bool HasStorage() override;
    void CreateStorage() override;
    void ReleaseStorage() override;
    void UploadLevel(const void* data, int32_t level, int32_t face) override;
    void ReadLevel(void* data, int32_t level, int32_t face) override;
    void WriteTexel(int32_t x, int32_t y, const void* data, bool rgba, int32_t level) override;
    void ReleaseLevel(int32_t level) override;
    void BindUnit(int32_t unit) override;
    void GenerateMipmaps() override;

private:
    // The level's place, made when missing; a level held empty stays so.
    std::vector<char>& Slot(int32_t level, int32_t face);
};

} // namespace Tandrevel
