/*
 * Checks how uniform values travel between the engine and GL programs, in both directions. Each
 * test writes a small shader, loads it, and confirms that it has a program before touching its
 * uniforms. The first three tests change driver, world or camera state, let Enable copy it into
 * uniforms with matching names, and read the slots back through the shader's getters. The other
 * two call the setters themselves: one runs each kind of setter against each declared type on the
 * OpenGL 2 and OpenGL 4 records, the other counts GL calls to see which float writes are skipped.
 */
#include "ShaderTest.h"

#include "opengl/OpenGL2Uniform.h"
#include "opengl/OpenGL4Uniform.h"
#include "TestCamera.h"

#include "core/Mat3.h"
#include "scene/World.h"

#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

class UniformTest : public ShaderTest
{
};

// Counts the engine's glUniform1f calls, passing them on.
PFNGLUNIFORM1FPROC realuniform1f = nullptr;
// Global, so it outlives a test; whoever installs the counter sets it to 0 first.
int32_t uniform1fcalls = 0;
// Stands in for GLEW's function pointer, so its signature and GLAPIENTRY calling convention must
// match that pointer's type. realuniform1f has to be filled before this is installed, or the first
// call jumps through null.
void GLAPIENTRY CountingUniform1f(GLint location, GLfloat value)
{
    ++uniform1fcalls;
    realuniform1f(location, value);
}

// One uniform for each type the setters tell apart. The linker drops uniforms that cannot affect
// the output, so all of them feed a sum whose size is known only at run time. Reading fa[3] and
// va[2], the last elements, keeps the reported array sizes at 4 and 3, since GL may shrink an
// array to the highest index in use.
const char* const TypesFragment = "#version 400\n"
                                  "uniform int i; uniform bool b; uniform float f; uniform vec2 v2; uniform vec3 v3;\n"
                                  "uniform vec4 v4; uniform mat3 m3; uniform mat4 m4; uniform float fa[4];\n"
                                  "uniform vec2 va[3]; uniform sampler2DShadow texture1; uniform samplerCubeShadow texture2;\n"
                                  "uniform sampler2DMS texture3; uniform samplerBuffer texture4; uniform vec4 color;\n"
                                  "out vec4 fragData0;\n"
                                  "void main()\n"
                                  "{\n"
                                  "    vec4 sum = vec4(float(i) + (b ? 1.0 : 0.0) + f) + vec4(v2, v3.x, 0.0) + v4\n"
                                  "        + vec4(m3[0], 0.0) + m4[0] + vec4(fa[0] + fa[3]) + vec4(va[0], va[2])\n"
                                  "        + vec4(texture(texture1, vec3(0.5)) + texture(texture2, vec4(0.5)))\n"
                                  "        + texelFetch(texture3, ivec2(0), 0) + texelFetch(texture4, 0);\n"
                                  "    // Every uniform stays in use, and none shows while the values are small.\n"
                                  "    fragData0 = abs(sum.x) > 1e30 ? sum : color;\n"
                                  "}";

