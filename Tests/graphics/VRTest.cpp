/*
 * Runs the VR display code against a scripted headset that logs each kit call, and checks the
 * order of those calls, the eye buffers, the eye renders and the submitted frame. Opening a
 * display window starts the kit and fills VR's static state; a frame then goes through BeginFrame,
 * Render and EndFrame, while a recording camera notes what each eye render saw. The kit, frame
 * count, eye buffers and description are static and outlive a test, so the fixture installs its
 * own headset and takes it out again before the windows and the world are torn down.
 */
#include "EngineError.h"
#include "PrintCapture.h"
#include "TestCamera.h"
#include "TestHeadset.h"
#include "WorldFixture.h"

#include "core/Debug.h"
#include "graphics/Buffer.h"
#include "graphics/VR.h"
#include "platform/Window.h"
#include "scene/Pivot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// A camera that records where it stands, which eye and buffer it draws and its field of view at
// each render, and can raise at a chosen render.
class EyeCamera : public TestCamera
{
public:
    struct Record
    {
        Mat4 matrix;
        // Follows drawing order, not side: 1 during the first eye's render and 2 during the
        // second's, whichever eye comes first. It is back at 0 after VR::Render.
        int32_t eye = 0;
        Buffer* buffer = nullptr;
        float fov = 0.0f;
    };
    std::vector<Record> records;
    // Zero-based index of the render that raises. The default of -1 never matches, because the
    // index is taken after a record has been added.
    int32_t failat = -1;

    void Render(Entity*) override
    {
        // The record is stored before the raise, so a failing render still leaves its entry and
        // the test can check where that eye stood.
        records.push_back({GetMatrix(true), eyeindex, Buffer::GetCurrent(), GetFOV()});
        if (int32_t(records.size()) - 1 == failat)
            Debug::Error("Eye render failed.");
    }
};

// Copies the components into a std::vector, which EXPECT_EQ can compare and print element by
// element.
std::vector<int32_t> Rect(const iVec4& v)
{
    return {v.x, v.y, v.z, v.w};
}

// The window was refused with the one line that says why, and nothing else printed.
void ExpectOnlyRefusal(const PrintCapture& print)
{
    // Without this check the loop below would pass when nothing was printed. The assertion leaves
    // only this helper; the calling test goes on.
    ASSERT_FALSE(print.lines.empty());
    for (const std::string& line : print.lines)
        EXPECT_EQ(line, "Error: No head-mounted display is present.");
}

// One row of the matrix as a unit direction. Dividing out the length keeps a scaled camera from
// stretching the offsets that are built from it.
Vec3 Axis(const Mat4& matrix, int32_t row)
{
    return matrix.rows[row].xyz().Normalize();
}

// The head-mounted display on the graphics driver without GL, with the test headset installed.
class VRTest : public WorldFixture
{
protected:
    // Held apart: its poses' destructors may raise, which a test's may not.
    std::unique_ptr<TestHeadset> headset = std::make_unique<TestHeadset>();
    // Bound to the object held above, so it must stay declared after it: members are initialised
    // in order of declaration.
    TestHeadset& kit = *headset;
    // Windows that Open created; TearDown releases them.
    std::vector<Window*> windows;

    void SetUp() override
    {
        WorldFixture::SetUp();
        // Eye 1 is drawn before eye 0 by default, so a log with the eyes in plain index order
        // would not match.
        kit.display.eyeorder[0] = 1;
        kit.display.eyeorder[1] = 0;
        // Half the vertical field of view in radians: the eyes are expected to draw with 2 * 0.5
        // rad, about 57.3 degrees.
        kit.display.verticalangle = 0.5f;
        kit.eyesize = iVec2(100, 80);
        VR::SetKit(headset.get());
    }

    void TearDown() override
    {
        // Taking the kit out shuts a started display down, so this comes first, while the headset
        // and the windows still exist.
        VR::SetKit(nullptr);
        // A test that stopped inside a frame would otherwise leave a count that makes the next
        // BeginFrame raise.
        VR::framecount = 0;
        for (Window* window : windows)
            window->Release();
        WorldFixture::TearDown();
    }

