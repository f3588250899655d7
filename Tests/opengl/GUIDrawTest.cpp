/*
 * Draws widgets through the GUI on a real OpenGL window and checks single pixels of what comes
 * back. Most tests build widgets under the root of the fixture's own GUI and call Draw, which
 * feeds in a pointer state, clears, draws and reads the window; the probes then sit on both sides
 * of each expected edge. The last test leaves that GUI aside: it puts a panel in the program-wide
 * one, lets Sync draw it and examines the screenshot file. Widget positions count from the
 * parent's corner, pixel positions from the window's.
 */
#include "GLTest.h"

#include "Image.h"
#include "TempFolder.h"
#include "TexWriter.h"

#include "assets/Texture.h"
#include "gui/Button.h"
#include "gui/ChoiceBox.h"
#include "gui/GUI.h"
#include "gui/Panel.h"
#include "gui/Slider.h"
#include "gui/TextButton.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

#include <array>
#include <filesystem>

namespace Tandrevel
{

namespace
{

using RGB = std::array<uint8_t, 3>;

constexpr RGB Black{0, 0, 0};
constexpr RGB White{255, 255, 255};
constexpr RGB Red{255, 0, 0};
constexpr RGB Green{0, 255, 0};
constexpr RGB Blue{0, 0, 255};

// The GUI on the OpenGL driver in a 320 by 240 window cleared to black, with the pointer far off
// every widget; colours are opaque wherever pixels are compared exactly.
class GUIDrawTest : public WindowTest<320, 240>
{
protected:
    GUI* gui = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        gui = GUI::Create();
        Clear();
    }

    void TearDown() override
    {
        // Null when SetUp did not get as far as creating it. The GUI goes before the base class
        // takes the window down.
        if (gui)
            gui->Release();
        WindowTest::TearDown();
    }

    void Clear()
    {
        // The clear takes its colour from the context, so the draw colour is black afterwards and
        // code that draws directly must set its own.
        context->SetColor(0, 0, 0, 1);
        context->Clear(Buffer::Color);
    }

    // Lays out and draws the GUI with the pointer at (x, y), returning the window's pixels.
    Image Draw(int32_t x = 319, int32_t y = 239, int32_t button = 0)
    {
        // The pointer state decides the hovered and pressed shades, so it has to be passed in
        // before the draw.
        gui->Update(x, y, button, 0, 0);
        Clear();
        gui->Draw(context);
        return Image::Read(context);
    }

    struct Probe
    {
        int32_t x, y;
        RGB color;
    };
    static void ExpectPixels(const Image& image, std::initializer_list<Probe> probes)
    {
        // EXPECT rather than ASSERT, so one run reports each probe that misses.
        for (const Probe& probe : probes)
            EXPECT_EQ(image.At(probe.x, probe.y), probe.color) << probe.x << ", " << probe.y;
    }

