/*
 * Checks how shaders are cached, counted, made current and given back, on a real context so that
 * linked programs can be told from empty shaders. Load returns the same object for the same path
 * and defines and adds a reference, so the tests keep count of their loads and releases. The
 * printed lines are the evidence for what cannot be seen from outside: a loading line means the
 * file was read, a deleting line that the last reference went.
 */
#include "ShaderTest.h"

#include "EngineError.h"

#include "core/String.h"
#include "opengl/OpenGL2Shader.h"

#include <algorithm>
#include <filesystem>

namespace Tandrevel
{

namespace
{

class ShaderLoadTest : public ShaderTest
{
protected:
    static bool HasErrorLine(const std::vector<std::string>& lines)
    {
        // A reverse search limited to position 0 can match only at the start, so a path with
        // "Error" in it does not count.
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("Error", 0) == 0; });
    }
};

const char* const PlainFragment = "#version 400\nout vec4 fragData0;\nvoid main() { fragData0 = vec4(1.0); }";

TEST_F(ShaderLoadTest, MissingFilesAndWorkshopItems)
{
    std::string missing = folder.Path("missing.shader");
    PrintCapture lines;
    EXPECT_EQ(Shader::Load(missing), nullptr);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading shader \"" + missing + "\"...",
                                                     "Error: Failed to load shader \"" + missing + "\""}));

    // An item's file is found nowhere; the loading line shows the id.
    lines.lines.clear();
    EXPECT_EQ(Shader::Load(missing, 0, "", 123), nullptr);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading shader \"missing.shader\" [123]...",
                                                     "Error: Failed to load shader \"missing.shader\""}));

    // CreateNew keeps and caches the empty shader, without a message.
    lines.lines.clear();
    Shader* empty = Shader::Load(missing, Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(HasErrorLine(lines.lines));
    EXPECT_EQ(GL(empty)->program, 0u);
    // The plain Load finds the cached empty shader although the file still does not exist. It adds
    // a second reference, hence the two releases below.
    EXPECT_EQ(Shader::Load(missing), empty);
    EXPECT_EQ(empty->GetRefCount(), 2);
    empty->Release();
    empty->Release();
    EXPECT_FALSE(HasErrorLine(lines.lines));
    EXPECT_EQ(Shader::Load(""), nullptr);
}

TEST_F(ShaderLoadTest, OnePathAndPrefixIsOneShader)
{
    std::string path = Write("Plain.shader", CoverVertex, PlainFragment);
    PrintCapture lines;
    Shader* shader = Shader::Load(path);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetClassName(), "Shader");
    EXPECT_EQ(shader->GetClass(), Object::ShaderClass);
    EXPECT_EQ(shader->GetPath(), path);
    EXPECT_NE(GL(shader)->program, 0u);
    EXPECT_EQ(Shader::Load(String::Upper(path)), shader); // letter case does not matter
    EXPECT_EQ(shader->GetRefCount(), 2);

    // A define prefix is part of the key, exactly as given: GLSL is case-sensitive.
    Shader* one = Shader::Load(path, 0, "#define SAMPLES 1\n");
    Shader* again = Shader::Load(path, 0, "#define SAMPLES 1\n");
    Shader* other = Shader::Load(path, 0, "#define SAMPLES 2\n");
    Shader* cased = Shader::Load(path, 0, "#define samples 1\n");
    EXPECT_EQ(again, one);
    EXPECT_NE(one, shader);
    EXPECT_NE(other, one);
    EXPECT_NE(cased, one);
    EXPECT_EQ(one->defines, "#define SAMPLES 1\n");

    // Unmanaged shaders and copies are never cached and never disturb the cached one.
    Shader* unmanaged = Shader::Load(path, Asset::Unmanaged);
    Shader* unmanaged2 = Shader::Load(path, Asset::Unmanaged);
    EXPECT_NE(unmanaged, shader);
    EXPECT_NE(unmanaged2, unmanaged);
    auto* copy = static_cast<Shader*>(shader->Copy());
    EXPECT_NE(GL(copy)->program, 0u);
    EXPECT_EQ(copy->driver, driver);
    // The count of the cached shader goes from 2 to 3 here, down to 1 with the two releases below,
    // and up to 2 with the next Load. A wrong count later on means that releasing the other
    // shaders touched this one.
    EXPECT_EQ(Shader::Load(path), shader);
    shader->Release();
    shader->Release();
    // The names one and again stand for the same object, so the list releases it twice, once for
    // each of its loads.
    for (Shader* each : {unmanaged, unmanaged2, copy, one, again, other, cased})
        each->Release();
    EXPECT_FALSE(HasErrorLine(lines.lines));
    EXPECT_EQ(Shader::Load(path), shader);
    EXPECT_EQ(shader->GetRefCount(), 2);
    shader->Release();

    // The last release deletes it; the next load reads the file again.
    lines.lines.clear();
    shader->Release();
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Deleting shader \"" + path + "\""}));
    lines.lines.clear();
    shader = Shader::Load(path);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading shader \"" + path + "\"..."}));
    shader->Release();
}