    Window* Open()
    {
        // A refused display gives null here, and only real windows are kept, so TearDown has no
        // null to release.
        Window* window = Window::Create("VR", 0, 0, 320, 240, Window::Titlebar | Window::VRDisplay);
        if (window)
            windows.push_back(window);
        return window;
    }

    // The caller releases the camera; the fixture does not track it.
    EyeCamera* MakeCamera()
    {
        auto* camera = new EyeCamera;
        camera->UpdateOctreeNode(false);
        return camera;
    }
};

// Pins the whole start-up sequence. The size 320 by 240 given to Window::Create goes to
// ConfigureRendering, while the eye buffers take theirs, 100 by 80, from the kit's eye size.
TEST_F(VRTest, ADisplayWindowOpensTheDisplayWithItsEyeBuffers)
{
    ASSERT_NE(Open(), nullptr);
    const std::vector<std::string> expected = {"Start",
                                               "OpenDisplay 0",
                                               "AttachToWindow",
                                               "ConfigureRendering 320 240 1 171",
                                               "SetEnabledCaps 4744",
                                               "GetEyeSize 0",
                                               "GetEyeSize 1",
                                               "ConfigureTracking 112 0"};
    EXPECT_EQ(kit.calls, expected);
    EXPECT_TRUE(VR::started);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        Buffer* buffer = VR::eyebuffers[eye];
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->GetWidth(), 100);
        EXPECT_EQ(buffer->GetHeight(), 80);
        EXPECT_EQ(buffer->CountColorTextures(), 1);
        EXPECT_NE(buffer->GetDepthTexture(), nullptr);
        EXPECT_EQ(VR::eyeimages[eye].texture, buffer->GetColorTexture(0));
        EXPECT_EQ(Rect(VR::eyeimages[eye].viewport), Rect(iVec4(0, 0, 100, 80)));
    }
    // A second display window keeps the started kit and remakes the eye buffers.
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(kit.Count("Start"), 1);
    EXPECT_EQ(kit.Count("AttachToWindow"), 2);
}

