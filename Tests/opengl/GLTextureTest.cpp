/*
 * Tests textures on the running OpenGL 4 driver by using the engine's texture calls and then
 * asking GL, or the driver's own counters, what really happened. Pixels are uploaded and read
 * back, sampling state is queried after a bind, and some tests draw with a small shader to see
 * what it samples. Texture settings and the table of bound textures are static, so the fixture
 * resets them before each test. Many checks compare the driver's texture memory count with a known
 * value, which makes the order of creating, releasing and checking textures important.
 */
#include "EngineError.h"
#include "Mutator.h"
#include "ShaderTest.h"
#include "GLCallCounter.h"
#include "TextureFixture.h"
#include "assets/Texture.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Texture.h"

#include <cstring>

namespace Tandrevel
{

// Gives each test the same static texture settings, whatever an earlier test in the process left
// in them, including one that stopped halfway at a failed assertion.
class GLTextureTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the values below replace anything it stored in the same
        // statics.
        ShaderTest::SetUp();
        Texture::loadingmode = Texture::Instant;
        Texture::anisotropy = 2.0f;
        Texture::trilinearfiltermode = true;
        Texture::streamgate = -1;
        // The table is static and holds plain pointers. Without this, an entry could still point
        // to a texture from an earlier test.
        for (Texture*& bound : Texture::boundtextures)
            bound = nullptr;
    }

    // Reads one integer parameter back from GL. The Bind comes first for two reasons: it sends the
    // texture's sampling state, and it makes the texture the one that glGetTexParameteriv asks
    // about. A field changed directly by a test therefore reaches GL here.
    static GLint Parameter(Texture* texture, GLenum name)
    {
        texture->Bind(0);
        GLint value = 0;
        glGetTexParameteriv(static_cast<OpenGL2Texture*>(texture)->GetGLTarget(), name, &value);
        return value;
    }
};

TEST_F(GLTextureTest, PixelsComeBackInEveryFormatWithReadBack)
{
    // Texels of more than one byte are listed lowest byte first: 40001 is 0x9c41, so it is written
    // 0x41, 0x9c, and the float 1.0 is 0x3f800000, written 0, 0, 0x80, 0x3f.
    const struct
    {
        int32_t format;
        std::vector<uint8_t> texel; // level 0 of a 4 x 4 texture repeats it
    } cases[] = {
        {Texture::RGBA, {10, 20, 30, 40}},
        {Texture::RGB, {10, 20, 30}},
        {Texture::Alpha, {200}},
        {Texture::Intensity, {77}},
        {Texture::Intensity16, {0x41, 0x9c}}, // 40001
        {Texture::Intensity32, {0, 0, 0x80, 0x3f}},
        {Texture::Depth, {0, 0, 0x80, 0x3f}}, // 1.0: exact in 24 bits
        {Texture::EditableHeightmap, {0x41, 0x9c}},
    };
    for (const auto& c : cases)
    {
        Texture* texture = Texture::Create(4, 4, c.format);
        ASSERT_NE(texture, nullptr) << c.format;
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 16; ++i)
            pixels.insert(pixels.end(), c.texel.begin(), c.texel.end());
        // Transfers never pass the level's size: a guard after it stays untouched.
        std::vector<uint8_t> back(size_t(texture->GetMipmapSize(0)) + 8, 0xee);
        texture->SetPixels(pixels.data(), 0);
        texture->GetPixels(back.data(), 0);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + long(pixels.size())), pixels) << c.format;
        EXPECT_EQ(back.back(), 0xee) << c.format;
        texture->Release();
    }
    // DXT blocks come back as they went.
    Texture* dxt = Texture::Create(8, 4, Texture::DXT5);
    // DXT5 stores 16 bytes for each 4 x 4 block, so 8 x 4 texels are two blocks, or 32 bytes. The
    // fill i * 13 wraps at 256 but gives 32 different bytes, so a swapped or shifted block would
    // be noticed.
    std::vector<uint8_t> blocks(32), back(32);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t(i * 13);
    dxt->SetPixels(blocks.data(), 0);
    dxt->GetPixels(back.data(), 0);
    EXPECT_EQ(back, blocks);
    dxt->Release();
}

