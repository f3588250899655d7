/*
 * Checks how the graphics driver starts, what it reports once running and how start-up fails, with
 * Mesa's software rasterizer as the device. The plain tests call GetCurrent themselves, so they
 * can capture the start-up lines and must release the driver for the next start. The fixture tests
 * work on a driver that is already running. The failure tests start the driver in a child process,
 * whose exit code carries the verdict. Properties, the error flag and the current context are
 * shared by the whole process, so a test that changes one sets it again before it ends.
 */
#include "GLTest.h"

#include "EngineError.h"

#include "assets/Texture.h"
#include "core/String.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL.h"
#include "platform/System.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Tandrevel
{

namespace
{

class StartupTest : public GLTest
{
};

TEST(StartupLines, FirstGetCurrentStartsTheDriverOnce)
{
    // The capture must exist before GetCurrent, because the start-up lines are printed during that
    // call.
    PrintCapture lines;
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    ASSERT_GE(lines.lines.size(), 4u);
    EXPECT_EQ(lines.lines[0], "Initializing OpenGL4 graphics driver...");
    EXPECT_EQ(lines.lines[1], "OpenGL version 450");
    EXPECT_EQ(lines.lines[2], "GLSL version 450");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(lines.lines[3].rfind("Device: llvmpipe", 0), 0u) << lines.lines[3];
    EXPECT_EQ(lines.lines[3],
              "Device: " + driver->GetDeviceName() + " (software rasterizer: anisotropy at most 1)");
    // With the lines cleared, the second call must print nothing and return the same pointer: a
    // running driver is handed out again, not restarted.
    lines.lines.clear();
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver);
    EXPECT_TRUE(lines.lines.empty());
    driver->Release();
}

TEST_F(StartupTest, CapabilitiesOfTheRunningDriver)
{
    EXPECT_EQ(driver->GetName(), "OpenGL4");
    EXPECT_EQ(driver->GetClassName(), "GraphicsDriver");
    EXPECT_EQ(driver->featurelevel, 400);
    EXPECT_EQ(driver->deferredlightinglevel, 2);
    EXPECT_TRUE(driver->terraincapability && driver->lightcapability);
    EXPECT_TRUE(driver->IsInitialized() && driver->IsSupported());
    EXPECT_EQ(driver->GetMaxMultisampleMode(), 4);
    EXPECT_EQ(driver->GetMaxTextureSamples(), 4);
    EXPECT_EQ(driver->GetVendor(), GraphicsDriver::OtherVendor);
    EXPECT_EQ(driver->GetMaxTextureUnits(), 32);
    EXPECT_EQ(driver->GetMaxColorAttachments(), 8);
    EXPECT_EQ(driver->maxtexturesize, 16384);
    EXPECT_EQ(driver->maxanisotropy, 1.0f) << "llvmpipe samples isotropically unless asked";
    EXPECT_TRUE(driver->occlusionqueriesavailable);
    EXPECT_TRUE(driver->HasExtension("GL_ARB_uniform_buffer_object"));
    EXPECT_FALSE(driver->HasExtension("GL_NO_such_extension"));
    ASSERT_NE(driver->backgroundcontext, nullptr);
    // This holds only until OpenContext below makes a window context.
    EXPECT_EQ(Context::GetCurrent(), driver->backgroundcontext);
    EXPECT_TRUE(driver->backgroundcontext->GetWindow()->GetHidden());

    // The background context and every window context: 4.x core, forward-compatible, with the
    // two uniform buffers bound at points 0 and 1.
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    // Both list elements need the same pointer type for the loop to compile, hence the cast.
    for (Context* each : {static_cast<Context*>(context), driver->backgroundcontext})
    {
        SCOPED_TRACE(each == context ? "window" : "background");
        each->Enable();
        EXPECT_EQ(OpenGL::GetInteger(GL_MAJOR_VERSION), 4);
        EXPECT_EQ(OpenGL::GetInteger(GL_CONTEXT_PROFILE_MASK), GL_CONTEXT_CORE_PROFILE_BIT);
        // The context flags are a bit set, so only the forward-compatible bit is tested.
        EXPECT_NE(OpenGL::GetInteger(GL_CONTEXT_FLAGS) & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT, 0);
        for (GLuint point = 0; point < 2; ++point)
        {
            GLint bound = 0;
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, point, &bound);
            EXPECT_EQ(GLuint(bound), driver->uniformbuffers[point]);
            // With no buffer bound, the size query below would itself be a GL error, so the test
            // stops instead.
            ASSERT_NE(bound, 0);
            // The size can be asked only of the buffer on the general target, so the one found at
            // the indexed point is bound there first.
            glBindBuffer(GL_UNIFORM_BUFFER, GLuint(bound));
            GLint size = 0;
            glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
            EXPECT_EQ(size, 16384);
        }
    }
}

