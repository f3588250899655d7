/*
 * Draws small surfaces into a window and reads the middle pixel back, to check that vertex data,
 * indices, instances and patches reach the shader as intended. The fixture loads one shader that
 * passes colours through, and its Draw helper runs the whole sequence: clear, enable the shader,
 * enable the surface's arrays, draw, disable, check for errors. Other tests look at GL state
 * directly: the buffers' contents, attribute settings, the number of error checks and the driver's
 * video memory count. Tests that alter the shared shader pointer, the driver's feature level or an
 * array's location put them back, since later steps and the teardown rely on them.
 */
#include "EngineError.h"
#include "GLCallCounter.h"
#include "ShaderTest.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2IndiceArray.h"
#include "opengl/OpenGL2Surface.h"
#include "opengl/OpenGL4VertexArray.h"

#include <cstring>

namespace Tandrevel
{

namespace
{

// Passes the vertex colour (and, for instance 1, blue) through; positions are clip space.
constexpr const char* ColorVertex = "#version 400\n"
                                    "in vec3 vertex_position;\n"
                                    "in vec4 vertex_color;\n"
                                    "out vec4 color;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    color = gl_InstanceID == 1 ? vec4(0.0, 0.0, 1.0, 1.0) : vertex_color;\n"
                                    "    gl_Position = vec4(vertex_position, 1.0);\n"
                                    "}";
// Writes the interpolated colour unchanged, so a pixel shows exactly what the vertex stage
// received.
constexpr const char* VertexColorFragment = "#version 400\n"
                                            "in vec4 color;\n"
                                            "out vec4 fragment;\n"
                                            "void main()\n"
                                            "{\n"
                                            "    fragment = color;\n"
                                            "}";

} // namespace

class SurfaceDrawTest : public ShaderTest
{
protected:
    // The shader Draw uses. A test may point it elsewhere for a while, but must restore it,
    // because TearDown releases whatever it holds.
    Shader* shader = nullptr;

    void SetUp() override
    {
        ShaderTest::SetUp();
        shader = Shader::Load(Write("Color.shader", ColorVertex, VertexColorFragment));
        ASSERT_NE(shader, nullptr);
    }

    void TearDown() override
    {
        // The engine's current shader and GL's bound program are separate states. Both are cleared
        // before the release, since GL puts off deleting a program that is still in use.
        Shader::SetCurrent(nullptr);
        glUseProgram(0);
        if (shader)
            shader->Release();
        ShaderTest::TearDown();
    }

    // A clockwise triangle covering the window (the front face), with a colour.
    Surface* Cover(const Vec4& color = Vec4(1, 0, 0, 1))
    {
        // The long edge from (-1, 3) to (3, -1) passes through (1, 1), so this one triangle covers
        // the whole clip square from -1 to 1. The caller releases the surface.
        Surface* surface = Surface::Create();
        surface->AddVertex(Vec3(-1, -1, 0), Vec3(), Vec2(), Vec2(), color);
        surface->AddVertex(Vec3(-1, 3, 0), Vec3(), Vec2(), Vec2(), color);
        surface->AddVertex(Vec3(3, -1, 0), Vec3(), Vec2(), Vec2(), color);
        surface->AddTriangle(0, 1, 2);
        return surface;
    }

