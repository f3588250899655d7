/*
 * Checks off-screen buffers against the GL state beneath them: creation, attachments, clears,
 * blits, read-back and screenshots. Framebuffer objects are not shared between GL contexts, so the
 * fixture's helpers enter the driver's background context to inspect them, while window results
 * are read from the window's own context. Textures keep an attachment count beside their reference
 * count, and the tests follow both as buffers take and drop them. Much of the checking concerns
 * what an operation must leave alone: the current buffer, the bound framebuffer, the draw and read
 * buffers, the shader and the blend mode.
 */
#include "DrawTest.h"
#include "EngineError.h"
#include "GLCallLog.h"
#include "GLTest.h"

#include "assets/Texture.h"
#include "graphics/Blend.h"
#include "opengl/OpenGL2Buffer.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

namespace Tandrevel
{

namespace
{

// An unchecked downcast that reaches the GL fields, such as the framebuffer name and the blit
// shaders. The argument must really be an OpenGL2Buffer.
OpenGL2Buffer* GL(Buffer* buffer)
{
    return static_cast<OpenGL2Buffer*>(buffer);
}

// Fills a 2D RGBA texture's level 0 with the function of (x, y) (memory row y).
void Fill(Texture* texture, const std::function<std::array<uint8_t, 4>(int32_t, int32_t)>& texel)
{
    // The array is sized from level 0 at four bytes a texel, so the texture must be RGBA with 8
    // bits a channel. Widening to size_t before multiplying keeps the product out of 32-bit
    // arithmetic.
    int32_t width = texture->GetWidth(0), height = texture->GetHeight(0);
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            std::array<uint8_t, 4> value = texel(x, y);
            // Rows are packed without padding: in a texture 8 wide, texel (1, 1) starts at byte (1
            // * 8 + 1) * 4 = 36.
            std::copy(value.begin(), value.end(), bytes.begin() + (size_t(y) * width + x) * 4);
        }
    texture->SetPixels(bytes.data(), 0);
}

} // namespace

class BufferTest : public DrawTest
{
protected:
    // Runs the work with the background context GL-current, where the framebuffers live.
    static void InBackground(const std::function<void()>& work)
    {
        // A framebuffer name means something only in the context that generated it. Queried from
        // the window's context, the same number would name nothing or another object.
        static_cast<OpenGL2Context*>(driver->backgroundcontext)->RunGLCurrent(work);
    }

    // The attachment's texture, cube face and level as the framebuffer holds them.
    static std::array<GLint, 3> Attached(Buffer* buffer, GLenum point)
    {
        // Zeros stand for "no face, level 0", so a plain 2D texture at its base level and an
        // attachment that is not a texture both leave the last two values at 0.
        std::array<GLint, 3> values = {};
        InBackground(
            [&]
            {
                glBindFramebuffer(GL_FRAMEBUFFER, GL(buffer)->framebuffer);
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &values[0]);
                GLint type = 0;
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
                // GL answers the face and level queries only for a texture attachment; asked of an
                // empty point or a renderbuffer they raise an error.
                if (type == GL_TEXTURE)
                {
                    glGetFramebufferAttachmentParameteriv(
                        GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &values[1]);
                    glGetFramebufferAttachmentParameteriv(
                        GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &values[2]);
                }
                // Leaves framebuffer 0 bound in the background context, the binding that the
                // creation test also expects to find there.
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
            });
        return values;
    }

    static GLint Name(Texture* texture)
    {
        // 0 is GL's name for no texture, so a null pointer compares equal to an empty attachment.
        // The cast matches the signed values that Attached returns.
        return texture ? GLint(static_cast<OpenGL2Texture*>(texture)->name) : 0;
    }
};

