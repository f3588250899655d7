/*
 * Checks what a context does when a frame ends: Sync swaps the window, sets its viewport and
 * projection, writes the screenshot F12 asked for and pumps Steam, while Screenshot called
 * directly shows which files and messages come out. The fixture swaps in an application name of
 * its own for each test, since the screenshot folder is derived from it. Effects are read from
 * process-wide counters such as NativeContext::swapcount, from GL state, from the printed lines,
 * from the written bytes and from the calls a local Steam client records. Because the counters
 * carry over between tests, they are compared with a reading taken beforehand.
 */
#include "GLTest.h"

#include "EngineError.h"
#include "Image.h"
#include "TempFolder.h"

#include "graphics/VR.h"
#include "opengl/NativeContext.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"
#include "steam/SteamworksCallbackHandler.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Tandrevel
{

namespace
{

// Frame-end tests write their screenshots into a folder of their own application name.
class FrameEndTest : public GLTest
{
protected:
    // System::AppName is global, so the name found in SetUp is kept here and must be put back for
    // the tests that follow.
    std::string savedname;
    std::string folder;

    // The process id keeps test processes that run at the same time out of each other's folder:
    // process 123 writes to FrameEndTest123/Screenshots under the documents path.
    void SetUp() override
    {
        GLTest::SetUp();
        savedname = System::AppName;
        System::AppName = "FrameEndTest" + std::to_string(::getpid());
        folder = FileSystem::GetDocumentsPath() + "/" + System::AppName + "/Screenshots";
    }

    void TearDown() override
    {
        // Must run before the name is restored, or it would delete the folder that belongs to the
        // restored name.
        std::filesystem::remove_all(FileSystem::GetDocumentsPath() + "/" + System::AppName);
        System::AppName = savedname;
        GLTest::TearDown();
    }

    static std::string ReadAll(const std::string& path)
    {
        // Binary mode keeps the image bytes as they are. A file that cannot be opened yields an
        // empty string, so callers check the size before they index into it.
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

// Swaps seen at the moment the screenshot line is printed.
int32_t swapsatscreenshot = -1;
// The hook is a plain function pointer without user data, so the reading goes into a global.
// Searching backwards from position 0 can only match at the start, which makes it a prefix test:
// the later "Saved screenshot" line does not overwrite the value.
void RecordSwaps(const char* line)
{
    if (std::string(line).rfind("Writing screenshot", 0) == 0)
        swapsatscreenshot = NativeContext::swapcount;
}

TEST_F(FrameEndTest, SyncSwapsWithTheAskedIntervalUnlessADisplayFrameIsOpen)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    int32_t swaps = NativeContext::swapcount;
    // Under Xvfb SDL refuses every swap interval.
    bool intervals = std::string(SDL_GetCurrentVideoDriver()) != "x11";
    context->Sync(false);
    if (intervals)
    {
        EXPECT_EQ(NativeContext::GetSwapInterval(), 0);
    }
    context->Sync(true);
    if (intervals)
    {
        EXPECT_EQ(NativeContext::GetSwapInterval(), 1);
    }
    EXPECT_EQ(NativeContext::swapcount, swaps + 2);

    // With a display frame open, Sync must close that frame instead of swapping. The count is 0
    // after a single Sync even though a second BeginFrame was refused, and a further EndFrame then
    // has nothing left to close.
    VR::BeginFrame();
    EXPECT_EQ(EngineError([] { VR::BeginFrame(); }), "Error: VR frame count out of sync.");
    context->Sync(true);
    EXPECT_EQ(NativeContext::swapcount, swaps + 2);
    EXPECT_EQ(VR::framecount, 0);
    EXPECT_EQ(EngineError([] { VR::EndFrame(true); }), "Error: VR frame count out of sync.");

    // Off-screen work left GL on the background context: the window is swapped all the same,
    // and its viewport set.
    driver->MakeBackgroundContextCurrent();
    // A viewport that the window never has. GL keeps the viewport per context, so reading 640 by
    // 480 below, with the window's context current, shows that Sync switched contexts before it
    // set the viewport.
    glViewport(0, 0, 1, 1);
    context->Sync(true);
    EXPECT_EQ(NativeContext::swapcount, swaps + 3);
    EXPECT_EQ(NativeContext::GetCurrent(), context->handle);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 640, 480}));
    Mat4 projection;
    projection.MakeOrtho(0, 640, 0, 480, -1, 1);
    EXPECT_EQ(driver->projectionmatrix, projection);
}

TEST_F(FrameEndTest, SyncFollowsAResizeDuringTheFrame)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    // The size changes after the context was opened at 640 by 480, so the Sync below has to ask
    // for the size anew rather than use the one it started with.
    SDL_SetWindowSize(windows.back()->hwnd, 400, 300);
    context->Sync(true);
    int32_t width = context->GetWidth();
    int32_t height = context->GetHeight();
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, width, height}));
    Mat4 projection;
    projection.MakeOrtho(0, float(width), 0, float(height), -1, 1);
    EXPECT_EQ(driver->projectionmatrix, projection);
}

