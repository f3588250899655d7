#include "assets/Font.h"
#include "AssetTest.h"
#include "BitmapFont.h"
#include "EngineError.h"
#include "HeapInUse.h"
#include "Mutator.h"
#include "OutlineFont.h"
#include "PrintCapture.h"
#include "StreamText.h"
#include "TempFolder.h"
#include "TestTexture.h"
#include "assets/Character.h"
#include "core/String.h"
#include "graphics/Context.h"
#include "platform/BankStream.h"
#include "platform/System.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace Tandrevel
{

// Fonts on the test driver: the atlas is a TestTexture whose bytes the tests read. The font is
// the installed system font (DejaVu Sans), never a copy in the repository.
class FontTest : public AssetTest
{
protected:
    static std::string FontPath() { return Context::systemfontpath; }

    static std::string FontBytes()
    {
        std::ifstream file(FontPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // A font read from the bytes through the stream form (no file, no cache).
    static Font* FromBytes(const std::string& bytes, int32_t size, int32_t style = Font::Smooth)
    {
        BankStream* stream = MemoryStream(bytes);
        Font* font = Font::Load(stream, size, style, Font::English);
        stream->Release();
        return font;
    }

    static std::vector<char>& Atlas(Font* font) { return static_cast<TestTexture*>(font->GetTexture())->Level(0); }
};

TEST_F(FontTest, DejaVuAtSizeTenAndTwentyHasTheExpectedMetrics)
{
    PrintCapture capture;
    Font* font = Font::Load(FontPath(), 10, Font::Smooth, Font::English, Asset::Unmanaged);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Loading font \"" + FontPath() + "\"..."});
    EXPECT_EQ(font->GetHeight(), 9);
    EXPECT_EQ(font->glyphs.size(), 95u); // the tab has no glyph
    EXPECT_EQ(font->glyphs.count(9), 0u);
    EXPECT_EQ(font->GetTexture()->GetWidth(), 128);
    EXPECT_EQ(font->GetTexture()->GetHeight(), 128);
    EXPECT_FALSE(font->faceopen);
    const std::pair<std::string, int32_t> widths[] = {
        {"Hello", 34}, {"FPS: 60", 47}, {"", 0}, {"\x80\xff\xe9", 0}, {"H\xe9", font->glyphs['H']->advance}};
    for (const auto& [text, width] : widths)
        EXPECT_EQ(font->GetTextWidth(text), width) << text;
    font->Release();

    font = Font::Load(FontPath(), 20, Font::Smooth, Font::English, Asset::Unmanaged);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetHeight(), 20);
    EXPECT_EQ(font->GetTexture()->GetWidth(), 256);
    font->Release();
}

TEST_F(FontTest, FontsAreCachedByPathSizeStyleAndSet)
{
    Font* font = Font::Load(FontPath(), 10);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Font::Load(FontPath(), 10, Font::Smooth, Font::English), font);
    EXPECT_EQ(font->GetRefCount(), 2);
    EXPECT_EQ(Font::Load(String::Upper(FontPath()), 10), font);
    Font* other = Font::Load(FontPath(), 11);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, font);
    Font* streamed = FromBytes(FontBytes(), 10);
    Font* again = FromBytes(FontBytes(), 10);
    ASSERT_NE(streamed, nullptr);
    EXPECT_NE(streamed, font);
    EXPECT_NE(streamed, again);
    streamed->Release();
    again->Release();
    other->Release();
    font->Release();
    font->Release();
    {
        PrintCapture capture;
        font->Release();
        EXPECT_EQ(capture.lines, std::vector<std::string>{"Deleting font \"" + FontPath() + "\""});
    }
    PrintCapture capture;
    font = Font::Load(FontPath(), 10);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Loading font \"" + FontPath() + "\"..."});
    font->Release();
}

