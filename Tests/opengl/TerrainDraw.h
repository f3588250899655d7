#pragma once

#include "GLTest.h"

#include "assets/Shader.h"
#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "opengl/OpenGL2Texture.h"
#include "scene/World.h"
#include "terrain/TerrainCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tandrevel
{

// Records the texture bound at each mipmap build while it lives: a refreshed clipmap level builds
// the chains of both its textures once.
class MipmapLog
{
public:
    static inline std::vector<GLuint> built;

    MipmapLog()
    {
        built.clear();
        previous = __glewGenerateMipmap;
        __glewGenerateMipmap = &Generate;
    }
    ~MipmapLog() { __glewGenerateMipmap = previous; }
    MipmapLog(const MipmapLog&) = delete;
    MipmapLog& operator=(const MipmapLog&) = delete;

    // The levels of the cache whose colour textures were both built, in level order.
    static std::vector<int32_t> Levels(TerrainCache* cache)
    {
        std::vector<int32_t> levels;
        for (size_t i = 0; i < cache->levels.size(); ++i)
        {
            auto name = [&](int32_t c)
            { return static_cast<OpenGL2Texture*>(cache->levels[i]->GetColorTexture(c))->name; };
            const auto count = [&](GLuint n) { return std::count(built.begin(), built.end(), n); };
            if (count(name(0)) == 1 && count(name(1)) == 1)
                levels.push_back(int32_t(i));
        }
        built.clear();
        return levels;
    }

private:
    static inline PFNGLGENERATEMIPMAPPROC previous = nullptr;
    static void GLAPIENTRY Generate(GLenum target)
    {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        built.push_back(GLuint(bound));
        previous(target);
    }
};

// The terrain drawn on the OpenGL driver, in a window of W by H whose context is current, with
// the engine's shaders of the build folder.
template <int32_t W, int32_t H> class TerrainDrawFixture : public WindowTest<W, H>
{
protected:
    World* world = nullptr;

    void SetUp() override
    {
        WindowTest<W, H>::SetUp();
        world = World::Create();
    }

    void TearDown() override
    {
        if (world)
            world->Release();
        World::SetCurrent(nullptr);
        WindowTest<W, H>::TearDown();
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

using TerrainDrawTest = TerrainDrawFixture<320, 240>;

} // namespace Tandrevel
