// The build's step that generates script bindings from package files: the generator itself exits 0
// on a bad package and leaves the old output behind, which the step must turn into a failed build.
#include "RunTool.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Tandrevel;

namespace
{

// Runs the build's generation step on the package file "P.pkg" of folder, into "P.cpp".
int GeneratePackage(const TempFolder& folder, std::string& output)
{
    return RunTool("cd '" + folder.Path() + "' && '" CMAKE_COMMAND_PATH "' -D GENERATOR='" TOLUAPP_PATH
                   "' -D SCRIPT='" SCRIPT_GENERATOR_PATH "' -D NAME=P -D OUTPUT='" + folder.Path("P.cpp") +
                       "' -D PACKAGE='" + folder.Path("P.pkg") + "' -P '" GENERATE_PACKAGE_PATH "'",
                   output);
}

} // namespace

TEST(ScriptGeneratorTest, ABadPackageFailsTheStepAndLeavesNoOutput)
{
    struct Case
    {
        const char* what;
        const char* package;
    };
    const Case cases[] = {
        {"a declaration that does not parse", "class Thing\n{\n    int Size(;\n};\n"},
        {"a package file that is not there", "$pfile \"Missing.pkg\"\n"},
    };
    for (const Case& c : cases)
    {
        TempFolder folder;
        folder.Write("P.pkg", c.package);
        // What an earlier, good run left: it must not survive to be compiled.
        folder.Write("P.cpp", "// stale bindings\n");
        std::string output;
        EXPECT_NE(GeneratePackage(folder, output), 0) << c.what << "\n" << output;
        EXPECT_NE(output.find("could not be generated"), std::string::npos) << c.what << "\n" << output;
        EXPECT_FALSE(std::filesystem::exists(folder.Path("P.cpp"))) << c.what;
    }
}

TEST(ScriptGeneratorTest, AGoodPackageIsGenerated)
{
    TempFolder folder;
    folder.Write("P.pkg", "class Thing\n{\n    int Size();\n};\n");
    std::string output;
    ASSERT_EQ(GeneratePackage(folder, output), 0) << output;
    EXPECT_NE(folder.Read("P.cpp").find("tolua_P_open"), std::string::npos);
}
