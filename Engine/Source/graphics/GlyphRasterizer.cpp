/*
 * Turns character codes into glyph bitmaps and whole-pixel metrics through FreeType, for one face
 * held in memory. The calls build on each other: Start makes the library, Open needs it and makes
 * the face, and SetCharSize and Render fail without a face. Render hands out a pointer into the
 * face's own glyph slot rather than a copy, which is why the next glyph loaded overwrites it.
 */
#include "graphics/GlyphRasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <limits>

namespace Tandrevel
{

namespace
{

// A 26.6 value in whole pixels, truncated toward zero; hostile metrics are held within 32 bits.
int32_t WholePixels(FT_Pos value)
{
    // FreeType counts in 64ths of a pixel: 100 gives 1 and -100 gives -1, where a right shift
    // would give -2.
    int64_t pixels = int64_t(value) / 64;
    return int32_t(std::clamp<int64_t>(pixels, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

} // namespace

GlyphRasterizer::~GlyphRasterizer()
{
    // The face goes first: FT_Done_FreeType also destroys the faces still open in the library, so
    // the reverse order would free it twice.
    if (face)
        FT_Done_Face(face);
    if (library)
        FT_Done_FreeType(library);
}

bool GlyphRasterizer::Start()
{
    if (library)
        return true;
    if (FT_Init_FreeType(&library) == 0)
        return true;
    library = nullptr;
    return false;
}

bool GlyphRasterizer::Open(const uint8_t* data, int64_t size)
{
    // One face per object: a second Open fails and leaves the first face as it was. The upper
    // bound matters where FT_Long has 32 bits, as the cast below would cut a larger size.
    if (!library || face || size < 0 || size > std::numeric_limits<FT_Long>::max())
        return false;
    if (FT_New_Memory_Face(library, data, FT_Long(size), 0, &face) == 0)
        return true;
    face = nullptr;
    return false;
}

bool GlyphRasterizer::SetCharSize(int32_t points, int32_t dpi)
{
    // Sizes are in 64ths of a point, so 12 points are passed as 768. The zeros make the width and
    // the horizontal resolution follow the height and the vertical resolution.
    return face && FT_Set_Char_Size(face, 0, FT_F26Dot6(int64_t(points) * 64), 0, FT_UInt(dpi)) == 0;
}

bool GlyphRasterizer::HasVerticalMetrics() const
{
    return face && FT_HAS_VERTICAL(face);
}

bool GlyphRasterizer::Render(int32_t code, int32_t mode, Glyph& glyph, int32_t largest)
{
    if (!face)
        return false;
    // Index 0 is the face's missing-glyph shape, which is refused here instead of being drawn as a
    // box.
    FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
    if (index == 0)
        return false;
    if (FT_Load_Glyph(face, index, mode == Subpixel ? FT_LOAD_TARGET_LCD : FT_LOAD_DEFAULT) != 0)
        return false;
    FT_GlyphSlot slot = face->glyph;
    glyph.measuredonly = false;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // The bitmap covers the box on whole pixels (one-bit bitmaps round the box instead, a pixel
        // less at most), so it is at least this large. A box beyond the renderer's coordinates is
        // left to the renderer, which refuses it at once.
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        // The low edges round down and the high edges up: xMin 10 and xMax 130 give 0 and 3, a
        // width of 3 pixels.
        const int64_t left = int64_t(box.xMin) >> 6, right = (int64_t(box.xMax) + 63) >> 6;
        const int64_t bottom = int64_t(box.yMin) >> 6, top = (int64_t(box.yMax) + 63) >> 6;
        const bool renderable = left >= -0x8000 && bottom >= -0x8000 && right <= 0x7FFF && top <= 0x7FFF;
        const int64_t width = right - left, rows = top - bottom;
        // The extra pixel allows for the one-bit rounding: with largest 64 a box 65 wide is still
        // rendered, and one 66 wide is only measured. The sum is made in 64 bits because the
        // default largest would overflow 32.
        if (renderable && (width > int64_t(largest) + 1 || rows > int64_t(largest) + 1))
        {
            glyph = Glyph();
            glyph.measuredonly = true;
            glyph.width = int32_t(width);
            glyph.rows = int32_t(rows);
            glyph.pixelmode = mode == Mono ? 1 : mode == Subpixel ? 5 : 2;
            return true;
        }
    }
    // A glyph stored in the font as a bitmap is already in the slot and needs no rendering.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP)
    {
        FT_Render_Mode rendermode = mode == Mono       ? FT_RENDER_MODE_MONO
                                    : mode == Subpixel ? FT_RENDER_MODE_LCD
                                                       : FT_RENDER_MODE_NORMAL;
        if (FT_Render_Glyph(slot, rendermode) != 0)
            return false;
    }
    glyph.buffer = slot->bitmap.buffer;
    // For a sub-pixel bitmap this width counts bytes, three to a pixel, unlike the width of a
    // glyph that was only measured.
    glyph.width = int32_t(slot->bitmap.width);
    glyph.rows = int32_t(slot->bitmap.rows);
    glyph.pitch = slot->bitmap.pitch;
    switch (slot->bitmap.pixel_mode)
    {
    case FT_PIXEL_MODE_MONO:
        glyph.pixelmode = 1;
        break;
    case FT_PIXEL_MODE_GRAY:
        glyph.pixelmode = 2;
        break;
    case FT_PIXEL_MODE_LCD:
        glyph.pixelmode = 5;
        break;
    default:
        glyph.pixelmode = 0;
    }
    glyph.bearingx = WholePixels(slot->metrics.horiBearingX);
    glyph.bearingy = WholePixels(slot->metrics.horiBearingY);
    glyph.advance = WholePixels(slot->metrics.horiAdvance);
    glyph.verticaladvance = WholePixels(slot->metrics.vertAdvance);
    return true;
}

} // namespace Tandrevel