// Depth-only and partial buffers; every refused creation leaves no framebuffer, the same
// contexts and bindings, and nothing leaked.
TEST_F(BufferTest, CreateMakesTheAttachmentsOrNothing)
{
    // The arguments are width, height, number of colour textures, depth, and samples. With no
    // colour texture to measure, the width has to come from the depth texture.
    Buffer* depthonly = Buffer::Create(256, 256, 0, 1, 0);
    ASSERT_NE(depthonly, nullptr);
    EXPECT_EQ(depthonly->CountColorTextures(), 0);
    EXPECT_EQ(depthonly->GetWidth(), 256);
    depthonly->Release();

    // Colour textures sit at 0 and 1, and a third goes to 3, leaving slot 2 empty. The count stays
    // 2: a texture beyond the gap is attached but not counted.
    Buffer* gappy = Buffer::Create(8, 8, 2, 1, 0);
    Texture* third = Texture::Create(8, 8);
    EXPECT_TRUE(gappy->SetColorTexture(third, 3));
    EXPECT_EQ(gappy->CountColorTextures(), 2);
    gappy->Release();
    // The buffer's release must detach the texture; the test's own reference keeps it alive so
    // that its count can still be read.
    EXPECT_EQ(third->attachcount, 0);
    third->Release();

    // A marker name, generated but never bound. Names handed out by a refused creation are
    // expected to follow it, so the loop below looks at the next three for a framebuffer left
    // behind.
    GLuint before = 0;
    InBackground([&] { glGenFramebuffers(1, &before); });
    struct Case
    {
        int32_t width, colors, samples;
        const char* error;
    };
    // The refusals are a side above the texture limit, nine colour textures where there are eight
    // slots, too many samples, a zero width, and nothing to attach. A case with error text is
    // created without depth, so its 0 colours leave the framebuffer with no attachment at all,
    // which GL reports as incomplete.
    for (const Case& each :
         {Case{driver->maxtexturesize + 1, 1, 0, ""}, Case{64, 9, 0, ""},
          Case{64, 1, driver->GetMaxTextureSamples() + 1, ""}, Case{0, 1, 0, ""},
          Case{64, 0, 0, "Error: Framebuffer incomplete: GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"}})
    {
        PrintCapture lines;
        Buffer* buffer = nullptr;
        EXPECT_EQ(EngineError(
                      [&] {
                          buffer = Buffer::Create(each.width, 64, each.colors, each.error[0] ? 0 : 1,
                                                  each.samples);
                      }),
                  each.error);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(Buffer::GetCurrent(), context);
        EXPECT_EQ(Context::GetCurrent(), context);
        InBackground(
            [&]
            {
                // Starts at -1 so that a query that writes nothing cannot pass for the expected 0.
                GLint bound = -1;
                glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
                EXPECT_EQ(bound, 0);
                for (GLuint name = before + 1; name < before + 4; ++name)
                    EXPECT_FALSE(glIsFramebuffer(name)) << each.width << " " << each.colors;
            });
    }
    InBackground([&] { glDeleteFramebuffers(1, &before); });
}