TEST_F(FrameEndTest, F12WritesAScreenshotBeforeTheSwap)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    PressF12();
    // Attached only around the one Sync, so no other printed line can reach the hook.
    System::AddHook(System::PrintHook, &RecordSwaps);
    int32_t swaps = NativeContext::swapcount;
    context->Sync(true);
    System::RemoveHook(System::PrintHook, &RecordSwaps);
    // The screenshot line must come while the count is still the old one: with 5 swaps before, the
    // hook sees 5 and the count ends at 6. If no such line were printed, the value would stay at
    // its initial -1.
    EXPECT_EQ(swapsatscreenshot, swaps);
    EXPECT_EQ(NativeContext::swapcount, swaps + 1);
    EXPECT_EQ(FileSystem::GetFileType(folder + "/screenshot1.tga"), FileSystem::File);
    // One key press gives one file; a type of 0 means that nothing exists at the path.
    EXPECT_EQ(FileSystem::GetFileType(folder + "/screenshot2.tga"), 0);
}

// The written image joins the Steam screenshot library with the frame's size, only while Steam
// runs.
TEST_F(FrameEndTest, F12AddsTheScreenshotToTheSteamLibrary)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    TempFolder state;
    LocalSteamClient client(state.Path(), LocalSteamClient::Settings());
    // Declared after the client, so it is destroyed first: Steamworks lets go of the pointer
    // before the client dies, even when a failed ASSERT leaves the test early.
    struct Restore
    {
        ~Restore() { Steamworks::SetClient(nullptr); }
    } restore;
    client.failinit = true;
    Steamworks::SetClient(&client);
    EXPECT_FALSE(Steamworks::Initialize());
    // Drops what the failed initialization itself recorded, so that anything found below was
    // called by Sync.
    client.calls.clear();
    PressF12();
    context->Sync(true);
    EXPECT_TRUE(client.calls.empty());

    Steamworks::SetClient(&client);
    client.failinit = false;
    ASSERT_TRUE(Steamworks::Initialize());
    PressF12();
    context->Sync(true);
    // The press made without Steam already took screenshot1, so this one is number 2.
    std::string image = ReadAll(folder + "/screenshot2.tga");
    // A TGA header is 18 bytes long; the size has to be known before bytes 12 to 15 are read.
    ASSERT_GT(image.size(), 18u);
    ASSERT_EQ(client.GetScreenshots().size(), 1u);
    const LocalSteamClient::Screenshot& added = client.GetScreenshots()[0];
    // TGA stores its sizes with the low byte first: 128 and 2 give 128 + 2 × 256 = 640.
    EXPECT_EQ(added.width, uint8_t(image[12]) | uint8_t(image[13]) << 8);
    EXPECT_EQ(added.height, uint8_t(image[14]) | uint8_t(image[15]) << 8);
    EXPECT_EQ(state.Read(added.file), image);
}

TEST_F(FrameEndTest, ScreenshotsAreTGAFilesFromTheBottomRow)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    context->SetColor(0, 0.5f, 1, 1);
    context->Clear(Buffer::Color);
    driver->SetScissor(0, 479, 1, 1); // the bottom left pixel
    context->SetColor(1, 0, 0, 1);
    context->Clear(Buffer::Color);
    driver->SetScissor(0, 0, 0, 0);

    PrintCapture lines;
    ASSERT_TRUE(context->Screenshot(""));
    std::string path = folder + "/screenshot1.tga";
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Writing screenshot \"" + path + "\"...",
                                                     "Saved screenshot \"" + path + "\"."}));
    std::string bytes = ReadAll(path);
    // 18 header bytes and 640 × 480 pixels of 3 bytes: 18 + 921600.
    ASSERT_EQ(bytes.size(), 921618u);
    auto byte = [&](size_t at) { return int(uint8_t(bytes[at])); };
    // Image type 2 is uncompressed true colour.
    EXPECT_EQ(byte(2), 2);
    // Width 128 + 2 × 256 = 640, height 224 + 1 × 256 = 480, 24 bits per pixel, and a descriptor
    // of 0, which puts the bottom row first.
    EXPECT_EQ(std::vector<int>({byte(12), byte(13), byte(14), byte(15), byte(16), byte(17)}),
              (std::vector<int>{128, 2, 224, 1, 24, 0}));
    EXPECT_EQ(std::vector<int>({byte(18), byte(19), byte(20)}), (std::vector<int>{0, 0, 255})); // red, BGR
    // The second pixel has the first clear's colour in BGR order; its green of 0.5 is 127.5 of 255
    // and is stored as 128.
    EXPECT_EQ(std::vector<int>({byte(21), byte(22), byte(23)}), (std::vector<int>{255, 128, 0}));
    // The tests' reader turns the rows back: the red pixel is the bottom left one.
    const Image image = Image::ReadTGA(path);
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    EXPECT_EQ(image.At(0, 479), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(image.At(1, 479), (std::array<uint8_t, 3>{0, 128, 255}));
    EXPECT_EQ(image.At(0, 0), (std::array<uint8_t, 3>{0, 128, 255}));

    // The lowest free number is taken.
    std::filesystem::rename(path, folder + "/screenshot3.tga");
    // Only number 3 is taken now, so these two calls fill 1 and 2, and the next one has to step
    // over 3 to 4.
    ASSERT_TRUE(context->Screenshot(""));
    ASSERT_TRUE(context->Screenshot(""));
    EXPECT_EQ(FileSystem::GetFileType(folder + "/screenshot1.tga"), FileSystem::File);
    EXPECT_EQ(FileSystem::GetFileType(folder + "/screenshot2.tga"), FileSystem::File);
    ASSERT_TRUE(context->Screenshot(""));
    EXPECT_EQ(FileSystem::GetFileType(folder + "/screenshot4.tga"), FileSystem::File);

    lines.lines.clear();
    EXPECT_FALSE(context->Screenshot("/no/such/folder/shot.tga"));
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"Writing screenshot \"/no/such/folder/shot.tga\"...",
                                        "Failed to write screenshot \"/no/such/folder/shot.tga\"."}));

    // After the window shrinks, reading its pixels stays inside the smaller block.
    SDL_SetWindowSize(windows.back()->hwnd, 320, 240);
    ASSERT_EQ(context->GetWidth(), 320);
    // Room for exactly 320 × 240 pixels of 4 bytes, 307200 in all. A read still sized for 640 by
    // 480 would write four times as much, past the end.
    std::vector<uint8_t> pixels(320 * 240 * 4);
    context->GetPixels(pixels.data(), Buffer::Color);
}

