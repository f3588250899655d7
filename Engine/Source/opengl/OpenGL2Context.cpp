/*
 * Wraps a window's GL context as a buffer the engine can draw into, clear, read back and present.
 * Two notions of "current" run side by side: the GL one that NativeContext reports, and the
 * driver's currentcontext and currentbuffer pointers, which Enable sets after Activate has
 * prepared the GL state. Clear, Screenshot and DrawGUI borrow this context when another buffer is
 * current and enable that buffer again afterwards. Sync closes a frame in a fixed order: GUI,
 * Steam, screenshot, then presentation.
 */
#include "opengl/OpenGL2Context.h"

#include "core/Debug.h"
#include "graphics/VR.h"
#include "gui/GUI.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "platform/FileSystem.h"
#include "platform/Key.h"
#include "platform/System.h"
#include "platform/Window.h"
#include "steam/Steamworks.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace Tandrevel
{

namespace
{

// Every live context, to find the one that is GL-current.
std::vector<OpenGL2Context*> livecontexts;

} // namespace

// Matches by native handle, so the answer does not depend on what the driver names as current.
// Null when no GL context is current or when the current one belongs to no listed object.
OpenGL2Context* OpenGL2Context::GetGLCurrent()
{
    void* current = NativeContext::GetCurrent();
    if (!current)
        return nullptr;
    for (OpenGL2Context* context : livecontexts)
        if (context->handle == current)
            return context;
    return nullptr;
}

// Compares addresses without dereferencing the argument, so a pointer to a context already
// destroyed may be asked about.
bool OpenGL2Context::IsLive(OpenGL2Context* context)
{
    return std::find(livecontexts.begin(), livecontexts.end(), context) != livecontexts.end();
}

OpenGL2Context::OpenGL2Context()
{
    livecontexts.push_back(this);
}

// Takes one of three ways out: nothing to free without a handle, the driver's background context
// with its hidden window, or an ordinary context that hands over to the background one.
OpenGL2Context::~OpenGL2Context() noexcept(false)
{
    livecontexts.erase(std::find(livecontexts.begin(), livecontexts.end(), this));
    if (!handle)
        return;
    // GL objects go while the handle still exists; each path below deletes it.
    DeleteOcclusionQueries();
    DeleteVegetationRecords();
    auto* gldriver = dynamic_cast<OpenGL2GraphicsDriver*>(driver);
    if (gldriver && gldriver->backgroundcontext == this)
    {
        // Nothing to return to: no GL context stays current.
        NativeContext::MakeCurrent(nullptr, nullptr);
        NativeContext::Delete(handle);
        handle = nullptr;
        gldriver->backgroundcontext = nullptr;
        if (gldriver->currentcontext == this)
            gldriver->currentcontext = nullptr;
        if (gldriver->currentbuffer == this)
            gldriver->currentbuffer = nullptr;
        // The member is cleared before the release, so the size getters answer 0 from here on.
        Window* hidden = window;
        window = nullptr;
        if (hidden)
            hidden->Release();
        return;
    }
    // Both answers are taken before the driver's pointers change. They can differ: RunGLCurrent,
    // for one, makes a context GL-current without the driver naming it.
    bool named = driver && (driver->currentcontext == this || driver->currentbuffer == this);
    bool glcurrent = NativeContext::GetCurrent() == handle;
    if (named)
    {
        driver->currentcontext = driver->backgroundcontext;
        driver->currentbuffer = driver->backgroundcontext;
    }
    if (glcurrent)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
    }
    // The switch to the background context comes before the deletion, while this handle is still
    // valid.
    if ((named || glcurrent) && gldriver)
        gldriver->EnableBackgroundContext();
    NativeContext::Delete(handle);
    handle = nullptr;
}

void OpenGL2Context::MakeGLCurrent()
{
    if (NativeContext::GetCurrent() != handle)
        NativeContext::MakeCurrent(window->hwnd, handle);
}

// Leaves the driver's pointers alone, unlike Enable, and puts the earlier GL context and its
// window back even when the work throws.
void OpenGL2Context::RunGLCurrent(const std::function<void()>& work)
{
    void* previous = NativeContext::GetCurrent();
    if (previous == handle)
    {
        work();
        return;
    }
    SDL_Window* previouswindow = NativeContext::GetCurrentWindow();
    NativeContext::MakeCurrent(window->hwnd, handle);
    try
    {
        work();
    }
    catch (...)
    {
        NativeContext::MakeCurrent(previouswindow, previous);
        throw;
    }
    NativeContext::MakeCurrent(previouswindow, previous);
}

// Sets the state for 2D drawing into the window: default framebuffer, full viewport, no depth test
// or writes, clockwise front faces and a projection in pixels. An 800 by 600 window gets x from 0
// to 800 and y from 0 to 600. The driver's current pointers are left to Enable.
void OpenGL2Context::Activate()
{
    OpenGL::CheckError();
    int32_t width = GetWidth();
    int32_t height = GetHeight();
    NativeContext::MakeCurrent(window->hwnd, handle);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    OpenGL::CheckError();
    glReadBuffer(GL_BACK);
    glViewport(0, 0, width, height);
    OpenGL::CheckError();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glFrontFace(GL_CW);
    OpenGL::CheckError();
    if (driver)
        driver->projectionmatrix.MakeOrtho(0, float(width), 0, float(height), -1, 1);
}

void OpenGL2Context::Enable()
{
    Activate();
    if (driver)
    {
        driver->currentbuffer = this;
        driver->currentcontext = this;
    }
}

