/*
 * Manages textures apart from the driver: sizes per format, loading from files, level streaming,
 * memory accounting and the table of bound units. Storage, upload and read-back go through calls
 * such as CreateStorage, UploadLevel and ReadLevel. Load finds a cached texture or makes one and
 * runs Reload, which reads the header, allocates every level through Initialize and then fills
 * them from the smallest up. The stream and pendinglevel carry that progress between binds, so a
 * texture may be used while its larger levels are still to come. levelbytes remembers what each
 * level added to the driver's memory count, so it can be taken off again.
 */
#include "assets/Texture.h"

#include "assets/TextureFile.h"
#include "core/Bank.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/String.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace Tandrevel
{

// Every live texture, entered by the constructor and taken out by the destructor; the list holds
// no references.
std::list<Texture*> Texture::textures;
int32_t Texture::loadingmode = Texture::Instant;
float Texture::anisotropy = 2.0f;
bool Texture::trilinearfiltermode = true;
// In the streaming modes Bind loads a level only for a texture whose pending level is above this
// value, and then raises it to that level. From -1, a texture pending level 5 loads it and sets 5;
// one pending level 3 bound afterwards has to wait.
int32_t Texture::streamgate = -1;
// Plain pointers without references, so the destructor and Reset must clear a texture's entry
// before it goes stale.
Texture* Texture::boundtextures[Texture::TextureUnits] = {};

namespace
{

constexpr int32_t ScratchSize = 4194304;
constexpr int32_t ManagedDelay = 3000; // ms unused before Managed mode drops the detail
// One staging buffer shared by all file loads. Made on first use, it grows and never shrinks, and
// its contents last only until the next load writes to it.
Bank* scratch = nullptr;

// Bytes per texel of the uncompressed formats, bytes per 4 x 4 block of the compressed ones;
// whether samples multiply the size; whether the format reads back.
struct FormatInfo
{
    int32_t bytes;
    bool compressed;
    bool sampled;
    bool readback;
};

const FormatInfo* Info(int32_t format)
{
    // The row number is the format value, so a new format must be added at its own index. A row of
    // 0 bytes marks a number that is no format.
    static const FormatInfo table[] = {
        {0, false, false, false},  // 0
        {4, false, true, true},    // 1 RGBA
        {8, false, true, false},   // 2 RGBA16
        {16, false, true, false},  // 3 RGBA32
        {8, true, false, true},    // 4 DXT1A
        {16, true, false, true},   // 5 DXT3
        {16, true, false, true},   // 6 DXT5
        {3, false, true, true},    // 7 RGB
        {8, true, false, true},    // 8 DXT1
        {0, false, false, false},  // 9
        {3, false, true, false},   // 10 BGR
        {4, false, true, false},   // 11 BGRA
        {4, false, true, true},    // 12 Depth
        {0, false, false, false},  // 13
        {0, false, false, false},  // 14
        {0, false, false, false},  // 15
        {4, false, false, false},  // 16 DepthCompare
        {4, false, true, false},   // 17 R11G11B10F
        {1, false, false, true},   // 18 Alpha
        {1, false, false, true},   // 19 Intensity
        {16, true, false, true},   // 20 DXT5n
        {2, false, false, true},   // 21 Intensity16
        {4, false, false, true},   // 22 Intensity32
        {4, false, false, true},   // 23 EditableHeightmap
        {2, false, true, false},   // 24 RG
        {4, false, false, false}}; // 25 R32UI
    if (format < 0 || format > Texture::R32UI || table[format].bytes == 0)
        return nullptr;
    return &table[format];
}

} // namespace

// ---- Format table and sizes ----

bool Texture::IsKnownFormat(int32_t format)
{
    return Info(format) != nullptr;
}

bool Texture::IsCompressed(int32_t format)
{
    const FormatInfo* info = Info(format);
    return info && info->compressed;
}

bool Texture::HasReadBack(int32_t format)
{
    const FormatInfo* info = Info(format);
    return info && info->readback;
}

// Bytes of one image without samples; 0 for an unknown format, and a negative dimension counts as
// 0. Compressed sides round up to whole blocks: 5 x 5 in DXT1 is 2 x 2 blocks of 8 bytes, so 32.
int64_t Texture::GetDataSize(int32_t width, int32_t height, int32_t depth, int32_t format)
{
    const FormatInfo* info = Info(format);
    if (!info)
        return 0;
    int64_t w = std::max(width, 0), h = std::max(height, 0), d = std::max(depth, 0);
    if (info->compressed)
        w = (w + 3) / 4, h = (h + 3) / 4;
    // Forged sizes can pass 64 bits: such a size is just too large for anything.
    constexpr int64_t TooLarge = int64_t(1) << 62;
    // The test runs in doubles because the integer product could overflow before it was compared.
    if (double(w) * double(h) * double(d) * info->bytes >= double(TooLarge))
        return TooLarge;
    return w * h * d * info->bytes;
}

// Halves the size once per level, drops the fraction and stops at 1: a size of 5 gives 5, 2, 1, 1.
// A level below 0 counts as level 0.
int32_t Texture::GetMipmapDimension(int32_t size, int32_t level)
{
    level = std::max(level, 0);
    float value = Math::Max(1.0f, float(size) / std::pow(2.0f, float(level)));
    // 2147483520 is the largest float below 2^31. A size near the int32 limit rounds up to 2^31 as
    // a float, and casting that back to int32 would be undefined.
    return value >= 2147483520.0f ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

// The longer side decides the length of the chain: 256 x 64 gives 9 and 7, so 9 levels, the last
// ones 1 texel high.
int32_t Texture::CountMipmaps(int32_t width, int32_t height)
{
    return int32_t(Math::Max(Math::Log2(float(width)) + 1.0f, Math::Log2(float(height)) + 1.0f));
}

// The gate that Initialize and Array pass before storage is made. Without a driver the size limits
// fall away, but the rules on format, target and bytes per level still hold.
bool Texture::CanStore(int32_t width, int32_t height, int32_t depth, int32_t format, int32_t target, int32_t flags,
                       int32_t frames, int32_t samples, GraphicsDriver* driver)
{
    if (frames < 1 || !IsKnownFormat(format) || width < 1 || height < 1 || depth < 1)
        return false;
    if ((flags & Mipmaps) && samples > 0)
        return false;
    if (samples > 0 && format != RGBA && format != RGBA16 && format != RGBA32 && format != Depth &&
        format != R11G11B10F)
        return false;
    int32_t limit = std::numeric_limits<int32_t>::max();
    switch (target)
    {
    case Texture2D:
        limit = driver ? driver->maxtexturesize : limit;
        break;
    case Cubemap:
        if (width != height || samples > 0)
            return false;
        limit = driver ? driver->maxcubemaptexturesize : limit;
        break;
    case Texture3D:
        if (IsCompressed(format) || format == Depth || format == DepthCompare)
            return false;
        limit = driver ? driver->max3dtexturesize : limit;
        if (depth > limit)
            return false;
        break;
    default: // no storage for any other target
        return false;
    }
    if (width > limit || height > limit)
        return false;
    int32_t levels = (flags & Mipmaps) ? CountMipmaps(width, height) : 1;
    for (int32_t level = 0; level < levels; ++level)
    {
        int64_t size = GetDataSize(GetMipmapDimension(width, level), GetMipmapDimension(height, level),
                                   GetMipmapDimension(depth, level), format);
        // Each level must fit an int32 with its samples, since uploads and file reads use 32-bit
        // sizes. Dividing the limit avoids overflowing the product: with 4 samples a level may
        // take 536870911 bytes.
        if (size > std::numeric_limits<int32_t>::max() / std::max(samples, 1))
            return false;
    }
    return true;
}

// ---- Construction ----

Texture::Texture()
{
    classcode = TextureClass;
    textures.push_front(this);
    // List iterators stay valid when the list is sorted, so this position still serves the
    // destructor's erase after UpdateManagedTextures has reordered the textures.
    listposition = textures.begin();
}

Texture::~Texture() noexcept(false)
{
    textures.erase(listposition);
    if (!path.empty() && String::Lower(FileSystem::ExtractExt(path)) == "tex")
    {
        std::string line = "Deleting texture \"" + path + "\"";
        if (workshopitem != 0)
            line += " [" + String::UInt64ToString(workshopitem) + "]";
        System::Print(line);
    }
    CloseStream();
    // Setting each level to 0 bytes takes this texture's share off the driver's memory count.
    for (int32_t level = 0; level < int32_t(levelbytes.size()); ++level)
        AccountLevel(level, 0);
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        --graphics->texturecount;
    // A texture can stand in several entries at once, while boundunit remembers only the last, so
    // the whole table is searched.
    for (Texture*& bound : boundtextures)
        if (bound == this)
            bound = nullptr;
    Debug::Assert(refcount == 0, "Assert failed.");
    // The driver's class has given back the layer's storage already; the array may go now.
    if (Texture* array = arraytexture)
    {
        arraytexture = nullptr;
        array->Release();
    }
}

int32_t Texture::GetClass()
{
    return TextureClass;
}

std::string Texture::GetClassName()
{
    return "Texture";
}

GraphicsDriver* Texture::GetGraphicsDriver()
{
    return static_cast<GraphicsDriver*>(driver);
}

// A new texture with its levels allocated but not filled. Null when the arguments are refused or
// the storage cannot be made; the half-made texture is released first.
Texture* Texture::Create(int32_t width, int32_t height, int32_t format, int32_t flags, int32_t frames, int32_t samples)
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    if (width < 1 || height < 1 || frames < 1 || samples > graphics->GetMaxTextureSamples())
        return nullptr;
    Texture* texture = graphics->CreateTexture();
    if (texture && !texture->Initialize(width, height, format, flags, frames, samples))
    {
        texture->Release();
        return nullptr;
    }
    return texture;
}

Texture* Texture::CubeMap(int32_t width, int32_t height, int32_t format, int32_t flags, int32_t frames, int32_t samples)
{
    if (width < 1 || height < 1 || frames < 1)
        return nullptr;
    Texture* texture = GraphicsDriver::GetCurrent()->CreateTexture();
    if (!texture)
        return nullptr;
    // Set before Initialize, which reads the target to check the limits and to allocate six faces
    // instead of one.
    texture->target = Cubemap;
    // Faces are square, so the width is passed for both sides; the height only has to be at least
    // 1.
    if (!texture->Initialize(width, width, format, flags, frames, samples))
    {
        texture->Release();
        return nullptr;
    }
    return texture;
}

Texture* Texture::Array(int32_t width, int32_t height, int32_t layers, int32_t format)
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    // CanStore accepts no array target, so it is asked about a single 2D layer with mipmaps, and
    // the size of all layers together at level 0 is checked separately.
    if (!graphics || !graphics->texturelayerviews || layers < 1 || IsCompressed(format) || format == Depth ||
        format == DepthCompare || !CanStore(width, height, 1, format, Texture2D, Mipmaps, 1, 0, graphics) ||
        GetDataSize(width, height, layers, format) > std::numeric_limits<int32_t>::max())
        return nullptr;
    Texture* array = graphics->CreateTexture();
    if (!array)
        return nullptr;
    array->target = Texture2DArray;
    array->width = width;
    array->height = height;
    array->depth = layers;
    array->format = format;
    array->mipmaps = true;
    if (!array->CreateArrayStorage())
    {
        array->Release();
        return nullptr;
    }
    // Array storage is made without SetPixels, which does the accounting for other textures, so
    // the levels are entered here. Each counts all layers, as the depth does not shrink from level
    // to level.
    for (int32_t level = 0; level < array->CountMipmaps(); ++level)
        array->AccountLevel(level, array->GetMipmapSize(level));
    return array;
}

