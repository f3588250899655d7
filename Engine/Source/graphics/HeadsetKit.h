#pragma once

#include "core/Quat.h"
#include "core/Vec3.h"
#include "core/iVec2.h"
#include "core/iVec4.h"

#include <cstdint>

namespace Tandrevel
{

class Texture;
class Window;

// The library that drives a head-mounted display, as VR uses it. None exists on this platform: a
// program or a test installs its own with VR::SetKit. Eyes are numbered 0 (left) and 1 (right).
class HeadsetKit
{
public:
    // What the opened display tells about itself: the order in which its eyes are drawn, and the
    // vertical view angle in radians.
    struct Description
    {
        int32_t eyeorder[2] = {0, 1};
        float verticalangle = 0.0f;
    };
    struct Pose
    {
        Quat rotation;
        Vec3 position;
    };
    // An eye's image: the eye buffer's colour texture 0 and the rectangle drawn in it.
    struct EyeImage
    {
        Texture* texture = nullptr;
        iVec4 viewport;
    };
    // Status bits (1 orientation tracked, 2 position tracked) and the head's pose.
    struct Tracking
    {
        int32_t status = 0;
        Pose head;
    };

    virtual ~HeadsetKit() noexcept(false) = default;

    // Starts the library; false when it cannot.
    virtual bool Start() = 0;
    // Opens the display of the index and describes it; false when there is none.
    virtual bool OpenDisplay(int32_t index, Description& description) = 0;
    // Shows the display's output through the window; false when it cannot.
    virtual bool AttachToWindow(Window* window) = 0;
    // Sets up the distortion that presents the eyes: the window's outer size, its multisample
    // count and the distortion capability bits.
    virtual void ConfigureRendering(Window* window, const iVec2& size, int32_t multisample,
                                    int32_t distortion) = 0;
    virtual void SetEnabledCaps(int32_t caps) = 0;
    virtual int32_t GetEnabledCaps() = 0;
    // The size of an eye's image for its default field of view at one pixel per display pixel.
    virtual iVec2 GetEyeSize(int32_t eye) = 0;
    virtual void ConfigureTracking(int32_t supported, int32_t required) = 0;
    virtual void BeginFrame(int32_t index) = 0;
    // The pose the eye is drawn from this frame.
    virtual Pose GetEyePose(int32_t eye) = 0;
    // Presents both eyes, each drawn from its pose, indexed by eye.
    virtual void EndFrame(const Pose poses[2], const EyeImage images[2]) = 0;
    // The tracking at the library's current time.
    virtual Tracking GetTracking() = 0;
    virtual void Recenter() = 0;
    // Dismisses the display's health and safety warning.
    virtual void HideWarning() = 0;
    virtual void CloseDisplay() = 0;
    virtual void Shutdown() = 0;
};

} // namespace Tandrevel
