#include "CurrentFolder.h"
#include "EngineError.h"
#include "GLCallLog.h"
#include "TempFolder.h"
#include "TerrainDraw.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Transform.h"
#include "graphics/Blend.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2Shader.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

// Refuses, while it lives, every framebuffer with a colour attachment of the given width in RGB
// (or in any format), at one attachment index or at either of the first two: a driver that
// cannot render into those formats.
class FramebufferRefusal
{
public:
    FramebufferRefusal(GLint width, int32_t attachment, bool rgba)
    {
        refusedwidth = width;
        refusedattachment = attachment;
        refusergba = rgba;
        previous = __glewCheckFramebufferStatus;
        __glewCheckFramebufferStatus = &Check;
    }
    ~FramebufferRefusal() { __glewCheckFramebufferStatus = previous; }
    FramebufferRefusal(const FramebufferRefusal&) = delete;
    FramebufferRefusal& operator=(const FramebufferRefusal&) = delete;

private:
    static inline PFNGLCHECKFRAMEBUFFERSTATUSPROC previous = nullptr;
    static inline GLint refusedwidth = 0;
    static inline int32_t refusedattachment = -1;
    static inline bool refusergba = false;

    static GLenum GLAPIENTRY Check(GLenum target)
    {
        for (int32_t i = 0; i < 2; ++i)
        {
            if (refusedattachment >= 0 && i != refusedattachment)
                continue;
            const GLenum point = GL_COLOR_ATTACHMENT0 + GLenum(i);
            GLint type = GL_NONE, name = 0, alpha = 0;
            glGetFramebufferAttachmentParameteriv(target, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                                  &type);
            if (type != GL_TEXTURE)
                continue;
            glGetFramebufferAttachmentParameteriv(target, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                  &name);
            glGetFramebufferAttachmentParameteriv(target, point, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                                  &alpha);
            GLint bound = 0, width = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            glBindTexture(GL_TEXTURE_2D, GLuint(name));
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glBindTexture(GL_TEXTURE_2D, GLuint(bound));
            if (width == refusedwidth && (alpha == 0 || refusergba))
                return GL_FRAMEBUFFER_UNSUPPORTED;
        }
        return previous(target);
    }
};

// Leaves a GL error pending right after the first call, while it lives, of glActiveTexture
// (any texture bind), of glEnableVertexAttribArray while blending is on (a blended quad) or of
// glGenerateMipmap: the engine's next error check raises it inside the pass.
class GLErrorInjection
{
public:
    enum Point
    {
        TextureBind,
        BlendedDraw,
        MipmapBuild
    };

    static inline bool armed = false;

    explicit GLErrorInjection(Point at)
    {
        point = at;
        armed = true;
        active = __glewActiveTexture;
        attrib = __glewEnableVertexAttribArray;
        mipmap = __glewGenerateMipmap;
        __glewActiveTexture = &ActiveTexture;
        __glewEnableVertexAttribArray = &EnableAttrib;
        __glewGenerateMipmap = &GenerateMipmap;
    }
    ~GLErrorInjection()
    {
        __glewActiveTexture = active;
        __glewEnableVertexAttribArray = attrib;
        __glewGenerateMipmap = mipmap;
        armed = false;
    }
    GLErrorInjection(const GLErrorInjection&) = delete;
    GLErrorInjection& operator=(const GLErrorInjection&) = delete;

private:
    static inline Point point = TextureBind;
    static inline PFNGLACTIVETEXTUREPROC active = nullptr;
    static inline PFNGLENABLEVERTEXATTRIBARRAYPROC attrib = nullptr;
    static inline PFNGLGENERATEMIPMAPPROC mipmap = nullptr;

    static void Inject()
    {
        armed = false;
        glBindTexture(0x1234, 0); // GL_INVALID_ENUM
    }
    static void GLAPIENTRY ActiveTexture(GLenum unit)
    {
        active(unit);
        if (armed && point == TextureBind)
            Inject();
    }
    static void GLAPIENTRY EnableAttrib(GLuint index)
    {
        attrib(index);
        if (armed && point == BlendedDraw && glIsEnabled(GL_BLEND))
            Inject();
    }
    static void GLAPIENTRY GenerateMipmap(GLenum target)
    {
        mipmap(target);
        if (armed && point == MipmapBuild)
            Inject();
    }
};

// Keeps, while it lives, the textures on units 0 to 7 at each vertex attribute enabled while
// blending is on: the units a blended layer quad draws with.
class BlendedQuadUnits
{
public:
    static inline std::vector<std::array<Texture*, 8>> units;

    BlendedQuadUnits()
    {
        units.clear();
        previous = __glewEnableVertexAttribArray;
        __glewEnableVertexAttribArray = &Enable;
    }
    ~BlendedQuadUnits() { __glewEnableVertexAttribArray = previous; }
    BlendedQuadUnits(const BlendedQuadUnits&) = delete;
    BlendedQuadUnits& operator=(const BlendedQuadUnits&) = delete;

private:
    static inline PFNGLENABLEVERTEXATTRIBARRAYPROC previous = nullptr;

    static void GLAPIENTRY Enable(GLuint index)
    {
        previous(index);
        if (!glIsEnabled(GL_BLEND))
            return;
        std::array<Texture*, 8> bound;
        std::copy(Texture::boundtextures, Texture::boundtextures + 8, bound.begin());
        units.push_back(bound);
    }
};

// The passes' uniforms, units, order and state, read back on GL.
class TerrainPassTest : public TerrainDrawTest
{
protected:
    TempFolder folder;

