#pragma once

#include "assets/Texture.h"
#include "core/Vec4.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "terrain/Terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The RGBA bytes of one texel of a four-channel texture, read back from level 0.
inline std::vector<uint8_t> TerrainTexel(Texture* map, int32_t x, int32_t y)
{
    std::vector<uint8_t> texels(size_t(map->GetMipmapSize(0)));
    map->GetPixels(texels.data());
    const size_t at = (size_t(y) * size_t(map->GetWidth()) + size_t(x)) * 4;
    return std::vector<uint8_t>(texels.begin() + long(at), texels.begin() + long(at) + 4);
}

// The alpha-map writes, one row per case, on a 64-texel terrain of the current driver whose
// layers 1, 5 and 15 hold a texture, while `previous` is the current buffer. The test driver and
// the OpenGL driver run the same table and must store the same bytes.
inline void CheckTerrainAlphaWrites(Terrain* terrain, Buffer* previous)
{
    using Bytes = std::vector<uint8_t>;
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(Buffer::GetCurrent(), previous);
    ASSERT_NE(terrain->alphamaps[0], nullptr);
    ASSERT_NE(terrain->alphamaps[1], nullptr);
    ASSERT_NE(terrain->alphamaps[3], nullptr);
    EXPECT_EQ(terrain->alphamaps[2], nullptr);
    driver->SetColor(0.1f, 0.2f, 0.3f, 0.4f);
    const Vec4 drawing = driver->color;

    terrain->SetLayerAlpha(5, 3, 4, 0.5f);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[1], 3, 4), (Bytes{0, 127, 0, 0}));
    terrain->SetLayerAlpha(15, 3, 4, 0.999f);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[3], 3, 4), (Bytes{0, 0, 0, 254}));
    terrain->SetLayerAlpha(5, 3, 4, 1.2f, -0.3f, std::nanf(""), 0.5f);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[1], 3, 4), (Bytes{255, 0, 0, 127}));
    // The whole-map fill writes all four channels; the one-channel fill only its own.
    terrain->SetLayerAlpha(1, 0.5f, 0.999f, 1.2f, -0.3f);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[0], 63, 0), (Bytes{127, 254, 255, 0}));
    terrain->SetLayerAlpha(1, 0.5f);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[0], 0, 63), (Bytes{127, 127, 255, 0}));
    terrain->SetLayerAlpha(1, std::nanf(""));
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[0], 10, 10), (Bytes{127, 0, 255, 0}));
    // Texels outside the map, groups without a map and the no-op overload change nothing.
    terrain->SetLayerAlpha(5, 64, 0, 1.0f);
    terrain->SetLayerAlpha(5, 0, -1, 1.0f);
    terrain->SetLayerAlpha(9, 0, 0, 1.0f);
    terrain->SetLayerAlpha(9, 1.0f);
    terrain->SetLayerAlpha(16, 0, 0, 1.0f);
    terrain->SetLayerAlpha(-1, 1.0f);
    terrain->SetLayerAlpha(5, 0, 0, true);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[1], 63, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[1], 0, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(terrain->GetLayerAlpha(5, 3, 4));
    EXPECT_EQ(terrain->GetLayerAtPoint(3, 4), -1);

    // The fills leave the current buffer and the drawing colour as they were.
    EXPECT_EQ(Buffer::GetCurrent(), previous);
    EXPECT_EQ(driver->color.x, drawing.x);
    EXPECT_EQ(driver->color.y, drawing.y);
    EXPECT_EQ(driver->color.z, drawing.z);
    EXPECT_EQ(driver->color.w, drawing.w);
    // And the alpha buffer's mask whole: a plain clear of it reaches every channel again.
    Buffer* alpha = terrain->alphabuffers[0];
    previous->SetMask(false, false, false, false);
    Buffer::SetCurrent(alpha);
    alpha->SetColor(1, 1, 1, 1);
    alpha->Clear(Buffer::Color);
    EXPECT_EQ(TerrainTexel(terrain->alphamaps[0], 5, 5), (Bytes{255, 255, 255, 255}));
    Buffer::SetCurrent(previous);
    previous->SetMask(true, true, true, true);
    driver->SetColor(1, 1, 1, 1);
}

} // namespace Tandrevel
