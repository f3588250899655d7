#include "CurrentFolder.h"
#include "DrawTest.h"
#include "EngineError.h"

#include "assets/Texture.h"
#include "graphics/Blend.h"
#include "opengl/OpenGL2Material.h"
#include "opengl/OpenGL2Texture.h"

#include <string>
#include <tuple>
#include <vector>

namespace Tandrevel
{

namespace
{

constexpr const char* PlainVertex = "#version 400\n"
                                    "in vec3 vertex_position;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    gl_Position = vec4(vertex_position, 1.0);\n"
                                    "}";
// Samples units 0 and 5 only, and reads the three material uniforms.
constexpr const char* MaterialFragment = "#version 400\n"
                                         "uniform vec4 materialcolordiffuse;\n"
                                         "uniform vec4 materialcolorspecular;\n"
                                         "uniform mat4 materialmappingmatrix;\n"
                                         "uniform sampler2D texture0;\n"
                                         "uniform sampler2D texture5;\n"
                                         "out vec4 fragData0;\n"
                                         "void main()\n"
                                         "{\n"
                                         "    fragData0 = materialcolordiffuse + materialcolorspecular + "
                                         "materialmappingmatrix[1] + texture(texture0, vec2(0.5)) + "
                                         "texture(texture5, vec2(0.5));\n"
                                         "}";

// The texture bound to a unit's 2D target.
GLint BoundTexture(int32_t unit)
{
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(GLenum(active));
    return name;
}

GLuint Name(Texture* texture)
{
    return static_cast<OpenGL2Texture*>(texture)->name;
}

// Whether the line is the warning of a mismatched named value that names the pass and the
// pass's shader that leave it out.
bool IsMismatchWarning(const std::string& line, Material* material, const std::string& value, int32_t pass,
                       Shader* shader)
{
    const char* const passes[] = {"normal", "shadow", "third"};
    const std::string head = "Warning: Material \"" + material->GetPath() + "\" value \"" + value + "\" is ";
    const std::string tail = ", which does not match its declaration in the " + std::string(passes[pass]) +
                             " pass's shader \"" + shader->GetPath() + "\"; it is not sent to that shader.";
    return line.starts_with(head) && line.ends_with(tail);
}

} // namespace

class MaterialStateTest : public DrawTest
{
protected:
    // Each kind of named value adds to the colour, which the diffuse colour scales.
    static constexpr const char* ValuesFragment = "#version 400\n"
                                                  "uniform float level;\n"
                                                  "uniform vec2 pair;\n"
                                                  "uniform vec3 tint;\n"
                                                  "uniform vec4 quad;\n"
                                                  "uniform vec4 materialcolordiffuse;\n"
                                                  "out vec4 fragData0;\n"
                                                  "void main()\n"
                                                  "{\n"
                                                  "    fragData0 = materialcolordiffuse * vec4(level + "
                                                  "pair.x + tint.x + quad.x, pair.y + tint.y + quad.y, "
                                                  "tint.z + quad.z, 1.0);\n"
                                                  "}";

    // Writes the material file, with its shader beside it, and loads it.
    Material* LoadValuesMaterial(const std::string& name, const std::string& shader, const std::string& lines)
    {
        folder.Write(shader, "@OpenGL4.Vertex\n" + std::string(PlainVertex) + "\n@OpenGL4.Fragment\n" +
                                 ValuesFragment + "\n");
        folder.Write(name, "shader=./" + shader + "\n" + lines);
        return Material::Load(folder.Path(name));
    }

    // A rectangle over the full height from x0 to x1 in clip space, front-facing, with the material.
    static Surface* Strip(float x0, float x1, Material* material)
    {
        Surface* surface = driver->CreateSurface();
        surface->AddVertex(Vec3(x0, -1, 0));
        surface->AddVertex(Vec3(x0, 1, 0));
        surface->AddVertex(Vec3(x1, 1, 0));
        surface->AddVertex(Vec3(x1, -1, 0));
        surface->AddTriangle(0, 1, 2);
        surface->AddTriangle(0, 2, 3);
        surface->SetMaterial(material);
        return surface;
    }