    // A shader declaring every uniform the clipmap pass and the terrain materials set, all kept
    // active. As a clipmap shader it writes the layer's diffuse colour and, into the normal
    // texture's red channel, "blendwithprevious", both at alpha 0.5: only blended layers mix.
    Shader* ProbeShader()
    {
        const std::string text = R"(@OpenGL4.Vertex
#version 400
in vec3 vertex_position;
uniform mat4 projectionmatrix;
void main()
{
    gl_Position = projectionmatrix * vec4(vertex_position.xy, 0.0, 1.0);
}
@OpenGL4.Fragment
#version 400
uniform sampler2D texture0, texture1, texture2, texture5, texture6, texture7;
uniform float clipmaplevel, terrainresolution, alphamapscale, layerdisplacement, terrainsize;
uniform int blendwithprevious, texturelookupmode, texturemappingmode, isfirstlayer, displacementblend;
uniform vec2 texturescale, layerscale, texcoordoffset, alphacoordoffset;
uniform vec3 layerslopeconstraints, layerheightconstraints, terrainscale;
uniform vec4 layermask, lightdirection, lightcolor;
uniform float texturerange[7];
uniform vec2 renderposition[8];
out vec4 fragData0;
out vec4 fragData1;
void main()
{
    fragData0 = vec4(texture(texture5, vec2(0.5)).rgb, 0.5);
    fragData1 = vec4(float(blendwithprevious), 0.0, 0.0, 0.5);
    if (clipmaplevel < -1000.0)
    {
        float s = float(isfirstlayer) + terrainresolution + alphamapscale + layerdisplacement + terrainsize +
                  float(texturelookupmode + texturemappingmode + displacementblend) +
                  texturescale.x + layerscale.x + texcoordoffset.x + alphacoordoffset.x +
                  layerslopeconstraints.x + layerheightconstraints.x + terrainscale.x + layermask.x +
                  lightdirection.x + lightcolor.x;
        for (int i = 0; i < 7; ++i)
            s += texturerange[i];
        for (int i = 0; i < 8; ++i)
            s += renderposition[i].x + renderposition[i].y;
        s += texture(texture0, vec2(s)).r + texture(texture1, vec2(s)).r + texture(texture2, vec2(s)).r +
             texture(texture6, vec2(s)).r + texture(texture7, vec2(s)).r;
        fragData0 = vec4(s);
    }
}
)";
        folder.Write("probe.shader", text);
        return Shader::Load(folder.Path("probe.shader"));
    }

    static std::vector<float> Read(Shader* shader, const std::string& name, int32_t count)
    {
        const GLuint program = static_cast<OpenGL2Shader*>(shader)->program;
        std::vector<float> values(16, -12345.0f);
        glGetUniformfv(program, glGetUniformLocation(program, name.c_str()), values.data());
        values.resize(size_t(count));
        return values;
    }

    static std::vector<float> Floats(std::initializer_list<float> values) { return values; }

    // The camera's cache made small, at (100, -37).
    OpenGL2Camera* MakeCamera(Terrain* terrain, int32_t levels = 7)
    {
        auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
        camera->terraincache = new TerrainCache(64, levels, 2, terrain);
        camera->SetPosition(100.0f, 5.0f, -37.0f, true);
        return camera;
    }

    static std::array<uint8_t, 3> Centre(Texture* texture)
    {
        const std::vector<uint8_t> texels = Texels(texture);
        const int32_t w = texture->GetWidth();
        const size_t at = (size_t(w / 2) * size_t(w) + size_t(w / 2)) * 3;
        return {texels[at], texels[at + 1], texels[at + 2]};
    }

    static void ExpectTexel(const std::array<uint8_t, 3>& got, const Vec3& want, const std::string& what)
    {
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(got[size_t(c)], want[c] * 255.0f, 2.0f) << what << " channel " << c;
    }
};

// A driver that refuses RGB levels gets RGBA ones after the warning; one that refuses RGBA too
// raises the error and leaves no cache, no level and the world's reference as it was.
TEST_F(TerrainPassTest, CacheFallsBackToRGBAAndFailsCleanly)
{
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    const struct
    {
        int32_t attachment;
        bool rgba;
        const char* what;
    } cases[] = {{0, false, "color"}, {1, false, "normal"}, {0, true, "color"}, {1, true, "normal"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + (c.rgba ? " refused in RGBA too" : " refused in RGB"));
        const std::string warning = std::string("Warning: Failed to set clipmap ") + c.what + " texture.";
        // A first cache's level 0 stays shared; the new one builds levels 1 and up at 128.
        auto* first = new TerrainCache(64, 1, 2, terrain);
        Buffer* shared = first->levels[0];
        ASSERT_EQ(shared->GetRefCount(), 2);
        PrintCapture lines;
        FramebufferRefusal refusal(128, c.attachment, c.rgba);
        if (!c.rgba)
        {
            auto* cache = new TerrainCache(128, 3, 2, terrain);
            EXPECT_EQ(lines.lines, std::vector<std::string>(2, warning));
            for (size_t i = 1; i < 3; ++i)
                for (int32_t t = 0; t < 2; ++t)
                    EXPECT_EQ(cache->levels[i]->GetColorTexture(t)->GetFormat(),
                              t == c.attachment ? Texture::RGBA : Texture::RGB);
            delete cache;
        }
        else
        {
            EXPECT_EQ(EngineError([&] { delete new TerrainCache(128, 3, 2, terrain); }),
                      std::string("Error: Failed to set clipmap ") + c.what + " texture.");
            EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), warning), 1);
        }
        EXPECT_EQ(shared->GetRefCount(), 2);
        delete first;
        world->SetTerrainQuality(0);
        EXPECT_EQ(world->terraincache, nullptr);
    }

    // Through the camera's step: no cache, no world level, and the next frame tries again.
    auto* camera = static_cast<OpenGL2Camera*>(Camera::Create());
    camera->reflection = true;
    {
        PrintCapture lines;
        FramebufferRefusal refusal(1024, -1, true);
        EXPECT_EQ(EngineError([&] { camera->UpdateTerrainCache(); }),
                  "Error: Failed to set clipmap color texture.");
    }
    EXPECT_EQ(camera->terraincache, nullptr);
    EXPECT_EQ(world->terraincache, nullptr);
    ExpectState(context, nullptr);
    EXPECT_TRUE(camera->UpdateTerrainCache());
    ASSERT_NE(camera->terraincache, nullptr);
    EXPECT_EQ(world->terraincache, static_cast<Object*>(camera->terraincache->levels[0]));
    camera->Release();
}

