/*
 * Exercises window graphics contexts on a live OpenGL driver: creation, state, clearing,
 * read-back, switching and destruction. Each test opens windows through the fixture, whose newest
 * window is windows.back(), then compares three notions of "current": Context::GetCurrent,
 * Buffer::GetCurrent and the native context. The first two name what the engine draws to, while
 * the native one may be switched underneath them, and several tests force that split. Pixels read
 * back show which window a clear really reached. The last test shuts the engine down and gives up
 * the driver itself.
 */
#include "GLTest.h"

#include "EngineError.h"

#include "assets/Shader.h"
#include "core/Object.h"
#include "graphics/Buffer.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL.h"
#include "platform/System.h"

#include <cstring>

namespace Tandrevel
{

namespace
{

// Adds nothing to the fixture; it gives these tests their suite name and access to driver,
// windows, OpenContext and Pixel.
class ContextTest : public GLTest
{
};

// Bytes run red, green, blue, alpha. ClearTo(context, 1, 0, 0) clears with alpha 1, so it reads
// back as 255, 0, 0, 255.
const std::vector<uint8_t> BlackPixel = {0, 0, 0, 255};
const std::vector<uint8_t> RedPixel = {255, 0, 0, 255};
const std::vector<uint8_t> GreenPixel = {0, 255, 0, 255};
const std::vector<uint8_t> BluePixel = {0, 0, 255, 255};

// Clear fills with the context's own colour, so the colour must be set first and stays changed
// afterwards. The context need not be the current one.
void ClearTo(Context* context, float r, float g, float b)
{
    context->SetColor(r, g, b, 1);
    context->Clear(Buffer::Color);
}

TEST_F(ContextTest, CreateShowsBlackAndLeavesTheColourWhite)
{
    // The counter is shared by all contexts and runs on between tests, so only its growth is
    // compared.
    int32_t swaps = NativeContext::swapcount;
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(NativeContext::swapcount, swaps + 1);
    EXPECT_EQ(Pixel(context, 0, 0), BlackPixel);
    // The black shown at creation must not remain as the drawing colour.
    EXPECT_EQ(context->GetColor(), Vec4(1, 1, 1, 1));
    EXPECT_EQ(context->GetWindow(), windows.back());
    EXPECT_EQ(windows.back()->context, context);
    EXPECT_EQ(Context::GetCurrent(), context);
    EXPECT_EQ(Buffer::GetCurrent(), context);
    EXPECT_EQ(context->version, 400);
    EXPECT_EQ(context->GetClass(), Object::ContextClass);
    EXPECT_EQ(context->GetClassName(), "Context");
    EXPECT_EQ(context->Debug(), "{window=" + Object::GetAddress(windows.back()) + "}");
    // A window holds one context at most; a second Create raises an error, whose text EngineError
    // hands back.
    EXPECT_EQ(EngineError([&] { Context::Create(windows.back()); }), "Error: Window already has a context.");

    // A hidden window's context is neither cleared nor presented.
    swaps = NativeContext::swapcount;
    EXPECT_NE(OpenContext(320, 240, Window::Hidden), nullptr);
    EXPECT_EQ(NativeContext::swapcount, swaps);
}

TEST_F(ContextTest, DriverAndContextState)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(driver->GetClearColor(), Vec4(0, 0, 0, 0));
    driver->SetClearColor(0.1f, 0.2f, 0.3f, 0.5f);
    // Without a fourth argument the alpha is kept: 0.5 from the call before is still there in the
    // result.
    driver->SetClearColor(0.4f, 0.5f, 0.6f);
    EXPECT_EQ(driver->GetClearColor(), Vec4(0.4f, 0.5f, 0.6f, 0.5f));
    context->SetColor(1, 1, 1, 0.5f);
    context->SetColor(0.2f, 0.4f, 0.6f);
    EXPECT_EQ(context->GetColor(), Vec4(0.2f, 0.4f, 0.6f, 0.5f));

    EXPECT_EQ(context->GetBlendMode(), 0);
    context->SetBlendMode(3);
    EXPECT_EQ(driver->blendmode, 3);
    // The same three values are set through the context and then through the driver in reverse
    // order. Equal matrices show that the result depends on the values, not on the order of the
    // calls, and that setting them again does not accumulate.
    context->SetRotation(90);
    context->SetTranslation(10, 20);
    context->SetScale(2, 3);
    Mat4 first = driver->drawmatrix;
    driver->SetScale(2, 3);
    driver->SetTranslation(10, 20);
    driver->SetRotation(90);
    EXPECT_EQ(driver->drawmatrix, first);
    // Translation is applied last, so neither the scale of 2 by 3 nor the quarter turn alters the
    // 10, 20.
    EXPECT_EQ(driver->drawmatrix[3], Vec4(10, 20, 0, 1));

