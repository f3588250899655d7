#pragma once

#include "graphics/Context.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Tandrevel
{

// A window's back buffer on OpenGL: it owns the window's native context, makes it current,
// clears it, reads its pixels, writes screenshots and ends every frame in Sync. Whatever acts on
// the back buffer makes this context's GL context current first, since off-screen work leaves GL
// on the driver's background context.
class OpenGL2Context : public Context
{
public:
    // The native context (null until the driver sets it) and the GL version it was made for.
    void* handle = nullptr;
    int32_t version = 0;

    // The context whose native context is GL-current on this thread; null when none is.
    static OpenGL2Context* GetGLCurrent();
    // Whether the context is still alive.
    static bool IsLive(OpenGL2Context* context);

    OpenGL2Context();
    // Deletes its occlusion records while their query objects can still be deleted. Hands the
    // driver's current places back to the background context when it names this one
    // and deletes the native context. The background context itself leaves no GL context
    // current, clears the driver's pointer to it and releases its hidden window.
    ~OpenGL2Context() noexcept(false) override;

    void SetMask(bool red, bool green, bool blue, bool alpha) override;
    void GetPixels(uint8_t* destination, int32_t component) override;
    void Clear(int32_t mask = Depth | Color) override;
    void Enable() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    Texture* GetColorTexture(int32_t index = 0) override;
    void Blit(Buffer* destination, int32_t mask) override;
    bool Screenshot(const std::string& path) override;
    void Sync(bool sync = true) override;
    void SetMultisample(bool enabled) override;

    // Enable's GL side: the native context, framebuffer 0, read buffer, viewport, depth state,
    // front face and the driver's 2D projection, without taking the driver's current places.
    void Activate();
    // Sets up a new context's own GL objects and state; called once, while it is current.
    virtual void Prepare();
    // Runs the work with this native context GL-current and then makes the one current before
    // it current again: only the native switch, no buffer, viewport or projection change.
    void RunGLCurrent(const std::function<void()>& work);

protected:
    // Makes the native context current when it is not.
    void MakeGLCurrent();

private:
    // The frame's first step: the program-wide GUI's update and drawing, into this window
    // whatever buffer is current; the current buffer is current again afterwards.
    void DrawGUI();
};

} // namespace Tandrevel