    // A square texture of one colour.
    Texture* Solid(int32_t size, const RGB& color)
    {
        Texture* texture = Texture::Create(size, size);
        std::vector<uint8_t> pixels;
        for (int32_t i = 0; i < size * size; ++i)
            pixels.insert(pixels.end(), {color[0], color[1], color[2], 255});
        texture->SetPixels(pixels.data());
        return texture;
    }
};

TEST_F(GUIDrawTest, APanelClipsItsChildrenAndTheScissorIsOffAfterward)
{
    Panel* panel = Panel::Create(10, 10, 50, 50, gui->GetRoot());
    panel->SetColor(1, 0, 0, 1);
    // At (40, 40) in the window and 60 pixels wide it would reach 99, but the panel ends at 59:
    // (59, 59) is green and (60, 59) stays black.
    Button* button = Button::Create("", 30, 30, 60, 60, panel);
    button->SetColor(0, 1, 0, 1);
    ExpectPixels(
        Draw(),
        {{20, 20, Red}, {50, 50, Green}, {59, 59, Green}, {60, 59, Black}, {70, 70, Black}, {9, 9, Black}});

    // Nothing of the scissor is left: a full-window rectangle lights every pixel.
    context->SetColor(0, 0, 1, 1);
    context->SetBlendMode(0);
    context->DrawRect(0, 0, Width, Height);
    Image image = Image::Read(context);
    // ASSERT ends the test at the first wrong pixel instead of reporting up to 76,800 of them.
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            ASSERT_EQ(image.At(x, y), Blue) << x << ", " << y;
}

TEST_F(GUIDrawTest, TextOverhangingAPanelIsCutAtItsEdge)
{
    Panel* panel = Panel::Create(0, 0, 100, 60, gui->GetRoot());
    // Black on a black window: the panel adds nothing to the counts below.
    panel->SetColor(0, 0, 0, 1);
    TextButton* button = TextButton::Create("WWWWWWWWWWWWWWWWWWWW", 40, 20, 250, 40, panel);
    button->SetColor(1, 1, 1, 1, 1);
    Image image = Draw();
    int32_t inside = 0;
    int32_t outside = 0;
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            if (image.At(x, y) != Black)
                ++(x < 100 && y < 60 ? inside : outside);
    // Without this, a button that drew nothing would pass the check that follows.
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(GUIDrawTest, AButtonsFillShadesAndSkin)
{
    Button* button = Button::Create("", 100, 100, 50, 30, gui->GetRoot());
    button->SetColor(0.5f, 0.25f, 0.125f, 1);
    struct Case
    {
        const char* name;
        int32_t x, button;
        RGB color;
    } cases[] = {
        {"idle", 300, 0, {128, 64, 32}},
        {"hovered", 110, 0, {153, 77, 38}},
        {"pressed", 110, 1, {102, 51, 26}},
    };
    for (const Case& entry : cases)
    {
        Image image = Draw(entry.x, 110, entry.button);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(image.At(125, 115)[c], entry.color[c], 1) << entry.name;
        // The button covers 100 to 149 by 100 to 129, so this is its last pixel and the next probe
        // lies just outside.
        EXPECT_EQ(image.At(149, 129)[1], image.At(125, 115)[1]) << entry.name;
        EXPECT_EQ(image.At(150, 130), Black) << entry.name;
    }
    // Ends the press of the last case, so that it does not carry over into the skin's draw.
    Draw(300, 110, 0);

    // The skin from a TEX file, drawn 2 pixels smaller than the button.
    TempFolder folder;
    std::vector<uint8_t> blue;
    for (int i = 0; i < 4 * 4; ++i)
        blue.insert(blue.end(), {0, 0, 255, 255});
    std::vector<uint8_t> bytes =
        TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 4, 4, {blue}, false).Bytes();
    // Built from iterators, the string keeps the zero bytes of the binary file.
    folder.Write("skin.tex", std::string(bytes.begin(), bytes.end()));
    button->image = Texture::Load(folder.Path("skin.tex"));
    ASSERT_NE(button->image, nullptr);
    button->SetColor(1, 1, 1, 1);
    // The skin covers 48 by 28 pixels, ending at (147, 127). Black at (148, 127), still within the
    // button, shows that no plain fill lies under the skin.
    ExpectPixels(Draw(), {{100, 100, Blue}, {147, 127, Blue}, {148, 127, Black}, {147, 128, Black}});
}

TEST_F(GUIDrawTest, SliderBarsAndChoiceBoxArrows)
{
    Slider* horizontal = Slider::Create(10, 10, 200, 20, gui->GetRoot());
    Slider* vertical = Slider::Create(250, 0, 20, 100, gui->GetRoot());
    for (Slider* slider : {horizontal, vertical})
    {
        slider->SetColor(1, 0, 0, 1, 0);
        slider->SetColor(1, 1, 1, 1, 1);
    }
    // A value of 150 must not push the bar out of its track: it stops one pixel short of the edge.
    horizontal->SetValue(150);
    // The vertical bar grows from the bottom: 25 of 100 pixels are rows 75 to 99, and a pixel of
    // border at each end leaves 76 to 98.
    vertical->SetValue(25);
    // The horizontal bar at (11, 11, 198, 18) in a red track, and the vertical one at (1, 76, 18, 23)
    // of its slider.
    ExpectPixels(Draw(), {{10, 10, Red},
                          {11, 11, White},
                          {208, 28, White},
                          {209, 28, Red},
                          {208, 29, Red},
                          {251, 75, Red},
                          {251, 76, White},
                          {268, 98, White},
                          {269, 98, Red},
                          {268, 99, Red}});

    horizontal->Release();
    vertical->Release();
    ChoiceBox* box = ChoiceBox::Create(20, 150, 100, 25, gui->GetRoot());
    box->SetColor(0, 0, 0, 1, 0);
    box->SetColor(1, 1, 1, 1, 1);
    // Each arrow sits 2 pixels in from its side: 20 + 2 = 22 and 120 - 2 - 16 = 102. Centring 16
    // in a height of 25 leaves 4.5 above, which lands on row 155.
    box->leftarrow = Solid(16, Green);
    box->rightarrow = Solid(16, Blue);
    // (22, 155) and (102, 155), 16 pixels each.
    ExpectPixels(Draw(), {{22, 155, Green},
                          {37, 170, Green},
                          {38, 170, Black},
                          {102, 155, Blue},
                          {117, 170, Blue},
                          {101, 155, Black},
                          {102, 154, Black}});
}

TEST_F(GUIDrawTest, TheDeepestTreeDrawsDownToItsLastPanel)
{
    Widget* parent = gui->GetRoot();
    // The root counts as depth 1, so the loop stops one level short of the limit and leaves the
    // last for the red panel.
    for (int32_t depth = 2; depth < Widget::MaxDepth; ++depth)
    {
        parent = Panel::Create(0, 0, 100, 100, parent);
        parent->SetColor(0, 0, 1, 1);
    }
    Widget* deepest = Panel::Create(10, 10, 20, 20, parent);
    deepest->SetColor(1, 0, 0, 1);
    ASSERT_EQ(deepest->GetDepth(), Widget::MaxDepth);
    ExpectPixels(Draw(), {{10, 10, Red}, {29, 29, Red}, {30, 30, Blue}, {99, 99, Blue}, {100, 100, Black}});
}

TEST_F(GUIDrawTest, TheProgramWideGUIDrawsAtTheEndOfEveryFrame)
{
    std::string savedname = System::AppName;
    // The process id gives each running test program its own screenshot folder.
    System::AppName = "GUIDrawTest" + std::to_string(::getpid());
    std::string folder = FileSystem::GetDocumentsPath() + "/" + System::AppName + "/Screenshots";
    // A hit of F12 makes Sync write the frame before its swap.
    auto frame = [&]()
    {
        PressF12();
        context->Sync(false);
        Image image = Image::ReadTGA(folder + "/screenshot1.tga");
        // Removed at once, so that the next frame is again number 1 and an old file cannot pass
        // for a new one.
        std::filesystem::remove(folder + "/screenshot1.tga");
        EXPECT_EQ(image.width, Width);
        // A missing screenshot has already failed the width check; a blank image of full size
        // keeps the callers' pixel reads in range.
        if (image.Empty())
            image = Image(Width, Height);
        return image;
    };

    // An empty GUI changes no pixel.
    Clear();
    context->SetColor(0, 0, 1, 1);
    context->DrawRect(0, 0, Width, Height);
    Image image = frame();
    EXPECT_EQ(image.Differing(Image::Read(context), 0), 0.0) << "the read back differs from the screenshot";
    for (int32_t y = 0; y < Height; y += 7)
        for (int32_t x = 0; x < Width; x += 7)
            ASSERT_EQ(image.At(x, y), Blue) << x << ", " << y;

    // With no parent given, the panel joins the program-wide GUI, not the fixture's.
    Panel* panel = Panel::Create(10, 10, 30, 30);
    panel->SetColor(1, 0, 0, 1);
    Clear();
    image = frame();
    EXPECT_EQ(image.At(20, 20), Red);
    EXPECT_EQ(image.At(50, 50), Black);

    GUI::GetDefault()->Hide();
    Clear();
    image = frame();
    // Shown again before the check, since this GUI is shared beyond the test.
    GUI::GetDefault()->Show();
    EXPECT_EQ(image.At(20, 20), Black);

    // With a render target left current, the panel still lands in the window.
    Buffer* target = Buffer::Create(32, 32);
    ASSERT_NE(target, nullptr);
    Clear();
    Buffer::SetCurrent(target);
    context->SetColor(0, 1, 0, 1);
    // The panel's place, 10 to 39, overlaps this 32 by 32 target, so a GUI drawn into it by
    // mistake would leave red on the green.
    target->Clear(Buffer::Color);
    image = frame();
    EXPECT_EQ(image.At(20, 20), Red);
    // Sync has to put back the buffer that was current before it drew to the window.
    EXPECT_EQ(Buffer::GetCurrent(), target);
    Image inside = Image::Read(target);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(inside.At(x, y), Green) << x << ", " << y;
    Buffer::SetCurrent(nullptr);
    target->Release();

    // The program-wide GUI outlives the test's driver: what the test made there goes now.
    panel->Release();
    // Must come before the name is restored, or the path would be the folder of the saved name.
    std::filesystem::remove_all(FileSystem::GetDocumentsPath() + "/" + System::AppName);
    System::AppName = savedname;
}

} // namespace

} // namespace Tandrevel