Texture* Texture::LayerView(Texture* array, int32_t layer)
{
    if (!array || array->target != Texture2DArray || layer < 0 || layer >= array->depth)
        return nullptr;
    Texture* view = array->GetGraphicsDriver()->CreateTexture();
    if (!view)
        return nullptr;
    view->width = array->width;
    view->height = array->height;
    view->format = array->format;
    view->arraytexture = array;
    view->arraylayer = layer;
    // The view holds a reference that its destructor gives back. It is taken before the storage is
    // made, so releasing a failed view leaves the array's count balanced.
    array->AddRef();
    if (!view->CreateLayerStorage())
    {
        view->Release();
        return nullptr;
    }
    return view;
}

bool Texture::CreateArrayStorage()
{
    return false;
}

bool Texture::CreateLayerStorage()
{
    return false;
}

// ---- Class-wide settings ----

void Texture::SetLoadingMode(int32_t mode)
{
    // A value outside the range is ignored. Textures with levels still pending follow the new mode
    // from their next bind.
    if (mode >= Instant && mode <= Managed)
        loadingmode = mode;
}

int32_t Texture::GetLoadingMode()
{
    return loadingmode;
}

void Texture::SetAnisotropy(float value)
{
    anisotropy = value;
}

float Texture::GetAnisotropy()
{
    return anisotropy;
}