TEST_F(GLTextureTest, FormatsTakeTheirCoreForms)
{
    // Asks GL how many bits it really stores for a component of level 0, which may differ from
    // what was requested.
    auto size = [](Texture* texture, GLenum what) {
        texture->Bind(0);
        GLint value = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
        return value;
    };
    Texture* half = Texture::Create(2, 2, Texture::RGBA16);
    Texture* full = Texture::Create(2, 2, Texture::RGBA32);
    EXPECT_EQ(size(half, GL_TEXTURE_RED_SIZE), 16);
    EXPECT_EQ(size(full, GL_TEXTURE_RED_SIZE), 32);
    Texture* packed = Texture::Create(2, 2, Texture::R11G11B10F);
    uint32_t texels[4] = {0x3c00f000, 0, 0, 0};
    packed->SetPixels(texels, 0);
    Texture* integer = Texture::Create(2, 2, Texture::R32UI);
    // Integer textures can't be filtered linearly in GL and would be incomplete with such a
    // filter, so the smooth setting must still end up as GL_NEAREST.
    integer->SetFilter(Texture::Smooth);
    EXPECT_EQ(Parameter(integer, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(EngineError([&] { half->GetPixels(buffer.data(), 0); }), "Error: Unknown pixel format.");
    // The texture was created without mipmaps, so level 15 is far out of range. The level is
    // reported before the format, though this format has no read-back either.
    EXPECT_EQ(EngineError([&] { half->GetPixels(buffer.data(), 15); }), "Error: Invalid mipmap level.");
    EXPECT_EQ(EngineError([&] { half->Bind(32); }), "Error: Invalid texture unit.");
    // The format field is overwritten only to reach the error path of SetPixels, and is put back
    // before the texture is used or released again.
    half->format = 9;
    EXPECT_EQ(EngineError([&] { half->SetPixels(buffer.data(), 0); }),
              "Error: Called SetPixels() with incompatible texture format 9.");
    half->format = Texture::RGBA16;
    for (Texture* t : {half, full, packed, integer})
        t->Release();
    OpenGL::CheckError();
}

TEST_F(GLTextureTest, BindSendsTheSamplingState)
{
    Texture* texture = Texture::Create(8, 8, Texture::RGBA, Texture::Mipmaps);
    // Setting the field directly skips SetFilter, so only the bind inside Parameter can bring the
    // filter to GL.
    texture->filter = Texture::Smooth;
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    Texture::SetTrilinearFilterMode(false);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR);
    GLfloat anisotropy = 0;
    // The setting itself stays 0, as GetAnisotropy shows, but GL accepts no anisotropy below 1, so
    // the bind has to send 1.
    Texture::SetAnisotropy(0.0f);
    texture->Bind(0);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    EXPECT_EQ(anisotropy, 1.0f);
    EXPECT_EQ(Texture::GetAnisotropy(), 0.0f);
    texture->SetClampMode(true, false);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_WRAP_T), GL_REPEAT);
    // The base level is the one after the pending level: with 2 pending it is 3, the 1 x 1 level
    // of this 8 x 8 texture, so GL samples nothing finer than that.
    texture->pendinglevel = 2;
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_BASE_LEVEL), 3);
    texture->pendinglevel = -1;
    // The single channel is stored in red. Alpha reads it from there while the colour channels
    // read as one, which gives white with the stored alpha.
    Texture* alpha = Texture::Create(2, 2, Texture::Alpha);
    EXPECT_EQ(Parameter(alpha, GL_TEXTURE_SWIZZLE_R), GL_ONE);
    EXPECT_EQ(Parameter(alpha, GL_TEXTURE_SWIZZLE_A), GL_RED);
    // The swizzles of the single-channel formats and of DXT5n; other formats sample as stored.
    const struct
    {
        int32_t format;
        std::vector<GLint> swizzle;
    } swizzles[] = {
        {Texture::Intensity, {GL_RED, GL_RED, GL_RED, GL_ONE}},
        {Texture::Intensity16, {GL_RED, GL_RED, GL_RED, GL_ONE}},
        {Texture::DXT5n, {GL_ALPHA, GL_GREEN, GL_BLUE, GL_RED}},
        {Texture::RG, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    };
    for (const auto& c : swizzles)
    {
        Texture* swizzled = Texture::Create(4, 4, c.format);
        swizzled->Bind(0);
        std::vector<GLint> swizzle(4);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle.data());
        EXPECT_EQ(swizzle, c.swizzle) << c.format;
        swizzled->Release();
    }
    // Depth formats differ in how they are sampled: DepthCompare returns the result of comparing
    // with a reference value, while plain Depth returns the stored depth.
    Texture* shadow = Texture::Create(4, 4, Texture::DepthCompare);
    EXPECT_EQ(Parameter(shadow, GL_TEXTURE_COMPARE_MODE), GL_COMPARE_REF_TO_TEXTURE);
    EXPECT_EQ(Parameter(shadow, GL_TEXTURE_COMPARE_FUNC), GL_LEQUAL);
    Texture* depth = Texture::Create(4, 4, Texture::Depth);
    EXPECT_EQ(Parameter(depth, GL_TEXTURE_COMPARE_MODE), GL_NONE);
    // A multisampled texture takes no sampling state: its binds raise no GL error.
    Texture* multisampled = Texture::Create(4, 4, Texture::RGBA, 0, 1, 4);
    multisampled->SetFilter(Texture::Smooth);
    multisampled->SetClampMode(true, true);
    // GL raises an error when filter or wrap parameters are set on a multisampled target, so a
    // bind that sent them would give a message here instead of an empty string.
    EXPECT_EQ(EngineError([&] { multisampled->Bind(1); }), "");
    for (Texture* t : {shadow, depth, multisampled})
        t->Release();
    // SetFilter reaches GL at once only for a texture that still holds its unit.
    Texture* displaced = Texture::Create(4, 4, Texture::RGBA);
    Texture* holder = Texture::Create(4, 4, Texture::RGBA);
    // Both textures go to unit 2, so the second bind pushes the first one out. Changing the filter
    // of the displaced texture must not alter the parameters of the holder, which GL now has on
    // that unit.
    displaced->Bind(2);
    holder->Bind(2);
    displaced->SetFilter(Texture::Smooth);
    holder->SetFilter(Texture::Smooth);
    // Binds by GL name and not through Bind, because Bind would send the new filter and hide the
    // difference between the two textures.
    auto stored = [](Texture* t) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<OpenGL2Texture*>(t)->name);
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
        return value;
    };
    EXPECT_EQ(stored(displaced), GL_NEAREST);
    EXPECT_EQ(stored(holder), GL_LINEAR);
    displaced->Release();
    holder->Release();
    // A failed Initialize makes no name; a reload leaves no old name behind.
    Texture* refused = driver->CreateTexture();
    EXPECT_FALSE(refused->Initialize(0, 4, Texture::RGBA));
    EXPECT_EQ(static_cast<OpenGL2Texture*>(refused)->name, 0u);
    refused->Release();
    GLuint old = static_cast<OpenGL2Texture*>(texture)->name;
    texture->Reset();
    EXPECT_FALSE(glIsTexture(old));
    // Only the 2 x 2 alpha texture still counts, at one byte a texel. The 8 x 8 RGBA chain, (64 +
    // 16 + 4 + 1) * 4 = 340 bytes, has to be gone from the total after Reset.
    EXPECT_EQ(driver->texturememoryusage, int64_t(2 * 2));
    alpha->Release();
    texture->Release();
    EXPECT_EQ(driver->texturememoryusage, 0);
    Texture::SetTrilinearFilterMode(true);
    Texture::SetAnisotropy(2.0f);
}

