/*
 * Turns a font file into a fixed set of rasterised glyphs packed in one texture atlas, and draws
 * text from it as quads. Loading by path goes through Reload to Initialize, while loading from a
 * stream calls Initialize directly; it builds the glyphs one by one, then has BuildTexture lay
 * them out and upload them. The rasteriser lives only as long as Initialize runs, so drawing and
 * measuring work from the glyph map, the texture and the height. Driver, size, style and character
 * set must be filled in before Initialize, since the size limits and the pixel format depend on
 * them.
 */
#include "assets/Font.h"

#include "assets/Character.h"
#include "assets/Texture.h"
#include "core/String.h"
#include "graphics/GlyphRasterizer.h"
#include "graphics/GraphicsDriver.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Tandrevel
{

namespace
{

// Side in pixels of the first atlas tried; BuildTexture doubles it (128, 256, 512) until the
// glyphs fit.
constexpr int32_t FirstSide = 128;

// The fixed character set, in the order the glyphs are made.
const std::vector<int32_t>& CharacterCodes()
{
    static const std::vector<int32_t> codes = []
    {
        std::vector<int32_t> list;
        for (int32_t code = 'a'; code <= 'z'; ++code)
            list.push_back(code);
        list.push_back(' ');
        for (int32_t code = 'A'; code <= 'Z'; ++code)
            list.push_back(code);
        for (int32_t code = '1'; code <= '9'; ++code)
            list.push_back(code);
        list.push_back('0');
        // Punctuation by ASCII code. With the letters, digits and space it completes the 95
        // printable characters, and 9 adds the tab.
        for (int32_t code : {45, 61, 33, 64, 35, 36, 37, 94, 38, 42, 40, 41, 95, 43, 91, 93, 92, 123, 125, 124, 59,
                             39, 58, 34, 44, 46, 47, 60, 62, 63, 9, 96, 126})
            list.push_back(code);
        return list;
    }();
    return codes;
}

// The rasteriser of one Initialize, closed on every way out of it.
struct RasterizerSession
{
    GlyphRasterizer rasterizer;
    GlyphRasterizer*& fontrasterizer;
    bool& faceopen;

    // Runs before the rasteriser member is destroyed, so the font is never left pointing at a dead
    // one, and BuildCharacter returns null from then on.
    ~RasterizerSession()
    {
        fontrasterizer = nullptr;
        faceopen = false;
    }
};

// A new font of the driver at the size, style and character set, with nothing read yet.
Font* NewFont(GraphicsDriver* graphics, int32_t size, int32_t style, int32_t charset)
{
    Font* font = new Font;
    font->driver = graphics;
    font->size = size;
    font->style = style;
    font->charset = charset;
    return font;
}

// The result of reading the new font; a read that raises releases the font first, without its
// path, since it was never loaded.
template <class Read> bool RunOrRelease(Font* font, Read read)
{
    try
    {
        return read();
    }
    catch (...)
    {
        font->path.clear();
        font->Release();
        throw;
    }
}

} // namespace

// Returns a cached font with a reference added, or a newly read one. With CreateNew a font that
// failed to read is still returned, and cached unless Unmanaged is set; otherwise a failure gives
// null.
Font* Font::Load(const std::string& path, int32_t size, int32_t style, int32_t charset, int32_t flags,
                 uint64_t workshopitem)
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    if (!graphics)
        return nullptr;
    std::string fullpath = workshopitem != 0 ? path : FileSystem::RealPath(path);
    // Size, style and character set are part of the key because each combination has its own
    // glyphs and atlas: "a.ttf" at 12 and at 14 are two entries. The lookup uses the lower-case
    // form, so paths that differ only in case share one font. The flags are not part of it.
    std::string key = fullpath + "|" + std::to_string(size) + "|" + std::to_string(style) + "|" +
                      std::to_string(charset);
    std::string lowerkey = String::Lower(key);
    if (!(flags & Unmanaged))
    {
        if (Font* cached = graphics->FindCached<Font>(lowerkey, workshopitem))
        {
            cached->AddRef();
            return cached;
        }
    }
    Font* font = NewFont(graphics, size, style, charset);
    font->workshopitem = workshopitem;
    font->path = fullpath;
    font->cachekey = key;
    bool loaded = RunOrRelease(font, [&] { return font->Reload(flags); });
    if (loaded || (flags & CreateNew))
    {
        if (!(flags & Unmanaged))
            graphics->AddAsset(font, lowerkey);
        return font;
    }
    System::Print("Error: Failed to load font \"" + fullpath + "\"");
    font->path.clear();
    font->Release();
    return nullptr;
}

