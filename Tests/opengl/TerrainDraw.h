#pragma once

#include "GLTest.h"

#include "assets/Shader.h"
#include "assets/Texture.h"
#include "scene/World.h"

#include <cmath>
#include <vector>

namespace Tandrevel
{

// The terrain drawn on the OpenGL driver, in a 320 by 240 window whose context is current, with
// the engine's shaders of the build folder.
class TerrainDrawTest : public WindowTest<320, 240>
{
protected:
    World* world = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        world = World::Create();
    }

    void TearDown() override
    {
        if (world)
            world->Release();
        World::SetCurrent(nullptr);
        WindowTest::TearDown();
    }

    // A 4 by 4 texture of one colour with its mipmaps.
    static Texture* SolidTexture(const Vec3& colour)
    {
        Texture* texture = Texture::Create(4, 4, Texture::RGBA);
        std::vector<uint8_t> texels;
        for (int32_t i = 0; i < 16; ++i)
            for (float v : {colour.x, colour.y, colour.z, 1.0f})
                texels.push_back(uint8_t(std::lround(v * 255.0f)));
        texture->SetPixels(texels.data());
        texture->BuildMipmaps();
        return texture;
    }

    static std::vector<uint8_t> Texels(Texture* texture)
    {
        std::vector<uint8_t> texels(size_t(texture->GetMipmapSize(0)));
        texture->GetPixels(texels.data());
        return texels;
    }

    // The state every pass and frame leaves: the buffer and shader current before, blending off,
    // all colour channels written and no GL error.
    static void ExpectState(Buffer* buffer, Shader* shader)
    {
        EXPECT_EQ(Buffer::GetCurrent(), buffer);
        EXPECT_EQ(Shader::GetCurrent(), shader);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
};

} // namespace Tandrevel
