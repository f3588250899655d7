#include "ChildProcess.h"
#include "FakeClock.h"
#include "Image.h"
#include "ProgramImage.h"
#include "ProgramLog.h"
#include "TempFolder.h"

#include "App.h"
#include "Entry.h"

#include "core/Transform.h"
#include "graphics/Camera.h"
#include "platform/FileSystem.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/PickInfo.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{
namespace
{

// Two points of bare ground in a frame, on ground of one kind (all rock or no rock), chosen with
// the greatest difference in how squarely they face the light.
struct GroundProbes
{
    int32_t x[2] = {};
    int32_t y[2] = {};
    // The cosine of the angle between the ground's normal and the direction towards the light.
    float facing[2] = {};
};

// The real application, run by the entry, with a user who presses F12 after the first frames.
// With Flight the user then holds W for a second and presses F12 again, then Escape, and at the
// first screenshot the application finds where in the frame bare ground of different slopes
// shows and writes that to "probes" in its home folder. Without it the user presses Escape right
// after the screenshot: the frames at 1024 by 768 cost seconds each under the sanitizers.
template <bool Flight> class ScreenshotApp : public App
{
public:
    // Each frame lasts this long on the program's clock, whatever the machine takes to draw it:
    // four frames make a second.
    static constexpr uint32_t FrameTime = 250;

    bool Loop()
    {
        ++frames;
        FakeClock::now += FrameTime;
        if (frames == 3)
            Key(SDL_SCANCODE_F12, true, true);
        else if (!Flight && frames == 4)
            Key(SDL_SCANCODE_ESCAPE, true, true);
        else if (frames == 4)
            Key(SDL_SCANCODE_W, true, false);
        else if (frames == 4 + 1000 / FrameTime)
            Key(SDL_SCANCODE_W, false, true);
        else if (frames == 5 + 1000 / FrameTime)
            Key(SDL_SCANCODE_F12, true, true);
        else if (frames == 6 + 1000 / FrameTime)
            Key(SDL_SCANCODE_ESCAPE, true, true);
        const bool running = App::Loop();
        if (Flight && frames == 3)
            WriteProbes();
        return running;
    }

private:
    int32_t frames = 0;

    void Key(SDL_Scancode code, bool down, bool up)
    {
        for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP})
        {
            if ((type == SDL_KEYDOWN && !down) || (type == SDL_KEYUP && !up))
                continue;
            SDL_Event event = {};
            event.type = type;
            event.key.windowID = SDL_GetWindowID(window->hwnd);
            event.key.keysym.scancode = code;
            event.key.keysym.sym = SDL_GetKeyFromScancode(code);
            SDL_PushEvent(&event);
        }
    }

    // Vegetation stands at most this high over the ground, and no layer draws any farther away.
    static constexpr float VegetationHeight = 12.0f;
    static constexpr float VegetationRange = 320.0f;

    // The terrain point seen through the pixel when it is bare ground: farther than any layer
    // draws, and seen over every place where vegetation could stand in front of it.
    bool BareGround(int32_t x, int32_t y, Vec3& point)
    {
        PickInfo pick;
        if (!camera->Pick(x, y, pick, 0, true) || pick.GetEntity() != world->terrain)
            return false;
        const Vec3 eye = camera->GetPosition(true);
        const Vec3 ray = pick.position - eye;
        const float distance = ray.Length();
        if (distance < VegetationRange)
            return false;
        for (float d = 1; d < VegetationRange; d += 1)
        {
            const Vec3 p = eye + ray * (d / distance);
            if (p.y < world->terrain->GetElevation(p.x, p.z) + VegetationHeight)
                return false;
        }
        point = pick.position;
        return true;
    }

    void WriteProbes()
    {
        Entity* light = *world->lights.begin();
        const Vec3 towards = Transform::Normal(0, 0, 1, light, nullptr) * -1.0f;
        // Candidates on a grid, kept where a small square round them is bare ground of one kind.
        struct Candidate
        {
            int32_t x, y;
            float facing;
            bool rock;
        };
        std::vector<Candidate> candidates;
        constexpr int32_t Half = 4;
        for (int32_t y = 48; y < 760; y += 8)
            for (int32_t x = 16; x < 1008; x += 8)
            {
                int32_t kinds[2] = {};
                Vec3 centre;
                bool bare = BareGround(x, y, centre);
                for (int32_t dy = -Half; dy <= Half && bare; dy += 2 * Half)
                    for (int32_t dx = -Half; dx <= Half && bare; dx += 2 * Half)
                    {
                        Vec3 corner;
                        bare = BareGround(x + dx, y + dy, corner);
                        const float slope = world->terrain->GetSlope(corner.x, corner.z);
                        // Rock covers the slopes from 45 degrees on, grass alone those under 30.
                        kinds[0] += slope < 29.0f;
                        kinds[1] += slope > 46.0f;
                    }
                if (!bare || (kinds[0] != 4 && kinds[1] != 4))
                    continue;
                const Vec3 normal = world->terrain->GetNormal(centre.x, centre.z);
                candidates.push_back({x, y, normal.Dot(towards), kinds[1] == 4});
            }
        GroundProbes best;
        float difference = -1;
        for (const Candidate& a : candidates)
            for (const Candidate& b : candidates)
                if (a.rock == b.rock && a.facing - b.facing > difference)
                {
                    difference = a.facing - b.facing;
                    best = {{a.x, b.x}, {a.y, b.y}, {a.facing, b.facing}};
                }
        std::ofstream file(std::string(std::getenv("HOME")) + "/probes");
        if (difference >= 0)
            for (int32_t i = 0; i < 2; ++i)
                file << best.x[i] << ' ' << best.y[i] << ' ' << best.facing[i] << '\n';
    }
};