// A dirty level gets one quad per textured layer, in index order: layer 0 unblended, the others
// blended over it, "blendwithprevious" 0 for the first drawn; an untextured layer 0 or a group
// without its alpha map clears the level first. The last layer's uniforms and units read back.
TEST_F(TerrainPassTest, LayerQuadsInOrderWithTheirUniformsAndUnits)
{
    Shader* probe = ProbeShader();
    ASSERT_NE(probe, nullptr);
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(2, 30, 3);
    terrain->clipmapshader->Release();
    terrain->clipmapshader = probe;
    const Vec3 colours[3] = {Vec3(0.8f, 0.2f, 0.1f), Vec3(0.1f, 0.7f, 0.2f), Vec3(0.2f, 0.3f, 0.9f)};
    const int32_t indices[3] = {0, 2, 5};
    Texture* diffuse[3];
    for (int32_t i = 0; i < 3; ++i)
        diffuse[i] = SolidTexture(colours[i]);
    Texture* normal = SolidTexture(Vec3(0.5f, 0.5f, 1.0f));
    Texture* displacement = SolidTexture(Vec3(1.0f, 1.0f, 1.0f));
    terrain->SetLayerScale(5, 4.0f, 6.0f);
    terrain->SetLayerSlopeConstraints(5, 10.0f, 50.0f, 3.0f);
    terrain->SetLayerHeightConstraints(5, 3.0f, 15.0f, 1.5f);
    terrain->SetLayerDisplacement(5, 0.25f);
    terrain->SetLayerTextureLookupMode(5, 0);
    terrain->SetLayerTextureMappingMode(5, 1);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    // Every level placed, so that only the one marked dirty renders below.
    terrain->RenderClipmap(camera);

    const struct
    {
        const char* name;
        bool layer0;
        int32_t missingalpha; // the group without its alpha map, -1 for none
        bool extras;          // layer 5's normal and displacement textures
    } cases[] = {{"layers 0, 2 and 5", true, -1, true},
                 {"layer 0 untextured", false, -1, false},
                 {"group 1 without alpha", true, 1, false},
                 {"group 0 without alpha", true, 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int32_t i = 0; i < 3; ++i)
            terrain->SetLayerTexture(indices[i], i == 0 && !c.layer0 ? nullptr : diffuse[i]);
        terrain->SetLayerTexture(5, c.extras ? normal : nullptr, 1);
        terrain->SetLayerTexture(5, c.extras ? displacement : nullptr, 2);
        if (c.missingalpha >= 0)
        {
            // As when the group's alpha buffer could not be made.
            terrain->alphabuffers[c.missingalpha]->Release();
            terrain->alphabuffers[c.missingalpha] = nullptr;
            terrain->alphamaps[c.missingalpha] = nullptr;
        }
        // Only level 3 is rendered, so the uniforms hold its last layer.
        TerrainCache* cache = camera->terraincache;
        cache->dirty.assign(7, false);
        cache->dirty[3] = true;
        MipmapLog log;
        BlendedQuadUnits quads;
        terrain->RenderClipmap(camera);
        EXPECT_EQ(MipmapLog::Levels(cache), std::vector<int32_t>{3});
        ExpectState(context, nullptr);

        // What the level must hold: the clear, then layer 0 unblended and the others blended
        // over it in order.
        Vec3 colour(0.0f), flat(127.0f / 255.0f, 127.0f / 255.0f, 1.0f), normals = flat;
        bool first = true;
        for (int32_t i = 0; i < 3; ++i)
        {
            const int32_t k = indices[i];
            if ((k == 0 && !c.layer0) || k / 4 == c.missingalpha)
                continue;
            const float a = k == 0 ? 1.0f : 0.5f;
            colour = colours[i] * a + colour * (1.0f - a);
            normals = Vec3(first ? 0.0f : 1.0f, 0.0f, 0.0f) * a + normals * (1.0f - a);
            first = false;
        }
        ExpectTexel(Centre(cache->levels[3]->GetColorTexture(0)), colour, "colour");
        ExpectTexel(Centre(cache->levels[3]->GetColorTexture(1)), normals, "normal");
        if (c.missingalpha >= 0)
        {
            // The group gets its alpha map back with its next texture.
            terrain->SetLayerTexture(c.missingalpha * 4 + 1, diffuse[0]);
            terrain->SetLayerTexture(c.missingalpha * 4 + 1, nullptr);
            continue;
        }

        // Layer 5 of level 3: R 128, N 64, scale (2, 30, 3), grid position (3, -1).
        ASSERT_EQ(cache->levelpositions[3].x, 3);
        ASSERT_EQ(cache->levelpositions[3].y, -1);
        const struct
        {
            const char* name;
            std::vector<float> values;
        } uniforms[] = {
            {"clipmaplevel", {3}},
            {"texturescale", {64, 64}},
            {"layerslopeconstraints", {10, 50, 3}},
            {"layerheightconstraints", {0.1f, 0.5f, 0.05f}},
            {"terrainscale", {2, 30, 3}},
            {"terrainresolution", {64}},
            {"alphamapscale", {2}},
            {"layerscale", {4, 6}},
            {"layerdisplacement", {0.25f}},
            {"layermask", {0, 1, 0, 0}},
            {"alphacoordoffset", {1.5f, -0.5f}},
            {"texcoordoffset", {-61, -65}},
        };
        for (const auto& u : uniforms)
        {
            const std::vector<float> got = Read(probe, u.name, int32_t(u.values.size()));
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], u.values[i], 1e-5f) << u.name << " " << i;
        }
        const GLuint program = static_cast<OpenGL2Shader*>(probe)->program;
        auto integer = [&](const char* name)
        {
            GLint value = -1;
            glGetUniformiv(program, glGetUniformLocation(program, name), &value);
            return value;
        };
        EXPECT_EQ(integer("blendwithprevious"), 1);
        EXPECT_EQ(integer("isfirstlayer"), 0);
        EXPECT_EQ(integer("texturelookupmode"), 0);
        EXPECT_EQ(integer("texturemappingmode"), 1);
        EXPECT_EQ(integer("displacementblend"), c.extras ? 1 : 0);

        // Set 0 takes each axis's share of the terrain: x at scale 2, z at scale 3.
        const Vec2 set0[4] = {Vec2(24, 0), Vec2(56, 0), Vec2(56, 64.0f / 3.0f), Vec2(24, 64.0f / 3.0f)};
        const Vec2 set1[4] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
        for (int32_t v = 0; v < 4; ++v)
        {
            const Vec2 got0 = terrain->clipmapquad->GetVertexTexCoords(v, 0);
            const Vec2 got1 = terrain->clipmapquad->GetVertexTexCoords(v, 1);
            EXPECT_NEAR(got0.x, set0[v].x, 1e-4f) << v;
            EXPECT_NEAR(got0.y, set0[v].y, 1e-4f) << v;
            EXPECT_EQ(got1.x, set1[v].x) << v;
            EXPECT_EQ(got1.y, set1[v].y) << v;
        }

        ASSERT_FALSE(BlendedQuadUnits::units.empty());
        const std::array<Texture*, 8>& units = BlendedQuadUnits::units.back();
        EXPECT_EQ(units[0], terrain->heightmap);
        EXPECT_EQ(units[1], terrain->normalmap);
        EXPECT_EQ(units[2], terrain->alphamaps[1]);
        EXPECT_EQ(units[5], diffuse[2]);
        EXPECT_EQ(units[6], c.extras ? normal : terrain->flatnormaltexture);
        if (c.extras)
        {
            EXPECT_EQ(units[7], displacement);
        }
    }
    camera->Release();
    for (Texture* texture : diffuse)
        texture->Release();
    normal->Release();
    displacement->Release();
}