    // y counts from the top of the 640 by 480 back buffer.
    driver->SetScissor(10, 20, 30, 40);
    // OpenGL counts the box from the bottom edge, so the expected y is 480 - 20 - 40 = 420.
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{10, 420, 30, 40}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // An all-zero rectangle means no scissor; it switches the test off rather than clipping
    // everything away.
    driver->SetScissor(0, 0, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    context->SetMultisample(false);
    EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE));
    context->SetMultisample(true);
    EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));

    EXPECT_EQ(context->GetColorTexture(0), nullptr);
    EXPECT_EQ(context->GetDepthTexture(), nullptr);
    EXPECT_EQ(context->CountColorTextures(), 0);
    EXPECT_EQ(EngineError([&] { context->Blit(context, Buffer::Color); }),
              "Error: Backbuffer can not be blit to other buffers.");
    // A context draws to its window and has no attachments to replace, so even null is refused.
    EXPECT_EQ(EngineError([&] { context->SetColorTexture(nullptr); }), "Can't call SetColor() for a graphics context");
    EXPECT_EQ(EngineError([&] { context->SetDepthTexture(nullptr); }), "Can't call SetDepth() for a graphics context");
    EXPECT_EQ(context->GetShader(), nullptr);

    // Null changes nothing; a mask without the colour and depth bits clears nothing.
    Context::SetCurrent(nullptr);
    EXPECT_EQ(Context::GetCurrent(), context);
    ClearTo(context, 1, 0, 0);
    // With green set, a clear that wrongly took Color1 for the colour bit would turn the red pixel
    // green.
    context->SetColor(0, 1, 0, 1);
    context->Clear(Buffer::Color1);
    EXPECT_EQ(Pixel(context, 5, 5), RedPixel);
}

TEST_F(ContextTest, ClearingAnotherWindowKeepsTheCurrentOne)
{
    OpenGL2Context* a = OpenContext();
    OpenGL2Context* b = OpenContext(320, 240);
    ASSERT_TRUE(a && b);
    // The window opened last is current, so the first is enabled again to make the clear of b a
    // switch away and back.
    a->Enable();
    ClearTo(a, 1, 0, 0);
    ClearTo(b, 0, 0, 1);
    EXPECT_EQ(Context::GetCurrent(), a);
    EXPECT_EQ(Buffer::GetCurrent(), a);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The widths differ, 640 against 320, so a viewport left over from b would show here.
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(Pixel(a, 1, 1), RedPixel);
    EXPECT_EQ(Pixel(b, 1, 1), BluePixel);
}

TEST_F(ContextTest, ReadsTopRowFirstAndDepthAsFloats)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    ClearTo(context, 1, 0, 0);
    // The top ten rows in green, through a scissor that counts from the top.
    driver->SetScissor(0, 0, 640, 10);
    ClearTo(context, 0, 1, 0);
    // Rows 9 and 10 lie on either side of the scissor's edge, which catches an offset of one as
    // well as a flipped image.
    EXPECT_EQ(Pixel(context, 0, 0), GreenPixel);
    EXPECT_EQ(Pixel(context, 0, 9), GreenPixel);
    EXPECT_EQ(Pixel(context, 0, 10), RedPixel);

    // Depth writes are off after Enable: the clear turns them on for itself and back off.
    driver->SetScissor(0, 470, 640, 10);
    // The clear value is set in OpenGL directly and put back to 1.0 below, so later depth clears
    // are not affected.
    glClearDepth(0.25);
    context->Clear(Buffer::Depth);
    driver->SetScissor(0, 0, 0, 0);
    glClearDepth(1.0);
    GLboolean writes = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_FALSE(writes);
    // One float for each pixel; GetPixels takes a byte pointer, so the caller must size the block
    // for the component it asks for.
    std::vector<float> depth(640 * 480);
    context->GetPixels(reinterpret_cast<uint8_t*>(depth.data()), Buffer::Depth);
    // Index 0 is the top left pixel, outside the cleared strip; 479 * 640 starts the bottom row,
    // inside it. Reading bottom row first would swap the two values.
    EXPECT_EQ(depth[0], 1.0f);
    EXPECT_NEAR(depth[479 * 640], 0.25f, 1e-6f); // 24 bits of depth

    // Any other component gives zeros, not what the block held.
    std::vector<uint8_t> other(640 * 480 * 4, 7);
    context->GetPixels(other.data(), Buffer::Color1);
    EXPECT_EQ(std::count(other.begin(), other.end(), 0), std::ptrdiff_t(other.size()));
}