TEST_F(FontTest, BadArgumentsAndFilesFailWithTheirLines)
{
    const std::string loading = "Loading font \"" + FontPath() + "\"...";
    const std::string failed = "Error: Failed to load font \"" + FontPath() + "\"";
    struct Case
    {
        int32_t size, style, charset;
        std::string line;
    };
    const Case cases[] = {{10, Font::Smooth, 1, "Error: Failed to load font."},
                          {10, 7, Font::English, "Error: Failed to load font."},
                          {10, -1, Font::English, "Error: Failed to load font."},
                          {100000, Font::Smooth, Font::English, "Error: Error setting font size."},
                          {1 << 30, Font::Smooth, Font::English, "Error: Error setting font size."}};
    for (const Case& c : cases)
    {
        PrintCapture capture;
        EXPECT_EQ(Font::Load(FontPath(), c.size, c.style, c.charset), nullptr) << c.size << " " << c.style;
        EXPECT_EQ(capture.lines, (std::vector<std::string>{loading, c.line, failed})) << c.size << " " << c.style;
        EXPECT_EQ(driver->CountTextures(), 0);
    }
    // Whatever the rasteriser makes of these, nothing is read out of bounds.
    for (int32_t size : {0, -1, -100000})
        if (Font* font = Font::Load(FontPath(), size))
            font->Release();

    TempFolder folder;
    PrintCapture capture;
    std::string missing = folder.Path("missing.ttf");
    EXPECT_EQ(Font::Load(missing, 10), nullptr);
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"Loading font \"" + missing + "\"...",
                                                        "Failed to read file \"" + missing + "\".",
                                                        "Error: Failed to load font \"" + missing + "\""}));
    EXPECT_EQ(Font::Load(static_cast<Stream*>(nullptr), 10, Font::Smooth, Font::English), nullptr);
    EXPECT_EQ(capture.lines.back(), "Error: Failed to load font.");
    folder.Write("empty.ttf", "");
    EXPECT_EQ(Font::Load(folder.Path("empty.ttf"), 10), nullptr);
    EXPECT_EQ(capture.lines[capture.lines.size() - 2], "Error: Failed to load font.");
}