// Reads from the stream's current position and leaves releasing the stream to the caller. The font
// gets no path and is not put in the cache, so a later Reload of it returns false.
Font* Font::Load(Stream* stream, int32_t size, int32_t style, int32_t charset, int32_t flags)
{
    if (!stream)
    {
        System::Print("Error: Failed to load font.");
        return nullptr;
    }
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    if (!graphics)
        return nullptr;
    Font* font = NewFont(graphics, size, style, charset);
    if (RunOrRelease(font, [&] { return font->Initialize(stream, flags); }))
        return font;
    font->Release();
    return nullptr;
}

// Converts a rasterised bitmap of any of the three modes to tightly packed pixels, top row first:
// three bytes a pixel for LCD, otherwise one. False means a malformed or unknown bitmap. One
// larger than the limit returns true with its size set and no pixels, so that the caller can count
// it as oversized.
bool Font::ReadBitmap(const Bitmap& bitmap, bool lcd, int32_t& width, int32_t& height, std::vector<uint8_t>& pixels,
                      int32_t largest)
{
    if (bitmap.width < 0 || bitmap.rows < 0 || (bitmap.rows > 0 && !bitmap.buffer))
        return false;
    int64_t stride = std::abs(int64_t(bitmap.pitch));
    int64_t rowbytes = 0;
    int32_t w = bitmap.width;
    switch (bitmap.mode)
    {
    case Bitmap::Mono:
        // One bit a pixel, rounded up to whole bytes: a width of 10 takes 2 bytes.
        rowbytes = (int64_t(w) + 7) / 8;
        break;
    case Bitmap::Gray:
        rowbytes = w;
        break;
    case Bitmap::Triple:
        // The width of this mode counts sub-pixels, so 30 of them make 10 pixels.
        w /= 3;
        rowbytes = int64_t(w) * 3;
        break;
    default:
        return false;
    }
    // A row must lie within its stride, or the loops below would read past it into the next row or
    // beyond the buffer.
    if (bitmap.rows > 0 && rowbytes > stride)
        return false;
    int32_t h = bitmap.rows;
    width = w;
    height = h;
    if (w > largest || h > largest)
    {
        pixels.clear();
        return true;
    }
    int32_t channels = lcd ? 3 : 1;
    pixels.assign(size_t(w) * size_t(h) * size_t(channels), 0);
    for (int32_t y = 0; y < h; ++y)
    {
        // A negative pitch stores the rows bottom first from the start of the buffer.
        const uint8_t* row = bitmap.buffer + (bitmap.pitch >= 0 ? y : h - 1 - y) * stride;
        for (int32_t x = 0; x < w; ++x)
        {
            uint8_t value[3];
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
            if (bitmap.mode == Bitmap::Mono)
                value[0] = value[1] = value[2] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            else if (bitmap.mode == Bitmap::Gray)
                value[0] = value[1] = value[2] = row[x];
            else
                std::copy(row + 3 * x, row + 3 * x + 3, value);
            uint8_t* out = pixels.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(channels);
            if (lcd) // sub-pixel coverage is stored inverted
                for (int32_t c = 0; c < 3; ++c)
                    out[c] = uint8_t(255 - value[c]);
            else
                out[0] = bitmap.mode == Bitmap::Triple ? uint8_t((value[0] + value[1] + value[2]) / 3) : value[0];
        }
    }
    return true;
}

Font::Font() = default;

// Releasing the texture may raise, and a destructor is noexcept by default, which would end the
// program instead of passing the exception on.
Font::~Font() noexcept(false)
{
    Reset();
    if (!path.empty())
        System::Print("Deleting font \"" + path + "\"");
}

std::string Font::GetClassName()
{
    return "Font";
}

GraphicsDriver* Font::GetGraphicsDriver()
{
    return static_cast<GraphicsDriver*>(driver);
}

int32_t Font::MaxTextureSize()
{
    GraphicsDriver* graphics = GetGraphicsDriver();
    return graphics ? graphics->maxtexturesize : 0;
}