// Sets driver state first and draws afterwards, because the program receives the values as they
// stand when the shader is enabled. The expected matrices are read from the driver itself, so the
// test holds whatever DrawPixel makes of them.
TEST_F(UniformTest, EnableFeedsTheBuiltInValues)
{
    const std::string fragment = "#version 400\n"
                                 "uniform int isbackbuffer; uniform vec2 buffersize; uniform vec4 drawcolor;\n"
                                 "uniform mat4 drawmatrix; uniform mat4 projectioncameramatrix; uniform float currenttime;\n"
                                 "uniform mat4 projectionmatrix; uniform vec4 clipplane1;\n"
                                 "out vec4 fragData0;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    vec4 sum = vec4(float(isbackbuffer), buffersize, currenttime) + drawmatrix[0]\n"
                                 "        + projectioncameramatrix[0] + projectionmatrix[0] + clipplane1;\n"
                                 "    fragData0 = abs(sum.x) > 1e30 ? sum : drawcolor;\n"
                                 "}";
    Shader* shader = Shader::Load(Write("Feed.shader", CoverVertex, fragment));
    ASSERT_NE(GL(shader)->program, 0u);
    driver->SetTranslation(5, 6);
    // Distinct numbers in the last row make this matrix differ from projectionmatrix, so feeding
    // one slot from the other's source would show.
    driver->projectioncameramatrix[3] = Vec4(1, 2, 3, 1);
    driver->clipplanes[1] = Vec4(0, 1, 0, -2);
    // The fragment shader outputs drawcolor, so a red pixel proves that the value was in place
    // during the draw, and not merely when the getters run below.
    EXPECT_EQ(DrawPixel(shader, Vec4(1, 0, 0, 1)), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(Shader::GetCurrent(), shader);
    EXPECT_EQ(shader->GetInt("isbackbuffer"), 1);
    EXPECT_EQ(shader->GetVec2("buffersize").ToString(), Vec2(640, 480).ToString());
    EXPECT_EQ(shader->GetVec4("drawcolor"), Vec4(1, 0, 0, 1));
    EXPECT_EQ(shader->GetMat4("drawmatrix"), driver->drawmatrix);
    EXPECT_EQ(shader->GetMat4("projectioncameramatrix"), driver->projectioncameramatrix);
    EXPECT_EQ(shader->GetMat4("projectionmatrix"), driver->projectionmatrix);
    EXPECT_EQ(shader->GetVec4("clipplane1"), Vec4(0, 1, 0, -2));
    shader->Release();
}

TEST_F(UniformTest, EnableFeedsTheCurrentWorldsLightingAndTessellation)
{
    const std::string fragment = "#version 400\n"
                                 "uniform vec4 ambientlight; uniform float tessstrength;\n"
                                 "out vec4 fragData0;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    fragData0 = ambientlight + vec4(tessstrength);\n"
                                 "}";
    Shader* shader = Shader::Load(Write("World.shader", CoverVertex, fragment));
    ASSERT_NE(GL(shader)->program, 0u);
    // Without a world the slots keep what they held.
    shader->Enable();
    // GL starts the uniforms of a freshly linked program at zero, so zero here means that Enable
    // left the slot alone.
    EXPECT_EQ(shader->GetVec4("ambientlight"), Vec4());
    EXPECT_EQ(shader->GetFloat("tessstrength"), 0.0f);

    // Nothing below selects this world explicitly: the second Enable finds it because creating it
    // was enough to make it current. The light and quality values are exact binary fractions, so
    // they can be compared without a tolerance.
    World* world = World::Create();
    world->SetAmbientLight(0.5f, 0.25f, 0.125f, 1.0f);
    world->SetTessellationQuality(0.75f);
    shader->Enable();
    EXPECT_EQ(shader->GetVec4("ambientlight"), Vec4(0.5f, 0.25f, 0.125f, 1.0f));
    EXPECT_EQ(shader->GetFloat("tessstrength"), 0.75f);
    world->Release();
    shader->Release();
}

// Goes through three states with one shader: a perspective camera, the same camera in orthographic
// mode, and no camera. The slots keep their contents between Enable calls, and the last state
// relies on that to tell a skipped write from a repeated one.
TEST_F(UniformTest, EnableFeedsTheRenderingCamerasValues)
{
    // Nothing is drawn with this shader, so the sum can go straight to the output; it is there
    // only to keep the uniforms active.
    const std::string fragment =
        "#version 400\n"
        "uniform mat4 projectioncameramatrix; uniform vec3 cameraposition; uniform int ameradrawmode;\n"
        "uniform int cameraprojectionmode; uniform vec4 lighting_ambient; uniform vec2 camerarange;\n"
        "uniform float camerazoom; uniform float cameratheta; uniform mat4 cameramatrix;\n"
        "uniform mat4 prevprojectioncameramatrix; uniform mat4 camerainversematrix;\n"
        "uniform mat3 cameranormalmatrix; uniform mat3 camerainversenormalmatrix; uniform float tessstrength;\n"
        "out vec4 fragData0;\n"
        "void main()\n"
        "{\n"
        "    vec4 sum = projectioncameramatrix[0] + vec4(cameraposition, float(ameradrawmode + cameraprojectionmode))\n"
        "        + lighting_ambient + vec4(camerarange, camerazoom, cameratheta) + cameramatrix[0]\n"
        "        + prevprojectioncameramatrix[0] + camerainversematrix[0] + vec4(cameranormalmatrix[0], 0.0)\n"
        "        + vec4(camerainversenormalmatrix[0], tessstrength);\n"
        "    fragData0 = sum;\n"
        "}";
    Shader* shader = Shader::Load(Write("Camera.shader", CoverVertex, fragment));
    ASSERT_NE(GL(shader)->program, 0u);
    World* world = World::Create();
    world->SetAmbientLight(0.5f, 0.25f, 0.125f, 1.0f);
    world->SetTessellationQuality(0.75f);
    TestCamera* camera = TestCamera::Create();
    camera->SetPosition(1, 2, 3);
    camera->SetRotation(0, 90, 0);
    camera->SetRange(0.5f, 50.0f);
    camera->SetZoom(2.0f);
    camera->drawmode = 2;
    // The matrices are filled in by hand because no frame is rendered here. The camera's two
    // differ from each other and from the driver's, so each slot's source can be recognised.
    camera->projectioncameramatrix[3] = Vec4(4, 5, 6, 1);
    camera->previousprojectioncameramatrix[3] = Vec4(7, 8, 9, 1);
    driver->projectioncameramatrix = Mat4();

    Camera::current = camera;
    shader->Enable();
    EXPECT_EQ(shader->GetMat4("projectioncameramatrix"), camera->projectioncameramatrix);
    EXPECT_EQ(shader->GetVec3("cameraposition").ToString(), Vec3(1, 2, 3).ToString());
    EXPECT_EQ(shader->GetInt("ameradrawmode"), 2);
    EXPECT_EQ(shader->GetInt("cameraprojectionmode"), Camera::Perspective);
    EXPECT_EQ(shader->GetVec4("lighting_ambient"), Vec4(0.5f, 0.25f, 0.125f, 1.0f));
    EXPECT_EQ(shader->GetVec2("camerarange").ToString(), Vec2(0.5f, 50.0f).ToString());
    EXPECT_EQ(shader->GetFloat("camerazoom"), 2.0f);
    // A zoom of 2 gives 0.5. This value is computed and not passed through, hence the comparison
    // that allows a few units in the last place.
    EXPECT_FLOAT_EQ(shader->GetFloat("cameratheta"), 0.5f);
    EXPECT_EQ(shader->GetMat4("cameramatrix"), camera->mat);
    EXPECT_EQ(shader->GetMat4("prevprojectioncameramatrix"), camera->previousprojectioncameramatrix);
    // Both inverse slots are compared exactly, which works only while the engine derives them from
    // the same Inverse of the camera's matrix.
    const Mat4 inverse = camera->mat.Inverse();
    EXPECT_EQ(shader->GetMat4("camerainversematrix"), inverse);
    EXPECT_EQ(shader->GetMat3("cameranormalmatrix").ToString(), Mat3(camera->mat).ToString());
    EXPECT_EQ(shader->GetMat3("camerainversenormalmatrix").ToString(), Mat3(inverse).ToString());
    EXPECT_EQ(shader->GetFloat("tessstrength"), 0.75f);
    // An orthographic view is not tessellated.
    camera->SetProjectionMode(Camera::Orthographic);
    shader->Enable();
    EXPECT_EQ(shader->GetInt("cameraprojectionmode"), Camera::Orthographic);
    // The world's quality is still 0.75, so the zero comes from the projection mode alone.
    EXPECT_EQ(shader->GetFloat("tessstrength"), 0.0f);

    // Without a camera only the projection-camera matrix is written, from the driver.
    Camera::current = nullptr;
    // Changed after the camera is detached: the slot still reading 2 below, and not 4, proves that
    // the camera's values were not sent again.
    camera->drawmode = 4;
    shader->Enable();
    EXPECT_EQ(shader->GetMat4("projectioncameramatrix"), Mat4());
    EXPECT_EQ(shader->GetInt("ameradrawmode"), 2);
    // The world's value is written again without a camera, replacing the 0 left by the
    // orthographic pass.
    EXPECT_EQ(shader->GetFloat("tessstrength"), 0.75f);
    camera->Release();
    world->Release();
    shader->Release();
}

TEST_F(UniformTest, SettersCheckTheDeclaredTypeAndSize)
{
    Shader* shader = Shader::Load(Write("Types.shader", CoverVertex, TypesFragment));
    ASSERT_NE(GL(shader)->program, 0u);
    // The records built below are bare and hold no program. glUniform calls act on the program in
    // use, so it must be bound before the table runs.
    glUseProgram(GL(shader)->program);
    // The longest read a setter could make is ten vec2, 20 floats, so even an unclamped count
    // stays inside the array.
    const float values[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The order is shared with kinds below, and the table loop runs from Int to Mat4Array. A new
    // setter needs an entry here, a word in kinds and a case in the switch.
    enum Setter { Int, Float, FloatArray, Vec2One, Vec2Array, Vec3One, Vec3Array, Vec4One, Vec4Array, Mat3One, Mat4One, Mat4Array };
    const char* const kinds[] = {"an integer", "a float", "a float", "a vec2", "a vec2", "a vec3", "a vec3",
                                 "a vec4", "a vec4", "a mat3", "a mat4", "a mat4"};
    // The count of 10 is larger than any uniform in the shader holds. Sending it unclamped to a
    // plain float such as f would raise GL_INVALID_OPERATION, which the glGetError check after the
    // table would catch.
    auto set = [&](Uniform* u, Setter setter)
    {
        switch (setter)
        {
        case Int: return u->SetInt(1);
        case Float: return u->SetFloat(1.0f);
        case FloatArray: return u->SetFloat(values, 10);
        case Vec2One: return u->SetVec2(Vec2(1, 2));
        case Vec2Array: return u->SetVec2(values, 10);
        case Vec3One: return u->SetVec3(Vec3(1, 2, 3));
        case Vec3Array: return u->SetVec3(values, 1);
        case Vec4One: return u->SetVec4(Vec4(1, 2, 3, 4));
        case Vec4Array: return u->SetVec4(values, 1);
        case Mat3One: return u->SetMat3(Mat3());
        case Mat4One: return u->SetMat4(Mat4());
        case Mat4Array: return u->SetMat4(values, 1);
        }
        return false;
    };
    // The setters each declared type takes; the OpenGL 2 record takes no shadow or buffer sampler.
    struct Case
    {
        const char* name;
        // Must not be empty: the first entry also tells which word in kinds names the uniform's
        // type.
        std::vector<Setter> accepted;
        bool opengl2int;
    };
    const Case cases[] = {
        {"i", {Int}, true},
        {"b", {Int}, true},
        {"f", {Float, FloatArray}, false},
        {"v2", {Vec2One, Vec2Array}, false},
        {"v3", {Vec3One, Vec3Array}, false},
        {"v4", {Vec4One, Vec4Array}, false},
        {"m3", {Mat3One}, false},
        {"m4", {Mat4One, Mat4Array}, false},
        {"fa[0]", {FloatArray}, false},
        {"va[0]", {Vec2Array}, false},
        {"texture1", {Int}, false}, // sampler2DShadow
        {"texture2", {Int}, false}, // samplerCubeShadow
        {"texture3", {Int}, true},  // sampler2DMS
        {"texture4", {Int}, false}, // samplerBuffer
    };
    for (const Case& c : cases)
    {
        // GL reports an array under its first element's name, hence fa[0] and va[0] in the table.
        Uniform* found = GL(shader)->uniforms[c.name];
        ASSERT_NE(found, nullptr) << c.name;
        OpenGL2Uniform gl2;
        OpenGL4Uniform gl4;
        for (Uniform* u : {static_cast<Uniform*>(&gl2), static_cast<Uniform*>(&gl4)})
        {
            u->name = found->name;
            u->type = found->type;
            u->size = found->size;
            u->location = found->location;
        }
        for (int32_t s = Int; s <= Mat4Array; ++s)
        {
            auto setter = Setter(s);
            bool accepted = std::find(c.accepted.begin(), c.accepted.end(), setter) != c.accepted.end();
            // Separates a wrong size from a wrong type. For fa[0], of size 4, the single Float
            // setter is not accepted but shares the words "a float" with FloatArray, so the
            // message must complain about the size; SetInt on it must complain about the type.
            bool takestype = accepted || (found->size != 1 && std::string(kinds[s]) == std::string(kinds[c.accepted[0]]));
            for (Uniform* u : {static_cast<Uniform*>(&gl4), static_cast<Uniform*>(&gl2)})
            {
                bool expected = accepted && (u == &gl4 || setter != Int || c.opengl2int);
                PrintCapture lines;
                EXPECT_EQ(set(u, setter), expected) << c.name << " setter " << s << (u == &gl2 ? " (OpenGL 2)" : "");
                std::vector<std::string> message;
                if (!expected)
                {
                    // For texture1 the OpenGL 4 record accepts SetInt and prints nothing, while
                    // the OpenGL 2 record must refuse it with "is not an integer value."
                    bool typeok = takestype && (u == &gl4 || setter != Int || c.opengl2int);
                    message.push_back("Error: Uniform \"" + found->name + "\"" +
                                      (typeok ? std::string(" does not have a size of 1.")
                                              : " is not " + std::string(kinds[s]) + " value."));
                }
                EXPECT_EQ(lines.lines, message) << c.name << " setter " << s;
            }
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Samplers of different types on one texture unit make a draw fail with GL_INVALID_OPERATION,
    // so the units are set apart again before the draw below.
    GL(shader)->BindTextureUnits(); // the table put every sampler on unit 1

    // Arrays send no more than the uniform holds; a count below 1 sends nothing, silently.
    PrintCapture lines;
    EXPECT_TRUE(shader->SetFloat("fa", values, 10));
    EXPECT_FALSE(shader->SetFloat("fa", values, 0));
    EXPECT_FALSE(shader->SetFloat("fa", 1.0f)); // the single form looks up the name only
    EXPECT_TRUE(lines.lines.empty());
    EXPECT_EQ(shader->GetVec4("fa"), Vec4(1, 2, 3, 4)); // a float array of four, element by element
    // The first element is 1 by now, so 0 is the getter's answer for an array, not the stored
    // value.
    EXPECT_EQ(shader->GetFloat("fa"), 0.0f);
    EXPECT_TRUE(shader->SetVec2("va", values, 3));
    EXPECT_TRUE(shader->SetMat4("m4", Mat4().MakeTranslation(1, 2, 3)));
    EXPECT_EQ(shader->GetMat4("m4"), Mat4().MakeTranslation(1, 2, 3)); // rows sent first, untransposed
    // Read from GL directly, since a getter that transposed the same way as the setter would hide
    // the mistake. GL returns the matrix column by column, so the translation in the engine's row
    // 3 must appear at indices 12 to 15.
    float m4[16] = {};
    glGetUniformfv(GL(shader)->program, GL(shader)->uniforms["m4"]->location, m4);
    EXPECT_EQ(std::vector<float>(m4 + 12, m4 + 16), (std::vector<float>{1, 2, 3, 1}));
    EXPECT_TRUE(shader->SetMat3("m3", Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9))));
    EXPECT_EQ(shader->GetMat3("m3").ToString(), Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9)).ToString());
    EXPECT_TRUE(shader->SetVec2("v2", Vec2(1, 2)));
    EXPECT_EQ(shader->GetVec2("v2").ToString(), Vec2(1, 2).ToString());
    EXPECT_TRUE(shader->SetVec3("v3", Vec3(1, 2, 3)));
    EXPECT_EQ(shader->GetVec3("v3"), Vec3(1, 2, 3));
    EXPECT_TRUE(shader->SetInt("i", 7));
    EXPECT_EQ(shader->GetInt("i"), 7);
    EXPECT_TRUE(shader->SetFloat("f", 2.5f));
    EXPECT_EQ(shader->GetFloat("f"), 2.5f);
    EXPECT_FALSE(shader->SetInt("nothing", 1));
    // f holds 2.5 here, so the 0 comes from the type mismatch and not from a conversion.
    EXPECT_EQ(shader->GetInt("f"), 0);

    // The colour set through the engine reaches the pixel.
    EXPECT_TRUE(shader->SetVec4("color", Vec4(0.25f, 0.5f, 0.75f, 1.0f)));
    // Black is the clear colour only; the shader takes its colour from the uniform set above.
    context->SetColor(0, 0, 0, 1);
    context->Clear(Buffer::Color);
    glUseProgram(GL(shader)->program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<uint8_t> pixel = Pixel(context, 100, 100);
    // The channels scaled by 255: 63.75, 127.5, 191.25 and 255. The tolerance of 1 leaves the
    // rounding to the GL implementation.
    const int expected[] = {64, 128, 191, 255};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(pixel[size_t(k)], expected[k], 1) << k;

    shader->Reset();
    EXPECT_FALSE(shader->SetInt("i", 1));
    EXPECT_EQ(shader->GetVec4("color"), Vec4());
    shader->Release();
}

// Counts how many single-float writes reach GL. The detour goes in after the ASSERT, so an early
// return cannot leave it installed for later tests.
TEST_F(UniformTest, TheSameFloatIsSentOnce)
{
    Shader* shader = Shader::Load(Write("Types.shader", CoverVertex, TypesFragment));
    ASSERT_NE(GL(shader)->program, 0u);
    realuniform1f = __glewUniform1f;
    // With GLEW, glUniform1f is a macro for this pointer, so replacing it reroutes the engine's
    // calls too.
    __glewUniform1f = &CountingUniform1f;
    uniform1fcalls = 0;
    shader->SetFloat("f", 1.0f);
    shader->SetFloat("f", 1.0f);
    int32_t same = uniform1fcalls;
    shader->SetFloat("f", 2.0f);
    int32_t changed = uniform1fcalls;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal even to itself, so the cached value never matches and both writes go
    // out, taking the count from 2 to 4.
    shader->SetFloat("f", nan);
    shader->SetFloat("f", nan);
    int32_t nans = uniform1fcalls;
    // An array write replaces what the cache says the uniform holds.
    shader->SetFloat("f", 3.0f);
    const float four = 4.0f;
    shader->SetFloat("f", &four, 1);
    // The first 3 was call five, and the array write does not pass through glUniform1f. If that
    // write left the cache at 3, this call would be skipped, the count would stop at 5 and the
    // uniform would still hold 4.
    shader->SetFloat("f", 3.0f);
    int32_t afterarray = uniform1fcalls;
    __glewUniform1f = realuniform1f;
    EXPECT_EQ(same, 1);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(nans, 4);
    EXPECT_EQ(afterarray, 6);
    EXPECT_EQ(shader->GetFloat("f"), 3.0f);
    shader->Release();
}

} // namespace

} // namespace Tandrevel