// Attachments: refused ones leave the previous texture where it was, with its reference and
// count; the checks before any GL call; read-back by attachment; counts across buffers.
TEST_F(BufferTest, AttachmentsKeepTheirPlaceWhenRefused)
{
    Buffer* buffer = Buffer::Create(8, 8, 2, 1, 0);
    ASSERT_NE(buffer, nullptr);
    Texture* colour = buffer->GetColorTexture(0);
    Texture* depth = Texture::Create(8, 8, Texture::Depth);
    // The baseline for the refused attachment below: a swap that released the old texture before
    // testing the new one would show as a lower count. The buffer owns this texture, so the test
    // does not release it at the end.
    int32_t references = colour->GetRefCount();
    EXPECT_FALSE(buffer->SetColorTexture(depth, 0));
    EXPECT_EQ(buffer->GetColorTexture(0), colour);
    EXPECT_EQ(colour->GetRefCount(), references);
    EXPECT_EQ(colour->attachcount, 1);
    // The one reference is the test's own; a refusal must not leave the buffer holding another.
    EXPECT_EQ(depth->GetRefCount(), 1);
    EXPECT_EQ(depth->attachcount, 0);
    // The engine's pointer and GL's attachment are separate records, so both are checked: a
    // refusal could restore one and forget the other.
    EXPECT_EQ(Attached(buffer, GL_COLOR_ATTACHMENT0)[0], Name(colour));

    // A cube face and level stay after a refused attachment at another face.
    Texture* cube = Texture::CubeMap(8, 8, Texture::RGBA, Texture::Mipmaps);
    ASSERT_NE(cube, nullptr);
    // Attachment 1, face 2, level 1. All three differ from the defaults, so an attachment restored
    // with face 0 or level 0 is noticed. GL numbers the cube faces consecutively from POSITIVE_X,
    // which is why the expected value is that constant plus 2.
    ASSERT_TRUE(buffer->SetColorTexture(cube, 1, 2, 1));
    EXPECT_FALSE(buffer->SetColorTexture(depth, 1, 5, 0));
    EXPECT_EQ(Attached(buffer, GL_COLOR_ATTACHMENT1),
              (std::array<GLint, 3>{Name(cube), GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, 1}));

    // Refused before any GL call, changing nothing.
    Texture* volume = Texture::Create(8, 8, Texture::RGBA);
    // Only the field is changed, so the refusal has to come from the check of the target. It is
    // set back before the texture is used again.
    volume->target = Texture::Texture3D;
    // Each tuple breaks one limit: slot 8 when the last is 7, a negative slot, face 6 when the
    // last is 5, level 9 when an 8 by 8 texture has levels 0 to 3 at most, and a 3D target.
    for (auto [texture, index, face, level] :
         {std::tuple{colour, 8, 0, 0}, std::tuple{colour, -1, 0, 0}, std::tuple{cube, 1, 6, 0},
          std::tuple{colour, 1, 0, 9}, std::tuple{volume, 1, 0, 0}})
        EXPECT_FALSE(buffer->SetColorTexture(texture, index, face, level)) << index << face << level;
    volume->target = Texture::Texture2D;
    EXPECT_EQ(buffer->GetColorTexture(1), cube);
    EXPECT_EQ(buffer->GetColorTexture(8), nullptr);
    Texture* depthbefore = buffer->GetDepthTexture();
    // None of the three is a depth texture. The old one must keep its place, its count of 1 and
    // its GL attachment.
    EXPECT_FALSE(buffer->SetDepthTexture(volume, 0));
    EXPECT_FALSE(buffer->SetDepthTexture(cube, 6));
    EXPECT_FALSE(buffer->SetDepthTexture(colour, 0));
    EXPECT_EQ(buffer->GetDepthTexture(), depthbefore);
    EXPECT_EQ(depthbefore->attachcount, 1);
    EXPECT_EQ(Attached(buffer, GL_DEPTH_ATTACHMENT)[0], Name(depthbefore));

    // Has one colour texture and no depth. Taking that texture away would leave the framebuffer
    // with nothing attached, so the null is refused.
    Buffer* colourless = Buffer::Create(8, 8, 1, 0, 0);
    EXPECT_FALSE(colourless->SetColorTexture(nullptr, 0));

    // Read-back: Color1 reads attachment 1; two bits or an absent attachment read nothing.
    Texture* second = Texture::Create(8, 8);
    // Each texel holds its own coordinates. Texel 9 of an 8-wide image is column 1, row 1, so it
    // must read {1, 1, 7, 255}; rows read upside down would give 6 for the second value.
    Fill(second, [](int32_t x, int32_t y) { return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 7, 255}; });
    ASSERT_TRUE(buffer->SetColorTexture(second, 1));
    std::vector<uint8_t> pixels(8 * 8 * 4, 99);
    buffer->GetPixels(pixels.data(), Buffer::Color1);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 4 * 9, pixels.begin() + 4 * 10),
              (std::vector<uint8_t>{1, 1, 7, 255}));
    // Filled with 99 so that any byte written by a refused read shows up.
    std::vector<uint8_t> untouched(8 * 8 * 4, 99);
    buffer->GetPixels(untouched.data(), Buffer::Color0 | Buffer::Color1);
    buffer->GetPixels(untouched.data(), Buffer::Color5);
    EXPECT_EQ(untouched, std::vector<uint8_t>(8 * 8 * 4, 99));

    // A texture attached to two buffers: reloads are refused until both are gone.
    ASSERT_TRUE(colourless->SetColorTexture(second, 0));
    // The count is of attachments, one in each buffer, not of references held by the test.
    EXPECT_EQ(second->attachcount, 2);
    PrintCapture lines;
    EXPECT_FALSE(second->Reload(0));
    buffer->Release();
    colourless->Release();
    EXPECT_EQ(second->attachcount, 0);
    // The cube lost attachment 1 to the second texture earlier, so its count had to fall at that
    // replacement.
    EXPECT_EQ(cube->attachcount, 0);
    for (Texture* texture : {depth, cube, volume, second})
        texture->Release();
}

