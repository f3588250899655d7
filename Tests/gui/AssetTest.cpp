/*
 * Checks how widgets get their font and images from files: shared through the caches when the
 * files load, null when they are missing or broken. Each test first puts the files into the state
 * it needs, then builds and draws a set of widgets while the printed lines are captured. Those
 * lines show how often a file was loaded and which failures were reported. The order matters,
 * since a font or image already in a cache would hide the state of its file.
 */
#include "GUITest.h"
#include "PrintCapture.h"
#include "TextureFixture.h"

#include "assets/Font.h"
#include "assets/Texture.h"
#include "gui/ChoiceBox.h"
#include "gui/Slider.h"
#include "gui/TextButton.h"

#include <fstream>

namespace Tandrevel
{

namespace
{

const char* const imagepaths[] = {"Materials/GUI/guigradient.tex", "Materials/GUI/guigradient2.tex",
                                  "Materials/GUI/arrow_right.tex", "Materials/GUI/arrow_left.tex"};

// Creates the folders on the way and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes are on file before a widget asks for them.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Whether some line starts with the text and names the path.
bool Printed(const std::vector<std::string>& lines, const std::string& start, const std::string& path)
{
    // Searching backwards from position 0 can match only there, which makes it a prefix test.
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0 && line.find(path) != std::string::npos)
            return true;
    return false;
}

} // namespace

class GUIAssetTest : public GUITest
{
protected:
    // A text button, a slider and a choice box made under the root, drawn once.
    std::vector<Widget*> MakeWidgets()
    {
        // The order is relied on: the casts here and in the tests take index 2 to be the choice
        // box.
        std::vector<Widget*> made{TextButton::Create("text", 0, 0, 50, 20, Root()),
                                  Slider::Create(0, 30, 100, 20, Root()),
                                  ChoiceBox::Create(0, 60, 100, 20, Root())};
        static_cast<ChoiceBox*>(made[2])->AddItem("item");
        static_cast<ChoiceBox*>(made[2])->SelectItem(0);
        gui->Update(10, 10, 0, 0, 0);
        gui->Draw(context);
        return made;
    }
};

TEST_F(GUIAssetTest, PresentFilesAreHeldAndLoadedOnceThroughTheCaches)
{
    std::vector<uint8_t> tex = ValidTex(Texture::RGBA, 16, 16, false).Bytes();
    // All four files get the same bytes, so the two arrows can differ below only because the cache
    // goes by path.
    for (const char* path : imagepaths)
        WriteFile(path, std::string(tex.begin(), tex.end()));
    // Capture starts before the first widget is made, or the load lines would be missed and
    // counted as 0.
    PrintCapture lines;
    std::vector<Widget*> widgets = MakeWidgets();
    std::vector<Widget*> again = MakeWidgets();
    for (Widget* widget : widgets)
    {
        EXPECT_NE(widget->font, nullptr) << widget->GetClassName();
        EXPECT_EQ(widget->font, Root()->font);
        ASSERT_NE(widget->image, nullptr) << widget->GetClassName();
        ASSERT_NE(widget->pressedimage, nullptr) << widget->GetClassName();
        EXPECT_EQ(widget->image->GetWidth(0), 16);
        // Compared with the second set's text button, so this shows sharing across widget classes
        // as well as across sets.
        EXPECT_EQ(widget->image, again[0]->image);
        EXPECT_EQ(widget->pressedimage, again[0]->pressedimage);
    }
    auto* box = static_cast<ChoiceBox*>(widgets[2]);
    ASSERT_NE(box->rightarrow, nullptr);
    ASSERT_NE(box->leftarrow, nullptr);
    EXPECT_EQ(box->rightarrow, static_cast<ChoiceBox*>(again[2])->rightarrow);
    EXPECT_NE(box->rightarrow, box->leftarrow);
    for (const char* path : imagepaths)
    {
        int loads = 0;
        // The path includes the extension, so guigradient.tex does not also count the line for
        // guigradient2.tex.
        for (const std::string& line : lines.lines)
            loads += line.rfind("Loading texture", 0) == 0 && line.find(path) != std::string::npos;
        EXPECT_EQ(loads, 1) << path;
    }
    // Six widgets hold each gradient, two boxes each arrow.
    EXPECT_EQ(widgets[0]->image->GetRefCount(), 6);
    // The counts equal the number of widgets holding the image, so a cache that kept a reference
    // of its own would break them.
    EXPECT_EQ(box->leftarrow->GetRefCount(), 2);
}

TEST_F(GUIAssetTest, MissingAndBrokenFilesLeaveNullMembersAndDrawingGoesOn)
{
    std::vector<uint8_t> tex = ValidTex(Texture::RGBA, 16, 16, false).Bytes();
    // Read before the loop, whose first pass deletes the file.
    std::string font = ReadFile("Fonts/Arial.ttf");
    struct Case
    {
        const char* name;
        std::string imagebytes; // none written when empty
        std::string fontbytes;
    } cases[] = {
        {"missing", "", ""},
        {"truncated TEX and TrueType", std::string(tex.begin(), tex.begin() + 40),
         font.substr(0, font.size() / 3)},
    };
    // The root's font would answer from the cache.
    Root()->SetFont(nullptr);
    for (const Case& entry : cases)
    {
        // Clears what an earlier case wrote, so each one sees only its own files; an empty entry
        // then means the file is absent.
        std::filesystem::remove_all("Materials");
        std::filesystem::remove("Fonts/Arial.ttf");
        if (!entry.imagebytes.empty())
            for (const char* path : imagepaths)
                WriteFile(path, entry.imagebytes);
        if (!entry.fontbytes.empty())
            WriteFile("Fonts/Arial.ttf", entry.fontbytes);
        PrintCapture lines;
        GUI* own = GUI::Create();
        // MakeWidgets works on the fixture's gui member, so the new GUI stands in for it during
        // the call. The second swap puts the fixture's back and leaves the new one in own, to be
        // released below.
        std::swap(own, gui);
        std::vector<Widget*> widgets = MakeWidgets();
        std::swap(own, gui);
        for (Widget* widget : widgets)
        {
            EXPECT_EQ(widget->font, nullptr) << entry.name;
            EXPECT_EQ(widget->image, nullptr) << entry.name;
            EXPECT_EQ(widget->pressedimage, nullptr) << entry.name;
        }
        EXPECT_EQ(static_cast<ChoiceBox*>(widgets[2])->leftarrow, nullptr);
        for (const char* path : imagepaths)
            EXPECT_TRUE(Printed(lines.lines, "Error: Failed to load texture", path))
                << entry.name << " " << path;
        EXPECT_TRUE(Printed(lines.lines, "Error: Failed to load font", "Fonts/Arial.ttf")) << entry.name;
        // The text still draws, in the context's font.
        EXPECT_FALSE(driver->texts.empty()) << entry.name;
        // Emptied so that the next case cannot pass on text drawn in this one.
        driver->texts.clear();
        // Released only after the checks, which still read its widgets.
        own->Release();
    }
}

} // namespace Tandrevel
