#pragma once

namespace Tandrevel
{

// SDL's video subsystem, which the windows, the display-mode list and the message box share.
// It starts on first use; nothing else in the engine needs it.
class Video
{
public:
    // Starts video once. False, after printing why, when no video driver can start; the next
    // call tries again.
    static bool Start();
    // True for drivers without a desktop (offscreen, dummy): they show no message boxes and
    // know the pointer only as SDL's own record of it.
    static bool IsVirtual();
};

} // namespace Tandrevel