TEST_F(GLTextureTest, TexFilesLoadOnTheOpenGLDriver)
{
    // This local folder hides the fixture's member of the same name.
    TempFolder folder;
    std::vector<std::vector<uint8_t>> faces(6, std::vector<uint8_t>(8 * 8 * 4, 99));
    const struct
    {
        const char* name;
        // The pixel data has to match the stated size. DXT1 takes 8 bytes a block, so 8 x 8 texels
        // of depth 2 need 4 * 8 * 2 = 64 bytes, and the 4 x 4 x 4 intensity volume needs 64 bytes
        // at one byte a texel.
        TexWriter file;
    } cases[] = {
        {"chain", TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 8, 8, {faces[0]}, true)},
        {"100x60 chain", TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 100, 60,
                                               {std::vector<uint8_t>(100 * 60 * 4, 7)}, true)},
        {"cube", TexWriter::FromPixels(Texture::RGBA, Texture::Cubemap, 8, 8, faces, true)},
        {"DXT1 of depth 2", TexWriter::FromPixels(Texture::DXT1, Texture::Texture2D, 8, 8,
                                                  {std::vector<uint8_t>(64, 1)}, false, 2)},
        {"3D intensity", TexWriter::FromPixels(Texture::Intensity, Texture::Texture3D, 4, 4,
                                               {std::vector<uint8_t>(64, 5)}, false, 4)},
        {"one level", TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 8, 8, {faces[0]}, false)},
        {"target 0", TexWriter::FromPixels(Texture::RGBA, 0, 8, 8, {faces[0]}, true)},
        {"target 5", TexWriter::FromPixels(Texture::RGBA, 5, 8, 8, {faces[0]}, true)},
        {"DXT5 chain", ValidTex(Texture::DXT5, 16, 8, true)},
        {"256 x 128 chain", ValidTex(Texture::RGBA, 256, 128, true)},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> bytes = c.file.Bytes();
        // Building the string from a range keeps zero bytes, which would end a string built from a
        // plain character pointer.
        folder.Write("t.tex", std::string(bytes.begin(), bytes.end()));
        PrintCapture quiet;
        Texture* texture = Texture::Load(folder.Path("t.tex"));
        ASSERT_NE(texture, nullptr) << c.name;
        // Targets without a GL form of their own (0, 5) load as 2D textures.
        const std::string name = c.name;
        EXPECT_EQ(texture->GetTarget(), name == "cube"           ? Texture::Cubemap
                                        : name == "3D intensity" ? Texture::Texture3D
                                                                 : Texture::Texture2D)
            << c.name;
        // Binding sends the sampling state for the target that was chosen, so a wrong target would
        // leave a GL error for the check below.
        texture->Bind(0);
        texture->Release();
        OpenGL::CheckError();
    }
    EXPECT_EQ(driver->texturememoryusage, 0);
}

} // namespace Tandrevel