TEST_F(ShaderLoadTest, CurrentShaderFollowsEnableAndDestruction)
{
    std::string path = Write("Plain.shader", CoverVertex, PlainFragment);
    Shader* shader = Shader::Load(path);
    ASSERT_NE(shader, nullptr);
    context->SetShader(shader);
    EXPECT_EQ(Shader::GetCurrent(), shader);
    EXPECT_EQ(context->GetShader(), shader);
    // Disable leaves the current shader as it is; only setting null on the context clears it and
    // unbinds the program.
    shader->Disable();
    EXPECT_EQ(Shader::GetCurrent(), shader);
    context->SetShader(nullptr);
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
    EXPECT_EQ(OpenGL::GetInteger(GL_CURRENT_PROGRAM), 0);
    shader->Enable();
    // This was the only reference, so the shader is destroyed while current and has to clear the
    // current pointer, which would otherwise dangle.
    shader->Release();
    EXPECT_EQ(Shader::GetCurrent(), nullptr);

    // A shader without a program binds none: the previous program must not draw in its place.
    Shader* drawing = Shader::Load(path);
    Shader* empty = Shader::Create();
    drawing->Enable();
    empty->Enable();
    EXPECT_EQ(OpenGL::GetInteger(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(Shader::GetCurrent(), empty);
    EXPECT_EQ(empty->GetPath(), "");
    empty->Release();
    drawing->Release();
}

TEST_F(ShaderLoadTest, DriverShadersAreReleasedWithTheDriver)
{
    // Empty files are enough, because only the pointers and reference counts are checked and
    // nothing is drawn.
    folder.Write("Shaders/Model/default.shader", "");
    std::string working = std::filesystem::current_path();
    // The driver looks for its shaders relative to the working folder, so that is moved for these
    // calls. The checks before it is moved back are EXPECTs, which do not leave the test early, so
    // later tests find their own folder again.
    std::filesystem::current_path(folder.Path());
    Shader* model = driver->GetDefaultShader();
    EXPECT_NE(model, nullptr);
    EXPECT_EQ(driver->GetDefaultShader(), model);
    EXPECT_EQ(driver->GetShadowShader(), nullptr); // no file; the next call tries again
    folder.Write("Shaders/Model/Shadow/shadow.shader", "");
    EXPECT_NE(driver->GetShadowShader(), nullptr);
    std::filesystem::current_path(working);
    // The slot takes over the reference from Load: the test does not release it, and
    // ReleaseResources has to empty the slot.
    driver->builtinshaders[GraphicsDriver::DrawPrimitiveShader] = Shader::Load(folder.Path("Shaders/Model/default.shader"));
    driver->ReleaseResources();
    EXPECT_EQ(driver->builtinshaders[GraphicsDriver::DrawPrimitiveShader], nullptr);
    // One reference to the default shader is left after ReleaseResources, so the pointer may still
    // be used here.
    EXPECT_EQ(model->GetRefCount(), 1);
}

} // namespace

} // namespace Tandrevel