// The "softwareanisotropy" setting raises the software rasterizer's limit (never above the card's
// 16, never below 1); the line naming the device says the limit, and a texture binds with it.
TEST(StartupLines, TheSoftwareAnisotropySettingRaisesTheLimit)
{
    // Each setting with the limit as printed and as a number: "64" is cut to 16, "0" is raised to
    // 1, and "none", which is no number, also ends at 1.
    const struct
    {
        const char* setting;
        const char* limit;
        float maximum;
    } cases[] = {{"4", "4", 4.0f}, {"64", "64", 16.0f}, {"0", "1", 1.0f}, {"none", "1", 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        // The limit is settled while the driver starts, so the property comes before GetCurrent,
        // and the release at the end of each round lets the next one start afresh.
        System::SetProperty("softwareanisotropy", c.setting);
        PrintCapture lines;
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        ASSERT_GE(lines.lines.size(), 4u);
        EXPECT_EQ(lines.lines[3], "Device: " + driver->GetDeviceName() +
                                      " (software rasterizer: anisotropy at most " + c.limit + ")");
        EXPECT_EQ(driver->maxanisotropy, c.maximum);
        EXPECT_EQ(Texture::GetMaxAnisotropy(), c.maximum);
        // A texture gets the smaller of this request and the limit: 4 under a limit of 4, 8 under
        // 16, and 1 under 1.
        Texture::SetAnisotropy(8.0f);
        Texture* texture = Texture::Create(8, 8, Texture::RGBA, Texture::Mipmaps);
        texture->SetFilter(Texture::Smooth);
        texture->Bind(0);
        GLfloat bound = 0;
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &bound);
        EXPECT_EQ(bound, std::min(c.maximum, 8.0f));
        texture->Release();
        // The request is static and outlives both texture and driver, so the 8 must not stay
        // behind.
        Texture::SetAnisotropy(2.0f);
        driver->Release();
    }
    // Properties outlast the test, so the last case's "none" is replaced.
    System::SetProperty("softwareanisotropy", "");
}

TEST_F(StartupTest, SoftwareRasterizersByName)
{
    // Neither "Mesa" nor "LLVM" in a name is enough to make it software: the Radeon and Intel
    // names contain them and must give false.
    const std::pair<const char*, bool> renderers[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                                                      {"softpipe", true},
                                                      {"Mesa swrast", true},
                                                      {"Software Rasterizer", true},
                                                      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                                                      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false},
                                                      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}};
    for (auto [name, software] : renderers)
        EXPECT_EQ(OpenGL2GraphicsDriver::IsSoftwareRenderer(name), software) << name;
}

TEST_F(StartupTest, VersionVendorErrorAndSampleTables)
{
    // A one-digit minor version counts tens, so "4.5" gives 450, while "1.20" gives 120 and "4.10"
    // gives 410. A patch number, trailing text and surrounding blanks change nothing.
    const std::pair<const char*, int32_t> versions[] = {
        {"4.5.0 NVIDIA 1.2", 450}, {"4.5 (Core Profile) Mesa 22.3.6", 450}, {"4.0", 400}, {"2.1", 210},
        {"1.20", 120},             {"4.10", 410},                         {"3.3.0", 330}, {"  4.3.0  ", 430}};
    for (auto [text, number] : versions)
        EXPECT_EQ(OpenGL::ParseVersion(text), number) << text;

    // Case matters for "AMD", since "amd" gives 0, but both spellings of ATI give 1. Names not
    // recognized, and an empty one, give 0.
    const std::pair<const char*, int32_t> vendors[] = {
        {"Mesa/X.org", 0},       {"AMD", 1}, {"amd", 0}, {"ATI Technologies Inc.", 1}, {"ati technologies", 1},
        {"NVIDIA Corporation", 2}, {"Intel", 3}, {"Intel Open Source Technology Center", 3}, {"", 0}};
    for (auto [text, code] : vendors)
        EXPECT_EQ(OpenGL::GetVendorCode(text), code) << text;

    const std::pair<uint32_t, const char*> errors[] = {{0, ""},
                                                       {1280, "GL_INVALID_ENUM"},
                                                       {1281, "GL_INVALID_VALUE"},
                                                       {1282, "GL_INVALID_OPERATION"},
                                                       {1283, "GL_STACK_OVERFLOW"},
                                                       {1284, "GL_STACK_UNDERFLOW"},
                                                       {1285, "GL_OUT_OF_MEMORY"},
                                                       {1286, "GL_INVALID_FRAMEBUFFER_OPERATION_EXT"},
                                                       {1287, "Unknown OpenGL Error: 1287"}};
    for (auto [code, name] : errors)
        EXPECT_EQ(OpenGL::GetErrorString(code), name) << code;

    // Only 2 and 4 pass unchanged. Larger powers of two come down to the maximum of 4, and 1, 3, 6
    // and negative requests turn multisampling off with 0.
    const std::pair<int32_t, int32_t> samples[] = {{0, 0}, {1, 0}, {2, 2}, {3, 0}, {4, 4}, {6, 0}, {8, 4}, {64, 4}, {-2, 0}};
    for (auto [requested, used] : samples)
        EXPECT_EQ(driver->GetContextSamples(requested), used) << requested;

    // No context current: GL gives no version text.
    NativeContext::MakeCurrent(nullptr, nullptr);
    EXPECT_EQ(EngineError([&] { driver->GetVersion(); }), "Error: glGetString returned NULL.");
    // Unlike GetVersion, this answers 0 without raising.
    EXPECT_EQ(driver->GetShadingLanguageVersion(), 0);
    // Makes a context current again, so the version can be read once more.
    driver->EnableBackgroundContext();
    EXPECT_EQ(driver->GetVersion(), 450);
}