TEST_F(FontTest, AFontWithoutAtlasDrawsNothingAndCopiesNone)
{
    TempFolder folder;
    Font* empty = Font::Load(folder.Path("missing.ttf"), 10, Font::Smooth, Font::English, Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    Font* font = Font::Load(FontPath(), 10);
    ASSERT_NE(font, nullptr);
    // A reload that fails leaves the font empty as well.
    font->path = folder.Path("missing.ttf");
    EXPECT_FALSE(font->Reload(0));
    font->path = FontPath();
    for (Font* atlasless : {empty, font})
    {
        EXPECT_EQ(atlasless->GetTexture(), nullptr);
        atlasless->DrawText("Hello", 1, 2);
        EXPECT_TRUE(driver->texts.empty());
        Font* copy = static_cast<Font*>(atlasless->Copy());
        EXPECT_EQ(copy->GetTexture(), nullptr);
        copy->Release();
    }
    empty->Release();
    font->Release();
}

TEST_F(FontTest, TheAtlasHoldsEveryGlyphApartInItsStyle)
{
    for (int32_t style : {Font::Pixel, Font::Smooth, Font::LCD})
    {
        Font* font = Font::Load(FontPath(), 12, style, Font::English, Asset::Unmanaged);
        ASSERT_NE(font, nullptr);
        int32_t side = font->GetTexture()->GetWidth();
        EXPECT_EQ(font->GetTexture()->GetFilter(), style == Font::Smooth ? Texture::Smooth : Texture::Pixel);
        const std::vector<char>& atlas = Atlas(font);
        std::vector<bool> used(size_t(side) * size_t(side), false);
        for (const auto& [code, glyph] : font->glyphs)
        {
            ASSERT_LE(glyph->atlasx + glyph->width, side) << code;
            ASSERT_LE(glyph->atlasy + glyph->height, side) << code;
            EXPECT_EQ(glyph->rectangle.x, float(glyph->atlasx) / float(side));
            EXPECT_EQ(glyph->rectangle.w, float(glyph->atlasy + glyph->height) / float(side));
            // Each glyph with the empty texel on its right and below: no two may meet.
            for (int32_t y = glyph->atlasy; y <= std::min(glyph->atlasy + glyph->height, side - 1); ++y)
                for (int32_t x = glyph->atlasx; x <= std::min(glyph->atlasx + glyph->width, side - 1); ++x)
                {
                    ASSERT_FALSE(used[size_t(y) * size_t(side) + size_t(x)]) << code;
                    used[size_t(y) * size_t(side) + size_t(x)] = true;
                }
            int32_t channels = style == Font::LCD ? 3 : 1;
            ASSERT_EQ(glyph->pixels.size(), size_t(glyph->width) * size_t(glyph->height) * size_t(channels));
            for (int32_t y = 0; y < glyph->height; ++y)
                for (int32_t x = 0; x < glyph->width; ++x)
                {
                    const uint8_t* texel = reinterpret_cast<const uint8_t*>(atlas.data()) +
                                           4 * (size_t(glyph->atlasy + y) * size_t(side) + size_t(glyph->atlasx + x));
                    const uint8_t* pixel = glyph->pixels.data() + (size_t(y) * size_t(glyph->width) + size_t(x)) * size_t(channels);
                    std::vector<uint8_t> expected = style == Font::LCD
                                                        ? std::vector<uint8_t>{pixel[0], pixel[1], pixel[2], 255}
                                                        : std::vector<uint8_t>{255, 255, 255, pixel[0]};
                    ASSERT_EQ(std::vector<uint8_t>(texel, texel + 4), expected) << code << " " << x << "," << y;
                    if (style == Font::Pixel)
                    {
                        ASSERT_TRUE(pixel[0] == 0 || pixel[0] == 255);
                    }
                }
        }
        // The middle row of "H" crosses its solid stems: full coverage, inverted to near 0 in an LCD
        // atlas (whose filter spreads a little of it to the neighbours).
        const Character* h = font->glyphs.at('H');
        size_t rowbytes = size_t(h->width) * (style == Font::LCD ? 3 : 1);
        auto row = h->pixels.begin() + ptrdiff_t(size_t(h->height / 2) * rowbytes);
        if (style == Font::LCD)
            EXPECT_LE(*std::min_element(row, row + ptrdiff_t(rowbytes)), 16);
        else
            EXPECT_EQ(*std::max_element(row, row + ptrdiff_t(rowbytes)), 255) << style;
        font->Release();
    }
}

TEST_F(FontTest, AGlyphWiderThanTheSideGrowsTheAtlas)
{
    Font* font = new Font;
    font->driver = driver;
    font->style = Font::Smooth;
    // Glyphs made by hand: the last is wider than 256, and every one is written inside the atlas.
    const std::pair<int32_t, int32_t> sizes[] = {{100, 10}, {120, 20}, {300, 5}};
    for (size_t i = 0; i < std::size(sizes); ++i)
    {
        Character* glyph = new Character;
        glyph->code = int32_t('a' + i);
        glyph->width = sizes[i].first;
        glyph->height = sizes[i].second;
        glyph->pixels.assign(size_t(glyph->width) * size_t(glyph->height), uint8_t(10 + i));
        font->glyphs[glyph->code] = glyph;
    }
    ASSERT_TRUE(font->BuildTexture());
    EXPECT_EQ(font->GetTexture()->GetWidth(), 512);
    for (const auto& [code, glyph] : font->glyphs)
    {
        EXPECT_LE(glyph->atlasx + glyph->width, 512);
        EXPECT_EQ(uint8_t(Atlas(font)[4 * (size_t(glyph->atlasy) * 512 + size_t(glyph->atlasx)) + 3]), 10 + code - 'a');
    }
    // No atlas can hold a glyph wider than the largest texture.
    driver->maxtexturesize = 256;
    EXPECT_FALSE(font->BuildTexture());
    font->Release();
}

TEST_F(FontTest, BitmapsAreReadByTheirOwnModeWithinTheirBytes)
{
    // Each bitmap's bytes are exactly |pitch| x rows, so any read past them is a sanitizer report.
    struct Case
    {
        int32_t mode, width, rows, pitch;
        std::vector<uint8_t> bytes;
        bool lcd;
        bool read;
        int32_t w, h;
        std::vector<uint8_t> pixels;
        int32_t largest = std::numeric_limits<int32_t>::max();
    };
    const Case cases[] = {
        {Font::Bitmap::Mono, 10, 2, 2, {0xA0, 0x40, 0x00, 0x80}, false, true, 10, 2,
         {255, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0}},
        {Font::Bitmap::Gray, 2, 2, 3, {1, 2, 0, 3, 4, 0}, false, true, 2, 2, {1, 2, 3, 4}},
        // Bottom row first.
        {Font::Bitmap::Gray, 2, 2, -2, {3, 4, 1, 2}, false, true, 2, 2, {1, 2, 3, 4}},
        {Font::Bitmap::Gray, 1, 1, 1, {200}, true, true, 1, 1, {55, 55, 55}},
        {Font::Bitmap::Mono, 2, 1, -1, {0x40}, true, true, 2, 1, {255, 255, 255, 0, 0, 0}},
        {Font::Bitmap::Triple, 6, 1, 6, {0, 10, 20, 30, 40, 50}, true, true, 2, 1, {255, 245, 235, 225, 215, 205}},
        {Font::Bitmap::Triple, 3, 1, -3, {30, 60, 90}, false, true, 1, 1, {60}},
        // Rows shorter than the mode needs, and modes the font does not read: the glyph is missing.
        {Font::Bitmap::Gray, 4, 1, 3, {1, 2, 3}, false, false, 0, 0, {}},
        {Font::Bitmap::Mono, 9, 1, 1, {0xFF}, false, false, 0, 0, {}},
        {3, 1, 1, 1, {1}, false, false, 0, 0, {}},
        {7, 1, 1, 4, {1, 2, 3, 4}, false, false, 0, 0, {}},
        // Wider or taller than the largest texture: measured, never read.
        {Font::Bitmap::Gray, 2, 2, 2, {1, 2, 3, 4}, false, true, 2, 2, {1, 2, 3, 4}, 2},
        {Font::Bitmap::Gray, 3, 1, 3, {1, 2, 3}, false, true, 3, 1, {}, 2},
        {Font::Bitmap::Triple, 9, 1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, true, true, 3, 1, {}, 2},
        {Font::Bitmap::Mono, 1, 3, 1, {0x80, 0x80, 0x80}, false, true, 1, 3, {}, 2},
        // Rows too short are refused before any measure.
        {Font::Bitmap::Gray, 4, 1, 3, {1, 2, 3}, false, false, 0, 0, {}, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
        Font::Bitmap bitmap;
        bitmap.buffer = bytes.get();
        bitmap.mode = c.mode;
        bitmap.width = c.width;
        bitmap.rows = c.rows;
        bitmap.pitch = c.pitch;
        int32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        ASSERT_EQ(Font::ReadBitmap(bitmap, c.lcd, w, h, pixels, c.largest), c.read) << i;
        if (!c.read)
            continue;
        EXPECT_EQ(w, c.w) << i;
        EXPECT_EQ(h, c.h) << i;
        EXPECT_EQ(pixels, c.pixels) << i;
    }
}

// A bitmap font hands back one-bit glyphs whatever the style asked for; each is read as such.
TEST_F(FontTest, OneBitGlyphsAreReadInEveryStyle)
{
    for (int32_t style : {Font::Pixel, Font::Smooth, Font::LCD})
    {
        Font* font = FromBytes(BitmapFont::Text(), BitmapFont::Size, style);
        ASSERT_NE(font, nullptr) << style;
        EXPECT_EQ(font->GetHeight(), 8);
        ASSERT_EQ(font->glyphs.size(), BitmapFont::Glyphs().size());
        for (const auto& [code, rows] : BitmapFont::Glyphs())
        {
            const Character* glyph = font->glyphs.at(code);
            ASSERT_EQ(glyph->width, 8);
            ASSERT_EQ(glyph->height, 8);
            EXPECT_EQ(glyph->advance, 9);
            std::vector<uint8_t> expected;
            for (uint8_t row : rows)
                for (int32_t x = 0; x < 8; ++x)
                {
                    uint8_t coverage = (row & (0x80 >> x)) ? 255 : 0;
                    expected.insert(expected.end(), style == Font::LCD ? 3 : 1,
                                    style == Font::LCD ? uint8_t(255 - coverage) : coverage);
                }
            EXPECT_EQ(glyph->pixels, expected) << code << " " << style;
        }
        font->Release();
    }
    // The font has no other strike.
    PrintCapture capture;
    EXPECT_EQ(FromBytes(BitmapFont::Text(), 10), nullptr);
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Error: Error setting font size."});
}

TEST_F(FontTest, TextIsQuadsOfTheGlyphsWithKerningAndVerticalMetrics)
{
    Font* font = Font::Load(FontPath(), 10, Font::LCD, Font::English, Asset::Unmanaged);
    ASSERT_NE(font, nullptr);
    const Character* h = font->glyphs.at('H');
    const Character* i = font->glyphs.at('i');
    const Vec4 first(float(10 + h->bearingx), float(20 + font->GetHeight() - h->bearingy), float(h->width),
                     float(h->height));
    for (float kerning : {0.0f, 1.0f, 2.0f})
    {
        driver->texts.clear();
        font->DrawText("H\x80i", 10, 20, kerning);
        ASSERT_EQ(driver->texts.size(), 1u);
        const TestGraphicsDriver::Text& text = driver->texts[0];
        EXPECT_EQ(text.style, 1);
        ASSERT_EQ(text.quads.size(), 2u);
        EXPECT_EQ(text.quads[0], first);
        EXPECT_EQ(text.rectangles[0], h->rectangle);
        float advance = float(h->advance) * (kerning == 2.0f ? 2.0f : 1.0f);
        EXPECT_EQ(text.quads[1], Vec4(10 + advance + float(i->bearingx), float(20 + font->GetHeight() - i->bearingy),
                                             float(i->width), float(i->height)));
    }
    // Vertical text: the quad's x is height - bearing x from the origin, and the pen moves down.
    font->verticalmetrics = true;
    driver->texts.clear();
    font->DrawText("Hi", 10, 20);
    ASSERT_EQ(driver->texts.size(), 1u);
    const std::vector<Vec4>& quads = driver->texts[0].quads;
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0], Vec4(float(10 + font->GetHeight() - h->bearingx), float(20 + h->bearingy),
                                         float(h->width), float(h->height)));
    EXPECT_EQ(quads[1].y, float(20 + h->advance + i->bearingy));
    // A copy draws the same quads.
    Font* copy = static_cast<Font*>(font->Copy());
    copy->DrawText("Hi", 10, 20);
    ASSERT_EQ(driver->texts.size(), 2u);
    EXPECT_EQ(driver->texts[1], driver->texts[0]);
    EXPECT_NE(copy->GetTexture(), font->GetTexture());
    EXPECT_EQ(static_cast<TestTexture*>(copy->GetTexture())->Level(0), Atlas(font));
    copy->Release();
    font->Release();
}

