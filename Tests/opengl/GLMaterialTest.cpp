/*
 * Checks a material from its text file to the GL state it leaves behind. One test writes two
 * shader files and a .mat file, loads the material and looks at which shader each slot holds. It
 * then sends material values to that shader's program and reads the uniforms back from GL, copies
 * the material, and lets Disable tidy up a disturbed GL state. The steps share one material and
 * its slot 0 shader, so their order matters.
 */
#include "PrintCapture.h"
#include "ShaderTest.h"
#include "assets/Material.h"
#include "assets/MaterialValue.h"
#include "assets/Texture.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// Uses every uniform the material values may reach, so that none is optimised away.
constexpr const char* ValuesFragment = "#version 400\n"
                                       "uniform float f;\n"
                                       "uniform vec2 v2;\n"
                                       "uniform vec3 v3;\n"
                                       "uniform vec4 v4;\n"
                                       "uniform mat3 m3;\n"
                                       "uniform mat4 m4;\n"
                                       "out vec4 fragment;\n"
                                       "void main()\n"
                                       "{\n"
                                       "    fragment = vec4(f + v2.y + v3.z + v4.w + m3[2][2] + m4[3][3]);\n"
                                       "}";

} // namespace

using GLMaterialTest = ShaderTest;

TEST_F(GLMaterialTest, ShaderLinesValuesCopyAndDisable)
{
    // Both files have the same name and contents, so only the path can show which of them a slot
    // picked.
    Write("Mats/Values.shader", CoverVertex, ValuesFragment);
    Write("Values.shader", CoverVertex, ValuesFragment);
    // Slot 0 starts with "./", which is looked up beside the material, in Mats. Slot 1 has an item
    // id after its quoted path and is expected to stay empty. The depth test switch and blend mode
    // 4 are read back further down.
    folder.Write("Mats/m.mat", "shader=./Values.shader\nshader1=\"Mats\\Values.shader\",123\ndepthtest=0\nblendmode=4\n");
    Material* material;
    {
        PrintCapture capture;
        material = Material::Load(folder.Path("Mats/m.mat"));
        // An item id finds no file here: the shader fails under its bare name.
        EXPECT_NE(std::find(capture.lines.begin(), capture.lines.end(), "Error: Failed to load shader \"Values.shader\""),
                  capture.lines.end());
    }
    ASSERT_NE(material, nullptr);
    Shader* shader = material->GetShader(0);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetPath(), folder.Path("Mats/Values.shader"));
    EXPECT_EQ(material->GetShader(1), nullptr);
    // A path without "./" is the shader's own (here absolute) path.
    EXPECT_TRUE(material->SetShader(folder.Path("Values.shader"), 2));
    EXPECT_EQ(material->GetShader(2)->GetPath(), folder.Path("Values.shader"));

    // Each value reaches its uniform; a 3 x 3 matrix sends nothing.
    shader->Enable();
    const GLuint program = GL(shader)->program;
    Mat4 numbers;
    // The matrix counts from 1 to 16 row by row, so row 1 holds 5, 6, 7, 8. A uniform with n
    // components expects the first n numbers.
    for (int32_t row = 0; row < 4; ++row)
        numbers.rows[row] = Vec4(float(row * 4 + 1), float(row * 4 + 2), float(row * 4 + 3), float(row * 4 + 4));
    const struct
    {
        const char* name;
        int32_t type;
        std::vector<float> expected;
    } values[] = {
        {"f", MaterialValue::Float, {1}},
        {"v2", MaterialValue::Vec2Type, {1, 2}},
        {"v3", MaterialValue::Vec3Type, {1, 2, 3}},
        {"v4", MaterialValue::Vec4Type, {1, 2, 3, 4}},
        {"m4", MaterialValue::Mat4Type, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"m3", MaterialValue::Mat3Type, std::vector<float>(9, 0.0f)},
    };
    for (const auto& v : values)
    {
        MaterialValue value;
        value.name = v.name;
        value.type = v.type;
        value.value = numbers;
        value.Apply(shader);
        // No expected value is -1, so an element the query never wrote fails the comparison. The
        // m3 case expects nine zeros, the value GL gives a uniform that was never set.
        std::vector<float> stored(16, -1.0f);
        glGetUniformfv(program, glGetUniformLocation(program, v.name), stored.data());
        stored.resize(v.expected.size());
        EXPECT_EQ(stored, v.expected) << v.name;
    }
    glUseProgram(0);
    OpenGL::CheckError();

    // A copy keeps the shaders, colours and blend mode but not the depth test switch.
    const int32_t references = shader->GetRefCount();
    // The copy shares the slot 0 shader instead of loading it again, so the count rises by one and
    // falls back when the copy is released.
    auto* copy = static_cast<Material*>(material->Copy());
    EXPECT_EQ(copy->GetShader(0), shader);
    EXPECT_EQ(shader->GetRefCount(), references + 1);
    EXPECT_EQ(copy->GetBlendMode(), 4);
    EXPECT_FALSE(material->GetDepthTestMode());
    EXPECT_TRUE(copy->GetDepthTestMode());
    copy->Release();
    EXPECT_EQ(shader->GetRefCount(), references);

    // Disable puts back the state every draw starts from, whatever was changed.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_GREATER);
    glEnable(GL_BLEND);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Each state above was set to the opposite of what is checked below, so one that Disable left
    // alone would show.
    material->Disable();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLint mask = 0, function = 0;
    glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
    glGetIntegerv(GL_DEPTH_FUNC, &function);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_EQ(function, GL_LEQUAL);
    // The driver keeps its own record of the blend mode, and it has to read 4 while GL_BLEND is
    // off.
    EXPECT_EQ(driver->blendmode, 4);
    material->Release();
}

} // namespace Tandrevel
