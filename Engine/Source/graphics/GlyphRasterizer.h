#pragma once

#include <cstdint>
#include <limits>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace Tandrevel
{

// One font face opened from memory with the glyph rasteriser, closed with the object. Fonts use it
// only while they are made, so nothing of the rasteriser outlives a load.
class GlyphRasterizer
{
public:
    // Render modes.
    static constexpr int32_t Mono = 0;
    static constexpr int32_t Gray = 1;
    static constexpr int32_t Subpixel = 2;

    // A rendered glyph: the bitmap stays valid until the next Render.
    struct Glyph
    {
        const uint8_t* buffer = nullptr;
        int32_t width = 0;
        int32_t rows = 0;
        int32_t pitch = 0;
        int32_t pixelmode = 0; // 1 one bit, 2 one byte, 5 three sub-pixel bytes a pixel; 0 other
        // Whole pixels, truncated toward zero.
        int32_t bearingx = 0;
        int32_t bearingy = 0;
        int32_t advance = 0;
        int32_t verticaladvance = 0;
        // Set for an outline larger than Render's largest: width (in pixels) and rows are its
        // measures, and no bitmap was made.
        bool measuredonly = false;
    };

    GlyphRasterizer() = default;
    GlyphRasterizer(const GlyphRasterizer&) = delete;
    GlyphRasterizer& operator=(const GlyphRasterizer&) = delete;
    ~GlyphRasterizer();

    // False when the rasteriser cannot start.
    bool Start();
    // Opens a face over bytes the caller keeps alive while the face is open.
    bool Open(const uint8_t* data, int64_t size);
    bool SetCharSize(int32_t points, int32_t dpi);
    bool HasVerticalMetrics() const;
    // False when the face has no glyph for the code or it cannot be rendered. An outline wider or
    // taller than largest pixels is only measured: no atlas could hold it, and its bitmap could
    // take more memory than the machine has.
    bool Render(int32_t code, int32_t mode, Glyph& glyph, int32_t largest = std::numeric_limits<int32_t>::max());

private:
    FT_LibraryRec_* library = nullptr;
    FT_FaceRec_* face = nullptr;
};

} // namespace Tandrevel