// A glyph far larger than its em at the size asked for is measured, never rasterised, and left
// out of the font with one line: a few hundred bytes of font with an em of 16 units claimed
// glyphs thousands of pixels square at size 12, rasterised into an atlas of gigabytes. At size 12
// the em is 16 pixels and a glyph may take 68; the outline font's glyphs are 700 units tall at
// most, "o" 500 by 500.
TEST_F(FontTest, GlyphsFarLargerThanTheirEmAreLeftOut)
{
    struct Case
    {
        uint16_t unitsperem;
        std::string kept;
        int32_t leftout;
    };
    const Case cases[] = {{1000, "Helo", 0}, {160, "o", 3}, {16, "", 4}};
    for (const Case& c : cases)
    {
        const std::string bytes = OutlineFont::File(false, c.unitsperem);
        const size_t before = HeapInUse();
        PrintCapture capture;
        Font* font = FromBytes(bytes, 12);
        ASSERT_NE(font, nullptr) << c.unitsperem;
        EXPECT_EQ(font->LargestGlyph(), 68);
        std::string kept;
        for (const auto& [code, glyph] : font->glyphs)
        {
            kept += char(code);
            EXPECT_LE(std::max(glyph->width, glyph->height), 68) << c.unitsperem << " " << char(code);
        }
        EXPECT_EQ(kept, c.kept) << c.unitsperem;
        const std::vector<std::string> lines = {"Warning: The font has " + std::to_string(c.leftout) +
                                                " glyphs wider or taller than 68 pixels (4 ems at size 12, "
                                                "and 4): they are left out."};
        EXPECT_EQ(capture.lines, c.leftout > 0 ? lines : std::vector<std::string>()) << c.unitsperem;
        // What the font holds: its glyphs and an atlas for them, of 128 texels a side.
        EXPECT_EQ(font->GetTexture()->GetWidth(), 128) << c.unitsperem;
        EXPECT_LE(HeapInUse() - before, 2 * 128 * 128 * 4 + 64 * bytes.size()) << c.unitsperem;
        font->Release();
    }
}

