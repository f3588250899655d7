#include "opengl/OpenGL2GraphicsDriver.h"

#include "assets/Shader.h"
#include "core/Debug.h"
#include "opengl/NativeContext.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Context.h"
#include "opengl/OpenGL2OcclusionQuery.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Uniform.h"
#include "platform/System.h"
#include "platform/Window.h"

#include <GL/glew.h>

#include <algorithm>
#include <utility>

namespace Tandrevel
{

namespace
{

const char* const DefaultShaderPath = "Shaders/Model/default.shader";

bool ValidSampleCount(int32_t samples)
{
    return samples == 2 || samples == 4 || samples == 8 || samples == 16 || samples == 32;
}

std::string GetString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A hidden window of start-up's size, released unless kept.
struct HiddenWindow
{
    Window* window = Window::Create("", 0, 0, 240, 160, Window::Hidden);
    ~HiddenWindow()
    {
        if (window)
            window->Release();
    }
    Window* Keep() { return std::exchange(window, nullptr); }
};

} // namespace

OpenGL2GraphicsDriver::OpenGL2GraphicsDriver()
{
    featurelevel = 210;
}

OpenGL2GraphicsDriver::~OpenGL2GraphicsDriver() noexcept(false)
{
    // Shaders go while a context of theirs exists.
    if (backgroundcontext)
        MakeBackgroundContextCurrent();
    ReleaseResources();
    if (defaultshader)
        defaultshader->Release();
    defaultshader = nullptr;
    if (shadowshader)
        shadowshader->Release();
    shadowshader = nullptr;
    if (backgroundcontext)
        backgroundcontext->Release(); // clears the pointer
}

std::string OpenGL2GraphicsDriver::GetClassName()
{
    return "GraphicsDriver";
}

Uniform* OpenGL2GraphicsDriver::CreateUniform()
{
    return new OpenGL2Uniform;
}

void OpenGL2GraphicsDriver::ReleaseResources()
{
    ReleaseShaderVariants();
    GraphicsDriver::ReleaseResources();
}

void OpenGL2GraphicsDriver::ReleaseShaderVariants()
{
    for (Shader*& shader : shadervariants)
    {
        if (shader)
            shader->Release();
        shader = nullptr;
    }
}

bool OpenGL2GraphicsDriver::IsSupported()
{
    return true;
}

int32_t OpenGL2GraphicsDriver::GetMaxColorAttachments()
{
    return OpenGL::GetInteger(GL_MAX_COLOR_ATTACHMENTS);
}

int32_t OpenGL2GraphicsDriver::GetMaxTextureUnits()
{
    if (maxtextureunits == -1)
        maxtextureunits = OpenGL::GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    return maxtextureunits;
}

int32_t OpenGL2GraphicsDriver::GetMaxMultisampleMode()
{
    return maxmultisamplemode;
}

int32_t OpenGL2GraphicsDriver::GetMaxTextureSamples()
{
    return 0;
}

void OpenGL2GraphicsDriver::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (x == 0 && y == 0 && width == 0 && height == 0)
    {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    int32_t targetheight = currentbuffer ? currentbuffer->GetHeight() : 0;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, targetheight - y - height, width, height);
}

Shader* OpenGL2GraphicsDriver::GetDefaultShader()
{
    if (!defaultshader)
        defaultshader = Shader::Load(DefaultShaderPath);
    return defaultshader;
}

bool OpenGL2GraphicsDriver::IsInitialized()
{
    return !failed;
}

int32_t OpenGL2GraphicsDriver::GetVendor()
{
    if (vendorcode == -1)
        vendorcode = OpenGL::GetVendorCode(GetString(GL_VENDOR));
    return vendorcode;
}

std::string OpenGL2GraphicsDriver::GetDeviceName()
{
    return GetString(GL_RENDERER);
}

void OpenGL2GraphicsDriver::GetContextVersion(int32_t& major, int32_t& minor)
{
    major = 2;
    minor = 1;
}

OpenGL2Context* OpenGL2GraphicsDriver::NewContext()
{
    return new OpenGL2Context;
}

Context* OpenGL2GraphicsDriver::CreateContext(Window* window, int32_t multisample)
{
    // Window framebuffers are single-sampled (multisampling comes from the renderer's off-screen
    // buffers): the context is made for the window as it is, whatever GetContextSamples gives.
    (void)multisample;
    OpenGL::CheckError();
    int32_t major = 0;
    int32_t minor = 0;
    GetContextVersion(major, minor);
    auto* share = static_cast<OpenGL2Context*>(backgroundcontext);
    void* handle = OpenGL::CreateRenderingContext(window, share, major, minor);
    if (!handle)
        return nullptr;
    OpenGL::CheckError();
    OpenGL2Context* context = NewContext();
    context->window = window;
    context->version = featurelevel;
    context->handle = handle;
    context->driver = this;
    // From here the context owns the native one: an error leaves nothing behind.
    try
    {
        OpenGL::CheckError();
        context->Enable();
        context->Prepare();
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glFrontFace(GL_CW);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        OpenGL::CheckError();
    }
    catch (...)
    {
        context->Release();
        throw;
    }
    return context;
}

