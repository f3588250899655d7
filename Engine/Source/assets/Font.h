#pragma once

#include "scene/Asset.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace Tandrevel
{

class Character;
class GlyphRasterizer;
class GraphicsDriver;
class Stream;
class Texture;

// A font file rasterised once, at one size and in one style, into a fixed set of 96 glyphs
// packed into one RGBA atlas; text draws as one textured quad per character through the
// driver's glyph protocol. The rasteriser runs only while the font is made, so drawing costs no
// glyph work. Fonts are cached by path, size, style and character set.
class Font : public Asset
{
public:
    // Styles.
    static constexpr int32_t Pixel = 0;  // one-bit glyphs
    static constexpr int32_t Smooth = 1; // 8-bit coverage
    static constexpr int32_t LCD = 2;    // sub-pixel RGB coverage
    // Character sets.
    static constexpr int32_t English = 0;
    // A glyph is at most this many ems of the size asked for wide and tall, and the pixels that
    // rasterising rounds out at its edges more; a larger one is left out of the font.
    static constexpr int32_t MaxGlyphEms = 4;
    static constexpr int32_t GlyphEdgePixels = 4;

    // A glyph image as the rasteriser hands it over: rows of |pitch| bytes, the top row first
    // for a positive pitch and the bottom row first for a negative one.
    struct Bitmap
    {
        // Pixel modes.
        static constexpr int32_t Mono = 1;  // one bit a pixel, leftmost in the highest bit
        static constexpr int32_t Gray = 2;  // one coverage byte a pixel
        static constexpr int32_t Triple = 5; // three sub-pixel bytes a pixel; width counts bytes

        const uint8_t* buffer = nullptr;
        int32_t width = 0;
        int32_t rows = 0;
        int32_t pitch = 0;
        int32_t mode = 0;
    };

    // The atlas; null while the font holds no glyphs.
    Texture* texture = nullptr;
    // Line height: the rows of the glyph of "M".
    int32_t height = 0;
    bool faceopen = false;
    // The packing cursor of the last BuildTexture.
    int32_t packx = 0;
    int32_t packy = 0;
    int32_t packrowbottom = 0;
    // Owned, by character code.
    std::map<int32_t, Character*> glyphs;
    int32_t style = Pixel;
    int32_t size = 0;
    bool verticalmetrics = false;
    int32_t charset = English;

    // The cached font for the path, size, style and set, or a new one read from the file; null
    // (with the failure lines) when it cannot be read, unless CreateNew keeps the empty font.
    static Font* Load(const std::string& path, int32_t size, int32_t style = Smooth, int32_t charset = English,
                      int32_t flags = 0, uint64_t workshopitem = 0);
    // A new, uncached font read from an open stream; null when it cannot be made.
    static Font* Load(Stream* stream, int32_t size, int32_t style, int32_t charset, int32_t flags = 0);
    // Reads a glyph image by its own pixel mode, never past its |pitch| x rows bytes, into
    // width x height pixels: coverage bytes, or for lcd three inverted bytes a pixel. False (the
    // glyph is missing) for any other mode or rows shorter than the mode needs. A glyph wider or
    // taller than largest is measured but its pixels are left empty: no atlas could hold it, and a
    // hostile font's glyph may claim millions of them.
    static bool ReadBitmap(const Bitmap& bitmap, bool lcd, int32_t& width, int32_t& height,
                           std::vector<uint8_t>& pixels, int32_t largest = std::numeric_limits<int32_t>::max());

    Font();
    ~Font() noexcept(false) override;

    std::string GetClassName() override;
    bool Reload(int32_t flags) override;
    // Drops the glyphs and the atlas.
    void Reset() override;
    // A new uncached font with the same glyphs and its own copy of the atlas (none without one).
    Asset* Copy() override;

    // Rasterises one character of the open face into the glyph map; null when it has no glyph or
    // the glyph is larger than LargestGlyph (measured without its pixels being made, and counted).
    virtual Character* BuildCharacter(int32_t code, int32_t ignored = 0);
    // The side in pixels that a glyph may take at the font's size (MaxGlyphEms, GlyphEdgePixels),
    // within the largest texture: 68 at size 12, whose em is 16 pixels at 96 dots an inch.
    int32_t LargestGlyph();
    // Packs the glyphs into a new atlas; false when no atlas can hold them.
    virtual bool BuildTexture();
    // One line from (x, y), y growing downward; the advances are multiplied by kerning (0 counts
    // as 1). A font without an atlas draws nothing.
    virtual void DrawText(const std::string& text, float x = 0.0f, float y = 0.0f, float kerning = 1.0f);
    // The sum of the advances of the characters that have glyphs.
    virtual int32_t GetTextWidth(const std::string& text);
    virtual int32_t GetHeight();
    // The atlas, without a new reference.
    virtual Texture* GetTexture();
    // Rasterises the glyphs from the whole rest of the stream.
    virtual bool Initialize(Stream* stream, int32_t flags);

    GraphicsDriver* GetGraphicsDriver();

private:
    // Open only inside Initialize.
    GlyphRasterizer* rasterizer = nullptr;
    // Texels the glyphs made so far take with their gaps; a load stops once no atlas holds them.
    int64_t packedarea = 0;
    // The glyphs of this load left out as larger than LargestGlyph.
    int32_t oversized = 0;

    void ClearGlyphs();
    int32_t MaxTextureSize();
};

} // namespace Tandrevel