// The mean colour of the square of pixels round (x, y).
std::array<double, 3> Mean(const Image& image, int32_t x, int32_t y, int32_t half)
{
    std::array<double, 3> sum = {};
    for (int32_t dy = -half; dy <= half; ++dy)
        for (int32_t dx = -half; dx <= half; ++dx)
        {
            const std::array<uint8_t, 3> pixel = image.At(x + dx, y + dy);
            for (int32_t c = 0; c < 3; ++c)
                sum[size_t(c)] += pixel[size_t(c)];
        }
    for (double& value : sum)
        value /= double((2 * half + 1) * (2 * half + 1));
    return sum;
}

// Runs the real application through the entry offscreen, with its home (and user data) in the
// folder and the environment given, started from the program's folder or the one given, and
// named there by the path given.
template <bool Flight>
ChildResult RunProgram(const TempFolder& home, std::vector<std::pair<std::string, std::string>> environment,
                       const std::string& start = FENNOWICK_FOLDER,
                       const std::string& program = std::string(FENNOWICK_FOLDER) + "/Fennowick")
{
    environment.insert(environment.end(), {{"HOME", home.Path()}, {"XDG_DATA_HOME", home.Path("data")}});
    return RunChild(start, environment,
                    [&]
                    {
                        FakeClock clock;
                        const char* argv[] = {program.c_str(), nullptr};
                        return Entry::Run<ScreenshotApp<Flight>>(1, argv);
                    });
}

