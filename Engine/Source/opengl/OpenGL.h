#pragma once

#include <cstdint>
#include <string>

namespace Tandrevel
{

class OpenGL2Context;
class Window;

// The renderer's free functions: the OpenGL error check used after GL work everywhere, version
// and vendor parsing, the screenshot writer and the making of native contexts.
class OpenGL
{
public:
    // A pending OpenGL error raises "OpenGL error <name>", or only prints that line (with
    // "Error: ") while System::IgnoreOpenGLErrors is set.
    static void CheckError();
    // "" for 0, "GL_INVALID_ENUM" for 1280 and so on; "Unknown OpenGL Error: <code>" otherwise.
    static std::string GetErrorString(uint32_t code);
    static int32_t GetInteger(uint32_t name);
    // A version text as a number: its first word's digits, padded to three ("4.5.0 ..." 450,
    // "1.20" 120).
    static int32_t ParseVersion(const std::string& text);
    // The vendor code (GraphicsDriver::AMD and the others) of a GL_VENDOR text.
    static int32_t GetVendorCode(const std::string& vendor);
    // A context of the version for the window, sharing with the share context when there is
    // one; null when it cannot be made. The window's framebuffer is what the window was made
    // with.
    static void* CreateRenderingContext(Window* window, OpenGL2Context* share, int32_t major, int32_t minor);
    // The first, plain context, which loads the entry points; null when it cannot be made or
    // GLEW fails.
    static void* CreateLegacyContext(Window* window);
    // The file a screenshot asked for with the path goes to: an empty path takes the lowest free
    // "screenshotN.tga" in the application's folder of the documents folder, which is made when
    // missing. False, after printing the failure, when a sandboxed script names a file or the
    // application name would leave the documents folder.
    static bool GetScreenshotPath(const std::string& requested, std::string& path);
    // Writes width x height pixels of the current read buffer as a 24-bit TGA file at the path,
    // printing what it does; false when the file cannot be written.
    static bool WriteScreenshot(const std::string& path, int32_t width, int32_t height);
};

} // namespace Tandrevel