// The clear draws solid whatever 2D drawing left; without the clipmap shader no layer quad draws,
// whatever shader a script left current, and an untextured layer 0 leaves only the clear.
TEST_F(TerrainPassTest, ClearIsSolidAndAMissingClipmapShaderDrawsNoLayer)
{
    Shader* probe = ProbeShader();
    Terrain* terrain = Terrain::Create(64);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    Texture* red = SolidTexture(Vec3(0.9f, 0.1f, 0.1f));
    terrain->SetLayerTexture(1, red);
    terrain->SetLayerAlpha(1, 1.0f);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    Shader* clipmap = terrain->clipmapshader;
    for (int32_t mode : {Blend::Light, Blend::Shade})
    {
        SCOPED_TRACE(mode);
        // Every level holds the layers first.
        terrain->clipmapshader = clipmap;
        terrain->SetLayerTexture(0, green);
        terrain->SetLayerAlpha(0, 1.0f);
        ASSERT_TRUE(camera->UpdateTerrainCache());
        ASSERT_GT(Centre(camera->terraincache->levels[0]->GetColorTexture(0))[0], 100);

        context->SetBlendMode(mode);
        context->DrawRect(0.0f, 0.0f, 8.0f, 8.0f);
        driver->SetShader(probe);
        terrain->clipmapshader = nullptr;
        terrain->SetLayerTexture(0, nullptr);
        terrain->RenderClipmap(camera);
        ExpectState(context, probe);
        for (Buffer* level : camera->terraincache->levels)
        {
            for (uint8_t v : Texels(level->GetColorTexture(0)))
                ASSERT_EQ(v, 0);
            const std::vector<uint8_t> normals = Texels(level->GetColorTexture(1));
            for (size_t i = 0; i < normals.size(); ++i)
                ASSERT_EQ(normals[i], i % 3 == 2 ? 255 : 127) << i;
        }
        driver->SetShader(nullptr);
    }
    terrain->clipmapshader = clipmap;
    camera->Release();
    green->Release();
    red->Release();
    probe->Release();
}