TEST_F(VRTest, ARefusedDisplayGivesNoWindowAndLeavesTheKitAsItStopped)
{
    const std::vector<std::string> configured = {"Start",
                                                 "OpenDisplay 0",
                                                 "AttachToWindow",
                                                 "ConfigureRendering 320 240 1 171",
                                                 "SetEnabledCaps 4744",
                                                 "GetEyeSize 0",
                                                 "GetEyeSize 1"};
    struct Case
    {
        const char* name;
        void (*change)(TestHeadset&);
        // How many of the configured calls are made before the refusal. Bad eye sizes and render
        // orders are turned down only after both eyes' sizes were asked for, hence 7.
        size_t calls;
        // Whether the kit is still started after the refusal, in which case replacing it must
        // close the display.
        bool started;
    };
    const Case cases[] = {
        {"start fails", [](TestHeadset& k) { k.failstart = true; }, 1, false},
        {"no display", [](TestHeadset& k) { k.failopen = true; }, 2, false},
        // A refused attach leaves the kit started until shut-down.
        {"attach fails", [](TestHeadset& k) { k.failattach = true; }, 3, true},
        {"eye size 0", [](TestHeadset& k) { k.eyesize = iVec2(0, 80); }, 7, true},
        {"eye size above the texture size", [](TestHeadset& k) { k.eyesize = iVec2(100, 16385); }, 7, true},
        {"render order 0, 0", [](TestHeadset& k) { k.display.eyeorder[0] = 0, k.display.eyeorder[1] = 0; }, 7,
         true},
        {"render order 0, 2", [](TestHeadset& k) { k.display.eyeorder[0] = 0, k.display.eyeorder[1] = 2; }, 7,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new headset for each case, so neither a failure switch nor the call log carries over.
        TestHeadset refusing;
        refusing.display = kit.display;
        // Applied after the display is copied, since the render order cases overwrite part of that
        // copy.
        c.change(refusing);
        VR::SetKit(&refusing);
        PrintCapture print;
        EXPECT_EQ(Open(), nullptr);
        ExpectOnlyRefusal(print);
        EXPECT_EQ(refusing.calls,
                  std::vector<std::string>(configured.begin(), configured.begin() + ptrdiff_t(c.calls)));
        EXPECT_EQ(VR::started, c.started);
        EXPECT_EQ(VR::eyebuffers[0], nullptr);
        EXPECT_EQ(VR::eyebuffers[1], nullptr);
        // The headset lives only for this pass of the loop, so it is taken out before it goes.
        // This is also what closes the display of a kit left started.
        VR::SetKit(nullptr);
        EXPECT_EQ(refusing.Count("CloseDisplay"), c.started ? 1 : 0);
    }

    // Without a kit nothing starts and nothing has an effect.
    PrintCapture print;
    EXPECT_EQ(Open(), nullptr);
    ExpectOnlyRefusal(print);
    EXPECT_FALSE(VR::Start());
    EyeCamera* camera = MakeCamera();
    VR::BeginFrame();
    VR::Render(camera);
    VR::EndFrame(true);
    VR::Recenter();
    VR::HideWarning();
    VR::Shutdown();
    EXPECT_TRUE(camera->records.empty());
    EXPECT_EQ(VR::GetHeadPosition(), Vec3(0.0f));
    EXPECT_EQ(VR::GetHeadRotation(), Vec3(0.0f));
    camera->Release();
}

// The first SetKit shuts the running display down; the second one and the explicit Shutdown find
// nothing started. The replacement headset is never opened, so it must not receive a single call,
// not even to close.
TEST_F(VRTest, SettingAKitShutsAStartedDisplayDownOnce)
{
    ASSERT_NE(Open(), nullptr);
    TestHeadset other;
    VR::SetKit(&other);
    VR::SetKit(nullptr);
    VR::Shutdown();
    EXPECT_EQ(kit.Count("CloseDisplay"), 1);
    EXPECT_EQ(kit.Count("Shutdown"), 1);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(VR::eyebuffers[0], nullptr);
    EXPECT_EQ(VR::eyebuffers[1], nullptr);
    EXPECT_FALSE(VR::started);
}

TEST_F(VRTest, FramesKeepTheirCountToggleVerticalSyncAndSubmitWhatTheEyesDrew)
{
    ASSERT_NE(Open(), nullptr);
    kit.frames[0].eyes[0] = {Quat(0.1f, 0.2f, 0.3f, 0.9f), Vec3(1, 2, 3)};
    kit.frames[0].eyes[1] = {Quat(0.4f, 0.5f, 0.6f, 0.5f), Vec3(4, 5, 6)};
    EyeCamera* camera = MakeCamera();
    struct Case
    {
        bool sync;
        // What the kit reports as enabled when the frame ends. The two masks differ only by 4096:
        // 648 + 4096 = 4744.
        int32_t caps;
        // The call expected from EndFrame, or null when the reported caps already suit the
        // requested sync.
        const char* set;
    };
    const Case cases[] = {
        {true, 4744, "SetEnabledCaps 648"},
        {true, 648, nullptr},
        {false, 648, "SetEnabledCaps 4744"},
        // Already without vertical sync: nothing changes.
        {false, 4744, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.sync) + " " + std::to_string(c.caps));
        // Set directly, so each case starts from its own mask whatever the EndFrame before it
        // switched to.
        kit.caps = c.caps;
        kit.calls.clear();
        VR::BeginFrame();
        EXPECT_EQ(VR::framecount, 1);
        VR::Render(camera);
        VR::EndFrame(c.sync);
        EXPECT_EQ(VR::framecount, 0);
        // Render makes the two GetTracking and two GetEyePose calls. The poses are asked for in
        // drawing order, eye 1 first, and EndFrame reads the caps before it submits.
        std::vector<std::string> expected = {"BeginFrame 0", "GetTracking",  "GetTracking",
                                             "GetEyePose 1", "GetEyePose 0", "GetEnabledCaps"};
        if (c.set)
            expected.push_back(c.set);
        expected.push_back("EndFrame");
        EXPECT_EQ(kit.calls, expected);
        const TestHeadset::Submission& submitted = kit.submissions.back();
        // Submissions are indexed by eye, not by drawing order: eye 1 is drawn first, but its pose
        // still belongs in slot 1.
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            EXPECT_EQ(submitted.poses[eye].position, kit.frames[0].eyes[eye].position);
            EXPECT_EQ(submitted.poses[eye].rotation.w, kit.frames[0].eyes[eye].rotation.w);
            EXPECT_EQ(Rect(submitted.viewports[eye]), Rect(iVec4(0, 0, 100, 80)));
            EXPECT_EQ(submitted.pixels[eye].size(), size_t(100 * 80 * 4));
        }
    }
    // The count must be 0 at BeginFrame and 1 at EndFrame. It is set back to 0 by hand after each
    // raise, so that what follows does not depend on what the failed call left.
    EXPECT_EQ(EngineError([] { VR::EndFrame(true); }), "Error: VR frame count out of sync.");
    VR::framecount = 0;
    VR::BeginFrame();
    EXPECT_EQ(EngineError([] { VR::BeginFrame(); }), "Error: VR frame count out of sync.");
    VR::framecount = 0;
    camera->Release();
}