    static void DrawSurface(Surface* surface)
    {
        surface->Enable(0, 0);
        surface->Draw(0);
        surface->Disable();
    }
};

// Blending, depth and culling after Enable, Disable's frame defaults, the textures bound and
// the material uniforms.
TEST_F(MaterialStateTest, EnableSendsTheMaterialsState)
{
    Material* material = driver->CreateMaterial();
    struct Case
    {
        int32_t mode;
        bool blend;
        GLint source;
        GLint destination;
    };
    // Solid changes nothing: the factors set before stay.
    for (const Case& each : {Case{Blend::Solid, false, GL_ONE, GL_ZERO},
                             Case{Blend::Alpha, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                             Case{Blend::Shade, true, GL_ZERO, GL_SRC_COLOR}, Case{Blend::Light, true, GL_ONE, GL_ONE},
                             Case{Blend::Mod2X, true, GL_DST_COLOR, GL_SRC_COLOR},
                             Case{Blend::Invisible, false, GL_ONE, GL_ZERO}, Case{7, false, GL_ONE, GL_ZERO}})
    {
        material->Disable();
        glBlendFunc(GL_ONE, GL_ZERO);
        material->SetBlendMode(each.mode);
        material->Enable(0, 0);
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), each.blend) << each.mode;
        EXPECT_EQ(source, each.source) << each.mode;
        EXPECT_EQ(destination, each.destination) << each.mode;
        EXPECT_EQ(driver->blendmode, each.mode);
    }
    material->SetBlendMode(Blend::Solid);