// What the material's shader gets for the frame: the material by lighting mode and reflection,
// the terrain's size, the level sizes and positions, the sun, and the units.
TEST_F(TerrainPassTest, PreparationGivesTheMaterialItsUniformsAndUnits)
{
    Shader* probe = ProbeShader();
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(2, 30, 3);
    for (int32_t m : {0, 1, 4, 5})
        terrain->materials[m]->SetShader(probe, 0);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    ASSERT_TRUE(camera->UpdateTerrainCache());
    for (Surface* surface : terrain->lodsurfaces)
        EXPECT_EQ(surface->material, terrain->materials[0]);
    EXPECT_EQ(Read(probe, "terrainsize", 1), Floats({128}));
    const float ranges[7] = {128, 512, 256, 128, 64, 32, 16};
    TerrainCache* cache = camera->terraincache;
    for (int32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(Read(probe, "texturerange[" + std::to_string(i) + "]", 1), Floats({ranges[i]})) << i;
        const iVec2 p = cache->levelpositions[i];
        EXPECT_EQ(Read(probe, "renderposition[" + std::to_string(i) + "]", 2),
                  Floats({float(p.x) * ranges[i] * 0.25f, float(p.y) * ranges[i] * 0.25f}))
            << i;
    }
    EXPECT_EQ(cache->levelpositions[6].x, 25);
    EXPECT_EQ(Read(probe, "renderposition[7]", 2), Floats({0, 0}));
    EXPECT_EQ(Read(probe, "lightdirection", 4), Floats({0, 0, 1, 0}));
    Material* material = terrain->materials[0];
    EXPECT_EQ(material->textures[0], terrain->heightmap);
    EXPECT_EQ(material->textures[8], terrain->normalmap);
    for (int32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(material->textures[1 + i], cache->levels[size_t(i)]->GetColorTexture(0)) << i;
        EXPECT_EQ(material->textures[9 + i], cache->levels[size_t(i)]->GetColorTexture(1)) << i;
    }

    // The newest directional light's +z in world space, and its colour.
    DirectionalLight* sun = DirectionalLight::Create();
    sun->SetRotation(50.0f, 30.0f, 0.0f);
    sun->SetColor(0.8f, 0.6f, 0.4f, 1.0f);
    ASSERT_TRUE(camera->UpdateTerrainCache());
    const Vec3 towards = Transform::Vector(Vec3(0, 0, 1), sun, nullptr).Normalize();
    const std::vector<float> direction = Read(probe, "lightdirection", 4);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(direction[size_t(c)], towards[c], 1e-5f) << c;
    EXPECT_EQ(direction[3], 1.0f);
    EXPECT_EQ(Read(probe, "lightcolor", 4), Floats({0.8f, 0.6f, 0.4f, 1.0f}));

    camera->lightingmode = 0;
    ASSERT_TRUE(camera->UpdateTerrainCache());
    for (Surface* surface : terrain->lodsurfaces)
        EXPECT_EQ(surface->material, terrain->materials[1]);

    // A reflection camera's one level: units 0 to 3 of the low-resolution materials.
    auto* reflection = MakeCamera(terrain, 1);
    reflection->reflection = true;
    for (int32_t lighting : {1, 0})
    {
        reflection->lightingmode = lighting;
        ASSERT_TRUE(reflection->UpdateTerrainCache());
        Material* low = terrain->materials[lighting == 1 ? 4 : 5];
        EXPECT_EQ(terrain->lodsurfaces[2]->material, low);
        EXPECT_EQ(low->textures[0], terrain->heightmap);
        EXPECT_EQ(low->textures[1], reflection->terraincache->levels[0]->GetColorTexture(0));
        EXPECT_EQ(low->textures[2], terrain->normalmap);
        EXPECT_EQ(low->textures[3], reflection->terraincache->levels[0]->GetColorTexture(1));
    }
    ExpectState(context, nullptr);
    reflection->Release();
    sun->Release();
    camera->Release();
    probe->Release();
}

