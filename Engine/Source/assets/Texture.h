#pragma once

#include "scene/Asset.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Tandrevel
{

class Bank;
class GraphicsDriver;
class Stream;

// An image asset: a 2D or 3D image or a cube map with a pixel format, a mip chain, a filter and
// per-axis clamping, read from the engine's TEX file and streamed into the driver level by level.
// Textures are made by the graphics driver's CreateTexture; this class holds every step that does
// not depend on the graphics interface (the format table, the checks of Initialize, the level
// sizes and the driver's texture-memory count, the bound-texture table, streaming), and the
// driver's own class adds only the storage: allocation, uploads, read-back and binding.
class Texture : public Asset
{
public:
    // Targets.
    static constexpr int32_t Texture1D = 1;
    static constexpr int32_t Texture2D = 2;
    static constexpr int32_t Texture3D = 3;
    static constexpr int32_t Cubemap = 4;
    // A stack of 2D images of one size, depth of them, each with its own mip chain; made only by
    // Array, for the views of its layers (LayerView).
    static constexpr int32_t Texture2DArray = 5;
    // Filters.
    static constexpr int32_t Pixel = 0;
    static constexpr int32_t Smooth = 1;
    // Loading modes.
    static constexpr int32_t Instant = 0;
    static constexpr int32_t Deferred = 1;
    static constexpr int32_t Managed = 2;
    // Material texture slots.
    static constexpr int32_t Diffuse = 0;
    static constexpr int32_t Normal = 1;
    static constexpr int32_t Specular = 2;
    static constexpr int32_t Displacement = 3;
    static constexpr int32_t Lightmap = 3;
    static constexpr int32_t Reflection = 4;
    static constexpr int32_t Emission = 5;
    static constexpr int32_t Ambient = 7;
    static constexpr int32_t Refraction = 8;
    // Initialise flags.
    static constexpr int32_t Mipmaps = 2;
    // Pixel formats.
    static constexpr int32_t RGBA = 1;
    static constexpr int32_t RGBA8 = 1;
    static constexpr int32_t RGBA16 = 2;
    static constexpr int32_t RGBA32 = 3;
    static constexpr int32_t DXT1A = 4;
    static constexpr int32_t DXT3 = 5;
    static constexpr int32_t DXT5 = 6;
    static constexpr int32_t RGB = 7;
    static constexpr int32_t DXT1 = 8;
    static constexpr int32_t BGR = 10;
    static constexpr int32_t BGRA = 11;
    static constexpr int32_t Depth = 12;
    static constexpr int32_t DepthCompare = 16;
    static constexpr int32_t R11G11B10F = 17;
    static constexpr int32_t Alpha = 18;
    static constexpr int32_t Intensity = 19;
    static constexpr int32_t DXT5n = 20;
    static constexpr int32_t Intensity16 = 21;
    static constexpr int32_t Intensity32 = 22;
    static constexpr int32_t EditableHeightmap = 23;
    static constexpr int32_t RG = 24;
    static constexpr int32_t R32UI = 25;
    static constexpr int32_t TextureUnits = 32;

    int32_t filter = Pixel;
    int32_t format = 0;
    int32_t target = Texture2D;
    bool mipmaps = false;
    // The unit of the bound-texture table that holds the texture, or -1.
    int32_t boundunit = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    bool clamp[3] = {false, false, false};
    // The next level still to be streamed in from the file; -1 when none is pending.
    int32_t pendinglevel = -1;
    int32_t samples = 0;
    // The open TEX file while levels are pending (in Managed mode until the texture dies).
    Stream* stream = nullptr;
    // Where raw RGBA8 light-map levels start inside the file at the path; -1 for a TEX file.
    int32_t embeddedoffset = -1;
    // The bytes each level counts in the driver's texture memory (one face).
    std::vector<int64_t> levelbytes;
    // Game time (ms) of the last bind, and the frame count of the world being rendered then.
    int32_t lastused = 0;
    int32_t lastframe = 0;
    // Render buffers the texture is attached to; such a texture cannot be reloaded.
    int32_t attachcount = 0;
    // The array whose layer this texture shows (one reference held), or null; its levels live
    // in the array's storage and are counted there.
    Texture* arraytexture = nullptr;
    int32_t arraylayer = 0;

    // Every live texture; positions survive the sorting of UpdateManagedTextures.
    static std::list<Texture*> textures;
    static int32_t loadingmode;
    static float anisotropy;
    static bool trilinearfiltermode;
    // The highest pending level streamed in this frame; World::Render sets it to -1 before and
    // after each frame, and a bind streams a level only above it.
    static int32_t streamgate;
    // The texture last bound to each unit (no reference).
    static Texture* boundtextures[TextureUnits];

    // A texture of the current driver, or null for sizes or frames below 1, too many samples, or
    // values that Initialize refuses.
    static Texture* Create(int32_t width, int32_t height, int32_t format = RGBA, int32_t flags = 0,
                           int32_t frames = 1, int32_t samples = 0);
    static Texture* CubeMap(int32_t width, int32_t height, int32_t format = RGBA, int32_t flags = 0,
                            int32_t frames = 1, int32_t samples = 0);
    static Texture* Load(const std::string& path, int32_t flags = 0, uint64_t itemid = 0);
    // An array of layers images of width by height in the format, each with a full mip chain, in
    // storage of a fixed size: a shader samples any layer through the one texture. Null when the
    // driver cannot show one layer as a texture of its own (LayerView), or for values a 2D
    // texture with mipmaps could not hold, a compressed or depth format, or layers below 1.
    static Texture* Array(int32_t width, int32_t height, int32_t layers, int32_t format = RGBA);
    // A 2D texture that is layer of the array, levels and all: drawing into it or building its
    // mipmaps changes that layer of the array. Its sampling state is its own, and it starts as a
    // texture without mipmaps, as Create makes one. Null for a texture that is not an array or
    // a layer outside it.
    static Texture* LayerView(Texture* array, int32_t layer);
    static void SetLoadingMode(int32_t mode);
    static int32_t GetLoadingMode();
    // Managed mode: drops the detail of textures unused for more than 3 s; once a frame.
    static void UpdateManagedTextures();
    static void SetAnisotropy(float value);
    static float GetAnisotropy();
    static float GetMaxAnisotropy();
    static void SetTrilinearFilterMode(bool mode);
    static bool GetTrilinearFilterMode();

    // Bytes of one image of the format; 0 for codes outside the table. In 64 bits: forged sizes
    // must not wrap.
    static int64_t GetDataSize(int32_t width, int32_t height, int32_t depth, int32_t format);
    // Whether the format is in the table, is block-compressed, and can be read back.
    static bool IsKnownFormat(int32_t format);
    static bool IsCompressed(int32_t format);
    static bool HasReadBack(int32_t format);
    // Size of a level from the size of level 0: never below 1; a level below 0 counts as 0.
    static int32_t GetMipmapDimension(int32_t size, int32_t level);
    // Levels of a full chain for a size: floor(log2(max(width, height))) + 1.
    static int32_t CountMipmaps(int32_t width, int32_t height);
    // Whether a texture of these values can be stored: a format of the table, a target with
    // storage, sizes from 1 to the driver's limits for the target (no limits without a driver), a
    // square cube map without samples, no compressed or depth 3D texture, samples only for the
    // formats that have them and not with mipmaps, and every level's size within 32 bits.
    static bool CanStore(int32_t width, int32_t height, int32_t depth, int32_t format, int32_t target,
                         int32_t flags, int32_t frames, int32_t samples, GraphicsDriver* driver);

    Texture();
    // Leaves the texture list and the bound-texture table and gives back its level count.
    ~Texture() noexcept(false) override;

    int32_t GetClass() override;
    std::string GetClassName() override;
    bool Reload(int32_t flags) override;
    // Frees the levels and the storage, closes the stream; width, height, format, target and the
    // mipmap flag stay.
    void Reset() override;
    // A texture of the same driver with target, size, clamping and every face and level; null for
    // a multisampled texture or one without storage.
    Asset* Copy() override;

    virtual int32_t CountFaces();
    // Reads one level back: "Unknown pixel format." for formats without read-back. Writes at most
    // GetMipmapSize(level) bytes.
    virtual void GetPixels(void* buffer, int32_t level = 0, int32_t frame = 0, int32_t face = 0);
    // Uploads one level (null allocates it): "Called SetPixels() with incompatible texture format
    // N." for codes outside the table. Reads at most GetMipmapSize(level) bytes.
    virtual void SetPixels(const void* buffer, int32_t level = 0, int32_t frame = 0, int32_t face = 0);
    // The script API's pixel transfers, whose data are byte strings. GetPixels gives the level as a
    // new string of GetMipmapSize(level) bytes: a script's string is storage Lua shares and never
    // expects to change, so the one given is left alone. SetPixels reads the whole level from the
    // bytes, and throws "Pixel data is shorter than the mipmap level." before uploading anything
    // when they are fewer; null allocates the level without data, as above.
    std::string GetPixels(const std::string* unused, int32_t level, int32_t frame, int32_t face);
    void SetPixels(const std::string* bytes, int32_t level, int32_t frame, int32_t face);
    // Writes one 16-bit single-channel texel, or one RGBA8 texel; a texel outside the level, or a
    // level that does not exist, is ignored.
    virtual void SetPixelValue(int32_t x, int32_t y, int32_t value, int32_t level = 0);
    virtual void SetPixel(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b, int32_t a, int32_t level = 0);
    virtual void LoadNextMipmap();
    virtual void LoadAllMipmaps();
    // Drops every level but the coarsest; later binds stream them back, coarse first.
    virtual void ReleaseDetail();
    virtual int32_t CountMipmaps();
    virtual int32_t GetMultisampleMode();
    // Reads one level of every face from the open stream and uploads it; false (streaming ended)
    // when the file no longer holds the level whole.
    virtual bool LoadMipmap(int32_t level);
    virtual int64_t GetMipmapSize(int32_t level);
    virtual int32_t GetMipmapWidth(int32_t level);
    virtual int32_t GetMipmapHeight(int32_t level);
    virtual int32_t GetMipmapDepth(int32_t level);
    virtual int32_t CountFrames();
    // Checks the values, then gives every face and level storage; false when they cannot be
    // stored (and then no storage is made).
    virtual bool Initialize(int32_t width, int32_t height, int32_t format, int32_t flags = 0, int32_t frames = 1,
                            int32_t samples = 0);
    virtual int32_t GetWidth(int32_t level = 0);
    virtual int32_t GetHeight(int32_t level = 0);
    virtual int32_t GetDepth(int32_t level = 0);
    // "Invalid mipmap level." for a level below 0 or beyond the driver's largest chain.
    virtual void ReleaseMipmap(int32_t level);
    virtual void SetFilter(int32_t mode);
    // Stamps the use, streams a pending level, binds the texture to the unit (0..31; "Invalid
    // texture unit." otherwise) and records it in the bound-texture table.
    virtual void Bind(int32_t unit = 0);
    virtual int32_t GetTarget();
    virtual int32_t GetFormat();
    virtual void SetClampMode(bool x, bool y = false, bool z = false);
    // The flag of axis 0, 1 or 2; false for any other axis.
    virtual bool GetClampMode(int32_t axis = 0);
    virtual int32_t GetFilter();
    virtual void Draw(int32_t x, int32_t y, int32_t width, int32_t height);
    // Builds the chain from level 0; false unless width and height are powers of two and the
    // texture is not multisampled.
    virtual bool BuildMipmaps();

    GraphicsDriver* GetGraphicsDriver();
    // The bytes a transfer of the level moves: the level's size, but one image for a compressed
    // 2D texture or cube map, and two bytes a texel for EditableHeightmap.
    int64_t GetTransferSize(int32_t level);

protected:
    // The driver's storage, which the driver's class provides.
    // True while the texture has storage that Initialize made.
    virtual bool HasStorage() = 0;
    // Makes the storage object (when there is none) before the levels are allocated.
    virtual void CreateStorage() = 0;
    // Frees every level and the storage object.
    virtual void ReleaseStorage() = 0;
    // Allocates (data null) or uploads one level of one face.
    virtual void UploadLevel(const void* data, int32_t level, int32_t face) = 0;
    // Reads one level of one face in the format's upload form.
    virtual void ReadLevel(void* data, int32_t level, int32_t face) = 0;
    // Writes one texel: four RGBA bytes, or a 16-bit value.
    virtual void WriteTexel(int32_t x, int32_t y, const void* data, bool rgba, int32_t level) = 0;
    // Gives a level an empty image.
    virtual void ReleaseLevel(int32_t level) = 0;
    // Makes the device use the texture on the unit, with every sampling setting.
    virtual void BindUnit(int32_t unit) = 0;
    // Fills levels 1 and on from level 0.
    virtual void GenerateMipmaps() = 0;
    // The fixed storage of every level of every layer of an array (target, size, depth and
    // format set); false when the driver cannot make it. Drivers without views make none.
    virtual bool CreateArrayStorage();
    // Storage that is arraylayer of arraytexture, every level; false when the driver refuses it.
    virtual bool CreateLayerStorage();

    // Records the texture as the one the unit holds, once the device has it there.
    void MarkBound(int32_t unit);
    // Raises "Invalid mipmap level." or "Invalid cube map face." for a transfer the texture
    // cannot hold.
    void CheckLevel(int32_t level);
    void CheckFace(int32_t face);
    bool IsValidLevel(int32_t level);

private:
    std::list<Texture*>::iterator listposition;

    // Reload of a light map stored raw inside another file.
    bool ReloadEmbedded();
    void CloseStream();
    // Sets the accounted size of a level (one face) in the driver's texture memory.
    void AccountLevel(int32_t level, int64_t bytes);
    // The one scratch block uploads pass through, at least bytes long.
    static Bank* Scratch(int64_t bytes);
};

} // namespace Tandrevel