    // Clears to black, draws the surface with the shader and returns the middle pixel.
    std::vector<uint8_t> Draw(Surface* surface, int32_t instances = 0, bool withshader = true)
    {
        context->SetColor(0, 0, 0, 1);
        context->Clear(Buffer::Color);
        // Culling is off, so the winding of a test shape cannot decide whether it shows.
        glDisable(GL_CULL_FACE);
        // Without the shader, the current shader and the bound program stay as the caller left
        // them, which lets a test draw with neither.
        if (withshader)
        {
            Shader::SetCurrent(shader);
            shader->Enable();
        }
        // The arrays must be enabled before the draw, which reads its vertices from them.
        surface->Enable(0, 0);
        surface->Draw(instances);
        surface->Disable();
        // Raises an error left by the drawing before the pixel is compared.
        OpenGL::CheckError();
        return Pixel(context, 320, 240);
    }
};

using Pixel4 = std::vector<uint8_t>;

TEST_F(SurfaceDrawTest, VertexColoursReachTheShaderInvertedAndEditsShow)
{
    Surface* surface = Cover(Vec4(1, 0, 0, 1));
    // Red is stored as (0, 255, 255, 255): the shader sees 1 minus each colour channel.
    EXPECT_EQ(Draw(surface), (Pixel4{0, 255, 255, 255}));
    // The surface has already been drawn, so this also checks that changed colours are uploaded
    // again. The stored (0, 1, 1) arrives as (1, 0, 0), and alpha stays as it is.
    for (int32_t v = 0; v < 3; ++v)
        surface->SetVertexColor(v, 0, 1, 1, 1);
    EXPECT_EQ(Draw(surface), (Pixel4{255, 0, 0, 255}));
    // One instance is instance 0 alone: the plain draw again.
    EXPECT_EQ(Draw(surface, 1), (Pixel4{255, 0, 0, 255}));
    // Two instances: the second (gl_InstanceID 1) draws blue over the first.
    EXPECT_EQ(Draw(surface, 2), (Pixel4{0, 0, 255, 255}));
    surface->Release();
}

TEST_F(SurfaceDrawTest, PrimitivesAndRefusals)
{
    Surface* surface = Cover(Vec4(0, 1, 1, 1));
    surface->primitivetype = Surface::Points;
    surface->pointsize = 16;
    // Moves the first vertex to the window's centre, where a point 16 pixels wide covers the
    // middle pixel. The other two, at (-1, 3) and (3, -1), lie outside the view.
    surface->SetVertexPosition(0, 0, 0, 0);
    EXPECT_EQ(Draw(surface), (Pixel4{255, 0, 0, 255}));
    // The surface's point size must not leak into later draws, so GL is back at 1 afterwards.
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 1.0f);
    // A vertical line through the middle column's pixel centres.
    Surface* line = Surface::Create();
    // In a window 640 wide, this x of 0.0015625 maps to 320.5, the centre of column 320. An x of 0
    // would fall on the border between columns 319 and 320.
    const float x = 320.5f / 320.0f - 1.0f;
    line->AddVertex(Vec3(x, -1, 0), Vec3(), Vec2(), Vec2(), Vec4(0, 1, 1, 1));
    line->AddVertex(Vec3(x, 1, 0), Vec3(), Vec2(), Vec2(), Vec4(0, 1, 1, 1));
    line->primitivetype = Surface::Lines;
    EXPECT_EQ(Draw(line), (Pixel4{255, 0, 0, 255}));
    // The line was first drawn straight from its vertices. Now the same two go through an index
    // array and must look the same.
    line->AddIndice(0);
    line->AddIndice(1);
    EXPECT_EQ(Draw(line), (Pixel4{255, 0, 0, 255}));
    line->Release();
    surface->primitivetype = 7;
    EXPECT_EQ(EngineError([&] { surface->Draw(0); }), "Error: Invalid draw mode.");
    surface->primitivetype = Surface::Triangles;
    // No current shader: nothing drawn, nothing said.
    Shader::SetCurrent(nullptr);
    // The earlier draws left the shader current and its program bound. With both gone, only the
    // clear colour remains.
    glUseProgram(0);
    EXPECT_EQ(Draw(surface, 0, false), (Pixel4{0, 0, 0, 255}));
    // A current shader whose program is not bound.
    Shader::SetCurrent(shader);
    // This refusal is printed, not raised, so it is captured instead of caught.
    PrintCapture capture;
    surface->Draw(0);
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Error: Surface drawn with no active shader."});
    // The OpenGL 2 surface refuses quads, which the surfaces the driver creates draw as patches.
    OpenGL2Surface legacy;
    legacy.primitivetype = Surface::Quads;
    legacy.AddVertex(Vec3());
    EXPECT_EQ(EngineError([&] { legacy.Draw(0); }), "Error: Invalid draw mode.");
    surface->Release();
}