    // Every switch off, then Disable: the frame defaults.
    material->SetDepthTestMode(false);
    material->SetDepthMaskMode(false);
    material->SetBackFaceCullMode(false);
    material->Enable(0, 0);
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST) || glIsEnabled(GL_CULL_FACE) || mask);
    glDepthFunc(GL_ALWAYS);
    material->Disable();
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    GLint function = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &function);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST) && glIsEnabled(GL_CULL_FACE) && mask && !glIsEnabled(GL_BLEND));
    EXPECT_EQ(function, GL_LEQUAL);

    // A default material switches nothing on.
    glDisable(GL_DEPTH_TEST);
    driver->GetDefaultMaterial()->Enable(0, 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    driver->GetDefaultMaterial()->Disable();

    // Textures: unit 3 is not sampled, so not bound; unit 5 is sampled but empty, so it keeps
    // what it held; the active unit is 0 afterwards.
    Shader* shader = LoadShader("material.shader", PlainVertex, MaterialFragment);
    ASSERT_NE(shader, nullptr);
    Material* textured = driver->CreateMaterial();
    textured->SetShader(shader, 0);
    Texture* textures[3];
    for (Texture*& texture : textures)
        texture = driver->CreateTexture(2, 2, Texture::RGBA, 0, 1);
    textured->SetTexture(textures[0], 0);
    textured->SetTexture(textures[1], 3);
    textures[2]->Bind(3);
    textures[2]->Bind(5);
    glActiveTexture(GL_TEXTURE2);
    textured->SetColor(Vec4(0.1f, 0.2f, 0.3f, 0.4f), Material::Diffuse);
    textured->SetColor(Vec4(0.5f, 0.6f, 0.7f, 0.8f), Material::Specular);
    textured->mappingmatrix.rows[1] = Vec4(2, 3, 4, 5);
    textured->Enable(0, 0);
    EXPECT_EQ(Shader::GetCurrent(), shader);
    EXPECT_EQ(BoundTexture(0), GLint(Name(textures[0])));
    EXPECT_EQ(BoundTexture(3), GLint(Name(textures[2])));
    EXPECT_EQ(BoundTexture(5), GLint(Name(textures[2])));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(shader->GetVec4("materialcolordiffuse"), Vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(shader->GetVec4("materialcolorspecular"), Vec4(0.5f, 0.6f, 0.7f, 0.8f));
    EXPECT_EQ(shader->GetMat4("materialmappingmatrix").rows[1], Vec4(2, 3, 4, 5));
    textured->Disable();
    textured->Release();
    for (Texture* texture : textures)
        texture->Release();
    shader->Release();
    material->Release();
}

// The shader follows the current camera's render mode; the pass defaults; missing files.
TEST_F(MaterialStateTest, TheShaderFollowsTheRenderMode)
{
    Shader* own = LoadShader("own.shader", PlainVertex, MaterialFragment);
    ASSERT_NE(own, nullptr);
    Material* material = driver->CreateMaterial();
    material->SetShader(own, 0);
    Texture* texture = driver->CreateTexture(2, 2, Texture::RGBA, 0, 1);
    TestCamera* camera = TestCamera::Create();
    Camera::current = camera;
    auto chosen = [&](int32_t mode)
    {
        camera->SetRenderMode(mode);
        material->Enable(0, 0);
        material->Disable();
        return Shader::GetCurrent();
    };
    EXPECT_EQ(chosen(0), driver->builtinshaders[GraphicsDriver::WireframeShader]);
    EXPECT_EQ(chosen(1), driver->builtinshaders[GraphicsDriver::SolidShader]);
    EXPECT_EQ(chosen(2), driver->builtinshaders[GraphicsDriver::SolidShader]);
    material->SetTexture(texture, 0);
    EXPECT_EQ(chosen(2), driver->builtinshaders[GraphicsDriver::TexturedShader]);
    EXPECT_EQ(chosen(3), own);
    EXPECT_EQ(chosen(4), own);
    for (int32_t entry : {GraphicsDriver::WireframeShader, GraphicsDriver::SolidShader, GraphicsDriver::TexturedShader})
        ASSERT_NE(driver->builtinshaders[entry], nullptr);
    // Loaded once: a second use keeps the table's shader.
    Shader* solid = driver->builtinshaders[GraphicsDriver::SolidShader];
    material->SetTexture(nullptr, 0);
    EXPECT_EQ(chosen(1), solid);
    material->alwaysuseshader = true;
    for (int32_t mode : {0, 1, 2})
        EXPECT_EQ(chosen(mode), own) << mode;
    material->alwaysuseshader = false;
    Camera::current = nullptr;
    EXPECT_EQ(chosen(0), own);

    // Without a shader of its own: the driver's default for the pass.
    Material* plain = driver->CreateMaterial();
    plain->Enable(0, 0);
    EXPECT_EQ(Shader::GetCurrent(), driver->GetDefaultShader());
    plain->Enable(0, 1);
    EXPECT_EQ(Shader::GetCurrent(), driver->GetShadowShader());
    plain->Disable();

    // Missing files: the shadow shader leaves no shader current (not the one before), a
    // missing solid shader asserts, a missing wireframe shader gives the default one.
    driver->shadowshader->Release();
    driver->shadowshader = nullptr;
    for (int32_t entry : {GraphicsDriver::WireframeShader, GraphicsDriver::SolidShader})
    {
        driver->builtinshaders[entry]->Release();
        driver->builtinshaders[entry] = nullptr;
    }
    {
        CurrentFolder elsewhere;
        PrintCapture lines;
        driver->SetShader(own);
        glEnable(GL_BLEND);
        plain->SetBlendMode(Blend::Invisible);
        plain->Enable(0, 1);
        EXPECT_EQ(Shader::GetCurrent(), nullptr);
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
        // The blend step still ran.
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        plain->Disable();
        Camera::current = camera;
        camera->SetRenderMode(1);
        EXPECT_EQ(EngineError([&] { plain->Enable(0, 0); }), "Error: Assert failed.");
        plain->Disable();
        camera->SetRenderMode(0);
        plain->Enable(0, 0);
        EXPECT_EQ(Shader::GetCurrent(), driver->defaultshader);
        plain->Disable();
    }
    camera->Release();
    plain->Release();
    material->Release();
    texture->Release();
    own->Release();
}

// A material's named values reach its shader when it is enabled, after the built-in ones (so a
// value may stand in for the diffuse colour); values the shader does not declare are passed over
// without a word.
TEST_F(MaterialStateTest, NamedValuesOfTheMaterialFileReachTheShader)
{
    const struct
    {
        const char* lines;
        int r, g, b;
    } cases[] = {
        {"user:level=0.5\n", 128, 0, 0},
        {"user:pair=0.25,0.5\n", 64, 128, 0},
        {"user:tint=0.25,0.5,0.75\n", 64, 128, 191},
        {"user:quad=0.75,0.5,0.25,1\n", 191, 128, 64},
        {"diffuse=0,0,0,1\nuser:tint=1,1,1\nuser:materialcolordiffuse=0.5,0.25,1,1\n", 128, 64, 255},
        {"user:tint=1,0,1\nuser:absent=1\nuser:missing=1,2\nuser:gone=1,2,3\nuser:lost=1,2,3,4\n", 255, 0,
         255},
    };
    int32_t n = 0;
    for (const auto& each : cases)
    {
        // A shader of its own, so that no earlier case's value is still in its program.
        const std::string index = std::to_string(n++);
        Material* material =
            LoadValuesMaterial("values" + index + ".mat", "values" + index + ".shader", each.lines);
        ASSERT_NE(material, nullptr) << each.lines;
        Surface* surface = Strip(-1, 1, material);
        ClearWindow();
        {
            PrintCapture printed;
            DrawSurface(surface);
            EXPECT_EQ(printed.lines, std::vector<std::string>()) << each.lines;
        }
        const std::vector<uint8_t> pixel = Pixel(Pixels(), Size / 2, Size / 2);
        EXPECT_TRUE(Close(pixel, each.r, each.g, each.b))
            << each.lines << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);
        surface->Release();
        material->Release();
    }
}