float Texture::GetMaxAnisotropy()
{
    return GraphicsDriver::GetCurrent()->maxanisotropy;
}

void Texture::SetTrilinearFilterMode(bool mode)
{
    trilinearfiltermode = mode;
}

bool Texture::GetTrilinearFilterMode()
{
    return trilinearfiltermode;
}

void Texture::UpdateManagedTextures()
{
    if (loadingmode != Managed)
        return;
    // The longest unused textures come first, so the loop below can stop at the first one used
    // recently enough.
    textures.sort([](const Texture* a, const Texture* b) { return a->lastused < b->lastused; });
    int32_t now = Time::GetCurrent();
    for (Texture* texture : textures)
    {
        if (!texture->mipmaps || texture->path.empty())
            continue;
        // At time 10000 a texture last used at 6500 loses its detail, while one used at 7000,
        // exactly 3000 ms ago, ends the loop. The 64-bit subtraction cannot overflow.
        if (int64_t(now) - texture->lastused <= ManagedDelay)
            break;
        texture->ReleaseDetail();
    }
}

// ---- Loading ----

Texture* Texture::Load(const std::string& path, int32_t flags, uint64_t itemid)
{
    if (path.empty())
        return nullptr;
    // A path given without an item is looked up in the item of the running script first, and is
    // used from there only if the file exists in it.
    if (itemid == 0 && Interpreter::currentworkshopitem != 0 &&
        FileSystem::GetFileType(path, Interpreter::currentworkshopitem) == FileSystem::File)
        itemid = Interpreter::currentworkshopitem;
    std::string fullpath = itemid != 0 ? path : FileSystem::RealPath(path);
    std::string key = String::Lower(fullpath);
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    if (!(flags & Unmanaged))
    {
        // The key is in lower case, so paths that differ only in case share one texture. The
        // caller gets a reference of its own and must release it, as with a newly loaded texture.
        if (Texture* cached = graphics->FindCached<Texture>(key, itemid))
        {
            cached->AddRef();
            return cached;
        }
    }
    Texture* texture = graphics->CreateTexture();
    if (!texture)
        return nullptr;
    texture->workshopitem = itemid;
    texture->path = fullpath;
    texture->driver = graphics;
    // With CreateNew a texture whose file could not be read is still returned, and cached unless
    // Unmanaged is set.
    if (!texture->Reload(flags) && !(flags & CreateNew))
    {
        System::Print("Error: Failed to load texture \"" + fullpath + "\"");
        // An empty path keeps the destructor from reporting the deletion of a texture that was
        // never loaded.
        texture->path.clear();
        texture->Release();
        return nullptr;
    }
    if (!(flags & Unmanaged))
        graphics->AddAsset(texture, key);
    return texture;
}