// Clears by mask, depth included after Enable; Enable and SetCurrent; blits between buffers and
// to the window.
TEST_F(BufferTest, ClearsAndBlits)
{
    Buffer* buffer = Buffer::Create(Size, Size, 2, 1, 0);
    ASSERT_NE(buffer, nullptr);
    auto texel = [&](int32_t attachment, int32_t x, int32_t y)
    {
        // GetPixels writes the whole attachment, so the array must hold all of it even though one
        // texel is wanted. Texel (5, 5) of the 64-wide buffer lies at byte (5 * 64 + 5) * 4 =
        // 1300.
        std::vector<uint8_t> pixels(size_t(Size) * Size * 4);
        buffer->GetPixels(pixels.data(), attachment);
        size_t at = (size_t(y) * Size + x) * 4;
        return std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + 4);
    };
    auto depthat = [&]
    {
        float value = -1;
        InBackground(
            [&]
            {
                glBindFramebuffer(GL_FRAMEBUFFER, GL(buffer)->framebuffer);
                glPixelStorei(GL_PACK_ROW_LENGTH, 0);
                glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
                glPixelStorei(GL_PACK_ROW_LENGTH, Size);
                // The raw GL clear further down draws into whatever is bound, so the current
                // buffer's framebuffer must be back in place after the read.
                glBindFramebuffer(GL_FRAMEBUFFER, GL(Buffer::GetCurrent())->framebuffer);
            });
        return value;
    };
    buffer->Enable();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], Size);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // The order matters. Color1 is cleared to 0 first, then Color sets both attachments to 200,
    // and the depth clear, with 50 as its colour, must leave them at 200. So Color means every
    // colour attachment in a clear.
    for (auto [mask, colour, cleared] :
         {std::tuple{Buffer::Color1, 0, false}, std::tuple{Buffer::Color, 200, false},
          std::tuple{Buffer::Depth, 50, true}})
    {
        buffer->SetColor(float(colour) / 255.0f, 0, 0, 1);
        // Set after the buffer's colour: the 200 read back shows that Clear applies the buffer's
        // own colour, not the one last given to the driver.
        driver->SetClearColor(0, 0, 0);
        buffer->Clear(mask);
    }
    EXPECT_EQ(texel(Buffer::Color0, 5, 5)[0], 200);
    EXPECT_EQ(texel(Buffer::Color1, 5, 5)[0], 200);
    EXPECT_FLOAT_EQ(depthat(), 1.0f);
    // glClear obeys the depth mask, so writes must be on for the 0.25 to arrive. The clear value
    // then returns to 1 and the mask goes off, which sets up the next check.
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    EXPECT_FLOAT_EQ(depthat(), 0.25f);
    // Called with depth writes off: Clear must switch them on or the 0.25 would stay, and switch
    // them off again, as the mask query confirms.
    buffer->Clear(Buffer::Depth);
    EXPECT_FLOAT_EQ(depthat(), 1.0f);
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_FALSE(mask);
    Buffer::SetCurrent(nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), context);
    // Clearing a buffer that is not current must not make it current.
    buffer->Clear(Buffer::Color);
    EXPECT_EQ(Buffer::GetCurrent(), context);
    driver->EnableBuffer(nullptr);
    EXPECT_EQ(OpenGL2Context::GetGLCurrent(), driver->backgroundcontext);
    context->Enable();

    // Buffer to buffer: equal sizes are copied exactly, a halving averages with Color.
    Buffer* big = Buffer::Create(2 * Size, 2 * Size, 1, 1, 0);
    Fill(big->GetColorTexture(0),
         [](int32_t x, int32_t y) {
             return std::array<uint8_t, 4>{uint8_t((x + y) % 2 ? 255 : 0), 0, 0, 255};
         });
    big->Blit(buffer, Buffer::Color);
    EXPECT_NEAR(texel(Buffer::Color0, 7, 9)[0], 128, 1);
    Fill(big->GetColorTexture(0),
         [](int32_t x, int32_t y) {
             return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), 9, 255};
         });
    Buffer* same = Buffer::Create(2 * Size, 2 * Size, 1, 1, 0);
    big->Blit(same, Buffer::Color | Buffer::Depth);
    std::vector<uint8_t> copied(size_t(4) * Size * Size * 4);
    same->GetPixels(copied.data(), Buffer::Color);
    // Column 3, row 5 of the 128-wide copy, at byte (5 * 128 + 3) * 4 = 2572. Coordinates reach
    // 127, so they fit a byte.
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + (size_t(5) * 2 * Size + 3) * 4,
                                   copied.begin() + (size_t(5) * 2 * Size + 3) * 4 + 4),
              (std::vector<uint8_t>{3, 5, 9, 255}));
    EXPECT_EQ(Buffer::GetCurrent(), context);

    // To the window: texel row 0 at the top, exact whatever the blend mode and draw matrix, the
    // previous shader current afterwards.
    Fill(buffer->GetColorTexture(0),
         [](int32_t x, int32_t y) {
             return std::array<uint8_t, 4>{uint8_t(x * 4), uint8_t(y * 4), 10, 128};
         });
    // Blending, rotation, scale and offset are all set to spoil the result if the blit used them.
    // The texture's alpha of 128 would mix the texels with the cleared window, so exact values
    // prove a plain copy: pixel (13, 2) is 13 * 4 = 52 and 2 * 4 = 8.
    context->SetBlendMode(Blend::Alpha);
    context->SetRotation(30);
    context->SetScale(2, 3);
    context->SetTranslation(5, 7);
    Shader* before = driver->GetDefaultShader();
    driver->SetShader(before);
    ClearWindow();
    buffer->Blit(context, Buffer::Color);
    EXPECT_EQ(Shader::GetCurrent(), before);
    EXPECT_EQ(context->GetBlendMode(), Blend::Alpha);
    std::vector<uint8_t> window = Pixels();
    EXPECT_EQ(Pixel(window, 0, 0), (std::vector<uint8_t>{0, 0, 10, 128}));
    EXPECT_EQ(Pixel(window, 13, 2), (std::vector<uint8_t>{52, 8, 10, 128}));
    EXPECT_EQ(Pixel(window, 63, 63), (std::vector<uint8_t>{252, 252, 10, 128}));
    context->SetRotation(0);
    context->SetScale(1, 1);
    context->SetTranslation(0, 0);
    context->SetBlendMode(Blend::Solid);

    // Multisampled buffers show their colours and depth in the window.
    for (int32_t samples : {1, 4})
    {
        Buffer* multisampled = Buffer::Create(Size, Size, 1, 1, samples);
        ASSERT_NE(multisampled, nullptr) << samples;
        multisampled->SetColor(0.2f, 0.4f, 0.6f, 1.0f);
        multisampled->Clear();
        for (int32_t mask : {Buffer::Color, Buffer::Color | Buffer::Depth})
        {
            // Cleared before each mask, so the second blit cannot pass on pixels left by the
            // first. The expected values are 0.2 * 255 = 51 and 0.6 * 255 = 153.
            ClearWindow();
            multisampled->Blit(context, mask);
            std::vector<uint8_t> shown = Pixel(Pixels(), 30, 40);
            EXPECT_NEAR(shown[0], 51, 1) << samples;
            EXPECT_NEAR(shown[2], 153, 1) << samples;
        }
        multisampled->Release();
    }
    same->Release();
    big->Release();
    buffer->Release();
}

