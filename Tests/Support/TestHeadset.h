#pragma once

#include "graphics/HeadsetKit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// A head-mounted display kit for tests: it plays a script of frames (each BeginFrame moves to the
// next; the last one stays), describes a display of the chosen eye size, render order and vertical
// angle, can refuse to start, open or attach, records every call in order and keeps the bytes of
// both eye images each EndFrame submits, read back at once.
class TestHeadset : public HeadsetKit
{
public:
    struct Frame
    {
        Pose head;
        int32_t status = 3;
        Pose eyes[2];
    };
    // What EndFrame received: the poses by eye, and each image's size and RGBA bytes.
    struct Submission
    {
        Pose poses[2];
        iVec4 viewports[2];
        std::vector<uint8_t> pixels[2];
    };

    std::vector<Frame> frames = {Frame()};
    iVec2 eyesize = iVec2(64, 64);
    Description display;
    bool failstart = false;
    bool failopen = false;
    bool failattach = false;
    int32_t caps = 0;
    // Off, EndFrame reads no image back: a benchmark's display takes the images as a device would.
    bool readimages = true;
    // Each call as "Start", "OpenDisplay 0", "ConfigureRendering 640 480 1 171", "GetEyePose 1"...
    std::vector<std::string> calls;
    std::vector<Submission> submissions;
    // The frame the poses come from: -1 until the first BeginFrame reads frame 0.
    int32_t frame = -1;

    // How many calls start with the text.
    int32_t Count(const std::string& call) const;

    bool Start() override;
    bool OpenDisplay(int32_t index, Description& description) override;
    bool AttachToWindow(Window* window) override;
    void ConfigureRendering(Window* window, const iVec2& size, int32_t multisample,
                            int32_t distortion) override;
    void SetEnabledCaps(int32_t value) override;
    int32_t GetEnabledCaps() override;
    iVec2 GetEyeSize(int32_t eye) override;
    void ConfigureTracking(int32_t supported, int32_t required) override;
    void BeginFrame(int32_t index) override;
    Pose GetEyePose(int32_t eye) override;
    void EndFrame(const Pose poses[2], const EyeImage images[2]) override;
    Tracking GetTracking() override;
    void Recenter() override;
    void HideWarning() override;
    void CloseDisplay() override;
    void Shutdown() override;

private:
    const Frame& Current() const;
};

} // namespace Tandrevel