// With the head at h and turned by r, each eye draws from the head-moved place, 0.032 world units
// to its own side along the turned camera's x axis; afterwards the camera is as it was.
TEST_F(VRTest, EachEyeDrawsOnItsOwnSideOfTheTrackedHead)
{
    ASSERT_NE(Open(), nullptr);
    const Vec3 h(0.1f, 0.2f, 0.3f);
    const Quat r(Vec3(10.0f, 20.0f, 5.0f));
    kit.frames[0].head = {r, h};
    struct Case
    {
        const char* name;
        // The eye drawn first; the other one is 1 - first.
        int32_t first;
        Vec3 rotation;
        float scale;
        bool fail;
    };
    const Case cases[] = {
        {"left first", 0, Vec3(0, 0, 0), 1.0f, false},
        {"right first", 1, Vec3(0, 0, 0), 1.0f, false},
        {"scaled by 2", 1, Vec3(0, 30, 0), 2.0f, false},
        {"pitched and turned", 0, Vec3(45, 90, 0), 1.0f, false},
        {"raising", 1, Vec3(20, 40, 0), 1.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Changed in VR's own description, which switches the order without opening a new window
        // for each case.
        VR::description.eyeorder[0] = c.first;
        VR::description.eyeorder[1] = 1 - c.first;
        EyeCamera* camera = MakeCamera();
        camera->SetPosition(Vec3(1, 2, 3));
        camera->SetRotation(c.rotation);
        camera->SetScale(Vec3(c.scale));
        // Raising at the second render (index 1) gives both records and tests that the camera is
        // restored after it was moved for an eye.
        camera->failat = c.fail ? 1 : -1;
        const Vec3 position = camera->GetPosition(), rotation = camera->GetRotation();
        kit.calls.clear();
        const std::string error = EngineError([&] { VR::Render(camera); });
        EXPECT_EQ(error, c.fail ? "Error: Eye render failed." : "");
        ASSERT_EQ(camera->records.size(), 2u);

        // The head offset follows the heading with the pitch cleared.
        Pivot* heading = Pivot::Create();
        // Only the x rotation is dropped: a camera at (45, 90, 0) moves its head offset along the
        // axes of (0, 90, 0), so looking down does not tilt the head's movement.
        heading->SetRotation(Vec3(0, c.rotation.y, c.rotation.z));
        const Mat4 turn = heading->GetMatrix(true);
        heading->Release();
        // The tracked z axis points the other way, hence -h.z. For the unturned camera, (1, 2, 3)
        // with h = (0.1, 0.2, 0.3) gives (1.1, 2.2, 2.7). The axes have unit length, so a scale of
        // 2 does not double the offset.
        const Vec3 moved = Vec3(1, 2, 3) + Axis(turn, 0) * h.x + Axis(turn, 1) * h.y + Axis(turn, 2) * -h.z;
        Vec3 eyes[2];
        for (int32_t i = 0; i < 2; ++i)
        {
            const EyeCamera::Record& record = camera->records[size_t(i)];
            const int32_t eye = i == 0 ? c.first : 1 - c.first;
            EXPECT_EQ(record.eye, i + 1);
            EXPECT_EQ(record.buffer, VR::eyebuffers[eye]);
            EXPECT_NEAR(record.fov, 2.0f * 0.5f * 180.0f / 3.14159265f, 1e-3f);
            eyes[eye] = record.matrix.rows[3].xyz();
            // Eye 0 goes towards -x and eye 1 towards +x, along the axis of the matrix it was
            // drawn with. The two end up twice the offset apart, 0.064 units.
            const Vec3 side = Axis(record.matrix, 0) * (eye == 0 ? -VR::EyeOffset : VR::EyeOffset);
            const Vec3 expected = moved + side;
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_NEAR(eyes[eye][k], expected[k], 1e-5f) << i << " " << k;
        }
        EXPECT_NEAR((eyes[1] - eyes[0]).Length(), 2.0f * VR::EyeOffset, 1e-5f);
        const std::vector<std::string> asked = {"GetTracking", "GetTracking",
                                                "GetEyePose " + std::to_string(c.first),
                                                "GetEyePose " + std::to_string(1 - c.first)};
        EXPECT_EQ(kit.calls, asked);
        // Holds for the raising case too, where the error left Render before its normal end.
        EXPECT_EQ(camera->GetPosition(), position);
        EXPECT_EQ(camera->GetRotation(), rotation);
        EXPECT_EQ(camera->eyeindex, 0);
        camera->Release();
    }
}

TEST_F(VRTest, TheHeadIsReadOnlyWhileTrackedAndTheKitReachedOnlyWhileStarted)
{
    const Quat q(0.1f, 0.2f, 0.3f, 0.927f);
    kit.frames[0].head = {q, Vec3(1, 2, 3)};
    // Before any display.
    EXPECT_EQ(VR::GetHeadPosition(), Vec3(0.0f));
    EXPECT_EQ(VR::GetHeadRotation(), Vec3(0.0f));
    VR::Recenter();
    VR::HideWarning();
    EXPECT_TRUE(kit.calls.empty());
    ASSERT_NE(Open(), nullptr);
    for (int32_t status : {0, 1, 2, 3, 4})
    {
        SCOPED_TRACE(status);
        kit.frames[0].status = status;
        // Either of the two low bits counts as tracked: 1, 2 and 3 do, while 0 and 4 (4 & 3 = 0)
        // give a zero position and rotation.
        const bool tracked = status & 3;
        // The z component changes sign in the position and in the quaternion, which takes the
        // kit's pose into the engine's axes.
        EXPECT_EQ(VR::GetHeadPosition(), tracked ? Vec3(1, 2, -3) : Vec3(0.0f));
        EXPECT_EQ(VR::GetHeadRotation(), tracked ? Vec3(Quat(0.1f, 0.2f, -0.3f, 0.927f)) : Vec3(0.0f));
    }
    VR::Recenter();
    VR::HideWarning();
    EXPECT_EQ(kit.Count("Recenter"), 1);
    EXPECT_EQ(kit.Count("HideWarning"), 1);
    VR::Shutdown();
    VR::Shutdown();
    EXPECT_EQ(kit.Count("CloseDisplay"), 1);
    EXPECT_EQ(kit.Count("Shutdown"), 1);
    kit.calls.clear();
    // This status would count as tracked, so the zeros below can only come from the display no
    // longer being started.
    kit.frames[0].status = 3;
    EXPECT_EQ(VR::GetHeadPosition(), Vec3(0.0f));
    EXPECT_EQ(VR::GetHeadRotation(), Vec3(0.0f));
    VR::Recenter();
    VR::HideWarning();
    EXPECT_TRUE(kit.calls.empty());
}

} // namespace
} // namespace Tandrevel