TEST(FennowickProgramTest, OffscreenTheEntryRunsTheApplicationInItsFolderAndF12WritesTheReferenceFrame)
{
    TempFolder home;
    ChildResult result = RunProgram<true>(home, {});
    ASSERT_EQ(result.code, 0) << result.output;
    // Without a Documents folder the screenshots go under the home folder.
    const Image screenshot = Image::ReadTGA(home.Path("Fennowick/Screenshots/screenshot1.tga"));
    ExpectProgramReference(screenshot, false);

    // Sky above the horizon, bluer than it is red.
    const std::array<double, 3> sky = Mean(screenshot, 512, 64, 4);
    EXPECT_GT(sky[2], sky[0] + 20) << "sky";
    // The update rate's white text in the top-left corner.
    int32_t white = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x)
        {
            const std::array<uint8_t, 3> pixel = screenshot.At(x, y);
            white += pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200;
        }
    EXPECT_GT(white, 10) << "text";
    // Terrain lit by the directional light: of two probes on bare ground of one kind, the one
    // facing the light more squarely is brighter, by about as much as the lighting says
    // (ambient 0.25 plus N·L, over ground whose colour varies).
    std::istringstream probes(home.Read("probes"));
    GroundProbes ground;
    for (int32_t i = 0; i < 2; ++i)
        ASSERT_TRUE(probes >> ground.x[i] >> ground.y[i] >> ground.facing[i]) << "no bare ground in view";
    ASSERT_GT(ground.facing[0] - ground.facing[1], 0.3f) << "the probes face the light alike";
    double brightness[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        const std::array<double, 3> colour = Mean(screenshot, ground.x[i], ground.y[i], 4);
        brightness[i] = colour[0] + colour[1] + colour[2];
    }
    const double expected =
        (0.25 + std::max(ground.facing[0], 0.0f)) / (0.25 + std::max(ground.facing[1], 0.0f));
    EXPECT_GT(brightness[0], brightness[1] * (1 + (expected - 1) / 3))
        << "probes (" << ground.x[0] << ", " << ground.y[0] << ") and (" << ground.x[1] << ", " << ground.y[1]
        << "), N·L " << ground.facing[0] << " and " << ground.facing[1];
    EXPECT_LT(brightness[0], brightness[1] * expected * 2);

    // After W was held for a second the player has flown on: the terrain looks different.
    const Image moved = Image::ReadTGA(home.Path("Fennowick/Screenshots/screenshot2.tga"));
    ASSERT_EQ(moved.width, screenshot.width);
    int32_t changed = 0, compared = 0;
    for (int32_t y = 400; y < 768; y += 4)
        for (int32_t x = 0; x < 1024; x += 4, ++compared)
        {
            const std::array<uint8_t, 3> a = screenshot.At(x, y), b = moved.At(x, y);
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
        }
    EXPECT_GT(changed, compared / 4);
    EXPECT_EQ(FileSystem::GetFileType(home.Path("data/Fennowick/Fennowick.cfg")), FileSystem::File);
    EXPECT_EQ(UnexpectedErrors(home.Read("data/Fennowick/Fennowick.log")), std::vector<std::string>());
}

// Started from another folder, and named from there by a relative path, the program reads its
// data from its own folder: the map, its scripts and the engine's shaders, without an error.
TEST(FennowickProgramTest, StartedFromAnotherFolderTheProgramReadsItsDataFromItsOwnFolder)
{
    TempFolder home, elsewhere;
    const std::string program =
        (std::filesystem::relative(FENNOWICK_FOLDER, elsewhere.Path()) / "Fennowick").string();
    ChildResult result = RunProgram<false>(home, {}, elsewhere.Path(), program);
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(FileSystem::GetFileType(home.Path("Fennowick/Screenshots/screenshot1.tga")), FileSystem::File);
    const std::string log = home.Read("data/Fennowick/Fennowick.log");
    EXPECT_EQ(UnexpectedErrors(log), std::vector<std::string>());
    EXPECT_EQ(log.find("Failed to"), std::string::npos) << log;
    EXPECT_NE(log.find("terrain.map"), std::string::npos) << log;
}

// On a machine without an audio device (OpenAL's ALSA output on a device that does not exist,
// noisy on any machine) the program runs its frames silently: one warning line is all it says of
// sound, on its output and in its log.
TEST(FennowickProgramTest, WithoutASoundDeviceTheProgramRunsSilentlyAfterOneWarning)
{
    TempFolder home;
    home.Write("alsoft.conf", "[alsa]\ndevice = tandrevel-no-such-device\n");
    ChildResult result =
        RunProgram<false>(home, {{"ALSOFT_DRIVERS", "alsa"}, {"ALSOFT_CONF", home.Path("alsoft.conf")}});
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(FileSystem::GetFileType(home.Path("Fennowick/Screenshots/screenshot1.tga")), FileSystem::File);
    const std::string log = home.Read("data/Fennowick/Fennowick.log");
    EXPECT_EQ(UnexpectedErrors(log), std::vector<std::string>());
    const std::vector<std::string> warning = {
        "Warning: Failed to initialize sound device.  Is OpenAL installed?  Sound is off."};
    for (const std::string& text : {result.output, log})
    {
        std::vector<std::string> sound;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            for (const char* word : {"sound", "Sound", "OpenAL", "AL lib", "ALSA"})
                if (line.find(word) != std::string::npos)
                {
                    sound.push_back(line);
                    break;
                }
        }
        EXPECT_EQ(sound, warning) << text;
    }
}

} // namespace
} // namespace Tandrevel