// The installed font truncated, with bytes flipped in its table directory and its tables, and
// random bytes: each gives a font or the failure lines, never an error or a sanitizer report.
TEST_F(FontTest, DamagedFontFilesLoadOrFailWithTheirLines)
{
    // A smaller largest texture keeps each damaged font's atlas small.
    driver->maxtexturesize = 1024;
    const std::string original = FontBytes();
    ASSERT_GT(original.size(), 10000u);
    auto check = [&](const std::string& bytes, const std::string& what)
    {
        PrintCapture capture;
        Font* font = nullptr;
        ASSERT_EQ(EngineError([&] { font = FromBytes(bytes, 10); }), "") << what;
        if (font)
        {
            // Damaged bounds may make glyphs far larger than their em, which are left out.
            for (const std::string& line : capture.lines)
                EXPECT_EQ(line.rfind("Warning: The font has ", 0), 0u) << what << ": " << line;
            font->DrawText("Hello", 0, 0);
            font->Release();
        }
        else
            for (const std::string& line : capture.lines)
                ASSERT_TRUE(line == "Error: Failed to load font." || line == "Error: Error setting font size.")
                    << what << ": " << line;
        ASSERT_EQ(driver->CountTextures(), 0) << what;
    };
    for (size_t length : {size_t(0), size_t(4), size_t(12), size_t(100), size_t(400), size_t(5000), original.size() / 2,
                          original.size() - 1})
        check(original.substr(0, length), "truncated at " + std::to_string(length));
    std::mt19937 random(15);
    uint16_t tables = uint16_t((uint8_t(original[4]) << 8) | uint8_t(original[5]));
    for (int32_t n = 0; n < 60; ++n)
    {
        std::string bytes = original;
        // The directory: 12 bytes of header, then 16 for each table.
        size_t at = n < 30 ? 12 + random() % (16 * size_t(tables)) : random() % bytes.size();
        bytes[at] = char(bytes[at] ^ char(1 << (random() % 8)));
        check(bytes, "flipped at " + std::to_string(at));
    }
    Mutator mutator(7);
    for (int32_t n = 0; n < 20; ++n)
        check(mutator.Mutate(original), "mutation " + std::to_string(n));
    for (int32_t n = 0; n < 20; ++n)
    {
        std::string bytes(size_t(random() % 2000), '\0');
        for (char& byte : bytes)
            byte = char(random());
        check(bytes, "random " + std::to_string(n));
    }
}

} // namespace Tandrevel