namespace Tandrevel
{

// Every format moves at most a level's size either way: an upload reads from a block of exactly
// that size (the sanitizer reports any read past it) and a read-back leaves a guard after it.
TEST_F(GLTextureTest, EveryFormatTransfersWithinItsLevelSize)
{
    // In the first shape an RGB row is 5 * 3 = 15 bytes. With GL's default row alignment of 4,
    // each such row would be taken as 16 bytes, and the transfer would run past the end of the
    // level.
    const struct
    {
        int32_t target, width, height, depth;
    } shapes[] = {
        {Texture::Texture2D, 5, 3, 1}, // odd rows
        {Texture::Cubemap, 4, 4, 1},
        {Texture::Texture3D, 3, 2, 2},
    };
    for (const auto& shape : shapes)
        for (int32_t format = 0; format <= Texture::R32UI; ++format)
        {
            // Numbers that are no format, and formats the driver can't store in this shape, are
            // skipped. The known-format test comes first, so CanStore is asked only about real
            // formats.
            if (!Texture::IsKnownFormat(format) || !Texture::CanStore(shape.width, shape.height, shape.depth, format,
                                                                      shape.target, Texture::Mipmaps, 1, 0, driver))
                continue;
            Texture* texture = driver->CreateTexture();
            // Target and depth decide what storage is needed, so both are set before Initialize.
            texture->target = shape.target;
            texture->depth = shape.depth;
            ASSERT_TRUE(texture->Initialize(shape.width, shape.height, format, Texture::Mipmaps)) << format;
            // The largest and the smallest level are the edge cases. In a block-compressed format,
            // a level smaller than a block still takes a whole block.
            const int32_t last = texture->CountMipmaps() - 1;
            for (int32_t level : {0, last})
            {
                const size_t size = size_t(texture->GetMipmapSize(level));
                std::vector<uint8_t> pixels(size);
                for (size_t i = 0; i < size; ++i)
                    pixels[i] = uint8_t(i * 5 + 1);
                // The last face is used, which is 5 for a cube map and 0 for the other shapes, so
                // the face index is tested at its upper end.
                texture->SetPixels(pixels.data(), level, 0, texture->CountFaces() - 1);
                if (!Texture::HasReadBack(format))
                    continue;
                std::vector<uint8_t> back(size + 16, 0xee);
                texture->GetPixels(back.data(), level, 0, texture->CountFaces() - 1);
                // Only the 16 guard bytes are compared here. The contents of the level are checked
                // by other tests.
                EXPECT_EQ(std::vector<uint8_t>(back.begin() + long(size), back.end()), std::vector<uint8_t>(16, 0xee))
                    << "format " << format << " target " << shape.target << " level " << level;
            }
            texture->Release();
            OpenGL::CheckError();
        }
    // Frames beyond the first allocate nothing more: one texture image, once.
    GLCallCounter::teximages = 0;
    // One frame is 64 * 64 * 4 = 16384 bytes, so storage for each of a million frames would take
    // about 16 GB. The counter is set to zero just before, because the textures above also made
    // images.
    Texture* many = Texture::Create(64, 64, Texture::RGBA, 0, 1000000);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(GLCallCounter::teximages, 1);
    many->Release();
    EXPECT_EQ(driver->texturememoryusage, 0);
}

TEST_F(GLTextureTest, CopiesMatchTheirSourceAndAlphaSamplesWhite)
{
    Texture* flat = Texture::Create(8, 4, Texture::RGBA, Texture::Mipmaps);
    Texture* cube = Texture::CubeMap(4, 4, Texture::RGBA, Texture::Mipmaps);
    flat->SetClampMode(true, false, true);
    cube->SetClampMode(false, true);
    for (Texture* source : {flat, cube})
        for (int32_t face = 0; face < source->CountFaces(); ++face)
            for (int32_t level = 0; level < source->CountMipmaps(); ++level)
            {
                std::vector<uint8_t> pixels(size_t(source->GetMipmapSize(level)));
                // Each face and level starts from its own value, for example 1 * 40 + 2 * 7 = 54
                // for face 1, level 2. A copy that mixed up faces or levels would therefore not
                // match.
                for (size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = uint8_t(i * 3 + size_t(face) * 40 + size_t(level) * 7);
                source->SetPixels(pixels.data(), level, 0, face);
            }
    const int32_t textures = driver->CountTextures();
    for (Texture* source : {flat, cube})
    {
        auto* copy = static_cast<Texture*>(source->Copy());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(driver->CountTextures(), textures + 1);
        EXPECT_EQ(copy->GetTarget(), source->GetTarget());
        EXPECT_EQ(copy->CountMipmaps(), source->CountMipmaps());
        for (int32_t axis = 0; axis < 3; ++axis)
            EXPECT_EQ(copy->GetClampMode(axis), source->GetClampMode(axis)) << axis;
        for (int32_t face = 0; face < source->CountFaces(); ++face)
            for (int32_t level = 0; level < source->CountMipmaps(); ++level)
            {
                std::vector<uint8_t> expected(size_t(source->GetMipmapSize(level))), actual(expected.size());
                source->GetPixels(expected.data(), level, 0, face);
                copy->GetPixels(actual.data(), level, 0, face);
                EXPECT_EQ(actual, expected) << "face " << face << " level " << level;
            }
        // Releasing the copy inside the loop brings the count back, so the next source is also
        // expected to add exactly one texture.
        copy->Release();
    }
    Texture* multisampled = Texture::Create(8, 8, Texture::RGBA, 0, 1, 4);
    ASSERT_NE(multisampled, nullptr);
    EXPECT_EQ(multisampled->Copy(), nullptr);
    // The one extra texture is the multisampled source itself, so the refused copy left nothing
    // behind.
    EXPECT_EQ(driver->CountTextures(), textures + 1);
    for (Texture* t : {flat, cube, multisampled})
        t->Release();

    // An alpha texture of 200 samples (1, 1, 1, 200/255): its alpha goes to red, the product of
    // its colour channels to green.
    Shader* shader = Shader::Load(Write("Alpha.shader", CoverVertex,
                                        "#version 400\n"
                                        "uniform sampler2D texture0;\n"
                                        "out vec4 fragment;\n"
                                        "void main()\n"
                                        "{\n"
                                        "    vec4 t = texture(texture0, vec2(0.5));\n"
                                        "    fragment = vec4(t.a, t.r * t.g * t.b, 0.0, 1.0);\n"
                                        "}"));
    ASSERT_NE(shader, nullptr);
    Texture* alpha = Texture::Create(2, 2, Texture::Alpha);
    const uint8_t texels[4] = {200, 200, 200, 200};
    alpha->SetPixels(texels, 0);
    alpha->Bind(0);
    // Without the swizzle, the lone red channel would sample as (200/255, 0, 0, 1), and the pixel
    // would have red 255 and green 0 instead of 200 and 255.
    EXPECT_EQ(DrawPixel(shader), (std::vector<uint8_t>{200, 255, 0, 255}));
    glUseProgram(0);
    alpha->Release();
    shader->Release();
}

// An array's layers are textures of their own: what is written into a layer, and the mipmaps
// built from it, are the array's, the other layers keep theirs, a shader samples any layer
// through the array, and only the array counts in texture memory. The array lives while a view
// holds it.
TEST_F(GLTextureTest, ArrayLayersAreTexturesOfTheirOwn)
{
    // Layer views depend on the driver, and nothing below can work without them, so the test stops
    // here if they are not available.
    ASSERT_TRUE(driver->texturelayerviews);
    const int64_t memory = driver->texturememoryusage;
    Texture* array = Texture::Array(4, 4, 3, Texture::RGBA);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetTarget(), Texture::Texture2DArray);
    EXPECT_EQ(array->CountMipmaps(), 3);
    EXPECT_EQ(array->GetMipmapSize(1), int64_t(2 * 2 * 4 * 3));
    // The full chain of a 4 x 4 layer has 16 + 4 + 1 texels of 4 bytes, and there are three
    // layers: 252 bytes. The array allocates the whole chain at once, although each view starts
    // with a single level.
    const int64_t arraybytes = (16 + 4 + 1) * 4 * 3;
    EXPECT_EQ(driver->texturememoryusage, memory + arraybytes);
    Texture* layers[3] = {};
    for (int32_t i = 0; i < 3; ++i)
    {
        layers[i] = Texture::LayerView(array, i);
        ASSERT_NE(layers[i], nullptr) << i;
        EXPECT_EQ(layers[i]->GetTarget(), Texture::Texture2D);
        EXPECT_EQ(layers[i]->CountMipmaps(), 1);
        // The layers are filled with 10, 60 and 110, so each one can be recognised in the array
        // later.
        const std::vector<uint8_t> texels(16 * 4, uint8_t(10 + 50 * i));
        layers[i]->SetPixels(texels.data());
    }
    EXPECT_EQ(driver->texturememoryusage, memory + arraybytes);
    // This gives up the test's own reference. The pointer is still used below and stays valid only
    // because the three views hold the array, so they must be released last.
    array->Release();

    // Layer 1 gets a chain of its own, from a level 0 of two colours: level 1 is their mean.
    std::vector<uint8_t> level0(16 * 4);
    // Texels alternate between 200 and 100 along each row of four, so every 2 x 2 block holds two
    // of each and averages to 150.
    for (size_t i = 0; i < level0.size(); ++i)
        level0[i] = (i / 4) % 2 ? 100 : 200;
    layers[1]->SetPixels(level0.data());
    ASSERT_TRUE(layers[1]->BuildMipmaps());
    EXPECT_EQ(layers[1]->CountMipmaps(), 3);
    std::vector<uint8_t> level1(2 * 2 * 4);
    layers[1]->GetPixels(level1.data(), 1);
    EXPECT_EQ(level1, std::vector<uint8_t>(level1.size(), 150));
    // Level 0 of the array is 4 * 4 * 4 * 3 = 192 bytes, one layer after another, so layer 1 lies
    // in bytes 64 to 127. Only that part may have changed.
    std::vector<uint8_t> all(size_t(array->GetMipmapSize(0)));
    array->GetPixels(all.data());
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 64), std::vector<uint8_t>(64, 10));
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 64, all.begin() + 128), level0);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 128, all.end()), std::vector<uint8_t>(64, 110));
    EXPECT_EQ(driver->texturememoryusage, memory + arraybytes);

    Shader* shader = Shader::Load(Write("Layers.shader", CoverVertex,
                                        "#version 400\n"
                                        "uniform sampler2DArray texture0;\n"
                                        "out vec4 fragment;\n"
                                        "void main()\n"
                                        "{\n"
                                        "    fragment = textureLod(texture0, vec3(0.5, 0.5, 2.0), 0.0);\n"
                                        "}"));
    ASSERT_NE(shader, nullptr);
    array->Bind(0);
    // The shader reads layer 2, filled with 110 in every channel including alpha. It asks for
    // level 0 explicitly because no mipmaps were built for that layer.
    EXPECT_EQ(DrawPixel(shader), (std::vector<uint8_t>{110, 110, 110, 110}));
    glUseProgram(0);
    shader->Release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Each of these must return null: a layer outside 0 to 2, a view of something that is not an
    // array, an array without layers, one in a compressed or depth format, and a copy of an array.
    EXPECT_EQ(Texture::LayerView(array, 3), nullptr);
    EXPECT_EQ(Texture::LayerView(array, -1), nullptr);
    EXPECT_EQ(Texture::LayerView(layers[0], 0), nullptr);
    EXPECT_EQ(Texture::Array(4, 4, 0, Texture::RGBA), nullptr);
    EXPECT_EQ(Texture::Array(4, 4, 2, Texture::DXT1), nullptr);
    EXPECT_EQ(Texture::Array(4, 4, 2, Texture::Depth), nullptr);
    EXPECT_EQ(array->Copy(), nullptr);
    // The last view to go takes the array with it, so the memory count returns to its value from
    // before the test.
    for (Texture* layer : layers)
        layer->Release();
    EXPECT_EQ(driver->texturememoryusage, memory);
}

} // namespace Tandrevel

