/*
 * Runs the shared shape table on the OpenGL 4 driver, then draws small textures with computed
 * texels and compares the pixels read back with the same formula. The image checks run on the
 * window and on the buffer; the shader, blend and missing-surface checks run on the window alone.
 * Shader, blend mode and quad surface belong to objects shared by the suite, so the test restores
 * them after use.
 */
#include "DrawingFixture.h"
#include "EngineError.h"

#include "assets/Texture.h"
#include "graphics/Blend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

namespace Tandrevel
{

// 2D drawing on the OpenGL 4 driver.
class DrawingTest : public DrawingFixture<OpenGL4GraphicsDriver>
{
};

TEST_F(DrawingTest, ShapesLightExactlyTheirPixels)
{
    ExpectShapesLightExactlyTheirPixels();
}

// Images reproduce their texels, texel row 0 at the top; tiles repeat from the top left; the
// targets the shaders sample; blend modes; the shader kept current; a missing quad surface.
TEST_F(DrawingTest, ImagesTilesAndBlending)
{
    // Red runs 10, 50, 90, 130 across and is never 0, so Lit finds each texel. Green runs 20, 120,
    // 220 down and wraps to 64 in row 3 (320 - 256), still distinct. The constant 77 in blue
    // matches none of these values.
    auto texel = [](int32_t x, int32_t y) {
        return std::array<uint8_t, 4>{uint8_t(40 * x + 10), uint8_t(100 * y + 20), 77, 255};
    };
    auto make = [&](int32_t width, int32_t height)
    {
        Texture* texture = Texture::Create(width, height);
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (uint8_t b : texel(x, y))
                    bytes.push_back(b);
        texture->SetPixels(bytes.data(), 0);
        return texture;
    };
    Texture* image = make(4, 2);
    Texture* thin = make(1, 4);
    // A volume of three slices whose middle one holds the texels above: the image shows it.
    Texture* volume = driver->CreateTexture();
    // The target and depth are set before Initialize, which is given only width and height.
    volume->target = Texture::Texture3D;
    volume->depth = 3;
    ASSERT_TRUE(volume->Initialize(4, 2, Texture::RGBA));
    std::vector<uint8_t> slices;
    for (int32_t z = 0; z < 3; ++z)
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
                for (uint8_t b : texel(x, y))
                    slices.push_back(b == 77 ? uint8_t(60 * z + 17) : b);
    // Only blue differs between slices: 17, 77 and 137. The middle one alone equals texel(), so
    // showing another slice, or a mix of unequal parts, fails the comparison.
    volume->SetPixels(slices.data(), 0);
    volume->SetFilter(Texture::Pixel);
    for (Buffer* target : {static_cast<Buffer*>(context), buffer})
    {
        // Widths of 0 and 0.9 have to give the same four columns as 4, the image's own width.
        for (float width : {4.0f, 0.0f, 0.9f})
        {
            Start(target);
            context->DrawImage(image, 20, 30, width, 2);
            std::vector<uint8_t> pixels = Read(target);
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 4; ++x)
                {
                    std::array<uint8_t, 4> want = texel(x, y);
                    EXPECT_EQ(Pixel(pixels, 20 + x, 30 + y), std::vector<uint8_t>(want.begin(), want.end()))
                        << x << "," << y << " width " << width;
                }
            EXPECT_EQ(Lit(target).size(), 8u);
        }
        Start(target);
        context->DrawImage(volume, 20, 30);
        std::vector<uint8_t> shown = Read(target);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
            {
                std::array<uint8_t, 4> want = texel(x, y);
                EXPECT_EQ(Pixel(shown, 20 + x, 30 + y), std::vector<uint8_t>(want.begin(), want.end()))
                    << "volume " << x << "," << y;
            }
        EXPECT_EQ(Lit(target).size(), 8u);
        EXPECT_EQ(Shader::GetCurrent(), nullptr);

        Start(target);
        context->DrawImage(thin, 5, 6);
        std::vector<uint8_t> pixels = Read(target);
        // Green alone is compared, since red and blue do not change down a one-texel column.
        for (int32_t y = 0; y < 4; ++y)
            EXPECT_EQ(Pixel(pixels, 5, 6 + y)[1], texel(0, y)[1]);
        EXPECT_EQ(Lit(target).size(), 4u);

        Start(target);
        context->TileImage(image);
        pixels = Read(target);
        // Mismatches are counted so that a broken tiling reports one failure instead of up to
        // 4096.
        int32_t wrong = 0;
        for (int32_t y = 0; y < Size; ++y)
            for (int32_t x = 0; x < Size; ++x)
            {
                std::array<uint8_t, 4> want = texel(x % 4, y % 2);
                wrong += Pixel(pixels, x, y) != std::vector<uint8_t>(want.begin(), want.end());
            }
        EXPECT_EQ(wrong, 0);
    }
    Buffer::SetCurrent(nullptr);