void Texture::CloseStream()
{
    if (stream)
        stream->Release();
    stream = nullptr;
}

// Reads the file at the path again into this same object, so holders of the pointer see the new
// image. False when the texture is attached to a buffer, has no path, or the file is refused; the
// flags are not used.
bool Texture::Reload(int32_t)
{
    if (attachcount != 0)
    {
        System::Print("Error: Texture can't be reloaded because it is currently bound to a buffer.");
        return false;
    }
    if (path.empty())
        return false;
    if (embeddedoffset >= 0)
        return ReloadEmbedded();
    Reset();
    int32_t time = FileSystem::GetFileTime(path);
    if (String::Lower(FileSystem::ExtractExt(path)) != "thb")
    {
        if (workshopitem == 0)
            System::Print("Loading texture \"" + path + "\"...");
        else
            System::Print("Loading texture \"" + FileSystem::StripDir(path) + "\" [" +
                          String::UInt64ToString(workshopitem) + "]...");
    }
    stream = FileSystem::ReadAssetFile(path, workshopitem);
    if (!stream)
        return false;
    filetime = time;

    TextureFile file;
    std::string error;
    if (!file.Read(stream, error))
    {
        System::Print(error);
        CloseStream();
        return false;
    }
    // Target and depth must be in place before Initialize, which checks and allocates by them;
    // Reset has just put the depth back to 1.
    target = file.GetTarget();
    depth = file.depth;
    int32_t flags = file.count > 1 ? Mipmaps : 0;
    if (!Initialize(file.width, file.height, file.format, flags, 1, 0))
    {
        System::Print("Error: Failed to intialize texture.");
        CloseStream();
        Reset();
        return false;
    }
    // The file must hold the full chain for its size or a single level: a 256 x 256 texture with
    // mipmaps needs exactly 9.
    if (CountMipmaps() != file.count)
    {
        System::Print(TextureFile::CountError(file.count, CountMipmaps()));
        CloseStream();
        Reset();
        return false;
    }
    filter = file.filter;
    for (int i = 0; i < 3; ++i)
        clamp[i] = file.clamp[i] != 0;
    // Set only after Initialize: its SetPixels calls load pending levels while a stream is open,
    // and until here there are none. Loading starts at the smallest level and counts down to 0.
    pendinglevel = file.count - 1;
    // Instant mode fills the texture now. The other modes load just the smallest level, and Bind
    // brings in the rest.
    if (loadingmode == Instant)
        LoadAllMipmaps();
    else
        LoadNextMipmap();
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->CheckError();
    return true;
}