// With a bounded refresh budget a level whose place moved is rendered a band of rows a frame,
// coarse levels first; while half done it is placed out of the terrain's reach, and a level not
// yet begun keeps its old place. Once the camera stands still, every level is current within
// (levels moved) x (texels a level) / budget frames, texel for texel what an unbounded pass
// renders there, and a still camera renders nothing.
TEST_F(TerrainPassTest, BoundedRefreshSpreadsMovedLevelsOverFrames)
{
    Terrain* terrain = Terrain::Create(64);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    Texture* red = SolidTexture(Vec3(0.9f, 0.1f, 0.1f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerAlpha(0, 1.0f);
    terrain->SetLayerTexture(1, red);
    // Red in a checker of four texels: every place of a level shows something else.
    for (int32_t x = 0; x < 64; ++x)
        for (int32_t y = 0; y < 64; ++y)
            terrain->SetLayerAlpha(1, x, y, ((x / 4 + y / 4) % 2) ? 1.0f : 0.0f);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    ASSERT_TRUE(camera->UpdateTerrainCache());
    TerrainCache* cache = camera->terraincache;
    const int32_t size = 64, quarter = size * size / 4;
    terrain->clipmaprefreshbudget = quarter;
    const iVec2 before = cache->levelpositions[2];

    camera->SetPosition(-90.0f, 5.0f, 60.0f, true);
    ASSERT_TRUE(camera->UpdateTerrainCache());
    // Level 1, the coarsest that moved, took the budget: a quarter of its rows.
    EXPECT_TRUE(cache->moving[1]);
    EXPECT_EQ(cache->rowsdone[1], size / 4);
    EXPECT_EQ(cache->rowsdone[2], 0);
    Shader* shader = terrain->materials[0]->GetShader(0);
    ASSERT_NE(shader, nullptr);
    const GLuint program = static_cast<OpenGL2Shader*>(shader)->program;
    auto position = [&](int32_t i)
    {
        std::vector<float> values(2);
        glGetUniformfv(program, glGetUniformLocation(program, ("renderposition[" + std::to_string(i) + "]").c_str()),
                       values.data());
        return values;
    };
    EXPECT_GT(position(1)[0], 1e19f) << "half done: out of reach";
    EXPECT_EQ(position(2), (std::vector<float>{float(before.x) * 64.0f, float(before.y) * 64.0f}))
        << "not begun: its old place";

    int32_t frames = 1;
    auto busy = [&]
    {
        for (size_t i = 0; i < cache->levels.size(); ++i)
            if (cache->moving[i])
                return true;
        return false;
    };
    while (busy() && frames < 100)
    {
        ASSERT_TRUE(camera->UpdateTerrainCache());
        ++frames;
    }
    EXPECT_EQ(frames, 6 * 4) << "six levels moved, four frames each";

    // What an unbounded pass renders at the same place.
    auto* reference = MakeCamera(terrain);
    reference->SetPosition(-90.0f, 5.0f, 60.0f, true);
    terrain->clipmaprefreshbudget = 0;
    ASSERT_TRUE(reference->UpdateTerrainCache());
    for (size_t i = 0; i < cache->levels.size(); ++i)
    {
        EXPECT_EQ(cache->levelpositions[i].x, reference->terraincache->levelpositions[i].x) << i;
        EXPECT_EQ(cache->levelpositions[i].y, reference->terraincache->levelpositions[i].y) << i;
        for (int32_t c = 0; c < 2; ++c)
            EXPECT_EQ(Texels(cache->levels[i]->GetColorTexture(c)),
                      Texels(reference->terraincache->levels[i]->GetColorTexture(c)))
                << "level " << i << " texture " << c;
    }
    terrain->clipmaprefreshbudget = quarter;
    MipmapLog log;
    ASSERT_TRUE(camera->UpdateTerrainCache());
    EXPECT_TRUE(log.Levels(cache).empty()) << "a still camera renders nothing";
    ExpectState(context, nullptr);
    reference->Release();
    camera->Release();
    green->Release();
    red->Release();
}

// A deferred edit is uploaded at the next frame once for all cameras: the texel, the normal map
// and its mipmaps around it, the flagged bounds, and every cache re-rendered.
TEST_F(TerrainPassTest, DeferredEditReachesEveryCameraOnce)
{
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(1, 10, 1);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerAlpha(0, 1.0f);
    auto* first = MakeCamera(terrain);
    auto* second = MakeCamera(terrain);
    context->Enable();
    ASSERT_TRUE(first->UpdateTerrainCache());
    ASSERT_TRUE(second->UpdateTerrainCache());
    std::vector<uint8_t> mip(size_t(terrain->normalmap->GetMipmapSize(1)));
    terrain->normalmap->GetPixels(mip.data(), 1);
    const std::vector<uint8_t> before = Texels(terrain->normalmap), mipbefore = mip;

    terrain->SetHeight(20, 30, 0.5f);
    const GLuint normalname = static_cast<OpenGL2Texture*>(terrain->normalmap)->name;
    MipmapLog log;
    ASSERT_TRUE(first->UpdateTerrainCache());
    EXPECT_EQ(std::count(MipmapLog::built.begin(), MipmapLog::built.end(), normalname), 1);
    EXPECT_EQ(MipmapLog::Levels(first->terraincache), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(terrain->heightschanged);
    std::vector<uint16_t> heights(64 * 64);
    terrain->heightmap->GetPixels(heights.data());
    EXPECT_EQ(heights[30 * 64 + 20], 32768);
    const std::vector<uint8_t> after = Texels(terrain->normalmap);
    EXPECT_NE(after[(30 * 64 + 21) * 4], before[(30 * 64 + 21) * 4]);
    terrain->normalmap->GetPixels(mip.data(), 1);
    EXPECT_NE(mip, mipbefore);
    EXPECT_NEAR(terrain->patches[0]->GetAABB(Entity::GlobalAABB).max.y, 5.0f, 1e-3f);

    ASSERT_TRUE(second->UpdateTerrainCache());
    EXPECT_EQ(std::count(MipmapLog::built.begin(), MipmapLog::built.end(), normalname), 0);
    EXPECT_EQ(MipmapLog::Levels(second->terraincache), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    ExpectState(context, nullptr);
    second->Release();
    first->Release();
    green->Release();
}

// A camera drawing into a target and the window's camera keep a cache each through their
// frames; another scale re-renders every level of both.
TEST_F(TerrainPassTest, TargetAndWindowCamerasKeepACacheEach)
{
    Terrain* terrain = Terrain::Create(64);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerAlpha(0, 1.0f);
    auto* window = MakeCamera(terrain);
    auto* target = MakeCamera(terrain);
    Texture* image = Texture::Create(64, 64, Texture::RGBA, 0, 1, 0);
    target->SetRenderTarget(image);
    TerrainCache* caches[2] = {window->terraincache, target->terraincache};
    context->Enable();
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        driver->DrawImage(image, 0, 0, 1, 1);
        world->Render();
        EXPECT_EQ(window->terraincache, caches[0]);
        EXPECT_EQ(target->terraincache, caches[1]);
    }
    terrain->SetScale(2, 1, 2);
    for (TerrainCache* cache : caches)
        EXPECT_EQ(cache->dirty, std::vector<bool>(7, true));
    MipmapLog log;
    driver->DrawImage(image, 0, 0, 1, 1);
    world->Render();
    // Every level of each once; the shared level 0 once per cache that holds it.
    const std::vector<GLuint>& built = MipmapLog::built;
    for (TerrainCache* cache : caches)
        for (size_t i = 0; i < 7; ++i)
            for (int32_t c = 0; c < 2; ++c)
                EXPECT_EQ(
                    std::count(built.begin(), built.end(),
                               static_cast<OpenGL2Texture*>(cache->levels[i]->GetColorTexture(c))->name),
                    i == 0 ? 2 : 1)
                    << i;
    ExpectState(context, nullptr);
    target->SetRenderTarget(nullptr);
    image->Release();
    target->Release();
    window->Release();
    green->Release();
}

// A GL error inside the clipmap pass, inside the normal pass, or in the height upload before it:
// each leaves the state as it was and its work to the next frame.
TEST_F(TerrainPassTest, ProvokedErrorsLeaveTheStateAndRedoTheWork)
{
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(1, 10, 1);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    Texture* red = SolidTexture(Vec3(0.9f, 0.1f, 0.1f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerTexture(1, red);
    terrain->SetLayerAlpha(0, 1.0f);
    terrain->SetLayerAlpha(1, 1.0f);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    ASSERT_TRUE(camera->UpdateTerrainCache());
    TerrainCache* cache = camera->terraincache;

    // A blended layer quad of the clipmap pass, and the mipmap build after it.
    for (auto point : {GLErrorInjection::BlendedDraw, GLErrorInjection::MipmapBuild})
    {
        SCOPED_TRACE(point);
        terrain->InvalidateCaches();
        {
            GLErrorInjection error(point);
            EXPECT_NE(EngineError([&] { terrain->RenderClipmap(camera); }), "");
            EXPECT_FALSE(GLErrorInjection::armed);
        }
        ExpectState(context, nullptr);
        EXPECT_TRUE(cache->dirty[0]);
        MipmapLog log;
        ASSERT_TRUE(camera->UpdateTerrainCache());
        EXPECT_EQ(MipmapLog::Levels(cache), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    }

    // The normal pass.
    terrain->heightschanged = false;
    {
        GLErrorInjection error(GLErrorInjection::TextureBind);
        EXPECT_NE(EngineError([&] { terrain->UpdateNormals(); }), "");
        EXPECT_FALSE(GLErrorInjection::armed);
    }
    ExpectState(context, nullptr);
    EXPECT_TRUE(terrain->heightschanged);
    ASSERT_TRUE(camera->UpdateTerrainCache());
    EXPECT_FALSE(terrain->heightschanged);

    // The height upload before it.
    terrain->SetHeight(5, 6, 0.75f);
    {
        GLErrorInjection error(GLErrorInjection::TextureBind);
        EXPECT_NE(EngineError([&] { camera->UpdateTerrainCache(); }), "");
        EXPECT_FALSE(GLErrorInjection::armed);
    }
    ExpectState(context, nullptr);
    EXPECT_TRUE(terrain->heightschanged);
    ASSERT_TRUE(camera->UpdateTerrainCache());
    EXPECT_FALSE(terrain->heightschanged);
    std::vector<uint16_t> heights(64 * 64);
    terrain->heightmap->GetPixels(heights.data());
    EXPECT_EQ(heights[6 * 64 + 5], terrain->heights[6 * 64 + 5]);
    EXPECT_GT(heights[6 * 64 + 5], 40000);
    camera->Release();
    green->Release();
    red->Release();
}

// A script's transform of the 2D drawing moves no level texel and no normal-map texel.
TEST_F(TerrainPassTest, ContextTransformMovesNoPass)
{
    Terrain* terrain = Terrain::Create(64);
    terrain->SetScale(1, 10, 1);
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t x = 0; x < 64; ++x)
            terrain->SetHeight(x, z, 0.3f + 0.2f * std::sin(float(x) * 0.4f) * std::cos(float(z) * 0.3f));
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    Texture* red = SolidTexture(Vec3(0.9f, 0.1f, 0.1f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerTexture(1, red);
    terrain->SetLayerAlpha(0, 1.0f);
    terrain->SetLayerSlopeConstraints(1, 20.0f, 90.0f, 5.0f);
    terrain->SetLayerAlpha(1, 1.0f);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    auto passes = [&]
    {
        terrain->UpdateNormals();
        terrain->InvalidateCaches();
        terrain->RenderClipmap(camera);
        std::vector<std::vector<uint8_t>> texels{Texels(terrain->normalmap)};
        for (Buffer* level : camera->terraincache->levels)
            texels.push_back(Texels(level->GetColorTexture(0)));
        return texels;
    };
    const auto plain = passes();
    context->SetRotation(30.0f);
    context->SetScale(2.0f, 0.5f);
    EXPECT_TRUE(passes() == plain);
    context->SetRotation(0.0f);
    context->SetScale(1.0f, 1.0f);
    camera->Release();
    green->Release();
    red->Release();
}

// Without the update-normals and clear shaders the passes draw nothing and the frames go on:
// the loader's line for each was printed once, when the terrain was made.
TEST_F(TerrainPassTest, MissingPassShadersDrawNothing)
{
    namespace fs = std::filesystem;
    const fs::path build = fs::current_path();
    CurrentFolder folder;
    // The build folder's data, without the two shaders.
    for (const auto& entry : fs::directory_iterator(build))
        if (entry.path().filename() != "Shaders")
            fs::create_directory_symlink(entry.path(), entry.path().filename());
    fs::create_directories("Shaders/Terrain");
    for (const auto& entry : fs::directory_iterator(build / "Shaders"))
        if (entry.path().filename() != "Terrain")
            fs::create_directory_symlink(entry.path(), fs::path("Shaders") / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(build / "Shaders" / "Terrain"))
        if (entry.path().filename() != "clear.shader" && entry.path().filename() != "updatenormals.shader")
            fs::create_symlink(entry.path(), fs::path("Shaders/Terrain") / entry.path().filename());

    PrintCapture lines;
    Terrain* terrain = Terrain::Create(64);
    ASSERT_NE(terrain, nullptr);
    const auto failures = [&]
    {
        return std::count_if(lines.lines.begin(), lines.lines.end(),
                             [](const std::string& line)
                             { return line.rfind("Error: Failed to load shader", 0) == 0; });
    };
    EXPECT_EQ(failures(), 2);
    terrain->SetScale(1, 10, 1);
    Texture* red = SolidTexture(Vec3(0.9f, 0.1f, 0.1f));
    terrain->SetLayerTexture(1, red);
    terrain->SetLayerAlpha(1, 1.0f);
    auto* camera = MakeCamera(terrain);
    context->Enable();
    world->Render();
    const std::vector<uint8_t> normals = Texels(terrain->normalmap);
    terrain->SetHeight(20, 30, 0.8f, true);
    terrain->SetHeight(21, 30, 0.8f);
    world->Render();
    world->Render();
    EXPECT_EQ(Texels(terrain->normalmap), normals) << "the height map drawn into the normal map";
    EXPECT_EQ(failures(), 2);
    ExpectState(context, nullptr);
    camera->Release();
    red->Release();
}

Context* hookcontext = nullptr;
std::vector<uint8_t> hookpixel;

// Draws a magenta rectangle into the frame's buffer and reads back a pixel inside it.
void DrawInHook(Object*)
{
    hookcontext->SetColor(1.0f, 0.0f, 1.0f, 1.0f);
    hookcontext->DrawRect(10.0f, 10.0f, 20.0f, 20.0f);
    hookcontext->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    Texture* texture = Buffer::GetCurrent()->GetColorTexture(0);
    const int32_t w = texture->GetWidth(), h = texture->GetHeight();
    std::vector<uint8_t> texels(size_t(texture->GetMipmapSize(0)));
    texture->GetPixels(texels.data());
    // 2D drawing puts its first row on the texture's last.
    const size_t bytes = texels.size() / (size_t(w) * size_t(h));
    const size_t at = (size_t(h - 1 - 20) * size_t(w) + 20) * bytes;
    hookpixel.assign(texels.begin() + long(at), texels.begin() + long(at + 3));
}

// 2D drawing right after the terrain step, in the camera's pre-render hook, draws with the
// drawing shader; the frame leaves the state as it found it.
TEST_F(TerrainPassTest, PreRenderHookDrawsWithTheDrawingShader)
{
    Terrain* terrain = Terrain::Create(64);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerAlpha(0, 1.0f);
    auto* camera = MakeCamera(terrain);
    hookcontext = context;
    camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&DrawInHook));
    context->Enable();
    world->Render();
    EXPECT_EQ(hookpixel, (std::vector<uint8_t>{255, 0, 255}));
    ExpectState(context, nullptr);
    camera->Release();
    green->Release();
}

// A reflection camera renders its level 0 alone; a terrain made again shows its own layers from
// its first frame, with no shared level of the old one in between.
TEST_F(TerrainPassTest, ReflectionRendersLevelZeroAndARemadeTerrainItsLayers)
{
    Terrain* terrain = Terrain::Create(64);
    Texture* green = SolidTexture(Vec3(0.2f, 0.8f, 0.3f));
    Texture* blue = SolidTexture(Vec3(0.1f, 0.2f, 0.9f));
    terrain->SetLayerTexture(0, green);
    terrain->SetLayerAlpha(0, 1.0f);
    auto* camera = MakeCamera(terrain);
    camera->reflection = true;
    context->Enable();
    {
        MipmapLog log;
        ASSERT_TRUE(camera->UpdateTerrainCache());
        EXPECT_EQ(MipmapLog::Levels(camera->terraincache), std::vector<int32_t>{0});
    }
    ExpectTexel(Centre(camera->terraincache->levels[0]->GetColorTexture(0)), Vec3(0.2f, 0.8f, 0.3f), "green");
    camera->reflection = false;

    terrain->Release();
    EXPECT_EQ(world->terraincache, nullptr);
    terrain = Terrain::Create(64);
    terrain->SetLayerTexture(0, blue);
    terrain->SetLayerAlpha(0, 1.0f);
    camera->terraincache = new TerrainCache(64, 7, 2, terrain);
    ASSERT_TRUE(camera->UpdateTerrainCache());
    ExpectTexel(Centre(camera->terraincache->levels[0]->GetColorTexture(0)), Vec3(0.1f, 0.2f, 0.9f), "blue");
    camera->Release();
    green->Release();
    blue->Release();
}

} // namespace

} // namespace Tandrevel