TEST_F(FrameEndTest, SandboxedScreenshotsStayInTheDocumentsFolder)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    TempFolder temp;
    SandboxMode = true;
    EXPECT_TRUE(context->Screenshot(""));
    // Screenshot must leave the sandbox switched on when it returns.
    EXPECT_TRUE(SandboxMode);
    EXPECT_EQ(FileSystem::GetFileType(folder + "/screenshot1.tga"), FileSystem::File);

    PrintCapture lines;
    std::string given = temp.Path("given.tga");
    // The refusal comes before any attempt to write: unlike the missing folder in the previous
    // test, it prints no "Writing screenshot" line.
    EXPECT_FALSE(context->Screenshot(given));
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Failed to write screenshot \"" + given + "\"."}));
    std::string name = System::AppName;
    // With this name the folder would be the documents path followed by /../Screenshots, which
    // lies outside the documents folder.
    System::AppName = "..";
    EXPECT_FALSE(context->Screenshot(""));
    // Has to happen before TearDown, whose remove_all would otherwise be given the parent of the
    // documents folder. The check above is an EXPECT, which does not leave the test, so this line
    // is reached even when it fails.
    System::AppName = name;
    SandboxMode = false;
    EXPECT_EQ(FileSystem::GetFileType(given), 0);
    EXPECT_EQ(FileSystem::GetFileType(FileSystem::GetDocumentsPath() + "/Screenshots"), 0);
    // The same path is accepted with the sandbox off, so it was the mode and not the path that
    // caused the refusal.
    EXPECT_TRUE(context->Screenshot(given));
}

TEST_F(FrameEndTest, SyncPumpsSteamOncePerFrameWhileItRuns)
{
    OpenGL2Context* context = OpenContext();
    ASSERT_NE(context, nullptr);
    TempFolder state;
    LocalSteamClient client(state.Path(), LocalSteamClient::Settings());

    // Without a running client the frame asks nothing.
    client.failinit = true;
    Steamworks::SetClient(&client);
    EXPECT_FALSE(Steamworks::Initialize());
    client.calls.clear();
    context->Sync(true);
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(client.pumps, 0);

    client.failinit = false;
    Steamworks::SetClient(&client);
    ASSERT_TRUE(Steamworks::Initialize());
    context->Sync(true);
    EXPECT_EQ(client.pumps, 1);
    // Pretends that item 77 is being downloaded. The broadcast names the same item, and once the
    // next Sync has pumped, the handler has reset its field to 0.
    Steamworks::callbackhandler->downloaditem = 77;
    client.Broadcast(ItemDownloaded{1000, 77, 1});
    context->Sync(true);
    EXPECT_EQ(client.pumps, 2);
    EXPECT_EQ(Steamworks::callbackhandler->downloaditem, 0u);

    // Shutting the system down also ends Steamworks. The client is a local of this test, so it is
    // detached before it goes out of scope.
    System::Shutdown();
    EXPECT_FALSE(Steamworks::GetInitialized());
    Steamworks::SetClient(nullptr);
}

} // namespace

} // namespace Tandrevel