bool Texture::ReloadEmbedded()
{
    int32_t size = GetWidth(0);
    int32_t savedheight = GetHeight(0);
    Reset();
    // The levels are square, each a quarter of the one before, down to 1 x 1.
    if (size != savedheight || size < 1)
        return false;
    // Bytes of the whole chain at 4 per texel, so that a short file is refused before anything is
    // allocated: a size of 4 needs 64 + 16 + 4 = 84.
    int64_t chain = 0;
    for (int64_t n = size;; n /= 2)
    {
        chain += n * n * 4;
        if (n == 1)
            break;
    }
    // Kept in a local instead of the stream member, because SetPixels takes an open stream as a
    // sign of levels still to load.
    Stream* file = FileSystem::ReadAssetFile(path, workshopitem);
    if (!file)
        return false;
    bool whole = int64_t(file->GetSize()) - embeddedoffset >= chain;
    if (!whole || !Initialize(size, size, RGBA, 0, 1, 0))
    {
        file->Release();
        return false;
    }
    file->Seek(embeddedoffset);
    int32_t level = 0;
    for (int64_t n = size;; n /= 2, ++level)
    {
        Bank* data = Scratch(n * n * 4);
        file->Read(data->buffer, int32_t(n * n * 4));
        SetPixels(data->buffer, level, 0, 0);
        if (n == 1)
            break;
    }
    file->Release();
    width = size;
    height = savedheight;
    filter = Smooth;
    return true;
}

Bank* Texture::Scratch(int64_t bytes)
{
    if (!scratch)
        scratch = Bank::Create(ScratchSize);
    if (bytes > scratch->size)
        scratch->Resize(int32_t(bytes));
    return scratch;
}

// Levels lie in the file from the largest down, each a header followed by its faces, so the offset
// sums everything before the wanted one. Level 2 of a 256 x 256 RGBA texture starts after the file
// header, three level headers and 262144 + 65536 bytes.
bool Texture::LoadMipmap(int32_t level)
{
    int64_t offset = TextureFile::HeaderSize;
    for (int32_t i = 0; i < level; ++i)
        offset += TextureFile::LevelHeaderSize + CountFaces() * GetMipmapSize(i);
    offset += TextureFile::LevelHeaderSize;
    int64_t size = GetMipmapSize(level);
    // The file may have changed since it was checked: upload only what arrives whole.
    if (offset + CountFaces() * size > stream->GetSize())
    {
        System::Print("Error: Texture file is truncated.");
        // Ends streaming for good, so that later binds do not try the same file again.
        pendinglevel = -1;
        CloseStream();
        return false;
    }
    stream->Seek(int32_t(offset));
    int32_t pending = pendinglevel;
    pendinglevel = -1; // uploads must not start streaming again
    Bank* data = Scratch(size);
    for (int32_t face = 0; face < CountFaces(); ++face)
    {
        stream->Read(data->buffer, int32_t(size));
        SetPixels(data->buffer, level, 0, face);
    }
    pendinglevel = pending;
    return true;
}

void Texture::LoadNextMipmap()
{
    if (pendinglevel < 0)
        return;
    // The stream may have been closed since the last level was read, so it is opened again when
    // needed.
    if (!stream)
        stream = FileSystem::ReadAssetFile(path, workshopitem);
    if (!stream || !LoadMipmap(pendinglevel))
        return;
    --pendinglevel;
    // Managed mode keeps the stream open after the last level, since ReleaseDetail may ask for the
    // levels again.
    if (pendinglevel == -1 && loadingmode != Managed)
        CloseStream();
}

