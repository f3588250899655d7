#include "GLTest.h"

#include "assets/Shader.h"

#include <filesystem>

namespace Tandrevel
{

namespace
{

class ShippedShaderTest : public GLTest
{
};

// Every shader the engine ships compiles and links without a complaint.
TEST_F(ShippedShaderTest, EveryShippedShaderBuildsCleanly)
{
    ASSERT_TRUE(std::filesystem::is_directory("Shaders")) << "the build links Engine/Data into its folder";
    Window* window = OpenWindow();
    ASSERT_NE(Context::Create(window), nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator("Shaders"))
    {
        if (entry.path().extension() != ".shader")
            continue;
        PrintCapture lines;
        Shader* shader = Shader::Load(entry.path().string(), Asset::Unmanaged);
        ASSERT_NE(shader, nullptr) << entry.path();
        for (const std::string& line : lines.lines)
            EXPECT_TRUE(line.rfind("Error", 0) != 0 && line.rfind("Warning", 0) != 0) << entry.path() << ": " << line;
        shader->Release();
    }
}

} // namespace

} // namespace Tandrevel