TEST_F(StartupTest, OpenGLErrorsRaiseUnlessIgnored)
{
    // GL knows no such capability, so the call leaves GL_INVALID_ENUM pending for CheckError to
    // find.
    glEnable(0xFFFF);
    EXPECT_EQ(EngineError([] { OpenGL::CheckError(); }), "Error: OpenGL error GL_INVALID_ENUM");
    OpenGL::CheckError(); // one error, reported once

    PrintCapture lines;
    // With the flag set, CheckError prints the message instead of raising it. The flag is global,
    // so it is cleared again before the test ends.
    System::IgnoreOpenGLErrors = true;
    glEnable(0xFFFF);
    EXPECT_EQ(EngineError([] { OpenGL::CheckError(); }), "");
    System::IgnoreOpenGLErrors = false;
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Error: OpenGL error GL_INVALID_ENUM"}));
}

// Start-up under an OpenGL version Mesa is told to claim, in a child process: whatever it prints,
// it must raise the driver's error and leave no driver, no current context and no window.
void StartWithVersion(const char* version, const std::vector<std::string>& expected)
{
    // The variable must be set before the driver creates a context. The final 1 overwrites a value
    // already in the environment.
    setenv("MESA_GL_VERSION_OVERRIDE", version, 1);
    PrintCapture lines;
    std::string error = EngineError([] { GraphicsDriver::GetCurrent(); });
    // Failures are gathered as text, not asserted, because the parent process sees only how the
    // child ends.
    std::string failures;
    if (error != "Error: Failed to initialize graphics.  Please ensure your graphics hardware is compatible and "
                 "install new graphics drivers.")
        failures += "error: " + error + "\n";
    // Whole lines are compared, in any order, and further lines are allowed.
    for (const std::string& line : expected)
        if (std::find(lines.lines.begin(), lines.lines.end(), line) == lines.lines.end())
            failures += "missing line: " + line + "\n";
    if (GraphicsDriver::current)
        failures += "a driver is left\n";
    if (NativeContext::GetCurrent())
        failures += "a context is left current\n";
    if (CountNativeWindows() != 0)
        failures += "a window is left\n";
    std::fputs(failures.c_str(), stderr);
    std::fflush(stderr);
    // Ends the child at once, without exit handlers or static destructors that could change the
    // outcome.
    _exit(failures.empty() ? 0 : 1);
}

TEST(StartupFailure, OldOpenGLVersionsFailTheStartCleanly)
{
    // This style runs the test program anew for each child, so no driver or context from earlier
    // tests is inherited, and the environment change stays in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartWithVersion("2.0", {"Warning: OpenGL 210 or GLSL 120 are not supported."}),
                ::testing::ExitedWithCode(0), "");
    // Here the start gets far enough to print the version and then fails at the background
    // context.
    EXPECT_EXIT(StartWithVersion("3.3", {"OpenGL version 330", "Error: Failed to create background context."}),
                ::testing::ExitedWithCode(0), "");
}

} // namespace

} // namespace Tandrevel