Shader* OpenGL2GraphicsDriver::CreateShader()
{
    Shader* shader = new OpenGL2Shader;
    shader->driver = this;
    return shader;
}

void OpenGL2GraphicsDriver::EnableBuffer(Buffer* buffer)
{
    if (buffer)
        buffer->Enable();
    else
        EnableBackgroundContext();
}

void OpenGL2GraphicsDriver::SetShader(Shader* shader)
{
    if (shader)
    {
        shader->Enable();
        return;
    }
    glUseProgram(0);
    Shader::SetCurrent(nullptr);
}

OcclusionQuery* OpenGL2GraphicsDriver::CreateOcclusionQuery()
{
    if (!occlusionqueriesavailable || !GetDrawingContext())
        return nullptr;
    return new OpenGL2OcclusionQuery(this);
}

Context* OpenGL2GraphicsDriver::GetDrawingContext()
{
    return OpenGL2Context::GetGLCurrent();
}

void OpenGL2GraphicsDriver::Finish()
{
    glFinish();
}

void OpenGL2GraphicsDriver::CheckError()
{
    OpenGL::CheckError();
}

bool OpenGL2GraphicsDriver::HasExtension(const std::string& name)
{
    return !extensions[name].empty();
}

int32_t OpenGL2GraphicsDriver::GetVersion()
{
    const GLubyte* text = glGetString(GL_VERSION);
    if (!text)
        Debug::Error("glGetString returned NULL.");
    return OpenGL::ParseVersion(reinterpret_cast<const char*>(text));
}

int32_t OpenGL2GraphicsDriver::GetShadingLanguageVersion()
{
    const GLubyte* text = glGetString(GL_SHADING_LANGUAGE_VERSION);
    if (!text)
        return 0;
    return OpenGL::ParseVersion(reinterpret_cast<const char*>(text));
}

void OpenGL2GraphicsDriver::EnableBackgroundContext()
{
    auto* background = static_cast<OpenGL2Context*>(backgroundcontext);
    if (!background)
        return;
    background->Activate();
    if (!currentcontext || currentcontext == background)
    {
        currentcontext = background;
        currentbuffer = background;
    }
}

void OpenGL2GraphicsDriver::MakeBackgroundContextCurrent()
{
    auto* background = static_cast<OpenGL2Context*>(backgroundcontext);
    if (currentcontext && background)
        NativeContext::MakeCurrent(background->window->hwnd, background->handle);
}

bool OpenGL2GraphicsDriver::InitializeOpenGL()
{
    HiddenWindow first;
    if (!first.window)
        return false;
    void* legacy = OpenGL::CreateLegacyContext(first.window);
    if (!legacy)
    {
        System::Print("Error: Failed to initialize OpenGL.");
        return false;
    }
    // Whatever happens from here, the plain context goes and no context is left current on
    // failure.
    struct LegacyContext
    {
        void* handle;
        bool failed = true;
        ~LegacyContext()
        {
            if (failed)
                NativeContext::MakeCurrent(nullptr, nullptr);
            NativeContext::Delete(handle);
        }
    } guard{legacy};

    OpenGL::CheckError();
    int32_t version = GetVersion();
    int32_t glslversion = GetShadingLanguageVersion();
    System::Print("OpenGL version " + std::to_string(version));
    System::Print("GLSL version " + std::to_string(glslversion));
    System::Print("Device: " + GetDeviceName());
    if (version < 210 || glslversion < 120)
    {
        System::Print("Warning: OpenGL 210 or GLSL 120 are not supported.");
        return false;
    }
    OpenGL::CheckError();
    HiddenWindow second;
    if (!second.window)
        return false;
    Context* background = CreateContext(second.window, 0);
    if (!background)
    {
        System::Print("Error: Failed to create background context.");
        return false;
    }
    // The hidden window lives on as the background context's, which releases it.
    second.Keep();
    backgroundcontext = background;
    guard.failed = false;
    return true;
}

int32_t OpenGL2GraphicsDriver::GetContextSamples(int32_t requested)
{
    // A count that is no power of two is no multisampling, whatever the probe found; a larger
    // power of two is the most the probe found.
    if (requested < 2 || (requested & (requested - 1)) != 0)
        return 0;
    int32_t samples = std::min(requested, maxmultisamplemode);
    return ValidSampleCount(samples) ? samples : 0;
}

int32_t OpenGL2GraphicsDriver::ProbeMultisampleMode()
{
    int32_t samples = 32;
    auto* background = static_cast<OpenGL2Context*>(backgroundcontext);
    for (; samples > 1; samples /= 2)
    {
        // Each try shares with the background context, as a window context would.
        if (background)
            NativeContext::MakeCurrent(background->window->hwnd, background->handle);
        if (NativeContext::TryMultisample(samples))
            break;
    }
    return samples;
}

} // namespace Tandrevel
