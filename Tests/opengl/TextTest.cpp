#include "DrawTest.h"

#include "assets/Character.h"
#include "assets/Font.h"
#include "graphics/Blend.h"
#include "platform/Time.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// Text on a 64 by 64 buffer, read back with row 0 at the top (y = 0 of 2D drawing).
class TextTest : public BufferDrawTest
{
protected:
    void SetUp() override
    {
        BufferDrawTest::SetUp();
        Buffer::SetCurrent(buffer);
    }

    void TearDown() override
    {
        context->SetFont(nullptr);
        context->SetBlendMode(Blend::Solid);
        BufferDrawTest::TearDown();
    }

    // Clears the buffer to black, draws in white with blending, and reads the pixels back.
    template <typename Draw> std::vector<uint8_t> Drawn(Draw draw)
    {
        buffer->SetColor(0, 0, 0, 0);
        buffer->Clear(Buffer::Color);
        buffer->SetColor(1, 1, 1, 1);
        context->SetBlendMode(Blend::Alpha);
        draw();
        return TopRowFirst(buffer);
    }
};

TEST_F(TextTest, PixelTextReproducesTheGlyphBitmap)
{
    Font* font = Font::Load(Context::systemfontpath, 10, Font::Pixel);
    ASSERT_NE(font, nullptr);
    context->SetFont(font);
    std::vector<uint8_t> pixels = Drawn([&] { context->DrawText("H", 10, 20); });
    const Character* h = font->glyphs.at('H');
    int32_t left = 10 + h->bearingx, top = 20 + font->GetHeight() - h->bearingy;
    EXPECT_EQ(left, 11);
    EXPECT_EQ(top, 20);
    int32_t lit = 0;
    for (int32_t y = 0; y < Size; ++y)
        for (int32_t x = 0; x < Size; ++x)
        {
            bool inside = x >= left && x < left + h->width && y >= top && y < top + h->height;
            uint8_t expected = inside ? h->pixels[size_t(y - top) * size_t(h->width) + size_t(x - left)] : 0;
            ASSERT_EQ(pixels[(size_t(y) * Size + size_t(x)) * 4], expected) << x << "," << y;
            lit += expected != 0;
        }
    EXPECT_GT(lit, 10);

    // Kerning 0 draws like 1, and a copy draws the same pixels.
    std::vector<uint8_t> once = Drawn([&] { context->DrawText("Hi H", 2, 2, 1); });
    EXPECT_EQ(Drawn([&] { context->DrawText("Hi H", 2, 2, 0); }), once);
    Font* copy = static_cast<Font*>(font->Copy());
    EXPECT_EQ(Drawn([&] { copy->DrawText("Hi H", 2, 2); }), once);
    EXPECT_NE(Drawn([&] { context->DrawText("Hi H", 2, 2, 2); }), once);
    copy->Release();
    font->Release();
}

TEST_F(TextTest, StatisticsDrawAsTheirShadowedLines)
{
    // The default font; a fixed clock keeps the speed at 1, so 60 updates a second.
    Time::SetClock([] { return 5000u; }, nullptr);
    Time::Reset();
    world->statistics[World::Polygons] = 1234;
    world->statistics[World::ShadowPolygons] = 56;
    std::vector<uint8_t> stats = Drawn([&] { context->DrawStats(10, 10.7f); });
    EXPECT_EQ(context->GetBlendMode(), Blend::Alpha);
    EXPECT_EQ(context->GetColor(), Vec4(1.0f));
    Time::SetClock(nullptr, nullptr);
    Time::Reset();
    std::vector<uint8_t> lines = Drawn(
        [&]
        {
            context->DrawShadowedText("FPS: 60", 10, 10);
            context->DrawShadowedText("1234 polygons", 10, 28);
            context->DrawShadowedText("56 shadow polygons", 10, 46);
            // Its tall letters reach into the target; the lines below it do not.
            context->DrawShadowedText("0 lights drawn", 10, 64);
        });
    EXPECT_EQ(stats, lines);
    // The text shows.
    EXPECT_NE(std::count(lines.begin(), lines.end(), uint8_t(255)), 0);
    world->statistics[World::Polygons] = 0;
    world->statistics[World::ShadowPolygons] = 0;
}

// A text's glyphs are kept until EndText and drawn in one draw; those wholly outside the scissor
// box are left out, wherever the draw matrix turns the text, and the pixels inside are those of
// the whole text: a label of a megabyte drew a glyph a call, every one of them each frame.
TEST_F(TextTest, OneDrawOfTheGlyphsInsideTheScissor)
{
    Font* font = Font::Load(Context::systemfontpath, 10, Font::Pixel);
    ASSERT_NE(font, nullptr);
    context->SetFont(font);
    std::string text;
    for (int32_t i = 0; i < 65536; ++i)
        text += char('A' + i % 26);
    const int32_t advance = font->glyphs.at('A')->advance;
    ASSERT_GT(advance, 0);
    struct Case
    {
        const char* name;
        float rotation;
        float x, y;
    };
    for (const Case& c : {Case{"straight", 0, 2, 20}, Case{"turned down the buffer", 90, 40, 2},
                          Case{"turned back across it", 180, 60, 40}})
    {
        SCOPED_TRACE(c.name);
        driver->SetRotation(c.rotation);
        // The glyphs that reach into the buffer: the same pixels as the whole text's.
        const size_t shown = size_t(Size / advance + 3);
        const std::vector<uint8_t> prefix = Drawn([&] { context->DrawText(text.substr(0, shown), c.x, c.y); });
        EXPECT_NE(std::count(prefix.begin(), prefix.end(), uint8_t(0)), std::ptrdiff_t(prefix.size()));
        driver->SetScissor(0, 0, Size, Size);
        EXPECT_EQ(Drawn([&] { context->DrawText(text, c.x, c.y); }), prefix);
        // Only the glyphs that reach into the box are kept, two triangles of four floats a vertex.
        font->GetTexture()->Bind(0);
        driver->BeginText(c.x, c.y, 0);
        float pen = 0;
        for (char letter : text)
        {
            const Character* glyph = font->glyphs.at(letter);
            driver->DrawTextQuad(float(glyph->bearingx) + pen, float(font->GetHeight() - glyph->bearingy),
                                 float(glyph->width), float(glyph->height), glyph->rectangle);
            pen += float(glyph->advance);
        }
        EXPECT_LE(driver->textvertices.size(), shown * 24);
        EXPECT_GT(driver->textvertices.size(), 0u);
        driver->EndText();
        EXPECT_TRUE(driver->textvertices.empty());
        driver->SetScissor(0, 0, 0, 0);
    }
    driver->SetRotation(0);
    font->Release();
}

} // namespace

} // namespace Tandrevel