void Texture::LoadAllMipmaps()
{
    // Ends in every case: a level that loads lowers pendinglevel, and one that fails closes the
    // stream.
    while (stream && pendinglevel >= 0)
        LoadNextMipmap();
}

void Texture::ReleaseDetail()
{
    if (!mipmaps)
        return;
    int32_t count = CountMipmaps();
    for (int32_t level = 0; level < count - 1; ++level)
        ReleaseMipmap(level);
    // The smallest level stays, so the texture can still be drawn, blurred, until Bind streams the
    // others back. With 9 levels, 0 to 7 are dropped and loading resumes at 7.
    pendinglevel = count - 2;
}

// ---- Reset, copy ----

void Texture::Reset()
{
    // Must run before the clear below, which forgets how many bytes each level had added to the
    // driver's count.
    for (int32_t level = 0; level < int32_t(levelbytes.size()); ++level)
        AccountLevel(level, 0);
    levelbytes.clear();
    ReleaseStorage();
    lastused = 0;
    CloseStream();
    pendinglevel = -1;
    filter = Pixel;
    if (boundunit >= 0 && boundtextures[boundunit] == this)
        boundtextures[boundunit] = nullptr;
    boundunit = -1;
    depth = 1;
    samples = 0;
    clamp[0] = clamp[1] = clamp[2] = false;
}

// A separate texture with the same pixels, read back and uploaded level by level. It is not
// entered in the driver's cache. Null for a multisampled texture or one without storage.
Asset* Texture::Copy()
{
    GraphicsDriver* graphics = GetGraphicsDriver();
    if (samples > 0 || !HasStorage() || !graphics)
        return nullptr;
    Texture* copy = graphics->CreateTexture();
    if (!copy)
        return nullptr;
    copy->path = path;
    copy->target = target;
    copy->depth = depth;
    std::copy(clamp, clamp + 3, copy->clamp);
    if (!copy->Initialize(width, height, format, mipmaps ? Mipmaps : 0, 1, 0))
    {
        copy->path.clear();
        copy->Release();
        return nullptr;
    }
    copy->filter = filter;
    std::vector<char> data;
    for (int32_t face = 0; face < CountFaces(); ++face)
    {
        for (int32_t level = 0; level < CountMipmaps(); ++level)
        {
            data.assign(size_t(GetMipmapSize(level)), 0);
            ReadLevel(data.data(), level, face);
            copy->SetPixels(data.data(), level, 0, face);
        }
    }
    return copy;
}

// ---- Levels ----

int32_t Texture::CountFaces()
{
    return target == Cubemap ? 6 : 1;
}

int32_t Texture::CountFrames()
{
    return 1;
}

int32_t Texture::CountMipmaps()
{
    return mipmaps ? CountMipmaps(width, height) : 1;
}

int32_t Texture::GetMultisampleMode()
{
    return samples;
}

int32_t Texture::GetMipmapWidth(int32_t level)
{
    return GetMipmapDimension(width, level);
}

int32_t Texture::GetMipmapHeight(int32_t level)
{
    return GetMipmapDimension(height, level);
}

int32_t Texture::GetMipmapDepth(int32_t level)
{
    // An array's layers stay as many at every level.
    if (target == Texture2DArray)
        return depth;
    return GetMipmapDimension(depth, level);
}

int64_t Texture::GetMipmapSize(int32_t level)
{
    int64_t size = GetDataSize(GetMipmapWidth(level), GetMipmapHeight(level), GetMipmapDepth(level), format);
    // Samples multiply only the formats marked for it: 64 x 64 RGBA with 4 samples takes 16384 x 4
    // = 65536 bytes. The result stops at the int64 limit instead of overflowing.
    int64_t copies = IsKnownFormat(format) && Info(format)->sampled ? std::max(samples, 1) : 1;
    return size > std::numeric_limits<int64_t>::max() / copies ? std::numeric_limits<int64_t>::max() : size * copies;
}

int64_t Texture::GetTransferSize(int32_t level)
{
    int32_t w = GetMipmapWidth(level), h = GetMipmapHeight(level);
    int32_t d = target == Texture3D ? GetMipmapDepth(level) : 1;
    // This format moves 2 bytes per texel although the format table counts 4 for its storage: a 64
    // x 64 level transfers 8192 bytes but is accounted as 16384.
    if (format == EditableHeightmap)
        return int64_t(w) * h * d * 2;
    if (IsCompressed(format))
        return GetDataSize(w, h, d, format);
    return GetMipmapSize(level);
}