TEST_F(ContextTest, OffscreenWorkKeepsTheWindowCurrent)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    auto* background = static_cast<OpenGL2Context*>(driver->backgroundcontext);
    ClearTo(context, 1, 0, 0);
    ClearTo(background, 0, 0, 1); // the hidden context is cleared, the window stays current
    EXPECT_EQ(Context::GetCurrent(), context);

    driver->EnableBackgroundContext();
    // Only the native context moves; the engine's current context and buffer still name the
    // window.
    EXPECT_EQ(NativeContext::GetCurrent(), background->handle);
    EXPECT_EQ(Context::GetCurrent(), context);
    EXPECT_EQ(Buffer::GetCurrent(), context);
    // Null for the buffer means going back to the current context's back buffer, which also
    // restores its native context. Context::SetCurrent(nullptr), by contrast, changes nothing.
    Buffer::SetCurrent(nullptr);
    EXPECT_EQ(NativeContext::GetCurrent(), context->handle);
    ClearTo(context, 0, 1, 0);
    EXPECT_EQ(Pixel(context, 3, 3), GreenPixel);
    EXPECT_EQ(Pixel(background, 3, 3), BluePixel);

    // After the switch below the window, acting on the back buffer returns to its own context.
    driver->MakeBackgroundContextCurrent();
    EXPECT_EQ(NativeContext::GetCurrent(), background->handle);
    ClearTo(context, 1, 0, 0);
    // Checked before any pixel is read, so the switch back must come from the clear itself.
    EXPECT_EQ(NativeContext::GetCurrent(), context->handle);
    EXPECT_EQ(Pixel(context, 3, 3), RedPixel);
    EXPECT_EQ(Pixel(background, 3, 3), BluePixel);
}

TEST_F(ContextTest, DestroyedContextsLeaveNoPointerBehind)
{
    auto* background = static_cast<OpenGL2Context*>(driver->backgroundcontext);
    // The current one, GL-current.
    OpenGL2Context* first = OpenContext();
    ASSERT_NE(first, nullptr);
    // Releasing the window destroys its context too, so first dangles from here on; the entry is
    // popped to keep no released window in the list.
    windows.back()->Release();
    windows.pop_back();
    EXPECT_EQ(Context::GetCurrent(), background);
    EXPECT_EQ(Buffer::GetCurrent(), background);
    EXPECT_EQ(NativeContext::GetCurrent(), background->handle);

    // One the driver still names while GL is on the background context.
    OpenGL2Context* second = OpenContext();
    ASSERT_NE(second, nullptr);
    driver->MakeBackgroundContextCurrent();
    windows.back()->Release();
    windows.pop_back();
    EXPECT_EQ(Context::GetCurrent(), background);
    EXPECT_EQ(Buffer::GetCurrent(), background);

    // A window context destroyed while another is current: that one keeps its place and its
    // vertex array still draws.
    OpenGL2Context* kept = OpenContext();
    OpenGL2Context* other = OpenContext(320, 240);
    kept->Enable();
    windows.back()->Release();
    windows.pop_back();
    EXPECT_EQ(Context::GetCurrent(), kept);
    GLint vertexarray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexarray);
    EXPECT_EQ(GLuint(vertexarray), static_cast<OpenGL4Context*>(kept)->vertexarray);
    // Vertex arrays are not shared between contexts, so two contexts can use the same number for
    // different ones. Deleting the other context's array while this one is GL-current could delete
    // this one's instead.
    EXPECT_TRUE(glIsVertexArray(GLuint(vertexarray)));
    (void)other;

    // The background context still draws.
    ClearTo(background, 0, 1, 0);
    EXPECT_EQ(Pixel(background, 1, 1), GreenPixel);
}

TEST_F(ContextTest, ShutdownReleasesTheBackgroundContextAndKeepsTheDriver)
{
    int32_t windowsbefore = CountNativeWindows();
    ASSERT_EQ(windowsbefore, 1); // the background context's hidden window
    System::Shutdown();
    EXPECT_EQ(driver->backgroundcontext, nullptr);
    EXPECT_EQ(CountNativeWindows(), 0);
    EXPECT_EQ(NativeContext::GetCurrent(), nullptr);
    EXPECT_EQ(Context::GetCurrent(), nullptr);
    // With no background context left, both calls must do nothing rather than fail.
    driver->EnableBackgroundContext();
    driver->MakeBackgroundContextCurrent();
    EXPECT_EQ(NativeContext::GetCurrent(), nullptr);
    EXPECT_EQ(GraphicsDriver::current, driver);

    // A context made afterwards shares nothing with the old ones: it gets buffers it can see.
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    // glIsBuffer knows only names that exist in the current context's share group, so names left
    // from before the shutdown would fail here.
    for (uint32_t buffer : driver->uniformbuffers)
        EXPECT_TRUE(glIsBuffer(buffer));
    ClearTo(context, 0, 0, 1);
    EXPECT_EQ(Pixel(context, 1, 1), BluePixel);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The window goes before the driver. Only one was opened, so releasing the last entry covers
    // the list before it is cleared; driver is nulled because its reference is given up here.
    windows.back()->Release();
    windows.clear();
    driver->Release();
    driver = nullptr;
}

} // namespace

} // namespace Tandrevel
