#include "GLTest.h"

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
        context->SetColor(0, 0, 0, 1);
        context->Clear(Buffer::Color);
        shader->Enable();
        glDisable(GL_CULL_FACE);
        glBegin(GL_TRIANGLES);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(3.0f, -1.0f);
        glVertex2f(-1.0f, 3.0f);
        glEnd();
        glEnable(GL_CULL_FACE);
        driver->SetShader(nullptr);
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
    Shader* defined = Shader::Load(path, 0, "#define SHADE 1.0\n");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(defined, nullptr);
    EXPECT_NE(static_cast<OpenGL2Shader*>(defined)->program, 0u);
    EXPECT_EQ(DrawCovering(plain), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(DrawCovering(defined), (std::vector<uint8_t>{255, 0, 0, 255}));
    plain->Release();
    defined->Release();
}

} // namespace

} // namespace Tandrevel
