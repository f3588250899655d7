/*
 * Checks and names OpenGL errors, turns version and vendor texts into codes, makes native contexts
 * and writes screenshots. The legacy context has to come first, because glewInit runs on it and
 * loads the entry points that later GL work calls through. A screenshot takes two steps:
 * GetScreenshotPath settles the name and makes the folder, then WriteScreenshot reads whatever
 * read buffer the caller has bound.
 */
#include "opengl/OpenGL.h"

#include "core/Debug.h"
#include "core/String.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL2Context.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "platform/Window.h"
#include "steam/Steamworks.h"

#include <GL/glew.h>

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace Tandrevel
{

namespace
{

constexpr int32_t TGAHeaderSize = 18;

// GLEW's answer on an EGL context: Debian's GLEW is built for GLX, yet it has loaded every
// entry point by then.
constexpr GLenum GLEWNoGLXDisplay = 4;

} // namespace

void OpenGL::CheckError()
{
    // glGetError hands back one recorded flag and clears it, so a further flag waits for the next
    // check.
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return;
    std::string name = GetErrorString(error);
    if (System::IgnoreOpenGLErrors)
    {
        System::Print("Error: OpenGL error " + name);
        return;
    }
    Debug::Error("OpenGL error " + name);
}

std::string OpenGL::GetErrorString(uint32_t code)
{
    switch (code)
    {
    case 0:
        return "";
    case 1280:
        return "GL_INVALID_ENUM";
    case 1281:
        return "GL_INVALID_VALUE";
    case 1282:
        return "GL_INVALID_OPERATION";
    case 1283:
        return "GL_STACK_OVERFLOW";
    case 1284:
        return "GL_STACK_UNDERFLOW";
    case 1285:
        return "GL_OUT_OF_MEMORY";
    case 1286:
        return "GL_INVALID_FRAMEBUFFER_OPERATION_EXT";
    default:
        return "Unknown OpenGL Error: " + std::to_string(code);
    }
}

int32_t OpenGL::GetInteger(uint32_t name)
{
    // When GL rejects the name it leaves the variable alone, so the caller gets this 0.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

int32_t OpenGL::ParseVersion(const std::string& text)
{
    std::vector<std::string> words = String::Split(String::Trim(text), " ");
    std::string digits;
    if (!words.empty())
        for (const std::string& part : String::Split(words[0], "."))
            digits += part;
    // "4.6" gives "46" and is padded to "460"; an empty text ends as "000", which is 0.
    while (digits.size() <= 2)
        digits += "0";
    // Digits past the third are cut off: "4.6.12" gives "4612" and then 461.
    return String::Int(String::Left(digits, 3));
}

int32_t OpenGL::GetVendorCode(const std::string& vendor)
{
    int32_t code = GraphicsDriver::OtherVendor;
    // Matched in capitals on the raw text, unlike the names below, which are searched in a
    // lower-case copy. The tests are not exclusive: where several match, the last one decides.
    if (vendor.find("AMD") != std::string::npos)
        code = GraphicsDriver::AMD;
    std::string lower = String::Lower(vendor);
    if (lower.find("ati technologies") != std::string::npos)
        code = GraphicsDriver::AMD;
    if (lower.find("nvidia") != std::string::npos)
        code = GraphicsDriver::NVIDIA;
    if (lower.find("intel") != std::string::npos)
        code = GraphicsDriver::Intel;
    return code;
}

// The context that was current before the call is not put back; on success the new one is current.
void* OpenGL::CreateRenderingContext(Window* window, OpenGL2Context* share, int32_t major, int32_t minor)
{
    if (!window || !window->hwnd)
        return nullptr;
    // SDL shares with the thread's current context.
    if (share)
        NativeContext::MakeCurrent(share->window->hwnd, share->handle);
    return NativeContext::Create(window->hwnd, major, minor, share != nullptr);
}

void* OpenGL::CreateLegacyContext(Window* window)
{
    if (!window || !window->hwnd)
        return nullptr;
    void* context = NativeContext::Create(window->hwnd, 0, 0, false);
    if (!context)
        return nullptr;
    // glewInit reads this flag, so it must be set first: GLEW then looks up entry points the
    // driver does not list as extensions.
    glewExperimental = GL_TRUE;
    GLenum result = glewInit();
    if (result != GLEW_OK && result != GLEWNoGLXDisplay)
    {
        // Create left the context current, so the thread lets go of it before it is deleted.
        NativeContext::MakeCurrent(nullptr, nullptr);
        NativeContext::Delete(context);
        return nullptr;
    }
    CheckError();
    return context;
}

bool OpenGL::GetScreenshotPath(const std::string& requested, std::string& path)
{
    path = requested;
    if (!path.empty())
    {
        if (!SandboxMode)
            return true;
        // The file is written outside the virtual file system: a sandboxed script names none.
        System::Print("Failed to write screenshot \"" + path + "\".");
        return false;
    }
    // Without a home folder there is nowhere of the user's to write to: never the root in its place.
    const std::string documents = FileSystem::GetDocumentsPath();
    if (documents.empty())
    {
        System::Print("Failed to write screenshot: the user has no home folder.");
        return false;
    }
    // Scripts can write the application name, and the folder is made with the sandbox lifted: a
    // sandboxed screenshot goes by the name of the sandbox's start, which must stay inside the
    // documents folder.
    const std::string& name = System::FileAppName();
    std::string folder = documents + "/" + name + "/Screenshots";
    // The empty path forces the first pass. With screenshot1.tga and screenshot2.tga taken, the
    // loop stops with path at screenshot3.tga.
    for (int32_t n = 1; path.empty() || FileSystem::GetFileType(path) != 0; ++n)
        path = folder + "/screenshot" + std::to_string(n) + ".tga";
    // Tested after the path is built, so that the message can show it, and before the folder is
    // made, so that a refused name creates nothing.
    if (SandboxMode && (name.find('/') != std::string::npos || name == "." || name == ".."))
    {
        System::Print("Failed to write screenshot \"" + path + "\".");
        return false;
    }
    if (FileSystem::GetFileType(folder) != FileSystem::Dir)
    {
        // The old value is saved because unsandboxed calls come here too. A folder that could not
        // be made is not noticed here; opening the file in WriteScreenshot fails instead.
        bool sandbox = SandboxMode;
        SandboxMode = false;
        FileSystem::CreateDir(folder, true);
        SandboxMode = sandbox;
    }
    return true;
}

bool OpenGL::WriteScreenshot(const std::string& path, int32_t width, int32_t height)
{
    System::Print("Writing screenshot \"" + path + "\"...");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        System::Print("Failed to write screenshot \"" + path + "\".");
        return false;
    }
    // Widened before multiplying, so the product is not limited to 32 bits: 640 x 480 takes 18 +
    // 921600 = 921618 bytes.
    size_t size = TGAHeaderSize + size_t(3) * size_t(width) * size_t(height);
    std::vector<uint8_t> image;
    try
    {
        // The header relies on the zero fill: just bytes 2 and 12 to 16 are set below.
        image.assign(size, 0);
    }
    catch (const std::bad_alloc&)
    {
        std::fclose(file);
        System::Print("Failed to allocate screenshot memory.");
        return false;
    }
    image[2] = 2; // uncompressed true colour
    // Sizes are stored low byte first: a width of 1920 becomes 128 and then 7, as 7 x 256 + 128 =
    // 1920.
    image[12] = uint8_t(width & 255);
    image[13] = uint8_t((width >> 8) & 255);
    image[14] = uint8_t(height & 255);
    image[15] = uint8_t((height >> 8) & 255);
    image[16] = 24;
    glPixelStorei(GL_PACK_ROW_LENGTH, width);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    // Rows must be packed without padding: at a width of 101 a row is 303 bytes, and an alignment
    // of 4 would stretch it to 304 and run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Both GL and a TGA with descriptor byte 0 start at the bottom row, so the rows need no
    // flipping.
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, image.data() + TGAHeaderSize);
    CheckError();
    // GL delivers red, green, blue while TGA stores blue, green, red, so the outer two bytes of
    // each pixel change places.
    for (size_t i = TGAHeaderSize; i + 2 < size; i += 3)
        std::swap(image[i], image[i + 2]);
    // The close below stands first in its condition, so the file is closed even after a short
    // write.
    bool written = std::fwrite(image.data(), 1, size, file) == size;
    // A full disk shows at the close as well as at the write.
    written = std::fclose(file) == 0 && written;
    if (!written)
    {
        System::Print("Failed to write screenshot \"" + path + "\".");
        return false;
    }
    if (Steamworks::GetInitialized())
        Steamworks::AddScreenshot(path, width, height);
    System::Print("Saved screenshot \"" + path + "\".");
    return true;
}

} // namespace Tandrevel