namespace Tandrevel
{

// Mutated files load or fail with one of the loader's lines, and leave no GL error and no
// texture memory behind, in every loading mode.
TEST_F(GLTextureTest, MutatedTexFilesLoadOrFailWithTheirLine)
{
    const std::vector<std::string> seeds = TexSeeds();
    Mutator mutator(4321);
    const std::string path = folder.Path("f.tex");
    for (int32_t i = 0; i < 300; ++i)
    {
        // The same file is overwritten each time, while the seed and the loading mode both advance
        // with i. Round 4, for example, uses mode 1.
        folder.Write("f.tex", mutator.Mutate(seeds[size_t(i) % seeds.size()]));
        Texture::SetLoadingMode(i % 3);
        PrintCapture capture;
        // The GL check runs inside the same call as the load, so a pending GL error and an engine
        // error both end up in the returned text.
        std::string error = EngineError([&] {
            LoadAndStream(path);
            OpenGL::CheckError();
        });
        ASSERT_EQ(error, "") << i;
        for (const std::string& line : capture.lines)
            ASSERT_TRUE(IsTextureLine(line)) << i << ": " << line;
        // Checked in every round, so a leak is tied to the file that caused it and does not build
        // up unnoticed.
        ASSERT_EQ(driver->texturememoryusage, 0) << i;
    }
    // A failed assertion above skips this line, but the fixture sets the same mode again before
    // the next test.
    Texture::SetLoadingMode(Texture::Instant);
}

} // namespace Tandrevel