// The longest side a glyph may have before it is left out: a multiple of the em plus a fixed
// margin, capped by the largest texture. The em is the size in points at 96 dpi, so 18 gives 24
// pixels. The 64-bit arithmetic keeps a huge size from overflowing, and a negative size counts as
// an em of 0.
int32_t Font::LargestGlyph()
{
    const int64_t em = std::max<int64_t>(int64_t(size) * 96 / 72, 0);
    return int32_t(std::min<int64_t>(MaxGlyphEms * em + GlyphEdgePixels, MaxTextureSize()));
}

void Font::ClearGlyphs()
{
    for (auto& entry : glyphs)
        delete entry.second;
    glyphs.clear();
}

// Drops what a load produced but keeps path, size, style and character set, which Reload needs. It
// may be called repeatedly, since the texture pointer and the map are cleared along with what they
// own.
void Font::Reset()
{
    faceopen = false;
    if (texture)
        texture->Release();
    texture = nullptr;
    ClearGlyphs();
    height = 0;
    packedarea = 0;
    oversized = 0;
}

bool Font::Reload(int32_t flags)
{
    if (path.empty())
        return false;
    // The old glyphs go first, so a file that can't be read leaves the font empty rather than with
    // its former contents.
    Reset();
    System::Print("Loading font \"" + path + "\"" + (workshopitem != 0 ? String::UInt64ToString(workshopitem) : "") +
                  "...");
    Stream* stream = FileSystem::ReadAssetFile(path, workshopitem);
    if (!stream)
    {
        System::Print("Failed to read file \"" + path + "\".");
        return false;
    }
    bool loaded = false;
    try
    {
        loaded = Initialize(stream, flags);
    }
    catch (...)
    {
        stream->Release();
        throw;
    }
    stream->Release();
    return loaded;
}

// Needs the driver set, because without one MaxTextureSize is 0 and any size with a positive em is
// refused. The stream is read from its position to its end and is not released here.
bool Font::Initialize(Stream* stream, int32_t)
{
    RasterizerSession session{{}, rasterizer, faceopen};
    packedarea = 0;
    oversized = 0;
    if (!session.rasterizer.Start())
    {
        System::Print("Error: Failed to initialize FreeType library.");
        return false;
    }
    int32_t count = std::max(stream->GetSize() - stream->GetPos(), 0);
    std::vector<uint8_t> data(static_cast<size_t>(count));
    if (count > 0)
        stream->Read(data.data(), count);
    if (!session.rasterizer.Open(data.data(), count))
    {
        System::Print("Error: Failed to load font.");
        return false;
    }
    rasterizer = &session.rasterizer;
    faceopen = true;
    // An em wider than the largest texture could never be packed into an atlas.
    int64_t em = int64_t(size) * 96 / 72;
    // With a largest texture of 4096, size 3072 gives an em of 4096 and passes, while 3073 gives
    // 4097 and is refused.
    if (em > MaxTextureSize() || !session.rasterizer.SetCharSize(size, 96))
    {
        System::Print("Error: Error setting font size.");
        return false;
    }
    if (charset != English || style < Pixel || style > LCD)
    {
        System::Print("Error: Failed to load font.");
        return false;
    }
    // Before the glyphs: the advances depend on it.
    verticalmetrics = session.rasterizer.HasVerticalMetrics();
    // Memory stays bounded by one largest atlas: the load stops once the glyphs cannot fit it.
    int64_t limit = int64_t(MaxTextureSize()) * MaxTextureSize();
    bool fits = true;
    for (int32_t code : CharacterCodes())
    {
        Character* character = BuildCharacter(code, 0);
        if (!character)
            continue;
        // The extra pixel each way is the gap the packing leaves between glyphs, so a 9 by 11
        // glyph counts as 10 * 12 = 120. This is only an early stop: rows waste space, and
        // BuildTexture decides whether the glyphs really fit.
        packedarea += (int64_t(character->width) + 1) * (int64_t(character->height) + 1);
        fits = packedarea <= limit && character->width <= MaxTextureSize() && character->height <= MaxTextureSize();
        if (!fits)
            break;
    }
    if (oversized > 0)
        System::Print("Warning: " + (path.empty() ? std::string("The font") : "Font \"" + path + "\"") +
                      " has " + std::to_string(oversized) + " glyphs wider or taller than " +
                      std::to_string(LargestGlyph()) + " pixels (" + std::to_string(MaxGlyphEms) +
                      " ems at size " + std::to_string(size) + ", and " + std::to_string(GlyphEdgePixels) +
                      "): they are left out.");
    if (!fits || !BuildTexture())
    {
        System::Print("Error: Failed to load font.");
        Reset();
        return false;
    }
    return true;
}

