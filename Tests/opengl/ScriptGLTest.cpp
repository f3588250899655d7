/*
 * Runs Lua expressions against a live OpenGL 4 driver and compares the text they yield, or the
 * pixels they leave in the window, with fixed values. SetUp readies the script state first, then
 * the driver and the window, and last two Lua helpers: own, which notes an object for release, and
 * T, which joins its arguments into one string. Scripts keep their objects in globals,
 * ScriptObject hands the same objects to C++, and ContextPixel reads what they drew. TearDown goes
 * the other way: script objects, window, driver, then the script state.
 */
#include "GLTest.h"
#include "ScriptTest.h"

#include "assets/Texture.h"
#include "platform/FileSystem.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace Tandrevel;

namespace
{

// The pixel at (x, y) from the top left of the context, as RGBA bytes.
std::vector<uint8_t> ContextPixel(Context* context, int32_t x, int32_t y)
{
    // GetPixels fills in the whole colour buffer, so the vector needs four bytes for every pixel:
    // 64 * 64 * 4 = 16384 for a context of 64 by 64.
    std::vector<uint8_t> pixels(size_t(context->GetWidth()) * size_t(context->GetHeight()) * 4);
    context->GetPixels(pixels.data(), Buffer::Color);
    // Rows follow one another from the top: with a width of 64, pixel (33, 60) starts at (60 * 64
    // + 33) * 4 = 15492. The vector does not check its index, so x and y must lie inside the
    // context.
    const size_t at = (size_t(y) * size_t(context->GetWidth()) + size_t(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// The script entries that need real GL, on the OpenGL 4 driver with a window context of 64 by 64:
// pixels read back, a linked shader's uniforms, drawing on the context and copying buffers. What a
// case makes it passes through own; the gathered references are released at the end.
class ScriptGLTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        // The drawing shaders are read from the working folder, the script's own here, through a
        // link the sandbox would refuse.
        sandbox = false;
        ScriptTest::SetUp();
        std::filesystem::create_directory_symlink(previous / "Shaders", folder.Path("Shaders"));
        ASSERT_EQ(GraphicsDriver::current, nullptr);
        driver = StartDriver<OpenGL4GraphicsDriver>();
        ASSERT_NE(driver, nullptr);
        window = Window::Create("GL", 0, 0, 64, 64, Window::Titlebar);
        ASSERT_NE(window, nullptr);
        // own hands its arguments back, so a creation can be wrapped where it stands, and a nil is
        // returned but not noted. T counts with select('#', ...) instead of a table's length, so a
        // nil keeps its place in the text: T(true, nil) gives "true nil".
        Interpreter::ExecuteString("made = {} function own(o, ...) if o then made[#made + 1] = o end return o, ... end "
                                   "function T(...) local t = {} for i = 1, select('#', ...) do "
                                   "t[i] = tostring((select(i, ...))) end return table.concat(t, ' ') end");
        // The window becomes a global without passing through own, so the script's list never
        // releases it; TearDown does that from C++.
        Interpreter::PushObject(window);
        Interpreter::SetGlobal("window");
    }

    void TearDown() override
    {
        // Walking the list from its end releases the newest object first: in the material test the
        // box and its material go before the world and the context. This has to happen while the
        // driver still exists, because the objects hold GL resources.
        EXPECT_EQ(ErrorText("for i = #made, 1, -1 do made[i]:Release() end"), "");
        if (driver)
        {
            // glGetError needs a current context, and the script's own were released just above.
            driver->MakeBackgroundContextCurrent();
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            if (window)
                window->Release();
            driver->Release();
        }
        ScriptTest::TearDown();
    }

    // The cases run in order in one script state, so a later one may build on what an earlier one
    // set. A mismatch is reported with its expression and the rest still run.
    void ExpectValues(const std::vector<std::pair<std::string, std::string>>& cases)
    {
        for (const auto& [expression, expected] : cases)
            EXPECT_EQ(Eval(expression), expected) << expression;
    }

    // Both pointers start as null because a failed ASSERT leaves SetUp early while TearDown still
    // runs, and it releases only what was made.
    OpenGL4GraphicsDriver* driver = nullptr;
    Window* window = nullptr;
};

TEST_F(ScriptGLTest, PixelsRoundTripThroughNewStrings)
{
    // The 64 bytes fill one level of 4 by 4 texels at four bytes each. Steps of 7 modulo 256 make
    // them all different (byte 37 is 259 - 256 = 3), so a shifted or swapped texel cannot pass
    // unseen.
    Interpreter::ExecuteString("tex = own(Texture:Create(4, 4)) cube = own(Texture:CubeMap(4, 4)) "
                               "bytes = '' for i = 0, 63 do bytes = bytes .. string.char((i * 7) % 256) end");
    // The last argument of the cube calls picks the face: what is written with 4 comes back with 4
    // and not with 3. A string of 63 bytes is one short of the level, so the call raises an error
    // for pcall, and the texture must keep its earlier bytes.
    ExpectValues({
        {"(function() tex:SetPixels(bytes) return tex:GetPixels(nil) == bytes end)()", "true"},
        // The string given is only checked; the level comes back as a new one.
        {"(function() local given = string.rep('z', 64) local read = tex:GetPixels(given) "
         "return T(read == bytes, given == string.rep('z', 64)) end)()",
         "true true"},
        {"(function() cube:SetPixels(bytes, 0, 0, 4) return T(cube:GetPixels(nil, 0, 0, 4) == bytes, "
         "cube:GetPixels(nil, 0, 0, 3) == bytes) end)()",
         "true false"},
        {"(function() local ok, message = pcall(tex.SetPixels, tex, string.rep('a', 63)) "
         "return T(ok, message, tex:GetPixels(nil) == bytes) end)()",
         "false Pixel data is shorter than the mipmap level. true"},
    });
    // The texture holds the bytes as uploaded: red, green, blue, alpha.
    std::vector<uint8_t> pixels(64);
    static_cast<Texture*>(ScriptObject("tex"))->GetPixels(pixels.data());
    // Byte 5 is the green of the second texel, written as 5 * 7 = 35.
    EXPECT_EQ(pixels[5], 35);
}

TEST_F(ScriptGLTest, ALinkedShadersUniformsAreSetAndRead)
{
    // The fragment shader reads every uniform it declares, because a linker may drop unused ones
    // and setting them would then fail. Reading fa[3] keeps the array at its full length.
    folder.Write("values.shader", "@OpenGL4.Vertex\n#version 400\nvoid main() { gl_Position = vec4(0.0); }\n"
                                  "@OpenGL4.Fragment\n#version 400\nuniform float f; uniform float fa[4]; "
                                  "uniform vec3 v3; out vec4 fragData0;\n"
                                  "void main() { fragData0 = vec4(f + fa[0] + fa[3] + v3.x); }\n");
    Interpreter::ExecuteString("ctx = own(Context:Create(window)) sh = own(Shader:Load('values.shader'))");
    // A call returns its arguments after the result, so "true f 0.5" is the success, the name and
    // the value. A name the program lacks gives false when set, while reading it as a matrix still
    // returns one, with 1 in i.x.
    ExpectValues({
        {"tolua.type(sh)", "Shader"},
        {"T(sh:SetFloat('f', 2))", "true f"},
        {"T(sh:GetFloat('f'))", "2 f"},
        {"T(sh:SetFloat('f', 0.5, 1))", "true f 0.5"},
        // The array form holds one float: a count above 1 writes one element.
        {"T(sh:SetFloat('fa', 3, 4))", "true fa 3"},
        {"T(sh:SetFloat('fa', 3, 0))", "false fa 3"},
        {"T(sh:SetVec3('v3', 1, 1))", "false v3 1"},
        {"T(sh:SetVec3('v3', Vec3(1, 2, 3)))", "true v3"},
        {"sh:GetVec3('v3').z", "3"},
        {"T(sh:SetFloat('missing', 1))", "false missing"},
        {"sh:GetMat4('missing').i.x", "1"},
    });
    const std::string log = Eval("sh:GetLog()");
    EXPECT_EQ(log, "");
}

TEST_F(ScriptGLTest, ContextsDrawAndBuffersCopy)
{
    Interpreter::ExecuteString("ctx = own(Context:Create(window))");
    ExpectValues({
        {"Context:GetCurrent() == ctx", "true"},
        {"Buffer:GetCurrent() == ctx", "true"},
        {"(function() ctx:SetColor(0, 0, 0, 1) ctx:Clear() ctx:SetColor(1, 0, 0, 1) ctx:DrawRect(0, 0, 32, 64) "
         "return T(ctx:GetColor().x, ctx:GetColor().w) end)()",
         "1 1"},
    });
    Context* context = static_cast<Context*>(ScriptObject("ctx"));
    ASSERT_NE(context, nullptr);
    // The red rectangle covers columns 0 to 31, so x = 10 is inside it and x = 33 still shows the
    // black of the clear.
    EXPECT_EQ(ContextPixel(context, 10, 10), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(ContextPixel(context, 33, 60), (std::vector<uint8_t>{0, 0, 0, 255}));
    // The buffer case clears a to green, copies it into b and makes the context current again
    // before reading b, whose first two bytes are then red 0 and green 255.
    ExpectValues({
        {"T(ctx:DrawText('Hi', 40, 10))", "Hi"},
        {"select('#', ctx:Screenshot())", "1"},
        {"select('#', ctx:Screenshot(nil))", "2"},
        {"(function() local a, b = own(Buffer:Create(8, 8)), own(Buffer:Create(8, 8)) Buffer:SetCurrent(a) "
         "a:SetColor(0, 1, 0, 1) a:Clear(Buffer.Color) a:Blit(b, Buffer.Color) Context:SetCurrent(ctx) "
         "local bytes = b:GetColorTexture():GetPixels(nil) return T(bytes:byte(1), bytes:byte(2)) end)()",
         "0 255"},
        {"ctx:GetColorTexture()", "nil"},
        {"ctx:CountColorTextures()", "0"},
    });
    EXPECT_EQ(ErrorText("ctx:SetColorTexture(nil)"), "Can't call SetColor() for a graphics context");
}

// A script's material value reaches the shader in the next frame the world renders.
TEST_F(ScriptGLTest, AMaterialValueSetByAScriptShowsInTheNextFrame)
{
    // The vertex shader sets the fourth component of each column of the instance matrix to 0, 0, 0
    // and 1, so other data kept there cannot disturb w.
    folder.Write(
        "level.shader",
        "@OpenGL4.Vertex\n#version 400\nin vec3 vertex_position;\nuniform mat4 projectioncameramatrix;\n"
        "layout(std140) uniform instancematrices { mat4 matrix[256]; } instances;\n"
        "void main()\n{\n    mat4 record = instances.matrix[gl_InstanceID];\n"
        "    record[0][3] = 0.0; record[1][3] = 0.0; record[2][3] = 0.0; record[3][3] = 1.0;\n"
        "    gl_Position = projectioncameramatrix * (record * vec4(vertex_position, 1.0));\n}\n"
        "@OpenGL4.Fragment\n#version 400\nuniform float level;\nout vec4 fragData0;\n"
        "void main() { fragData0 = vec4(level, 0.0, 0.0, 1.0); }\n");
    folder.Write("level.mat", "shader=./level.shader\nuser:level=0.25\n");
    Interpreter::ExecuteString(
        "ctx = own(Context:Create(window)) world = own(World:Create()) "
        "cam = own(Camera:Create()) cam:SetLightingMode(0) cam:SetClearColor(0, 0, 1, 1) "
        "mat = own(Material:Load('level.mat')) box = own(Model:Box(2)) "
        "box:SetPosition(0, 0, 3) box:SetMaterial(mat) world:Render()");
    Context* context = static_cast<Context*>(ScriptObject("ctx"));
    ASSERT_NE(context, nullptr);
    // The level of 0.25 from the material file becomes 0.25 * 255 = 63.75, stored as 64.
    EXPECT_EQ(ContextPixel(context, 32, 32), (std::vector<uint8_t>{64, 0, 0, 255}));
    Interpreter::ExecuteString("mat:SetFloat('level', 1) world:Render()");
    EXPECT_EQ(ContextPixel(context, 32, 32), (std::vector<uint8_t>{255, 0, 0, 255}));
    // The corner lies outside the box and shows the clear colour, so the red in the middle comes
    // from the material.
    EXPECT_EQ(ContextPixel(context, 2, 2), (std::vector<uint8_t>{0, 0, 255, 255}));
}

// A sandboxed script that sets System.AppName moves no screenshot: the folder is named after the
// program the sandbox started with.
TEST_F(ScriptGLTest, SandboxedScreenshotsKeepTheNameOfTheStart)
{
    const std::string saved = System::AppName;
    // The process id keeps the folder apart from those of other running processes, so the first
    // screenshot gets number 1 and the removal below takes only this run's files.
    const std::string start = "ScriptGLTest" + std::to_string(::getpid());
    const std::string documents = FileSystem::GetDocumentsPath();
    System::AppName = start;
    Interpreter::ExecuteString("ctx = own(Context:Create(window))");
    Sandbox::SetMode(true);
    const std::string taken = Eval("(function() System.AppName = 'AnyName' return ctx:Screenshot() end)()");
    Sandbox::SetMode(false);
    EXPECT_EQ(taken, "true");
    // The script's assignment itself does take effect; only the screenshot folder ignores it.
    EXPECT_EQ(System::AppName, "AnyName");
    EXPECT_EQ(FileSystem::GetFileType(documents + "/" + start + "/Screenshots/screenshot1.tga"), FileSystem::File);
    EXPECT_FALSE(std::filesystem::exists(documents + "/AnyName"));
    std::filesystem::remove_all(documents + "/" + start);
    std::filesystem::remove_all(documents + "/AnyName");
    System::AppName = saved;
}

// The engine's own errors end the program from a script call, with the printed line: each case in
// a child process that starts its own driver.
TEST_F(ScriptGLTest, EngineErrorsEndTheProgram)
{
    // The threadsafe style runs the test program again for each case up to the checked statement,
    // where a plain fork would copy the parent's live GL state into the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Interpreter::ExecuteString("ctx = own(Context:Create(window))");
    const std::pair<const char*, const char*> cases[] = {
        {"ctx:DrawImage(nil, 0, 0)", "Error: Assert failed."},
        {"Context:Create(window)", "Error: Window already has a context."},
    };
    // The expected text is matched as a regular expression from start to end, so the error line
    // must be the whole of the child's standard error.
    for (const auto& [expression, expected] : cases)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                Interpreter::ExecuteString(expression);
            },
            ::testing::ExitedWithCode(1), std::string("^") + expected + "\n$")
            << expression;
}

} // namespace
