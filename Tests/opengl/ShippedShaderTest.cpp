/*
 * Loads shader files through Shader::Load in a live OpenGL context and fails on a null result or
 * on printed lines that begin with "Error" or "Warning". One test walks the Shaders folder and
 * loads files as they are; the other loads four lighting shaders with generated define prefixes.
 * Both create the window and context first, since GL can compile nothing without one, and release
 * each shader before loading the next.
 */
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
    // The path is relative, so the result depends on the working directory. Checking here gives a
    // readable failure where the directory iterator below would throw.
    ASSERT_TRUE(std::filesystem::is_directory("Shaders")) << "the build links Engine/Data into its folder";
    Window* window = OpenWindow();
    ASSERT_NE(Context::Create(window), nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator("Shaders"))
    {
        if (entry.path().extension() != ".shader")
            continue;
        // Constructed before the load and anew for each file, so a captured line is reported
        // against the shader that caused it.
        PrintCapture lines;
        Shader* shader = Shader::Load(entry.path().string(), Asset::Unmanaged);
        ASSERT_NE(shader, nullptr) << entry.path();
        // With position 0, rfind can match only at the start of the line: "Error: x" gives 0 and
        // fails, while "0 Errors" gives npos and passes. EXPECT lets the loop report further lines
        // and still reach Release.
        for (const std::string& line : lines.lines)
            EXPECT_TRUE(line.rfind("Error", 0) != 0 && line.rfind("Warning", 0) != 0) << entry.path() << ": " << line;
        shader->Release();
    }
}

// The lighting shaders build with every define prefix the lighting pass gives them: each
// multisample mode, light quality and shadow use.
TEST_F(ShippedShaderTest, LightingShadersBuildWithEveryPrefix)
{
    Window* window = OpenWindow(64, 64);
    ASSERT_NE(Context::Create(window), nullptr);
    // Both arrays are indexed by quality: 0 pairs kernel 2 with 2 stages, 2 pairs kernel 5 with 4
    // stages.
    const int32_t kernels[3] = {2, 3, 5};
    const int32_t stages[3] = {2, 3, 4};
    for (int32_t samples : {0, 1, 2, 4})
        for (int32_t quality = 0; quality < 3; ++quality)
            for (bool shadow : {false, true})
            {
                std::string m = "#define SAMPLES " + std::to_string(samples);
                // The newline leads here because m ends without one; each variant adds the closing
                // newline. Samples 4, quality 1 with shadow gives the directional light SAMPLES 4,
                // KERNEL 3, SHADOWSTAGES 3 and USESHADOW, each on its own line.
                std::string k = "\n#define KERNEL " + std::to_string(kernels[quality]);
                std::string use = shadow ? "#define USESHADOW\n" : "";
                std::pair<const char*, std::string> variants[] = {
                    {"Shaders/Lighting/ambientlight.shader", m + "\n"},
                    {"Shaders/Lighting/directionallight.shader",
                     m + k + "\n#define SHADOWSTAGES " + std::to_string(stages[quality]) + "\n" + use},
                    {"Shaders/Lighting/pointlight.shader", m + k + "\n" + use},
                    {"Shaders/Lighting/spotlight.shader", m + k + "\n" + use}};
                for (const auto& [path, prefix] : variants)
                {
                    PrintCapture lines;
                    Shader* shader = Shader::Load(path, Asset::Unmanaged, prefix);
                    ASSERT_NE(shader, nullptr) << path << " " << prefix;
                    for (const std::string& line : lines.lines)
                        EXPECT_TRUE(line.rfind("Error", 0) != 0 && line.rfind("Warning", 0) != 0)
                            << path << " " << prefix << ": " << line;
                    shader->Release();
                }
            }
}

} // namespace

} // namespace Tandrevel
