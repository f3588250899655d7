#pragma once

#include "GLTest.h"
#include "TempFolder.h"

#include "assets/Shader.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL4Shader.h"

#include <string>

namespace Tandrevel
{

// Shader tests: a window context is current and the test writes its shader files into a
// temporary folder.
class ShaderTest : public GLTest
{
protected:
    TempFolder folder;
    OpenGL2Context* context = nullptr;

    // A clockwise triangle (the front face) that covers the whole target, from gl_VertexID alone.
    static constexpr const char* CoverVertex = "#version 400\n"
                                               "void main()\n"
                                               "{\n"
                                               "    vec2 p = vec2(gl_VertexID == 2 ? 3.0 : -1.0, gl_VertexID == 1 ? 3.0 : -1.0);\n"
                                               "    gl_Position = vec4(p, 0.0, 1.0);\n"
                                               "}";

    void SetUp() override
    {
        GLTest::SetUp();
        context = OpenContext();
        ASSERT_NE(context, nullptr);
    }

    // Writes a file of OpenGL 4 sections (vertex first, then fragment, then the others).
    std::string Write(const std::string& name, const std::string& vertex, const std::string& fragment,
                      const std::string& more = "")
    {
        std::string text = "@OpenGL4.Vertex\n" + vertex + "\n@OpenGL4.Fragment\n" + fragment + "\n" + more;
        folder.Write(name, text);
        return folder.Path(name);
    }

    static OpenGL4Shader* GL(Shader* shader) { return static_cast<OpenGL4Shader*>(shader); }

    // Clears to black, draws the covering triangle with the shader and the drawing colour, and
    // returns the pixel in the middle.
    std::vector<uint8_t> DrawPixel(Shader* shader, const Vec4& color = Vec4(1.0f))
    {
        context->SetColor(0, 0, 0, 1);
        context->Clear(Buffer::Color);
        context->SetColor(color);
        shader->Enable();
        glDrawArrays(GL_TRIANGLES, 0, 3);
        OpenGL::CheckError();
        return Pixel(context, 320, 240);
    }
};

} // namespace Tandrevel