int32_t Texture::GetWidth(int32_t level)
{
    return GetMipmapWidth(level);
}

int32_t Texture::GetHeight(int32_t level)
{
    return GetMipmapHeight(level);
}

int32_t Texture::GetDepth(int32_t level)
{
    return GetMipmapDepth(level);
}

bool Texture::IsValidLevel(int32_t level)
{
    GraphicsDriver* graphics = GetGraphicsDriver();
    // The limit comes from the largest texture the driver allows, not from this texture's own
    // chain: 16384 permits levels 0 to 14, whatever the size here. Without a driver it is 30.
    int32_t largest = graphics && graphics->maxtexturesize > 0 ? graphics->maxtexturesize : 1 << 30;
    return level >= 0 && level <= int32_t(Math::Log2(float(largest)));
}

void Texture::CheckLevel(int32_t level)
{
    if (!IsValidLevel(level))
        Debug::Error("Invalid mipmap level.");
}

void Texture::CheckFace(int32_t face)
{
    // Other targets accept any face number, because SetPixels and GetPixels then use face 0.
    if (target == Cubemap && (face < 0 || face > 5))
        Debug::Error("Invalid cube map face.");
}

void Texture::AccountLevel(int32_t level, int64_t bytes)
{
    if (size_t(level) >= levelbytes.size())
        levelbytes.resize(size_t(level) + 1, 0);
    // Only the difference from the last entry is added, so uploading a level again at the same
    // size leaves the total unchanged.
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->texturememoryusage += bytes - levelbytes[size_t(level)];
    levelbytes[size_t(level)] = bytes;
}

bool Texture::Initialize(int32_t newwidth, int32_t newheight, int32_t newformat, int32_t flags, int32_t frames,
                         int32_t newsamples)
{
    // The fields are overwritten before the check and keep the new values when it fails, so a
    // caller must release or reset a texture that was refused.
    format = newformat;
    width = newwidth;
    height = newheight;
    samples = newsamples;
    if (!CanStore(width, height, depth, format, target, flags, frames, samples, GetGraphicsDriver()))
        return false;
    mipmaps = (flags & Mipmaps) != 0;
    CreateStorage();
    // One texture has one frame: each face and level is allocated once, whatever frames says.
    for (int32_t face = 0; face < CountFaces(); ++face)
        for (int32_t level = 0; level < CountMipmaps(); ++level)
            SetPixels(static_cast<const void*>(nullptr), level, 0, face);
    return true;
}

void Texture::SetPixels(const void* buffer, int32_t level, int32_t, int32_t face)
{
    CheckLevel(level);
    CheckFace(face);
    // Levels still waiting in the file are loaded first; otherwise a later load could overwrite
    // the pixels given here.
    if (stream)
        LoadAllMipmaps();
    if (!IsKnownFormat(format))
        Debug::Error("Called SetPixels() with incompatible texture format " + std::to_string(format) + ".");
    // A layer view shares the array's storage, which Array has already counted.
    if (!arraytexture)
        AccountLevel(level, GetMipmapSize(level));
    UploadLevel(buffer, level, target == Cubemap ? face : 0);
}

void Texture::GetPixels(void* buffer, int32_t level, int32_t, int32_t face)
{
    CheckLevel(level);
    CheckFace(face);
    if (pendinglevel < CountMipmaps() - 1)
        LoadAllMipmaps();
    if (!HasReadBack(format))
        Debug::Error("Unknown pixel format.");
    ReadLevel(buffer, level, target == Cubemap ? face : 0);
}

// The pointer is never read; it only tells this overload from the one that fills a caller's
// buffer.
std::string Texture::GetPixels(const std::string*, int32_t level, int32_t frame, int32_t face)
{
    // The level, face and format are checked before the string is sized: a level below 0 has no size.
    CheckLevel(level);
    CheckFace(face);
    if (!HasReadBack(format))
        Debug::Error("Unknown pixel format.");
    std::string bytes(size_t(GetMipmapSize(level)), '\0');
    GetPixels(bytes.data(), level, frame, face);
    return bytes;
}