// Under a tessellation control stage triangles go as patches of 3, and quads always go as
// patches of 4; the evaluation stage rebuilds the shape that covers the window.
TEST_F(SurfaceDrawTest, TessellationDrawsPatches)
{
    // Builds the control and evaluation sections for a given patch size. With every level at 1.0
    // nothing is subdivided, so a patch comes out as its plain shape; a triangle patch ignores the
    // fourth outer and second inner level.
    auto stages = [](int32_t corners, const std::string& evaluation) {
        return "@OpenGL4.Control\n#version 400\nlayout(vertices = " + std::to_string(corners) +
               ") out;\nvoid main()\n{\n"
               "    gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;\n"
               "    gl_TessLevelOuter[3] = 1.0; gl_TessLevelInner[0] = 1.0; gl_TessLevelInner[1] = 1.0;\n"
               "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n}\n"
               "@OpenGL4.Evaluation\n#version 400\n" +
               evaluation;
    };
    const std::string vertex = "#version 400\nin vec3 vertex_position;\n"
                               "void main()\n{\n    gl_Position = vec4(vertex_position, 1.0);\n}";
    const std::string green = "#version 400\nout vec4 fragment;\nvoid main()\n{\n"
                              "    fragment = vec4(0.0, 1.0, 0.0, 1.0);\n}";
    // The evaluation stage weights the three corners by the barycentric coordinates, which gives
    // the input triangle back.
    Shader* triangles = Shader::Load(Write(
        "Triangles.shader", vertex, green,
        stages(3, "layout(triangles) in;\nvoid main()\n{\n    gl_Position = gl_in[0].gl_Position * gl_TessCoord.x + "
                  "gl_in[1].gl_Position * gl_TessCoord.y + gl_in[2].gl_Position * gl_TessCoord.z;\n}\n")));
    // Corners 0 and 1 span one edge, 3 and 2 the opposite one, so c = (1, 0) gives corner 1 and c
    // = (1, 1) gives corner 2.
    Shader* quads = Shader::Load(Write(
        "Quads.shader", vertex, green,
        stages(4, "layout(quads) in;\nvoid main()\n{\n    vec2 c = gl_TessCoord.xy;\n"
                  "    gl_Position = mix(mix(gl_in[0].gl_Position, gl_in[1].gl_Position, c.x),\n"
                  "                      mix(gl_in[3].gl_Position, gl_in[2].gl_Position, c.x), c.y);\n}\n")));
    ASSERT_NE(triangles, nullptr);
    ASSERT_NE(quads, nullptr);
    Surface* cover = Cover();
    Surface* quad = Surface::Create();
    // The corners go round the window in order, as the evaluation stage above expects. Swapping
    // the last two would twist the quad.
    for (const Vec3& corner : {Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0)})
        quad->AddVertex(corner);
    quad->primitivetype = Surface::Quads;
    for (int32_t i = 0; i < 4; ++i)
        quad->AddIndice(i);
    const struct
    {
        Shader* shader;
        Surface* surface;
        GLint corners;
    } cases[] = {{triangles, cover, 3}, {quads, quad, 4}};
    // Draw reads the fixture's shader member, so the loop swaps it and the original is kept here
    // to be put back for TearDown.
    Shader* colour = shader;
    for (const auto& c : cases)
    {
        shader = c.shader;
        EXPECT_EQ(Draw(c.surface), (Pixel4{0, 255, 0, 255})) << c.corners;
        // GL keeps the patch size after the draw, so it still tells how many vertices made up each
        // patch.
        GLint corners = 0;
        glGetIntegerv(GL_PATCH_VERTICES, &corners);
        EXPECT_EQ(corners, c.corners);
    }
    shader = colour;
    cover->Release();
    quad->Release();
    triangles->Release();
    quads->Release();
}

TEST_F(SurfaceDrawTest, AnEmptyIndexArrayDrawsNothing)
{
    Surface* surface = Cover();
    Bank* none = Bank::Create(0);
    // The old block is released before its pointer is overwritten. The index array then holds the
    // new one, which is why the test does not release it.
    surface->indices->data->Release();
    surface->indices->data = none;
    // An index array that is present but empty means zero indices. Falling back to the bare
    // vertices would fill the window.
    EXPECT_EQ(Draw(surface), (Pixel4{0, 0, 0, 255}));
    surface->Release();
}