void OpenGL2Context::Prepare() {}

void OpenGL2Context::SetMask(bool red, bool green, bool blue, bool alpha)
{
    glColorMask(red, green, blue, alpha);
}

int32_t OpenGL2Context::GetWidth()
{
    return window ? window->GetClientWidth() : 0;
}

int32_t OpenGL2Context::GetHeight()
{
    return window ? window->GetClientHeight() : 0;
}

Texture* OpenGL2Context::GetColorTexture(int32_t)
{
    return nullptr;
}

void OpenGL2Context::Blit(Buffer*, int32_t)
{
    Debug::Error("Backbuffer can not be blit to other buffers.");
}

void OpenGL2Context::Clear(int32_t mask)
{
    GLbitfield bits = 0;
    if (mask & Color)
        bits |= GL_COLOR_BUFFER_BIT;
    if (mask & Depth)
        bits |= GL_DEPTH_BUFFER_BIT;
    // A mask with neither bit leaves before any context switch.
    if (bits == 0)
        return;
    Buffer* previous = Buffer::GetCurrent();
    // Enable would reset viewport and depth state, so a buffer that is already current only has
    // its GL context ensured.
    if (previous != this)
        Enable();
    else
        MakeGLCurrent();
    Vec4 color = driver ? driver->color : Vec4(0.0f);
    glClearColor(color.x, color.y, color.z, color.w);
    // glClear honours the depth mask, which material and buffer state leave off.
    GLboolean depthwrites = GL_TRUE;
    if (bits & GL_DEPTH_BUFFER_BIT)
    {
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthwrites);
        glDepthMask(GL_TRUE);
    }
    glClear(bits);
    if (bits & GL_DEPTH_BUFFER_BIT)
        glDepthMask(depthwrites);
    OpenGL::CheckError();
    if (previous && previous != this)
        previous->Enable();
}

// The destination needs width * height * 4 bytes for either component, since a depth float takes
// four bytes like an RGBA texel. Without a client area it stays untouched; any other component
// fills it with zeros.
void OpenGL2Context::GetPixels(uint8_t* destination, int32_t component)
{
    int32_t width = GetWidth();
    int32_t height = GetHeight();
    if (width <= 0 || height <= 0)
        return;
    MakeGLCurrent();
    size_t row = size_t(width) * 4;
    std::vector<uint8_t> bank(row * size_t(height), 0);
    // The pack row length a screenshot of a larger window left would overrun the block.
    glPixelStorei(GL_PACK_ROW_LENGTH, width);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (component == Color)
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bank.data());
    else if (component == Depth)
        glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, bank.data());
    OpenGL::CheckError();
    // GL returns the bottom row first, so rows are written in reverse: with a height of 3, row 0
    // goes to row 2 and row 2 to row 0.
    for (int32_t i = 0; i < height; ++i)
        std::copy(bank.begin() + std::ptrdiff_t(row * size_t(i)),
                  bank.begin() + std::ptrdiff_t(row * size_t(i + 1)),
                  destination + row * size_t(height - 1 - i));
}

bool OpenGL2Context::Screenshot(const std::string& requested)
{
    std::string path;
    if (!OpenGL::GetScreenshotPath(requested, path))
        return false;
    int32_t width = GetWidth();
    int32_t height = GetHeight();
    // A render target current before stays current, as after Clear.
    Buffer* previous = Buffer::GetCurrent();
    if (previous != this)
        Enable();
    else
        MakeGLCurrent();
    bool written = OpenGL::WriteScreenshot(path, width, height);
    if (previous && previous != this)
        previous->Enable();
    return written;
}

void OpenGL2Context::Sync(bool sync)
{
    DrawGUI();
    if (Steamworks::GetInitialized())
    {
        Steamworks::Update();
        Steamworks::RunCallbacks();
    }
    // SDL swaps only a window whose context is current.
    MakeGLCurrent();
    // The back buffer is undefined after the swap: F12's screenshot is taken before it.
    if (window->KeyHit(Key::F12))
    {
        Screenshot("");
        // Screenshot may have enabled a previous buffer again, so this context is made current
        // once more for the swap.
        MakeGLCurrent();
    }
    if (VR::framecount == 1)
        VR::EndFrame(sync);
    else
    {
        NativeContext::SetSwapInterval(sync ? 1 : 0);
        NativeContext::Swap(window->hwnd);
    }
    Window::EndFrame();
    // Read after Window::EndFrame, so a size changed there already reaches the projection and
    // viewport.
    int32_t width = GetWidth();
    int32_t height = GetHeight();
    if (driver)
        driver->projectionmatrix.MakeOrtho(0, float(width), 0, float(height), -1, 1);
    glViewport(0, 0, width, height);
    OpenGL::CheckError();
}

void OpenGL2Context::DrawGUI()
{
    MakeGLCurrent();
    // The GUI always lands in the window, also with a render target left current.
    Buffer* previous = Buffer::GetCurrent();
    if (previous != this)
        Enable();
    // An error from the GUI still gives the previous buffer back before it travels on.
    try
    {
        GUI* gui = GUI::GetDefault();
        gui->Update();
        gui->Draw(this);
    }
    catch (...)
    {
        if (previous && previous != this)
            previous->Enable();
        throw;
    }
    if (previous && previous != this)
        previous->Enable();
}

// The multisample switch is state of the GL context, hence the Enable first; this context stays
// the current buffer afterwards.
void OpenGL2Context::SetMultisample(bool enabled)
{
    Enable();
    if (enabled)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    OpenGL::CheckError();
}

} // namespace Tandrevel