void Texture::SetPixels(const std::string* bytes, int32_t level, int32_t frame, int32_t face)
{
    CheckLevel(level);
    // A 4 x 4 RGBA level needs 64 bytes. A longer string is accepted, and a null one allocates the
    // level without data.
    if (bytes && int64_t(bytes->size()) < GetMipmapSize(level))
        throw std::runtime_error("Pixel data is shorter than the mipmap level.");
    SetPixels(bytes ? static_cast<const void*>(bytes->data()) : nullptr, level, frame, face);
}

void Texture::SetPixel(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b, int32_t a, int32_t level)
{
    if (!IsValidLevel(level) || x < 0 || y < 0 || x >= GetMipmapWidth(level) || y >= GetMipmapHeight(level))
        return;
    // Each channel keeps its low 8 bits, so 256 becomes 0 and -1 becomes 255; nothing is clamped.
    const uint8_t bytes[] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    WriteTexel(x, y, bytes, true, level);
}

void Texture::SetPixelValue(int32_t x, int32_t y, int32_t value, int32_t level)
{
    if (!IsValidLevel(level) || x < 0 || y < 0 || x >= GetMipmapWidth(level) || y >= GetMipmapHeight(level))
        return;
    // Only the low 16 bits are kept: 65535 stays as it is, 65536 becomes 0.
    const uint16_t texel = uint16_t(value);
    WriteTexel(x, y, &texel, false, level);
}

void Texture::ReleaseMipmap(int32_t level)
{
    CheckLevel(level);
    // A level without an entry was never counted: nothing to give back.
    if (size_t(level) < levelbytes.size())
        AccountLevel(level, 0);
    ReleaseLevel(level);
}

bool Texture::BuildMipmaps()
{
    // A power of two has a single bit set: 64 & 63 is 0, while 96 & 95 is 64.
    auto poweroftwo = [](int32_t n) { return n > 0 && (n & (n - 1)) == 0; };
    // A multisampled texture takes no mipmaps, as at its creation: GL has no chain for one.
    if (!poweroftwo(width) || !poweroftwo(height) || !HasStorage() || samples > 0)
        return false;
    Bind(0);
    if (!mipmaps)
    {
        // Set before the loop, because CountMipmaps gives 1 without it and no level would be
        // allocated.
        mipmaps = true;
        for (int32_t face = 0; face < CountFaces(); ++face)
            for (int32_t level = 1; level < CountMipmaps(); ++level)
                SetPixels(static_cast<const void*>(nullptr), level, 0, face);
    }
    GenerateMipmaps();
    SetFilter(Smooth);
    return true;
}

// ---- Sampling state ----

void Texture::Bind(int32_t unit)
{
    if (unit < 0 || unit >= TextureUnits)
        Debug::Error("Invalid texture unit.");
    // Outside a camera's frame (2D drawing after the world's render) the texture is still used
    // in the current world's frame, so a render target shown that way keeps being drawn.
    if (Camera::current && Camera::current->world)
        lastframe = Camera::current->world->framecount;
    else if (World* world = World::GetCurrent())
        lastframe = world->framecount;
    // The time by which UpdateManagedTextures decides whether the detail may go.
    lastused = Time::GetCurrent();
    if (pendinglevel >= 0)
    {
        // Modes below Deferred load everything left at once; the others load at most one level per
        // bind.
        if (loadingmode < Deferred)
            LoadAllMipmaps();
        else if (pendinglevel > streamgate)
        {
            streamgate = pendinglevel;
            LoadNextMipmap();
        }
    }
    BindUnit(unit);
    MarkBound(unit);
}

void Texture::MarkBound(int32_t unit)
{
    // The texture that held the unit forgets it, so a later Reset of it does not look at an entry
    // that is no longer its own.
    if (boundtextures[unit] && boundtextures[unit] != this)
        boundtextures[unit]->boundunit = -1;
    boundtextures[unit] = this;
    boundunit = unit;
}

void Texture::SetFilter(int32_t mode)
{
    filter = mode;
}

int32_t Texture::GetFilter()
{
    return filter;
}

int32_t Texture::GetTarget()
{
    return target;
}

int32_t Texture::GetFormat()
{
    return format;
}

void Texture::SetClampMode(bool x, bool y, bool z)
{
    clamp[0] = x;
    clamp[1] = y;
    clamp[2] = z;
}

bool Texture::GetClampMode(int32_t axis)
{
    // An axis outside 0 to 2 reads as not clamped.
    return axis >= 0 && axis <= 2 && clamp[axis];
}

void Texture::Draw(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->DrawImage(this, float(x), float(y), float(w), float(h));
}

} // namespace Tandrevel