// Buffer to buffer, each mask in as few calls as it allows, with the filter and attachments it
// names; to the window, one draw with the shader of the mask; afterwards the buffer current
// before draws into its whole draw set again, and the window reads its back buffer.
TEST_F(BufferTest, BlitsCopyWhatTheMaskNamesAndRestoreTheDrawSet)
{
    Buffer* full = Buffer::Create(Size, Size, 8, 1, 0);
    Buffer* target = Buffer::Create(Size, Size, 8, 1, 0);
    Buffer* big = Buffer::Create(2 * Size, 2 * Size, 1, 1, 0);
    ASSERT_TRUE(full && target && big);
    // Gives each attachment its own red, 10 for the first up to 220 for the eighth. None is 0, so
    // a copy can be told from the target's cleared colour and from a copy of the wrong attachment.
    for (int32_t k = 0; k < 8; ++k)
        Fill(full->GetColorTexture(k),
             [k](int32_t, int32_t) { return std::array<uint8_t, 4>{uint8_t(30 * k + 10), 0, 0, 255}; });
    target->SetColor(0, 0, 0, 0);
    target->Clear();
    full->SetColor(1, 1, 1, 1);
    full->Clear(Buffer::Depth);
    // A depth checker of 0.25 and 0.75: a filtered halving would give 0.5.
    std::vector<float> checker(size_t(4) * Size * Size);
    // The two terms are the column and row of texel i: i = 1 is (1, 0), odd, so 0.75; i = 129 is
    // (1, 1), even, so 0.25.
    for (size_t i = 0; i < checker.size(); ++i)
        checker[i] = (i % (2 * Size) + i / (2 * Size)) % 2 ? 0.75f : 0.25f;
    big->GetDepthTexture()->SetPixels(checker.data(), 0);

    constexpr GLbitfield C = GL_COLOR_BUFFER_BIT, D = GL_DEPTH_BUFFER_BIT;
    auto at = [](int32_t k) { return GLint(GL_COLOR_ATTACHMENT0 + k); };
    using Blits = std::vector<GLCallLog::Blit>;
    struct Case
    {
        Buffer* source;
        int32_t mask;
        Blits blits;
    };
    // Each expected entry is the buffer bits, the filter, and the attachments read and drawn. One
    // GL blit reads one colour attachment, so further ones need their own calls, while depth can
    // ride with the first. Depth allows only nearest filtering, so linear appears just for the
    // halved colour. Here Color means attachment 0 alone, unlike in a clear. The big buffer has no
    // second attachment, so Color1 copies nothing.
    for (const Case& each :
         {Case{full, Buffer::Color | Buffer::Depth, Blits{{C | D, GL_NEAREST, at(0), at(0)}}},
          Case{full, Buffer::Depth, Blits{{D, GL_NEAREST, GL_NONE, GL_NONE}}},
          Case{full, Buffer::Color, Blits{{C, GL_NEAREST, at(0), at(0)}}},
          Case{big, Buffer::Color, Blits{{C, GL_LINEAR, at(0), at(0)}}},
          Case{big, Buffer::Color1, Blits{}},
          Case{full, Buffer::Color | Buffer::Depth | Buffer::Color2,
               Blits{{C | D, GL_NEAREST, at(0), at(0)}, {C, GL_NEAREST, at(2), at(2)}}},
          Case{full, Buffer::Color1 | Buffer::Color3 | Buffer::Color7,
               Blits{{C, GL_NEAREST, at(1), at(1)}, {C, GL_NEAREST, at(3), at(3)}, {C, GL_NEAREST, at(7), at(7)}}},
          Case{big, Buffer::Depth, Blits{{D, GL_NEAREST, GL_NONE, GL_NONE}}}})
    {
        GLCallLog log;
        each.source->Blit(target, each.mask);
        EXPECT_EQ(GLCallLog::blits, each.blits) << "mask " << each.mask << (each.source == big ? " halved" : "");
    }
    std::vector<uint8_t> pixels(size_t(Size) * Size * 4);
    for (int32_t k = 0; k < 8; ++k)
    {
        target->GetPixels(pixels.data(), Buffer::Color0 << k);
        // Attachments 4 to 6 were never named and stay 0. The halved colour blit overwrote
        // attachment 0, but the case naming Color2 came later and put full's value back, so the
        // cases' order matters.
        bool copied = k <= 3 || k == 7;
        EXPECT_EQ(pixels[(9 * Size + 5) * 4], copied ? 30 * k + 10 : 0) << "attachment " << k;
    }
    std::vector<float> depths(size_t(Size) * Size);
    target->GetPixels(reinterpret_cast<uint8_t*>(depths.data()), Buffer::Depth);
    // The last case wrote the halved depth. Nearest sampling leaves only 0.25 and 0.75, so any
    // averaged value is counted here.
    EXPECT_EQ(std::count_if(depths.begin(), depths.end(),
                            [](float d) { return std::abs(d - 0.25f) > 1e-4f && std::abs(d - 0.75f) > 1e-4f; }),
              0)
        << depths[0];

    // To the window: one strip of two triangles with the mask's own shader.
    for (auto [mask, shader] : {std::pair{Buffer::Color, OpenGL2Buffer::BlitColor},
                                std::pair{Buffer::Color | Buffer::Depth, OpenGL2Buffer::BlitColorAndDepth},
                                std::pair{Buffer::Depth, OpenGL2Buffer::BlitDepth}})
    {
        GLuint query = 0, primitives = 0;
        glGenQueries(1, &query);
        // The query counts the primitives the blit sends to GL; a strip of four vertices makes two
        // triangles.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        GLCallLog log;
        full->Blit(context, mask);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        glDeleteQueries(1, &query);
        EXPECT_EQ(primitives, 2u) << mask;
        // The log can also hold programs that are not blit shaders, such as one made current again
        // afterwards. Only blit programs are kept, so the set must contain the mask's own and no
        // other. Entries in the shader table may be null.
        std::set<GLuint> blitprograms;
        for (GLuint program : GLCallLog::programs)
            for (Shader* each : GL(full)->blitshaders)
                if (each && static_cast<OpenGL2Shader*>(each)->program == program)
                    blitprograms.insert(program);
        ASSERT_NE(GL(full)->blitshaders[shader], nullptr);
        EXPECT_EQ(blitprograms, std::set<GLuint>{static_cast<OpenGL2Shader*>(GL(full)->blitshaders[shader])->program})
            << mask;
    }
    EXPECT_EQ(Buffer::GetCurrent(), context);
    GLint read = 0;
    glGetIntegerv(GL_READ_BUFFER, &read);
    EXPECT_EQ(read, GL_BACK);

    // A G-buffer current before a blit keeps both its draw buffers: a clear reaches both.
    Buffer* gbuffer = Buffer::Create(Size, Size, 2, 1, 0);
    // The two colour copies go through other framebuffers. Afterwards the G-buffer's framebuffer
    // must be bound again with draw buffers 0 and 1; with only one of them, the clear below would
    // miss an attachment.
    Buffer::SetCurrent(gbuffer);
    full->Blit(target, Buffer::Color | Buffer::Color2);
    EXPECT_EQ(Buffer::GetCurrent(), gbuffer);
    GLint drawn[2] = {}, bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_DRAW_BUFFER0, &drawn[0]);
    glGetIntegerv(GL_DRAW_BUFFER1, &drawn[1]);
    glGetIntegerv(GL_READ_BUFFER, &read);
    EXPECT_EQ(bound, GLint(GL(gbuffer)->framebuffer));
    EXPECT_EQ(std::vector<GLint>(drawn, drawn + 2), (std::vector<GLint>{at(0), at(1)}));
    EXPECT_EQ(read, at(0));
    gbuffer->SetColor(1, 0, 0, 1);
    gbuffer->Clear(Buffer::Color);
    for (int32_t attachment : {Buffer::Color0, Buffer::Color1})
    {
        gbuffer->GetPixels(pixels.data(), attachment);
        EXPECT_EQ(pixels[0], 255) << attachment;
    }
    // Back to the window first, so that no released buffer is still the current one.
    Buffer::SetCurrent(nullptr);
    for (Buffer* buffer : {gbuffer, big, target, full})
        buffer->Release();
}

