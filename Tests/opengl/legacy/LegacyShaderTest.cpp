/*
 * Checks shaders on the OpenGL 2 driver in a 32 by 32 window, from loading a source to reading
 * back pixels. One test writes its own shader and draws it with and without a define, another
 * builds a list of the engine's shaders and watches what is printed, and the last copies a buffer
 * into the window. Each clears its target to a known colour before drawing, so a pixel read back
 * tells whether the draw took effect.
 */
#include "GLTest.h"

#include "PrintCapture.h"
#include "TempFolder.h"

#include "assets/Shader.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "opengl/OpenGL2Shader.h"

#include <string>

namespace Tandrevel
{

namespace
{

class LegacyShaderTest : public WindowTest<32, 32, OpenGL2GraphicsDriver>
{
protected:
    TempFolder folder;

    // Clears to black, draws a triangle over the whole window with the shader and returns the
    // pixel in the middle.
    std::vector<uint8_t> DrawCovering(Shader* shader)
    {
        // Black is neither of the colours the test shader can give, so a draw that reaches no
        // pixel can't pass for a green or a red one.
        context->SetColor(0, 0, 0, 1);
        context->Clear(Buffer::Color);
        shader->Enable();
        // With culling off the triangle shows whichever winding counts as the front. Culling is on
        // again when the method returns.
        glDisable(GL_CULL_FACE);
        glBegin(GL_TRIANGLES);
        // The shader takes these as clip coordinates. The long edge runs along x + y = 2, through
        // the corner (1, 1), so the triangle covers the whole square from -1 to 1.
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(3.0f, -1.0f);
        glVertex2f(-1.0f, 3.0f);
        glEnd();
        glEnable(GL_CULL_FACE);
        driver->SetShader(nullptr);
        // GL allows no error query between glBegin and glEnd, so the check waits until the drawing
        // is done.
        OpenGL::CheckError();
        return Pixel(context, Width / 2, Height / 2);
    }
};

// A define prefix lands after the "#version 120" line that GLSL 1.20 wants first.
TEST_F(LegacyShaderTest, DefinesFollowTheVersionLine)
{
    folder.Write("shade.shader", "@OpenGL2.Vertex\n"
                                 "#version 120\n"
                                 "attribute vec3 vertex_position;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    gl_Position = vec4(vertex_position.xy, 0.0, 1.0);\n"
                                 "}\n"
                                 "@OpenGL2.Fragment\n"
                                 "#version 120\n"
                                 "void main()\n"
                                 "{\n"
                                 "#ifdef SHADE\n"
                                 "    gl_FragColor = vec4(SHADE, 0.0, 0.0, 1.0);\n"
                                 "#else\n"
                                 "    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                 "#endif\n"
                                 "}\n");
    const std::string path = folder.Path("shade.shader");
    Shader* plain = Shader::Load(path);
    // Same path, other defines, while the first shader is still held: the two must stay separate.
    // With SHADE as 1.0 the fragment is (1, 0, 0, 1), read back as 255, 0, 0, 255; a lost define
    // would give the green of the plain one.
    Shader* defined = Shader::Load(path, 0, "#define SHADE 1.0\n");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(defined, nullptr);
    EXPECT_NE(static_cast<OpenGL2Shader*>(defined)->program, 0u);
    EXPECT_EQ(DrawCovering(plain), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(DrawCovering(defined), (std::vector<uint8_t>{255, 0, 0, 255}));
    plain->Release();
    defined->Release();
}

// Every shader the driver's own paths load builds from its OpenGL 2 sections, quietly, with and
// without the blits' define.
TEST_F(LegacyShaderTest, EveryShaderOfTheDriverBuilds)
{
    const char* const paths[] = {"Shaders/Model/default.shader",
                                 "Shaders/Editor/wireframe.shader",
                                 "Shaders/Editor/solid.shader",
                                 "Shaders/Editor/textured.shader",
                                 "Shaders/Editor/grid.shader",
                                 "Shaders/Misc/occlusionquery.shader",
                                 "Shaders/Drawing/drawprimitive.shader",
                                 "Shaders/Drawing/drawimage.shader",
                                 "Shaders/Drawing/drawimagecubemap.shader",
                                 "Shaders/Drawing/drawimagevolume.shader",
                                 "Shaders/Drawing/drawtext.shader",
                                 "Shaders/Drawing/drawlcdtext.shader",
                                 "Shaders/Drawing/blitcolor.shader",
                                 "Shaders/Drawing/blitdepth.shader",
                                 "Shaders/Drawing/blitcoloranddepth.shader"};
    for (const char* path : paths)
        for (const char* defines : {"", "#define MULTISAMPLE\n"})
        {
            SCOPED_TRACE(std::string(path) + " " + defines);
            // Made anew before each load, so the lines checked below belong to this shader and
            // this set of defines.
            PrintCapture lines;
            Shader* shader = Shader::Load(path, Asset::Unmanaged, defines);
            ASSERT_NE(shader, nullptr);
            EXPECT_NE(static_cast<OpenGL2Shader*>(shader)->program, 0u);
            for (const std::string& line : lines.lines)
                EXPECT_TRUE(line.find("Error") == std::string::npos &&
                            line.find("Warning") == std::string::npos)
                    << line;
            shader->Release();
        }
}

// The copy shaders draw from the vertex number alone, which a 2.1 context draws without arrays.
TEST_F(LegacyShaderTest, ABufferCopiesIntoTheWindow)
{
    Buffer* buffer = Buffer::Create(Width, Height, 1, 1, 0);
    ASSERT_NE(buffer, nullptr);
    buffer->Enable();
    // Half of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1 on green
    // below.
    buffer->SetColor(1.0f, 0.5f, 0.0f, 1.0f);
    buffer->Clear(Buffer::Color | Buffer::Depth);
    context->Enable();
    // The window starts black, so the orange read at its middle can only come from the copy.
    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::Color);
    buffer->Blit(context, Buffer::Color | Buffer::Depth);
    context->Enable();
    const std::vector<uint8_t> pixel = Pixel(context, Width / 2, Height / 2);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);
    buffer->Release();
}

} // namespace

} // namespace Tandrevel
