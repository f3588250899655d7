#pragma once

#include "TestGraphicsDriver.h"
#include "assets/Texture.h"
#include "graphics/GraphicsDriver.h"

#include <gtest/gtest.h>

namespace Tandrevel
{

// Every asset test runs on a fresh test graphics driver, with the class-wide texture settings at
// their defaults.
class AssetTest : public ::testing::Test
{
protected:
    TestGraphicsDriver* driver = nullptr;

    void SetUp() override
    {
        Texture::loadingmode = Texture::Instant;
        Texture::anisotropy = 2.0f;
        Texture::trilinearfiltermode = true;
        Texture::streamgate = -1;
        for (Texture*& bound : Texture::boundtextures)
            bound = nullptr;
        ASSERT_TRUE(Texture::textures.empty()) << "a texture outlived its test";
        driver = new TestGraphicsDriver;
    }

    void TearDown() override
    {
        driver->Release();
        EXPECT_TRUE(Texture::textures.empty()) << "a texture outlived its test";
    }
};

} // namespace Tandrevel