// Two materials of one shader draw their own values, in either order within a frame, and a value
// changed between frames shows in the next.
TEST_F(MaterialStateTest, MaterialsSharingAShaderDrawTheirOwnValues)
{
    Material* dim = LoadValuesMaterial("dim.mat", "shared.shader", "user:level=0.25\nuser:tint=0,0.5,0\n");
    Material* bright =
        LoadValuesMaterial("bright.mat", "shared.shader", "user:level=0.75\nuser:tint=0,0,0.5\n");
    ASSERT_NE(dim, nullptr);
    ASSERT_NE(bright, nullptr);
    ASSERT_EQ(dim->GetShader(0), bright->GetShader(0));
    Surface* left = Strip(-1, 0, nullptr);
    Surface* right = Strip(0, 1, nullptr);
    auto frame = [&](Material* first, Material* second)
    {
        left->SetMaterial(first);
        right->SetMaterial(second);
        ClearWindow();
        DrawSurface(left);
        DrawSurface(right);
        const std::vector<uint8_t> pixels = Pixels();
        return std::vector<std::vector<uint8_t>>{Pixel(pixels, Size / 4, Size / 2),
                                                 Pixel(pixels, 3 * Size / 4, Size / 2)};
    };
    for (bool swapped : {false, true})
    {
        const auto drawn = frame(swapped ? bright : dim, swapped ? dim : bright);
        const auto& dimpixel = drawn[swapped ? 1 : 0];
        const auto& brightpixel = drawn[swapped ? 0 : 1];
        EXPECT_TRUE(Close(dimpixel, 64, 128, 0))
            << swapped << " " << int(dimpixel[0]) << " " << int(dimpixel[1]);
        EXPECT_TRUE(Close(brightpixel, 191, 0, 128))
            << swapped << " " << int(brightpixel[0]) << " " << int(brightpixel[2]);
    }
    dim->SetFloat("level", 1.0f);
    const auto drawn = frame(dim, bright);
    EXPECT_TRUE(Close(drawn[0], 255, 128, 0));
    EXPECT_TRUE(Close(drawn[1], 191, 0, 128));
    left->Release();
    right->Release();
    dim->Release();
    bright->Release();
}

