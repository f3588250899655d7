/*
 * Loads small GLSL programs from shader files and asks OpenGL what came out of them: pixels,
 * attribute locations, uniform bindings and whether a program object exists. A test writes stage
 * texts into a file, passes the path to Shader::Load, then compares the GL program, the engine's
 * record of it and the captured print lines. Failure shows as program 0 on a Shader that still
 * exists, so tests release broken shaders like working ones. The last test depends on which
 * context is GL-current and on the order of its two rounds.
 */
#include "ShaderTest.h"

#include "opengl/Uniform.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

class ProgramTest : public ShaderTest
{
};

// The test is #ifdef, so defining RED is what matters and its value is not looked at. Without the
// define the output is opaque green.
const char* const RedOrGreenFragment = "#version 400\n"
                                       "out vec4 fragData0;\n"
                                       "void main()\n"
                                       "{\n"
                                       "#ifdef RED\n"
                                       "    fragData0 = vec4(1.0, 0.0, 0.0, 1.0);\n"
                                       "#else\n"
                                       "    fragData0 = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                       "#endif\n"
                                       "}";

// Compares whole lines, so "Error: Failed to compile vertex shader." does not count as "Failed to
// compile vertex shader.". The tests that want both lines therefore check them separately.
bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ProgramTest, DefinePrefixFollowsTheVersionLine)
{
    std::string path = Write("Color.shader", CoverVertex, RedOrGreenFragment);
    Shader* plain = Shader::Load(path);
    // Same path as the plain shader, which is still alive: the two must stay separate programs, as
    // the different pixels below show.
    Shader* red = Shader::Load(path, 0, "#define RED 1\n");
    EXPECT_EQ(DrawPixel(plain), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(DrawPixel(red), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(red->GetSource(Shader::Fragment), RedOrGreenFragment); // the stored text is unchanged

    // A profile word lands after the prefix, and a text without the version line gets the
    // prefix in front: both fail to compile, with the compile lines.
    const std::pair<const char*, std::string> failing[] = {
        {"profile word", std::string("#version 400 core\n") + (CoverVertex + 13)},
        {"no version line", std::string(CoverVertex + 13)},
    };
    // Both texts are cut with CoverVertex + 13, the length of "#version 400\n" including its line
    // break, so the body follows without its own version line.
    for (const auto& [name, vertex] : failing)
    {
        // A fresh capture for each case, so that lines.back() is the last line of this load and
        // not of the one before.
        PrintCapture lines;
        Shader* shader = Shader::Load(Write(std::string(name) + ".shader", vertex, RedOrGreenFragment), 0,
                                      "#define RED 1\n");
        // A failed compile still yields a Shader. The failure is read from program 0, the printed
        // lines and the log, and the object has to be released.
        ASSERT_NE(shader, nullptr) << name;
        EXPECT_EQ(GL(shader)->program, 0u) << name;
        EXPECT_TRUE(HasLine(lines.lines, "Failed to compile vertex shader.")) << name;
        EXPECT_EQ(lines.lines.back(), "Error: Failed to compile vertex shader.") << name;
        EXPECT_FALSE(shader->GetLog().empty()) << name;
        shader->Release();
    }
    red->Release();
    plain->Release();
}

TEST_F(ProgramTest, StagesCompileAndLinkByTheReaderRules)
{
    // Two further stages as sections of the same file, each opened by its @OpenGL4 marker. Control
    // passes the three corners through with tessellation levels of 1, and evaluation weights them
    // by gl_TessCoord, so a patch would keep its triangle's shape.
    const std::string tessellation = "@OpenGL4.Control\n#version 400\nlayout(vertices = 3) out;\nvoid main()\n{\n"
                                     "    gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;\n"
                                     "    gl_TessLevelInner[0] = 1.0;\n"
                                     "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n}\n"
                                     "@OpenGL4.Evaluation\n#version 400\nlayout(triangles) in;\nvoid main()\n{\n"
                                     "    gl_Position = gl_in[0].gl_Position * gl_TessCoord.x + gl_in[1].gl_Position * "
                                     "gl_TessCoord.y + gl_in[2].gl_Position * gl_TessCoord.z;\n}\n";
    Shader* tessellated = Shader::Load(Write("Tess.shader", CoverVertex, RedOrGreenFragment, tessellation));
    EXPECT_NE(GL(tessellated)->program, 0u);
    GLint stages = 0;
    glGetProgramiv(GL(tessellated)->program, GL_ATTACHED_SHADERS, &stages);
    // Vertex, fragment, control and evaluation make 4, so the stage objects are still attached
    // after linking.
    EXPECT_EQ(stages, 4);
    tessellated->Release();

    // A failing geometry stage stops the read before the others and before linking.
    PrintCapture lines;
    // The geometry text comes before the tessellation text in the string, so an evaluation object
    // of 0 shows that reading stopped at the failure.
    Shader* broken = Shader::Load(Write("Broken.shader", CoverVertex, RedOrGreenFragment,
                                        "@OpenGL4.Geometry\n#version 400\nnot glsl\n" + tessellation));
    EXPECT_EQ(GL(broken)->program, 0u);
    EXPECT_EQ(GL(broken)->stageobjects[Shader::Evaluation], 0u);
    // The log holds the GL compiler's own wording, which no standard fixes; this search is
    // case-sensitive.
    EXPECT_NE(broken->GetLog().find("error"), std::string::npos);
    EXPECT_TRUE(HasLine(lines.lines, "Failed to compile geometry shader."));
    EXPECT_EQ(lines.lines.back(), "Error: Failed to compile geometry shader.");
    broken->Release();

    // A vertex stage alone makes a program; a fragment stage alone none.
    folder.Write("VertexOnly.shader", std::string("@OpenGL4.Vertex\n") + CoverVertex);
    folder.Write("FragmentOnly.shader", std::string("@OpenGL4.Fragment\n") + RedOrGreenFragment);
    Shader* vertexonly = Shader::Load(folder.Path("VertexOnly.shader"));
    Shader* fragmentonly = Shader::Load(folder.Path("FragmentOnly.shader"));
    EXPECT_NE(GL(vertexonly)->program, 0u);
    ASSERT_NE(fragmentonly, nullptr);
    EXPECT_EQ(GL(fragmentonly)->program, 0u);

    // A link error prints its line and leaves the log.
    lines.lines.clear();
    // f is declared but has no body. That is legal within one stage, so the compile succeeds and
    // the error appears only at the link, whose last line carries no "Error: " prefix.
    Shader* unlinked = Shader::Load(Write("Unlinked.shader", CoverVertex,
                                          "#version 400\nvec4 f();\nout vec4 fragData0;\nvoid main() { fragData0 = f(); }"));
    EXPECT_EQ(GL(unlinked)->program, 0u);
    EXPECT_EQ(lines.lines.back(), "Failed to link shader.");
    EXPECT_FALSE(unlinked->GetLog().empty());

    // Stage indices outside 0 to 4 change nothing.
    EXPECT_FALSE(vertexonly->Compile(5));
    // A refused index must leave the linked program in place, which the next check confirms;
    // reading a source at such an index gives an empty string.
    EXPECT_FALSE(vertexonly->Compile(-1));
    EXPECT_NE(GL(vertexonly)->program, 0u);
    vertexonly->SetSource("x", 7);
    EXPECT_EQ(vertexonly->GetSource(7), "");
    EXPECT_EQ(vertexonly->GetSource(-1), "");
    for (Shader* each : {vertexonly, fragmentonly, unlinked})
        each->Release();
}

TEST_F(ProgramTest, AttributesOutputsAndTransformFeedback)
{
    // The outputs are built from all ten inputs because a linker may drop an unused attribute, and
    // glGetAttribLocation would then return -1.
    const std::string vertex = "#version 400\n"
                               "in vec3 vertex_position; in vec3 vertex_normal; in vec2 vertex_texcoords0;\n"
                               "in vec2 vertex_texcoords1; in vec4 attribute4; in vec4 vertex_color;\n"
                               "in vec3 vertex_binormal; in vec3 vertex_tangent; in vec4 vertex_boneweights;\n"
                               "in vec4 vertex_boneindices;\n"
                               "out vec4 transformfeedback0;\n"
                               "void main()\n"
                               "{\n"
                               "    transformfeedback0 = vertex_boneweights + vertex_boneindices + attribute4;\n"
                               "    gl_Position = vec4(vertex_position + vertex_normal + vertex_binormal + vertex_tangent, 1.0)"
                               " + vec4(vertex_texcoords0, vertex_texcoords1) + vertex_color;\n"
                               "}";
    const std::string fragment = "#version 400\nout vec4 fragData0; out vec4 fragData1;\n"
                                 "void main() { fragData0 = vec4(1.0); fragData1 = vec4(0.5); }";
    // The two files hold the same text and differ only in name, yet just FrustumCull.shader ends
    // up with a captured varying.
    Shader* culling = Shader::Load(Write("FrustumCull.shader", vertex, fragment));
    Shader* plain = Shader::Load(Write("Plain.shader", vertex, fragment));
    GLuint program = GL(culling)->program;
    ASSERT_NE(program, 0u);
    const std::pair<const char*, GLint> attributes[] = {
        {"vertex_position", 0},   {"vertex_normal", 1},   {"vertex_texcoords0", 2},  {"vertex_texcoords1", 3},
        {"attribute4", 4},        {"vertex_color", 5},    {"vertex_binormal", 6},    {"vertex_tangent", 7},
        {"vertex_boneweights", 8}, {"vertex_boneindices", 9}};
    for (auto [name, location] : attributes)
        EXPECT_EQ(glGetAttribLocation(program, name), location) << name;
    EXPECT_EQ(glGetFragDataLocation(program, "fragData0"), 0);
    EXPECT_EQ(glGetFragDataLocation(program, "fragData1"), 1);

    // The varyings to capture are fixed when a program is linked, so this count tells what was
    // requested before the link.
    GLint varyings = 0;
    glGetProgramiv(program, GL_TRANSFORM_FEEDBACK_VARYINGS, &varyings);
    ASSERT_EQ(varyings, 1);
    GLchar name[64] = {};
    GLsizei size = 0;
    GLenum type = 0;
    glGetTransformFeedbackVarying(program, 0, sizeof(name), nullptr, &size, &type, name);
    EXPECT_STREQ(name, "transformfeedback0");
    glGetProgramiv(GL(plain)->program, GL_TRANSFORM_FEEDBACK_VARYINGS, &varyings);
    EXPECT_EQ(varyings, 0);
    culling->Release();
    plain->Release();
}

TEST_F(ProgramTest, UniformBlocksSetTheDrawingFlags)
{
    const std::string bones = "layout(std140) uniform bonematrices { mat4 bonematrix[256]; };\n";
    const std::string instances = "layout(std140) uniform instancematrices { mat4 instancematrix[256]; };\n";
    struct Case
    {
        std::string declarations;
        std::string use;
        bool bonematrices;
        bool instancing;
    };
    // Instancing is off only when the bone block stands without the instance block: no block gives
    // true, bones alone false, instances alone true, both true.
    const Case cases[] = {
        {"", "vec4(0.0)", false, true},
        {bones, "bonematrix[0][0]", true, false},
        {instances, "instancematrix[0][0]", false, true},
        {bones + instances, "bonematrix[0][0] + instancematrix[0][0]", true, true},
    };
    int32_t n = 0;
    for (const Case& c : cases)
    {
        // The first index picks a matrix and the second a column, so bonematrix[0][0] is a vec4
        // and fits gl_Position.
        std::string vertex = "#version 400\n" + c.declarations + "void main() { gl_Position = " + c.use + "; }";
        Shader* shader = Shader::Load(Write("Block" + std::to_string(n++) + ".shader", vertex,
                                           "#version 400\nout vec4 fragData0;\nvoid main() { fragData0 = vec4(1.0); }"));
        ASSERT_NE(GL(shader)->program, 0u) << c.declarations;
        EXPECT_EQ(shader->bonematrices, c.bonematrices) << c.declarations;
        EXPECT_EQ(shader->instancing, c.instancing) << c.declarations;
        GLuint program = GL(shader)->program;
        for (auto [block, point] : {std::pair<const char*, GLint>{"bonematrices", 0}, {"instancematrices", 1}})
        {
            GLuint index = glGetUniformBlockIndex(program, block);
            // A case that does not declare the block has no binding to check; the first case skips
            // both.
            if (index == GL_INVALID_INDEX)
                continue;
            GLint binding = -1;
            glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
            EXPECT_EQ(binding, point) << block;
        }
        shader->Release();
    }
}

TEST_F(ProgramTest, SamplersGetTheirTextureUnitsAndBuiltInSlotsFollowTheProgram)
{
    // texture3 is a float despite its sampler-like name, and texture5 is a buffer sampler. The
    // integers ameradrawmode and cameradrawmode are both used, so both stay active and the lookup
    // has to choose between them.
    const std::string fragment = "#version 400\n"
                                 "uniform sampler2D texture0; uniform samplerBuffer texture5; uniform float texture3;\n"
                                 "uniform sampler2D texture31;\n"
                                 "uniform int ameradrawmode; uniform int cameradrawmode; uniform vec4 clipplane2;\n"
                                 "out vec4 fragData0;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    fragData0 = texture(texture0, vec2(0.5)) + texelFetch(texture5, 0) + vec4(texture3)\n"
                                 "        + texture(texture31, vec2(0.5))"
                                 " + vec4(float(ameradrawmode + cameradrawmode)) + clipplane2;\n"
                                 "}";
    Shader* shader = Shader::Load(Write("Samplers.shader", CoverVertex, fragment));
    GLuint program = GL(shader)->program;
    ASSERT_NE(program, 0u);
    // Asks the shader for its program at each call instead of using the id saved above, since the
    // test compiles and links again before the last call. A sampler uniform's value is its texture
    // unit.
    auto unit = [&](const char* name)
    {
        GLint value = -1;
        glGetUniformiv(GL(shader)->program, glGetUniformLocation(GL(shader)->program, name), &value);
        return value;
    };
    EXPECT_EQ(unit("texture0"), 0);
    EXPECT_EQ(unit("texture5"), 5);
    EXPECT_EQ(unit("texture31"), 31);
    // The buffer sampler beside the 2D one draws without an error.
    DrawPixel(shader);

    Shader* s = shader;
    EXPECT_NE(s->textureslots[0], nullptr);
    EXPECT_NE(s->textureslots[5], nullptr);
    EXPECT_EQ(s->textureslots[1], nullptr);
    ASSERT_NE(s->builtins[Shader::CameraDrawMode], nullptr);
    // With both spellings active, the slot must hold the one without the leading c.
    EXPECT_EQ(s->builtins[Shader::CameraDrawMode]->name, "ameradrawmode");
    EXPECT_NE(s->clipplaneslots[2], nullptr);
    EXPECT_EQ(s->builtins[Shader::DrawColor], nullptr);

    // Compile and Reset empty the slots; Link fills them again. Linking twice frees the first.
    ASSERT_TRUE(s->Compile(Shader::Vertex));
    EXPECT_EQ(s->builtins[Shader::CameraDrawMode], nullptr);
    EXPECT_EQ(s->textureslots[0], nullptr);
    ASSERT_TRUE(s->Link());
    EXPECT_NE(s->builtins[Shader::CameraDrawMode], nullptr);
    size_t records = GL(s)->uniforms.size();
    ASSERT_TRUE(s->Link());
    // An equal count shows that the second link replaced the records instead of adding to them.
    EXPECT_EQ(GL(s)->uniforms.size(), records);
    // Linking sets uniforms back to 0, so a 5 here means the units were assigned again after the
    // link.
    EXPECT_EQ(unit("texture5"), 5);
    s->Reset();
    EXPECT_EQ(s->builtins[Shader::CameraDrawMode], nullptr);
    EXPECT_EQ(s->clipplaneslots[2], nullptr);
    EXPECT_TRUE(GL(s)->uniforms.empty());
    shader->Release();
}

// A program is deleted in the one context that linked and drew it, at once; one that two contexts
// drew stays with the driver, which deletes it at shutdown (deleting it in either context breaks
// llvmpipe's state in the other).
TEST_F(ProgramTest, AProgramTwoContextsDrewWaitsForTheDriverShutdown)
{
    const std::string path = Write("Color.shader", CoverVertex, RedOrGreenFragment);
    Buffer* target = Buffer::Create(8, 8, 1, 0, 0);
    ASSERT_NE(target, nullptr);
    // The one-context round has to come first: the other leaves its program in
    // driver->retiredprograms, where the first round expects an empty list.
    for (bool both : {false, true})
    {
        // Making the buffer left the background context GL-current.
        context->Enable();
        Shader* shader = Shader::Load(path);
        ASSERT_NE(shader, nullptr);
        // Kept because the shader is gone by the time the id is checked.
        GLuint program = GL(shader)->program;
        DrawPixel(shader);
        if (both)
        {
            target->Enable();
            shader->Enable();
            glDrawArrays(GL_TRIANGLES, 0, 3);
            // The program in use is state of each context, and GL puts off deleting a program that
            // is still in use. It is unbound here while the buffer's context is current, and again
            // below in the window's.
            driver->SetShader(nullptr);
            context->Enable();
        }
        driver->SetShader(nullptr);
        shader->Release();
        // For false the id is no longer a program and the list is empty; for true it is still a
        // program and the list holds exactly that id.
        EXPECT_EQ(glIsProgram(program), GLboolean(both)) << both;
        EXPECT_EQ(driver->retiredprograms, both ? std::vector<uint32_t>{program} : std::vector<uint32_t>{}) << both;
    }
    target->Release();
}

} // namespace

} // namespace Tandrevel
