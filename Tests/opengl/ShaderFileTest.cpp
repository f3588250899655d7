/*
 * Checks the two text steps of shader loading, which need no window or driver here: ReadSections
 * splits a file into one source per stage, and TranslateSource rewrites a source statement by
 * statement. ReadFile feeds a string through a bank and a stream and gives back the sources
 * together with the lines printed on the way, so a case can also demand silence.
 */
#include "core/Bank.h"
#include "opengl/OpenGL2Shader.h"
#include "platform/BankStream.h"
#include "platform/System.h"

#include "PrintCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

// The sources are indexed by stage, and a stage the file does not fill stays empty.
struct Read
{
    std::string sources[Shader::StageCount];
    std::vector<std::string> lines;
};

Read ReadFile(const std::string& bytes, const std::string& driver = "OpenGL4", int32_t stages = 5,
              bool boxes = false)
{
    Bank* bank = Bank::Create(int32_t(bytes.size()));
    if (!bytes.empty())
        bank->PokeData(0, bytes.data(), int32_t(bytes.size()));
    BankStream* stream = BankStream::Create(bank, true);
    Read read;
    // The capture has to exist before the sections are read, and its lines are copied out before
    // it ends with the function.
    PrintCapture capture;
    // With boxes off, a message raised by the reader lands in the captured lines and the test does
    // not wait for a click. The mode goes back on for the tests that follow.
    System::SetMessageBoxMode(false);
    OpenGL2Shader::ReadSections(stream, driver, stages, boxes, read.sources);
    System::SetMessageBoxMode(true);
    stream->Release();
    read.lines = capture.lines;
    return read;
}

TEST(ShaderFileTest, SectionsOfTheDriverAreReadByTheFileRules)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string vertex;
        std::string fragment;
    };
    // Built from a count, because a zero byte inside a literal would end the text there when it is
    // turned into a string.
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"LF", "@OpenGL4.Vertex\nA\nB\n@OpenGL4.Fragment\nC\n", "A\nB", "C"},
        {"CR", "@OpenGL4.Vertex\rA\rB\r@OpenGL4.Fragment\rC", "A\nB", "C"},
        {"CR LF", "@OpenGL4.Vertex\r\nA\r\nB\r\n@OpenGL4.Fragment\r\nC\r\n", "A\nB", "C"},
        {"NUL", "@OpenGL4.Vertex" + nul + "A" + nul + "B" + nul + "@OpenGL4.Fragment" + nul + "C", "A\nB", "C"},
        {"blanks around a header", " \t@OpenGL4.Vertex  \nA", "A", ""},
        {"blanks inside a section are kept", "@OpenGL4.Vertex\n  A  \n\tB", "  A  \n\tB", ""},
        {"another case is a header that ends the section", "@OpenGL4.Vertex\nA\n@opengl4.vertex\nB", "A", ""},
        {"text before the first header", "A\nB\n@OpenGL4.Vertex\nC", "C", ""},
        {"the other driver's sections", "@OpenGL2.Vertex\nX\n@OpenGL4.Vertex\nA\n@OpenGL2.Fragment\nY", "A", ""},
        {"an unknown section", "@OpenGL4.Vertex\nA\n@OpenGL4.Pixel\nB\n", "A", ""},
        {"an empty line inside a section", "@OpenGL4.Vertex\nA\n\nB", "A\n\nB", ""},
        {"empty lines before the text are lost", "@OpenGL4.Vertex\n\n\nA", "A", ""},
        {"a repeated section replaces the text", "@OpenGL4.Vertex\nA\n@OpenGL4.Vertex\nB", "B", ""},
        {"an empty file", "", "", ""},
        {"a header with text after it is no match", "@OpenGL4.Vertex x\nA", "", ""},
    };
    for (const Case& c : cases)
    {
        // Boxes are off by default here, so even the unknown and the repeated section must print
        // nothing.
        Read read = ReadFile(c.bytes);
        EXPECT_EQ(read.sources[Shader::Vertex], c.vertex) << c.name;
        EXPECT_EQ(read.sources[Shader::Fragment], c.fragment) << c.name;
        EXPECT_TRUE(read.lines.empty()) << c.name;
    }

    // The letters stand in file order, which is also the order of the stage indices 0 to 4. With
    // two stages the later headers still end the fragment section, so its text stays "F" and does
    // not run on into G.
    const std::string all = "@OpenGL4.Vertex\nV\n@OpenGL4.Fragment\nF\n@OpenGL4.Geometry\nG\n@OpenGL4.Evaluation\nE\n"
                            "@OpenGL4.Control\nC\n";
    Read five = ReadFile(all);
    EXPECT_EQ(std::vector<std::string>(five.sources, five.sources + 5),
              (std::vector<std::string>{"V", "F", "G", "E", "C"}));
    // The OpenGL 2 reader knows two stages, and boxes a repeated section.
    Read two = ReadFile(all, "OpenGL4", 2);
    EXPECT_EQ(std::vector<std::string>(two.sources, two.sources + 5),
              (std::vector<std::string>{"V", "F", "", "", ""}));
    Read repeated = ReadFile("@OpenGL2.Vertex\nA\n@OpenGL2.Vertex\nB\n@OpenGL2.Fragment\n@OpenGL2.Fragment\nC", "OpenGL2",
                             2, true);
    EXPECT_EQ(repeated.sources[Shader::Vertex], "B");
    EXPECT_EQ(repeated.sources[Shader::Fragment], "C");
    EXPECT_EQ(repeated.lines, (std::vector<std::string>{"?"})); // an empty earlier text is no repeat
}

TEST(ShaderFileTest, TranslateSourceSplitsStatementsAndDropsPreprocessorLines)
{
    // Dropped lines still count: the #version line is gone from the output, yet the assignment on
    // the fourth line is marked line:4. Only text ended by a semicolon gets a mark, so the
    // function head and the braces have none.
    const std::pair<std::string, std::string> cases[] = {
        {"a = 1; b = 2;", "a = 1;//line:1\nb = 2;//line:1"},
        {"#version 400\nvoid f() // note; here\n{\n  VertexPosition = p;\n}",
         "void f()\n{\ngl_Position = p;//line:4\n}"},
        {"  # define X\n   x = 1; // y;\n", "x = 1;//line:2\n;//line:2"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(OpenGL2Shader::TranslateSource(text), expected) << text;
}

} // namespace

} // namespace Tandrevel