// Renders one character and stores it in the glyph map, which owns it; the caller must not delete
// the result. Null means that there is no open rasteriser, or that the glyph couldn't be rendered
// or was too large, and Initialize then simply goes on to the next code.
Character* Font::BuildCharacter(int32_t code, int32_t)
{
    if (!rasterizer)
        return nullptr;
    GlyphRasterizer::Glyph glyph;
    const int32_t mode = style == Pixel ? GlyphRasterizer::Mono
                         : style == LCD ? GlyphRasterizer::Subpixel
                                        : GlyphRasterizer::Gray;
    // A glyph far larger than its em is only measured, never rasterised: a hostile font's glyph
    // may claim hundreds of millions of pixels at any size.
    const int32_t largest = LargestGlyph();
    // The rasteriser may hand back an embedded bitmap of another mode than the one asked for.
    if (!rasterizer->Render(code, mode, glyph, largest) || glyph.pixelmode == 0)
        return nullptr;
    Bitmap bitmap;
    bitmap.buffer = glyph.buffer;
    bitmap.width = glyph.width;
    bitmap.rows = glyph.rows;
    bitmap.pitch = glyph.pitch;
    bitmap.mode = glyph.pixelmode;
    Character* character = new Character;
    // A glyph that was only measured has a size but no pixels, and the check below drops it if
    // either side is over the limit.
    if (glyph.measuredonly)
    {
        character->width = glyph.width;
        character->height = glyph.rows;
    }
    else if (!ReadBitmap(bitmap, style == LCD, character->width, character->height, character->pixels,
                         largest))
    {
        delete character;
        return nullptr;
    }
    if (character->width > largest || character->height > largest)
    {
        ++oversized;
        delete character;
        return nullptr;
    }
    character->code = code;
    character->bearingx = glyph.bearingx;
    character->bearingy = glyph.bearingy;
    character->advance = verticalmetrics ? glyph.verticaladvance : glyph.advance;
    // The height of the capital M serves as the font's height, from which DrawText places the
    // baseline.
    if (code == 'M')
        height = character->height;
    // A code built a second time replaces the earlier glyph, which is deleted so that the map
    // holds one per code.
    auto [entry, added] = glyphs.try_emplace(code, character);
    if (!added)
    {
        delete entry->second;
        entry->second = character;
    }
    return character;
}

// Places the glyphs left to right in rows, one pixel apart, in a square atlas. When one doesn't
// fit, the side doubles and the whole layout starts again, because the rectangles already computed
// were divided by the old side. False when the side would exceed the largest texture or the
// texture can't be created.
bool Font::BuildTexture()
{
    int32_t limit = MaxTextureSize();
    int32_t side = FirstSide;
    bool fits = false;
    int32_t x = 0, y = 0, rowbottom = 0;
    while (!fits)
    {
        if (side > limit)
            return false;
        x = y = rowbottom = 0;
        fits = true;
        for (auto& [code, character] : glyphs)
        {
            // On a side of 128, a glyph 10 wide at x = 120 would end at 130, so it starts a new
            // row below the tallest glyph of this one.
            if (side < x + character->width)
            {
                x = 0;
                y = rowbottom + 1;
                rowbottom = y;
            }
            // A glyph wider than the side grows the atlas as a row too low does.
            if (side < y + character->height || side < character->width)
            {
                // Tested before doubling, so the side neither passes the limit nor overflows.
                if (side > limit / 2)
                    return false;
                side *= 2;
                fits = false;
            }
            character->atlasx = x;
            character->atlasy = y;
            float s = float(side);
            character->rectangle = Vec4(float(x) / s, float(y) / s, float(x + character->width) / s,
                                        float(y + character->height) / s);
            rowbottom = std::max(rowbottom, y + character->height);
            x += character->width + 1;
        }
    }
    packx = x;
    packy = y;
    packrowbottom = rowbottom;

    if (texture)
        texture->Release();
    texture = Texture::Create(side, side, Texture::RGBA, 0, 1, 0);
    if (!texture)
        return false;
    texture->SetFilter(style == Smooth ? Texture::Smooth : Texture::Pixel);
    std::vector<uint8_t> atlas(size_t(side) * size_t(side) * 4, 0);
    for (auto& [code, character] : glyphs)
    {
        // The pixels have no padding between rows, so one pointer walks through them in step with
        // the two loops.
        const uint8_t* source = character->pixels.data();
        for (int32_t py = 0; py < character->height; ++py)
        {
            for (int32_t px = 0; px < character->width; ++px)
            {
                uint8_t* texel =
                    atlas.data() + 4 * (size_t(character->atlasy + py) * size_t(side) + size_t(character->atlasx + px));
                if (style == LCD)
                {
                    std::copy(source, source + 3, texel);
                    texel[3] = 255;
                    source += 3;
                }
                else
                {
                    // White with the coverage in alpha, unlike LCD, which needs all three colour
                    // channels for its sub-pixels and so keeps alpha opaque.
                    texel[0] = texel[1] = texel[2] = 255;
                    texel[3] = *source++;
                }
            }
        }
    }
    // One upload once every glyph is in place: nothing can see the atlas before.
    texture->SetPixels(atlas.data(), 0, 0, 0);
    return true;
}