TEST_F(SurfaceDrawTest, ArraysMirrorTheirBlocks)
{
    Surface* surface = Cover(Vec4(1, 0, 0, 1));
    // Gives the bone index array some content, since an empty array would not be bound and
    // attribute 9 could not be checked.
    surface->SetVertexBoneIndice(0, 0, 3);
    surface->UploadArrays();
    // After the index upload no element buffer is bound.
    GLint bound = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    auto* positions = static_cast<OpenGL2VertexArray*>(surface->arrays[Surface::Positions]);
    // Reads the whole GL buffer back and compares it byte for byte with the block in memory.
    std::vector<char> stored(size_t(positions->data->size));
    glBindBuffer(GL_ARRAY_BUFFER, positions->buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(stored.size()), stored.data());
    EXPECT_EQ(std::memcmp(stored.data(), positions->data->buffer, stored.size()), 0);
    surface->Enable(0, 0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_NE(bound, 0);
    GLint normalized = 0, integer = 0;
    // Normalized bytes reach the shader as 0 to 1, while attribute 9 must stay an integer, so that
    // a bone index of 3 arrives as 3.
    glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
    glGetVertexAttribiv(9, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
    EXPECT_EQ(normalized, GL_TRUE);
    EXPECT_EQ(integer, GL_TRUE);
    surface->Disable();
    // At feature level 210 the bone arrays are never enabled.
    driver->featurelevel = 210;
    surface->Enable(0, 0);
    GLint enabled = -1;
    glGetVertexAttribiv(9, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_FALSE);
    surface->Disable();
    // The driver outlives this surface, so its real level is restored.
    driver->featurelevel = 400;
    surface->Release();

    // The OpenGL 2 array refuses variable type 3 on construction, with an error that has no text.
    EXPECT_EQ(EngineError([&] { OpenGL2VertexArray(0, 3, 3); }), "Error: ");
    // The driver's own array accepts the type and raises only on upload. It is given 12 bytes
    // first, because an empty block would create no buffer.
    VertexArray* unknown = driver->CreateVertexArray(0, 3, 3);
    unknown->data->Resize(12);
    EXPECT_EQ(EngineError([&] { unknown->Upload(); }), "Error: Unknown vertex array variable type.");
    delete unknown;
}

// Each array's Enable ends with an error check, so the next need not look before it: a surface
// checks once before its arrays and once after each. An error pending before the surface, or
// made by an array, is still reported by the same Enable with the same message.
TEST_F(SurfaceDrawTest, EnablingChecksOnceBeforeTheArraysAndOnceAfterEach)
{
    Surface* surface = Cover();
    // Uploading beforehand keeps that work out of the checks counted during Enable.
    surface->UploadArrays();
    // Empty arrays bind nothing and check nothing.
    int32_t count = 1 + (surface->indices ? 1 : 0);
    for (VertexArray* array : surface->arrays)
        count += array && array->data->size > 0 ? 1 : 0;
    // One check up front, one for the index array and at least one vertex array make 3; fewer
    // would mean that no vertex array is being counted.
    ASSERT_GE(count, 3);
    // The counter is a running total, so only the difference belongs to this Enable.
    const int64_t before = GLCallCounter::errorchecks;
    surface->Enable(0, 0);
    EXPECT_EQ(GLCallCounter::errorchecks - before, count);
    surface->Disable();

    // Zero names no capability, so an error is already pending when the surface is enabled.
    glEnable(0);
    EXPECT_EQ(EngineError([&] { surface->Enable(0, 0); }), "Error: OpenGL error GL_INVALID_ENUM");
    surface->Disable();
    // The raised error has been taken from GL, so nothing is left for a later check to report.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // An array whose location GL refuses fails in its own calls, reported at its end.
    auto* positions = static_cast<OpenGL2VertexArray*>(surface->arrays[Surface::Positions]);
    const int32_t location = positions->location;
    // Location 1048576 is far beyond the attributes GL offers, so it answers GL_INVALID_VALUE. The
    // real location returns before Disable, which then works on a valid one.
    positions->location = 1 << 20;
    EXPECT_EQ(EngineError([&] { surface->Enable(0, 0); }), "Error: OpenGL error GL_INVALID_VALUE");
    positions->location = location;
    surface->Disable();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    surface->Release();
}

TEST_F(SurfaceDrawTest, VideoMemoryReturnsToItsStart)
{
    int64_t start = driver->videomemoryusage;
    std::vector<VertexArray*> arrays;
    for (int32_t i = 0; i < 100; ++i)
    {
        // Each array is uploaded twice, growing from 12 to 24 bytes in the first round. The second
        // size must replace the first in the driver's count, or some would remain after the arrays
        // are deleted.
        VertexArray* array = driver->CreateVertexArray(0, 8, 3);
        array->data->Resize(12 * (i + 1));
        array->Upload();
        array->data->Resize(24 * (i + 1));
        array->Upload();
        arrays.push_back(array);
    }
    EXPECT_GT(driver->videomemoryusage, start);
    for (VertexArray* array : arrays)
        delete array;
    EXPECT_EQ(driver->videomemoryusage, start);
    // An empty block makes no buffer.
    VertexArray* empty = driver->CreateVertexArray(1, 8, 3);
    empty->Upload();
    EXPECT_EQ(static_cast<OpenGL2VertexArray*>(empty)->buffer, 0u);
    delete empty;
}

} // namespace Tandrevel