    // Cube maps draw with their shader (volumes above); a multisampled texture only with a user
    // shader, which every operation uses and leaves current.
    Texture* cube = Texture::CubeMap(4, 4);
    Texture* multisampled = Texture::Create(4, 4, Texture::RGBA, 0, 1, 4);
    ASSERT_NE(multisampled, nullptr);
    Start(context);
    context->DrawImage(cube, 0, 0, 4, 4);
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
    EXPECT_EQ(driver->builtinshaders[GraphicsDriver::DrawImageCubemapShader] != nullptr, true);
    context->DrawImage(multisampled, 10, 10);
    // (11, 11) lies inside the 4 by 4 image at (10, 10) and outside the cube map drawn at the
    // origin, so it shows whether the multisampled draw did anything.
    EXPECT_EQ(Lit(context).count({11, 11}), 0u);
    Shader* primitive = Shader::Load("Shaders/Drawing/drawprimitive.shader");
    ASSERT_NE(primitive, nullptr);
    context->SetShader(primitive);
    context->DrawImage(multisampled, 10, 10);
    EXPECT_EQ(Lit(context).count({11, 11}), 1u);
    EXPECT_EQ(Shader::GetCurrent(), primitive);
    // A user shader stays current until it is reset, and the blend cases below draw without one.
    context->SetShader(nullptr);
    primitive->Release();
    EXPECT_EQ(EngineError([&] { context->DrawImage(nullptr, 1, 1); }), "Error: Assert failed.");
    EXPECT_EQ(EngineError([&] { context->DrawImage(nullptr, 1, 1, 2, 2); }), "Error: Assert failed.");

    // Blend modes on known colours: (0.5, 0.5, 0.5) under (1, 0, 0, 0.5).
    struct Blending
    {
        int32_t mode;
        std::array<int, 3> expected;
    };
    // Alpha gives red 0.5 * 1 + 0.5 * 0.5 = 0.75, or 191, and green 0.25, or 64. Shade multiplies
    // the two colours: 0.5 and 0. Light adds, so red reaches 255 and green stays at 128. Mod2X
    // doubles the product: 2 * 0.5 * 1 = 1. The tolerance of 1 covers rounding, as 0.5 falls
    // between 127 and 128.
    for (const Blending& each :
         {Blending{Blend::Alpha, {191, 64, 64}}, Blending{Blend::Shade, {128, 0, 0}},
          Blending{Blend::Light, {255, 128, 128}}, Blending{Blend::Mod2X, {255, 0, 0}}})
    {
        context->SetColor(0.5f, 0.5f, 0.5f, 1.0f);
        context->Clear(Buffer::Color);
        context->SetColor(1, 0, 0, 0.5f);
        context->SetBlendMode(each.mode);
        context->DrawRect(0, 0, 8, 8);
        std::vector<uint8_t> got = Pixel(Pixels(), 3, 3);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], each.expected[c], 1) << each.mode;
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
    context->SetBlendMode(Blend::Solid);

    // Takes the quad surface away so that the draw has to report its absence. The check inside is
    // an EXPECT, which does not leave the test on failure, so the surface is still put back for
    // later tests.
    Surface* quad = std::exchange(driver->quadsurface, nullptr);
    {
        PrintCapture lines;
        context->DrawRect(0, 0, 8, 8);
        EXPECT_EQ(lines.lines, std::vector<std::string>{"NULL Draw surface"});
    }
    driver->quadsurface = quad;
    for (Texture* texture : {image, thin, volume, cube, multisampled})
        texture->Release();
}

} // namespace Tandrevel
