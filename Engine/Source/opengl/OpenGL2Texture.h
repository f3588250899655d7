#pragma once

#include "assets/Texture.h"

#include <cstdint>

namespace Tandrevel
{

// The OpenGL texture: one GL texture object holding the levels that Texture's steps decide on.
// It adds only the GL calls: allocation and upload in each format's GL form, read-back, texel
// writes and the sampling state that every bind sends.
class OpenGL2Texture : public Texture
{
public:
    // The GL texture object; 0 while there is none.
    uint32_t name = 0;

    ~OpenGL2Texture() noexcept(false) override;

    void SetFilter(int32_t mode) override;
    // GL_TEXTURE_2D, GL_TEXTURE_2D_MULTISAMPLE with two samples or more, GL_TEXTURE_3D,
    // GL_TEXTURE_CUBE_MAP or GL_TEXTURE_2D_ARRAY. A texture asked for one sample is a plain 2D texture in GL: it draws
    // what one sample draws, where a multisample texture of one sample may be stored with more.
    virtual uint32_t GetGLTarget();
    // Whether GL holds the texture as a multisample texture; every GL-side choice between the
    // plain and the multisample form follows this, not the sample count.
    bool IsMultisampled();
    // The same for any texture of the driver; false for null.
    static bool IsMultisampled(Texture* texture);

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
    bool CreateArrayStorage() override;
    bool CreateLayerStorage() override;

private:
    // An array and the views of its layers have storage of a fixed size: levels are neither
    // allocated nor freed, only written.
    bool IsFixedStorage();
    // The target of one face's image: a cube face, or the texture's own target.
    uint32_t FaceTarget(int32_t face);
    // Sets the row length of pixel transfers to the level's width, alignment 1.
    void SetTransfer(int32_t level);
    // Binds to unit 0 for a transfer; the previous unit-0 texture, to bind back afterwards.
    Texture* BindForTransfer();
    void Restore(Texture* previous);
};

} // namespace Tandrevel