// Screenshots of buffers: the shared folder and numbering, colour texture 0's level 0 whatever
// sizes the buffer, and none of a depth-only buffer.
TEST_F(BufferTest, ScreenshotsWriteColourTextureZero)
{
    PrintCapture lines;
    std::string folder = FileSystem::GetDocumentsPath() + "/" + System::AppName + "/Screenshots";
    // Emptied so that the numbering starts at 1, whatever earlier runs left there.
    std::filesystem::remove_all(folder);
    Buffer* buffer = Buffer::Create(640, 480, 1, 1, 0);
    ASSERT_TRUE(buffer->Screenshot(""));
    // Drawing goes on where it went before.
    EXPECT_EQ(Buffer::GetCurrent(), context);
    std::string first = folder + "/screenshot1.tga";
    // A TGA header takes 18 bytes and the pixels three each: 18 + 640 * 480 * 3 = 921618.
    ASSERT_EQ(std::filesystem::file_size(first), 921618u);
    std::ifstream file(first, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A TGA header keeps width and height in bytes 12 to 15, low byte first: 640 is 2 * 256 + 128
    // and 480 is 1 * 256 + 224.
    EXPECT_EQ(bytes.substr(12, 4), std::string("\x80\x02\xE0\x01", 4));
    ASSERT_TRUE(buffer->Screenshot(""));
    EXPECT_TRUE(std::filesystem::exists(folder + "/screenshot2.tga"));

    // A colour texture larger or smaller than the depth texture, or attached at level 1.
    for (int32_t side : {16, 96})
    {
        Texture* texture = Texture::Create(side, side / 2, Texture::RGBA, Texture::Mipmaps);
        // The 96-wide texture is attached at level 1, which is 48 by 24, yet the file must have
        // level 0's size: 18 + 96 * 48 * 3 = 13842 bytes.
        ASSERT_TRUE(buffer->SetColorTexture(texture, 0, 0, side == 96 ? 1 : 0));
        std::string path = folder + "/level.tga";
        ASSERT_TRUE(buffer->Screenshot(path));
        EXPECT_EQ(std::filesystem::file_size(path), 18u + size_t(side) * (side / 2) * 3);
        // Drops the test's reference only; the buffer holds its own until the texture is replaced
        // or the buffer goes.
        texture->Release();
    }
    // One sample is a plain image in GL and reads back; more samples cannot.
    for (int32_t samples : {1, 4})
    {
        Buffer* sampled = Buffer::Create(8, 4, 1, 1, samples);
        ASSERT_NE(sampled, nullptr);
        std::string path = folder + "/samples" + std::to_string(samples) + ".tga";
        // With four samples the call must report failure and create no file, not an empty one.
        EXPECT_EQ(sampled->Screenshot(path), samples == 1) << samples;
        if (samples == 1)
            EXPECT_EQ(std::filesystem::file_size(path), 18u + 8u * 4u * 3u);
        else
            EXPECT_FALSE(std::filesystem::exists(path));
        sampled->Release();
    }
    Buffer* depthonly = Buffer::Create(32, 32, 0, 1, 0);
    // Makes a different buffer current, to show that a screenshot returns to whatever was current
    // and not simply to the window.
    Buffer::SetCurrent(depthonly);
    ASSERT_TRUE(buffer->Screenshot(folder + "/other.tga"));
    EXPECT_EQ(Buffer::GetCurrent(), depthonly);
    Buffer::SetCurrent(nullptr);
    EXPECT_FALSE(depthonly->Screenshot(folder + "/none.tga"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.tga"));
    depthonly->Release();
    buffer->Release();
}

// Stands on GLTest directly, because its test opens the context itself and shuts the system down
// before it ends.
class BufferShutdownTest : public GLTest
{
};

// A buffer that outlives the driver's shut-down goes without an error.
TEST_F(BufferShutdownTest, ABufferDestroyedAfterShutdownRaisesNothing)
{
    ASSERT_NE(OpenContext(64, 64), nullptr);
    Buffer* buffer = Buffer::Create(16, 16, 1, 1, 0);
    ASSERT_NE(buffer, nullptr);
    // The order is the point: the buffer is made while the driver lives and released once it is
    // gone, so its destruction must not depend on the driver.
    System::Shutdown();
    EXPECT_EQ(EngineError([&] { buffer->Release(); }), "");
}

} // namespace Tandrevel