// Characters without a glyph are skipped and don't move the pen. Newlines have none, so the text
// stays on one line.
void Font::DrawText(const std::string& text, float x, float y, float kerning)
{
    GraphicsDriver* graphics = GetGraphicsDriver();
    if (!texture || !graphics)
        return;
    // Kerning multiplies the advance, and 0 stands for the normal spacing of 1: at 1.5 an advance
    // of 10 moves the pen by 15.
    float k = kerning == 0.0f ? 1.0f : kerning;
    texture->Bind(0);
    graphics->BeginText(x, y, style == LCD ? 1 : 0);
    float penx = 0.0f, peny = 0.0f;
    for (char byte : text)
    {
        // Bytes from 0x80 up become negative (0xE9 is -23) whether or not the platform's char is
        // signed, and match no glyph, since the codes loaded are all ASCII.
        auto found = glyphs.find(int32_t(static_cast<signed char>(byte)));
        if (found == glyphs.end())
            continue;
        Character* glyph = found->second;
        // The origin is already at (x, y): quads are placed relative to it.
        if (verticalmetrics)
        {
            graphics->DrawTextQuad(float(height) - float(glyph->bearingx), float(glyph->bearingy) + peny, float(glyph->width),
                                   float(glyph->height), glyph->rectangle);
            peny += float(glyph->advance) * k;
        }
        else
        {
            // The baseline lies one font height below y: with a height of 12, a glyph rising 9
            // above the baseline starts 3 below y.
            graphics->DrawTextQuad(float(glyph->bearingx) + penx, float(height) - float(glyph->bearingy), float(glyph->width),
                                   float(glyph->height), glyph->rectangle);
            penx += float(glyph->advance) * k;
        }
    }
    graphics->EndText();
}

// Sums the plain advances, so it matches DrawText at a kerning of 1. With vertical metrics these
// are the vertical advances, and the result is the length down the column. The sum is 64-bit and
// clamped, so a long text can't wrap round.
int32_t Font::GetTextWidth(const std::string& text)
{
    int64_t width = 0;
    for (char byte : text)
    {
        auto found = glyphs.find(int32_t(static_cast<signed char>(byte)));
        if (found != glyphs.end())
            width += found->second->advance;
    }
    return int32_t(std::clamp<int64_t>(width, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t Font::GetHeight()
{
    return height;
}

Texture* Font::GetTexture()
{
    return texture;
}

// The copy gets its own Character objects, since each font deletes the ones in its map. The path
// is not carried over, so the copy can't be reloaded and prints nothing when it is deleted.
Asset* Font::Copy()
{
    Font* copy = new Font;
    copy->driver = driver;
    copy->height = height;
    copy->faceopen = faceopen;
    copy->packx = packx;
    copy->packy = packy;
    copy->packrowbottom = packrowbottom;
    copy->style = style;
    copy->size = size;
    copy->verticalmetrics = verticalmetrics;
    if (texture)
        copy->texture = static_cast<Texture*>(texture->Copy());
    for (auto& [code, character] : glyphs)
        copy->glyphs[code] = character->Copy();
    return copy;
}

} // namespace Tandrevel