// A named value that the chosen shader declares with another type or size is passed over with one
// warning for the material, name, pass and shader, however often the material is enabled, while a
// value that fits still reaches the shader. The chosen shader may be the material's own or one its
// author cannot change: the driver's default or shadow shader, or the camera's editor shader.
TEST_F(MaterialStateTest, AMismatchedNamedValueIsPassedOverWithOneWarning)
{
    const struct
    {
        const char* name;
        // The mismatched value's name and its line in the material file.
        const char* value;
        const char* line;
        // The own shader's declaration of that name and a vec4 expression that keeps it active;
        // no own shader when null.
        const char* declaration;
        const char* use;
        int32_t pass;
        // The camera's render mode; no camera when below 0.
        int32_t rendermode;
        // A vec4 uniform of the chosen shader that a fitting value sets; none when null.
        const char* fitting;
    } cases[] = {
        {"vec2 at a float", "level", "user:level=1,2", "uniform float level;", "vec4(level)", 0, -1, "tint"},
        {"number at an int", "count", "user:count=1", "uniform int count;", "vec4(float(count))", 0, -1,
         "tint"},
        {"number at a bool", "flag", "user:flag=1", "uniform bool flag;", "vec4(flag ? 1.0 : 0.0)", 0, -1,
         "tint"},
        {"vec4 at a vec4 array", "quads", "user:quads=1,0,0,1", "uniform vec4 quads[2];",
         "quads[0] + quads[1]", 0, -1, "tint"},
        {"float at a float array", "levels", "user:levels=1", "uniform float levels[3];",
         "vec4(levels[0] + levels[1] + levels[2])", 0, -1, "tint"},
        {"the default shader's int", "decalmode", "user:decalmode=1", nullptr, nullptr, 0, -1,
         "materialcolordiffuse"},
        {"the shadow shader's matrix", "projectioncameramatrix", "user:projectioncameramatrix=0.5",
         "uniform float level;", "vec4(level)", 1, -1, nullptr},
        {"the solid editor shader's vec4", "clipplane0", "user:clipplane0=1,0", "uniform float level;",
         "vec4(level)", 0, 1, "materialcolordiffuse"},
    };
    int32_t n = 0;
    for (const auto& each : cases)
    {
        const std::string index = std::to_string(n++);
        std::string file = std::string(each.line) + "\n";
        if (each.fitting)
            file += "user:" + std::string(each.fitting) + "=0.25,0.5,0.75,1\n";
        if (each.declaration)
        {
            folder.Write("mismatch" + index + ".shader",
                         "@OpenGL4.Vertex\n" + std::string(PlainVertex) +
                             "\n@OpenGL4.Fragment\n#version 400\n" + each.declaration +
                             "\nuniform vec4 tint;\nout vec4 fragData0;\nvoid main()\n{\n" +
                             "    fragData0 = tint + " + each.use + ";\n}\n");
            file = "shader=./mismatch" + index + ".shader\n" + file;
        }
        folder.Write("mismatch" + index + ".mat", file);
        Material* material = Material::Load(folder.Path("mismatch" + index + ".mat"));
        ASSERT_NE(material, nullptr) << each.name;
        TestCamera* camera = nullptr;
        if (each.rendermode >= 0)
        {
            camera = TestCamera::Create();
            camera->SetRenderMode(each.rendermode);
            Camera::current = camera;
        }
        // The built-in shaders load outside the capture, with their own line.
        static_cast<OpenGL2Material*>(material)->ChooseShader(driver, each.pass);
        Shader* chosen = nullptr;
        {
            PrintCapture printed;
            for (int32_t draw = 0; draw < 3; ++draw)
            {
                material->Enable(0, each.pass);
                chosen = Shader::GetCurrent();
                material->Disable();
            }
            EXPECT_EQ(printed.lines.size(), 1u) << each.name;
            for (const std::string& line : printed.lines)
                EXPECT_TRUE(chosen && IsMismatchWarning(line, material, each.value, each.pass, chosen))
                    << line;
        }
        EXPECT_NE(chosen, nullptr) << each.name;
        if (chosen && each.fitting)
        {
            EXPECT_EQ(chosen->GetVec4(each.fitting), Vec4(0.25f, 0.5f, 0.75f, 1)) << each.name;
        }
        Camera::current = nullptr;
        if (camera)
            camera->Release();
        material->Release();
    }
}

// The shadow pass runs first, and its shader declares the value's name with another type: the one
// warning names that pass and shader, and the material's own shader of the normal pass still gets
// the value.
TEST_F(MaterialStateTest, AValueTheShadowPassDropsStillReachesTheMaterialsShader)
{
    for (const auto& [file, declaration, use] :
         {std::tuple{"normal.shader", "uniform float level;", "vec4(level)"},
          std::tuple{"shadow.shader", "uniform vec2 level;", "vec4(level, 0.0, 1.0)"}})
        folder.Write(file, "@OpenGL4.Vertex\n" + std::string(PlainVertex) +
                               "\n@OpenGL4.Fragment\n#version 400\n" + declaration +
                               "\nout vec4 fragData0;\nvoid main()\n{\n    fragData0 = " + use + ";\n}\n");
    folder.Write("passes.mat", "shader=./normal.shader\nshader1=./shadow.shader\nuser:level=0.5\n");
    Material* material = Material::Load(folder.Path("passes.mat"));
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->GetShader(0), nullptr);
    ASSERT_NE(material->GetShader(1), nullptr);
    {
        PrintCapture printed;
        for (int32_t draw = 0; draw < 3; ++draw)
            for (int32_t pass : {1, 0})
            {
                material->Enable(0, pass);
                material->Disable();
            }
        EXPECT_EQ(printed.lines.size(), 1u);
        for (const std::string& line : printed.lines)
            EXPECT_TRUE(IsMismatchWarning(line, material, "level", 1, material->GetShader(1))) << line;
    }
    EXPECT_EQ(material->GetShader(0)->GetFloat("level"), 0.5f);
    material->Release();
}

} // namespace Tandrevel
