#include "GLTest.h"

#include "ChildProcess.h"
#include "ChildProgram.h"
#include "EngineError.h"

#include "graphics/DirectionalLight.h"
#include "graphics/OcclusionQuery.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Buffer.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "opengl/OpenGL2IndiceArray.h"
#include "opengl/OpenGL2Material.h"
#include "opengl/OpenGL2OcclusionQuery.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Surface.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL2Uniform.h"
#include "opengl/OpenGL2VertexArray.h"

#include <unistd.h>

#include <cstdio>
#include <type_traits>
#include <typeinfo>

// The leak checker's entry point, weak so that builds without the checker (a plain build, the
// thread sanitizer's) link; there it is null and the children report no leak count.
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

namespace Tandrevel
{

namespace
{

using LegacyTest = DriverTest<OpenGL2GraphicsDriver>;

// What a child process saw of the OpenGL 2 driver's start-up, one fact a line after whatever the
// driver printed: started or not, what the driver reports, whether it makes query records and
// whether a drawn square's record counts its samples, and what is left after the driver goes.
int ReportLegacyStartup()
{
    auto* driver = new OpenGL2GraphicsDriver;
    bool started = driver->Initialize();
    std::printf("started %d\n", int(started));
    if (started)
    {
        std::printf("name %s\nfeature level %d\n", driver->GetName().c_str(), driver->featurelevel);
        const char* video = SDL_GetCurrentVideoDriver();
        std::printf("video %s\n", video ? video : "none");
        std::printf("occlusion queries %d\n", int(driver->occlusionqueriesavailable));
        if (OcclusionQuery* query = driver->CreateOcclusionQuery())
        {
            // A 10 by 10 square drawn in the background context's 240 by 160 view.
            glDisable(GL_CULL_FACE);
            glUseProgram(0);
            query->Begin();
            glBegin(GL_QUADS);
            for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}, {0, 10}})
                glVertex2f(float(x) / 120.0f - 1.0f, float(y) / 80.0f - 1.0f);
            glEnd();
            query->End();
            glFinish();
            while (query->GetState() == OcclusionQuery::Waiting)
                glFinish();
            std::printf("samples %d\n", query->GetResult());
            query->Release();
            OpenGL::CheckError();
        }
    }
    driver->Release();
    std::printf("driver left %d\n", int(GraphicsDriver::current != nullptr));
    std::printf("context left %d\n", int(NativeContext::GetCurrent() != nullptr));
    std::printf("windows left %d\n", CountNativeWindows());
    if (__lsan_do_recoverable_leak_check)
        std::printf("leaks %d\n", __lsan_do_recoverable_leak_check());
    std::fflush(stdout);
    return 0;
}

// The same report from a fresh process, for the case on a virtual X display.
const bool legacystartupchild = ChildProgram::Register("legacy-startup", &ReportLegacyStartup);

TEST(LegacyStartup, StartsOnWhatTheContextReports)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> expected;
        // Run again on a private virtual X display, with SDL's X11 driver (GLX) in place of the
        // offscreen one (EGL).
        bool xvfb = false;
    };
    std::vector<std::string> clean = {"driver left 0", "context left 0", "windows left 0"};
    if (__lsan_do_recoverable_leak_check)
        clean.push_back("leaks 0");
    const std::string refused = "Warning: OpenGL 210 or GLSL 120 are not supported.";
    // GL_SAMPLES_PASSED counts the square's hundred samples, where GL_ANY_SAMPLES_PASSED (which
    // a 2.1 context without the second occlusion-query extension refuses) would give 1.
    const Case cases[] = {
        {"2.1 and GLSL 1.20",
         {},
         {"Initializing OpenGL2 graphics driver...", "OpenGL version 210", "GLSL version 120",
          "Device: llvmpipe", "started 1", "name OpenGL2", "feature level 210", "occlusion queries 1",
          "samples 100"}},
        {"plain compatibility context",
         {{"MESA_GL_VERSION_OVERRIDE", ""}, {"MESA_GLSL_VERSION_OVERRIDE", ""}},
         {"OpenGL version 450", "GLSL version 450", "started 1", "name OpenGL2", "samples 100"}},
        {"GL 2.0", {{"MESA_GL_VERSION_OVERRIDE", "2.0"}}, {"OpenGL version 200", refused, "started 0"}},
        // Mesa reports no GLSL version for 1.10 on a 2.1 context.
        {"GLSL 1.10", {{"MESA_GLSL_VERSION_OVERRIDE", "110"}}, {"OpenGL version 210", refused, "started 0"}},
        {"no occlusion queries",
         {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_occlusion_query"}},
         {"started 1", "occlusion queries 0"}},
        {"no second occlusion-query extension",
         {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_occlusion_query2"}},
         {"started 1", "occlusion queries 1", "samples 100"}},
        {"2.1 on a virtual X display",
         {},
         {"Initializing OpenGL2 graphics driver...", "OpenGL version 210", "GLSL version 120",
          "Device: llvmpipe", "started 1", "name OpenGL2", "video x11", "samples 100"},
         true},
    };

    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        ChildResult result;
        if (each.xvfb)
        {
            const ChildProgram::Result run = ChildProgram::Run(
                "legacy-startup", {"MESA_GL_VERSION_OVERRIDE=2.1", "MESA_GLSL_VERSION_OVERRIDE=120"},
                {"/bin/sh", XVFB_TEST});
            result = {run.status, run.output + run.errors};
        }
        else
            // An empty value stands for a variable the child goes without.
            result = RunChild(".", {},
                              [&]
                              {
                                  setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
                                  setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 1);
                                  for (const auto& [key, value] : each.environment)
                                  {
                                      if (value.empty())
                                          unsetenv(key.c_str());
                                      else
                                          setenv(key.c_str(), value.c_str(), 1);
                                  }
                                  return ReportLegacyStartup();
                              });
        EXPECT_EQ(result.code, 0) << result.output;
        std::vector<std::string> expected = each.expected;
        expected.insert(expected.end(), clean.begin(), clean.end());
        for (const std::string& line : expected)
            EXPECT_NE(result.output.find(line + (line.starts_with("Device: ") ? "" : "\n")),
                      std::string::npos)
                << line << " in\n"
                << result.output;
        if (each.expected.back() == "occlusion queries 0")
        {
            EXPECT_EQ(result.output.find("samples"), std::string::npos) << result.output;
        }
    }
}

