/*
 * Plays back a scripted headset for the code under test. Calls append a line of text to one shared
 * list, poses and tracking come from the script frame picked by a counter, and submitted eye
 * images are stored for inspection. BeginFrame advances the counter that GetEyePose and
 * GetTracking read through Current, so they must come after it to see the new frame.
 */
#include "TestHeadset.h"

#include "assets/Texture.h"

#include <algorithm>

namespace Tandrevel
{

int32_t TestHeadset::Count(const std::string& call) const
{
    // rfind from position 0 can only match at the start, so this is a prefix test: "GetEyePose"
    // counts both eyes, "GetEyePose 1" only one, and "AttachToWindow" also counts the null calls.
    return int32_t(std::count_if(calls.begin(), calls.end(),
                                 [&](const std::string& made) { return made.rfind(call, 0) == 0; }));
}

const TestHeadset::Frame& TestHeadset::Current() const
{
    // With three frames, a counter of -1 reads frame 0 and a counter of 7 reads frame 2. The
    // script must hold at least one frame, because clamp needs its upper bound not to be below its
    // lower one.
    return frames[size_t(std::clamp(frame, 0, int32_t(frames.size()) - 1))];
}

bool TestHeadset::Start()
{
    calls.push_back("Start");
    return !failstart;
}

bool TestHeadset::OpenDisplay(int32_t index, Description& description)
{
    calls.push_back("OpenDisplay " + std::to_string(index));
    // A refusal is still recorded, and leaves the caller's description untouched.
    if (failopen)
        return false;
    description = display;
    return true;
}

bool TestHeadset::AttachToWindow(Window* window)
{
    calls.push_back(window ? "AttachToWindow" : "AttachToWindow null");
    return !failattach;
}

void TestHeadset::ConfigureRendering(Window*, const iVec2& size, int32_t multisample, int32_t distortion)
{
    calls.push_back("ConfigureRendering " + std::to_string(size.x) + " " + std::to_string(size.y) + " " +
                    std::to_string(multisample) + " " + std::to_string(distortion));
}

void TestHeadset::SetEnabledCaps(int32_t value)
{
    calls.push_back("SetEnabledCaps " + std::to_string(value));
    caps = value;
}

int32_t TestHeadset::GetEnabledCaps()
{
    calls.push_back("GetEnabledCaps");
    return caps;
}

iVec2 TestHeadset::GetEyeSize(int32_t eye)
{
    calls.push_back("GetEyeSize " + std::to_string(eye));
    return eyesize;
}

void TestHeadset::ConfigureTracking(int32_t supported, int32_t required)
{
    calls.push_back("ConfigureTracking " + std::to_string(supported) + " " + std::to_string(required));
}

void TestHeadset::BeginFrame(int32_t index)
{
    calls.push_back("BeginFrame " + std::to_string(index));
    // The step is by one whatever index was passed; the index is only recorded.
    ++frame;
}

HeadsetKit::Pose TestHeadset::GetEyePose(int32_t eye)
{
    calls.push_back("GetEyePose " + std::to_string(eye));
    return Current().eyes[eye];
}

void TestHeadset::EndFrame(const Pose poses[2], const EyeImage images[2])
{
    calls.push_back("EndFrame");
    Submission submission;
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        submission.poses[eye] = poses[eye];
        submission.viewports[eye] = images[eye].viewport;
        Texture* texture = images[eye].texture;
        // Without a texture, or with reading off, the eye's bytes stay empty while its pose and
        // viewport are still kept.
        if (texture && readimages)
        {
            submission.pixels[eye].resize(size_t(texture->GetWidth()) * size_t(texture->GetHeight()) * 4);
            texture->GetPixels(submission.pixels[eye].data());
        }
    }
    submissions.push_back(std::move(submission));
}

HeadsetKit::Tracking TestHeadset::GetTracking()
{
    calls.push_back("GetTracking");
    Tracking tracking;
    tracking.status = Current().status;
    tracking.head = Current().head;
    return tracking;
}

void TestHeadset::Recenter()
{
    calls.push_back("Recenter");
}

void TestHeadset::HideWarning()
{
    calls.push_back("HideWarning");
}

void TestHeadset::CloseDisplay()
{
    calls.push_back("CloseDisplay");
}

void TestHeadset::Shutdown()
{
    calls.push_back("Shutdown");
}

} // namespace Tandrevel