TEST_F(LegacyTest, CapabilitiesAndContexts)
{
    EXPECT_EQ(driver->GetName(), "OpenGL2");
    EXPECT_EQ(driver->GetClassName(), "GraphicsDriver");
    EXPECT_EQ(driver->featurelevel, 210);
    EXPECT_EQ(driver->deferredlightinglevel, 0);
    EXPECT_FALSE(driver->terraincapability || driver->lightcapability);
    EXPECT_TRUE(driver->IsInitialized());
    EXPECT_TRUE(driver->occlusionqueriesavailable);
    // The extension table comes from the string; the OpenGL 4 limits stay unasked.
    EXPECT_TRUE(driver->HasExtension("GL_ARB_framebuffer_object"));
    // What the OpenGL 2 classes use beyond 2.1 (the shaders' README lists them) is all there.
    for (const char* extension :
         {"GL_ARB_texture_swizzle", "GL_ARB_texture_rg", "GL_ARB_texture_float", "GL_EXT_packed_float",
          "GL_EXT_texture_integer", "GL_EXT_texture_compression_s3tc", "GL_ARB_occlusion_query",
          "GL_EXT_gpu_shader4"})
        EXPECT_TRUE(driver->HasExtension(extension)) << extension;
    EXPECT_FALSE(driver->HasExtension("GL_NO_such_extension"));
    EXPECT_EQ(driver->GetMaxTextureSamples(), 0);
    EXPECT_EQ(driver->maxanisotropy, 1.0f);
    EXPECT_EQ(driver->maxtexturesize, 16384);
    // The probe makes 2.1 contexts, which multisample as 4.0 ones do.
    EXPECT_EQ(driver->GetMaxMultisampleMode(), 4);
    ASSERT_NE(driver->backgroundcontext, nullptr);
    EXPECT_EQ(Context::GetCurrent(), driver->backgroundcontext);

    // The background context and every window context: 2.1, with the fixed-function matrices of a
    // compatibility context.
    OpenGL2Context* context = OpenContext(320, 240);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(typeid(*context), typeid(OpenGL2Context));
    for (Context* each : {static_cast<Context*>(context), driver->backgroundcontext})
    {
        SCOPED_TRACE(each == context ? "window" : "background");
        each->Enable();
        EXPECT_EQ(static_cast<OpenGL2Context*>(each)->version, 210);
        EXPECT_EQ(driver->GetVersion(), 210);
        EXPECT_EQ(driver->GetShadingLanguageVersion(), 120);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(LegacyTest, FactoriesMakeTheOpenGL2Family)
{
    OpenGL2Context* context = OpenContext(64, 64);
    ASSERT_NE(context, nullptr);
    // Each product's class, then the product released (the arrays are no objects).
    auto check = [](auto* made, const std::type_info& wanted)
    {
        EXPECT_NE(made, nullptr) << wanted.name();
        if (!made)
            return;
        EXPECT_EQ(typeid(*made), wanted);
        if constexpr (std::is_base_of_v<Object, std::remove_pointer_t<decltype(made)>>)
            made->Release();
        else
            delete made;
    };
    check(driver->CreateSurface(), typeid(OpenGL2Surface));
    check(driver->CreateVertexArray(0, VertexArray::Float, 3), typeid(OpenGL2VertexArray));
    check(driver->CreateIndiceArray(0, 0), typeid(OpenGL2IndiceArray));
    check(driver->CreateBuffer(16, 16, 1, 1, 0), typeid(OpenGL2Buffer));
    check(driver->CreateShader(), typeid(OpenGL2Shader));
    check(driver->CreateUniform(), typeid(OpenGL2Uniform));
    check(driver->CreateMaterial(), typeid(OpenGL2Material));
    check(driver->CreateOcclusionQuery(), typeid(OpenGL2OcclusionQuery));
    check(driver->CreateSpotLight(), typeid(SpotLight));
    check(driver->CreatePointLight(), typeid(PointLight));
    check(driver->CreateDirectionalLight(), typeid(DirectionalLight));
    int32_t textures = driver->texturecount;
    Texture* texture = driver->CreateTexture();
    EXPECT_EQ(driver->texturecount, textures + 1);
    EXPECT_EQ(texture->driver, driver);
    check(texture, typeid(OpenGL2Texture));

    // Only unsigned bytes and floats make vertex arrays.
    EXPECT_EQ(EngineError([&] { driver->CreateVertexArray(0, 5, 3); }), "Error: ");
}

TEST_F(LegacyTest, DestroyingTheDriverLeavesNothing)
{
    ASSERT_NE(OpenContext(64, 64), nullptr);
    Texture* texture = driver->CreateTexture(8, 8, Texture::RGBA, 0, 1);
    ASSERT_NE(texture, nullptr);
    texture->Release();
    for (Window* window : windows)
        window->Release();
    windows.clear();
    driver->Release();
    driver = nullptr;
    EXPECT_EQ(GraphicsDriver::current, nullptr);
    EXPECT_EQ(NativeContext::GetCurrent(), nullptr);
    EXPECT_EQ(CountNativeWindows(), 0);
}

} // namespace

} // namespace Tandrevel
