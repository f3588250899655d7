/*
 * Implements a render target on a framebuffer object: making it with its textures, exchanging
 * them, clearing it, copying it to the window or to another buffer and saving it as a screenshot.
 * Framebuffer objects are not shared between contexts, so the work is done on the background
 * context, which the methods enable before they touch the framebuffer. Each texture slot mirrors
 * one GL attachment, and the slot, the texture's attach count and its reference have to change
 * together. Clear, Blit and Screenshot may run while another buffer is current and hand the
 * drawing back to it afterwards.
 */
#include "opengl/OpenGL2Buffer.h"

#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/Context.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "opengl/OpenGL2Texture.h"
#include "platform/System.h"

#include <GL/glew.h>

namespace Tandrevel
{

namespace
{

// Entry i belongs to colour slot i, so passing the first n entries sends shader outputs 0 to n - 1
// to the slots of the same number.
constexpr GLenum DrawBufferList[Buffer::MaxColorTextures] = {
    GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3,
    GL_COLOR_ATTACHMENT4, GL_COLOR_ATTACHMENT5, GL_COLOR_ATTACHMENT6, GL_COLOR_ATTACHMENT7};

// Indexed by BlitShader, so the order must match that enumeration.
constexpr const char* BlitShaderPaths[OpenGL2Buffer::BlitShaderCount] = {
    "Shaders/Drawing/blitdepth.shader", "Shaders/Drawing/blitcolor.shader",
    "Shaders/Drawing/blitcoloranddepth.shader"};

// The define under which the blit shaders read multisample textures.
constexpr const char* MultisampleDefine = "#define MULTISAMPLE\n";

// Null for a status outside the list; Initialize then raises no error and just prints its general
// line.
const char* StatusName(GLenum status)
{
    switch (status)
    {
    case GL_FRAMEBUFFER_UNDEFINED:
        return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
        return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
        return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
    case GL_FRAMEBUFFER_UNSUPPORTED:
        return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
        return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS:
        return "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS";
    default:
        return nullptr;
    }
}

OpenGL2GraphicsDriver* GL(GraphicsDriver* driver)
{
    // The cast is unchecked: a buffer of this class must belong to an OpenGL 2 driver.
    return static_cast<OpenGL2GraphicsDriver*>(driver);
}

// Whether the texture can be attached at the face and level, checked before any GL call.
bool Attachable(Texture* texture, int32_t face, int32_t level)
{
    // No texture means detaching, which is allowed here; the callers refuse it where it would
    // empty the framebuffer.
    if (!texture)
        return true;
    int32_t target = texture->GetTarget();
    // Attach knows how to attach just these two kinds.
    if (target != Texture::Texture2D && target != Texture::Cubemap)
        return false;
    if (target == Texture::Cubemap && (face < 0 || face > 5))
        return false;
    // A multisampled texture has a single level, whatever its mipmap count says. A plain one with
    // 10 mipmaps takes levels 0 to 9.
    int32_t levels = texture->GetMultisampleMode() > 0 ? 1 : texture->CountMipmaps();
    return level >= 0 && level < levels;
}

} // namespace

OpenGL2Buffer::~OpenGL2Buffer() noexcept(false)
{
    for (Shader*& shader : blitshaders)
    {
        if (shader)
            shader->Release();
        shader = nullptr;
    }
    // Without a background context the driver has shut down, and the framebuffer with it.
    if (framebuffer && driver && driver->backgroundcontext)
    {
        // The framebuffer's name means something just in the context that made it, so the deletion
        // runs there and the context found on entry is enabled again afterwards.
        Context* remembered = Context::GetCurrent();
        GL(driver)->EnableBackgroundContext();
        glDeleteFramebuffers(1, &framebuffer);
        GL(driver)->MakeBackgroundContextCurrent();
        if (remembered)
            remembered->Enable();
    }
    framebuffer = 0;
}

bool OpenGL2Buffer::Initialize(int32_t width, int32_t height, int32_t colorcount, int32_t depth,
                               int32_t multisample)
{
    // Refused before any GL call: these would only end in GL errors or writes past the slots.
    if (width > driver->maxtexturesize || height > driver->maxtexturesize || colorcount < 0 ||
        colorcount > MaxColorTextures || colorcount > driver->GetMaxColorAttachments() || multisample < 0 ||
        multisample > driver->GetMaxTextureSamples())
        return false;
    Context* remembered = Context::GetCurrent();
    GL(driver)->EnableBackgroundContext();
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Every way out leaves the framebuffer unbound and the remembered context enabled.
    auto finish = [&](bool made)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (remembered)
            remembered->Enable();
        GL(driver)->MakeBackgroundContextCurrent();
        return made;
    };
    // Makes the texture of one slot and attaches its level 0. It adds no reference, unlike
    // Replace, because the texture is created for this slot and shared with no one yet.
    auto make = [&](int32_t format, GLenum point, Texture*& slot)
    {
        slot = Texture::Create(width, height, format, 0, 1, multisample);
        if (!slot)
            return false;
        slot->SetClampMode(true, true, true);
        slot->SetFilter(Texture::Pixel);
        ++slot->attachcount;
        auto* texture = static_cast<OpenGL2Texture*>(slot);
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, texture->GetGLTarget(), texture->name, 0);
        return true;
    };
    // When a texture fails, the slots filled before it keep theirs and the framebuffer name stays
    // with the object.
    for (int32_t i = 0; i < colorcount; ++i)
        if (!make(Texture::RGBA, GL_COLOR_ATTACHMENT0 + GLenum(i), colortextures[i]))
            return finish(false);
    if (depth != 0 && !make(Texture::Depth, GL_DEPTH_ATTACHMENT, depthtexture))
        return finish(false);
    // Has to follow the attachments, since the number of draw buffers comes from the colour slots
    // just filled.
    SetDrawBuffers();
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return finish(true);
    // The bindings are put back first, so they are right even if raising the error leaves this
    // method.
    finish(false);
    if (const char* name = StatusName(status))
        Debug::Error(std::string("Framebuffer incomplete: ") + name);
    System::Print("Framebuffer incomplete");
    return false;
}

void OpenGL2Buffer::SetDrawBuffers()
{
    // With a depth texture alone the count is 0, which turns colour output off; GL's default would
    // name a colour attachment that is not there.
    glDrawBuffers(CountColorTextures(), DrawBufferList);
}

void OpenGL2Buffer::BindFramebuffer()
{
    GL(driver)->EnableBackgroundContext();
    // Name 0 is the window's own framebuffer, so binding it would send the following calls to the
    // wrong target.
    Debug::Assert(framebuffer != 0, "Assert failed.");
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

void OpenGL2Buffer::SetMask(bool red, bool green, bool blue, bool alpha)
{
    glColorMask(red, green, blue, alpha);
}

// The component must be exactly one flag, Depth or Color0 shifted left by the slot number: slot 2
// is Color0 << 2. When nothing matches or the slot is empty, the destination is left untouched.
void OpenGL2Buffer::GetPixels(uint8_t* destination, int32_t component)
{
    Texture* texture = nullptr;
    if (component == Depth)
        texture = depthtexture;
    for (int32_t i = 0; i < MaxColorTextures; ++i)
        if (component == Color0 << i)
            texture = colortextures[i];
    if (texture)
        texture->GetPixels(destination, 0, 0, 0);
}

void OpenGL2Buffer::Clear(int32_t mask)
{
    GLbitfield bits = 0;
    if (mask & Color)
        bits |= GL_COLOR_BUFFER_BIT;
    if (mask & Depth)
        bits |= GL_DEPTH_BUFFER_BIT;
    // glClear works on the bound framebuffer, so this buffer is enabled for the length of the call
    // unless it is current already.
    Buffer* previous = Buffer::GetCurrent();
    if (previous != this)
        Enable();
    const Vec4& color = driver->color;
    glClearColor(color.x, color.y, color.z, color.w);
    // The depth clear obeys the depth write mask, which Enable turns off.
    GLboolean depthmask = GL_TRUE;
    // Read back instead of assumed off: drawing into an already current buffer may have turned
    // depth writes on.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthmask);
    glDepthMask(GL_TRUE);
    glClear(bits);
    glDepthMask(depthmask);
    OpenGL::CheckError();
    if (previous != this)
        Buffer::SetCurrent(previous);
}

void OpenGL2Buffer::Enable()
{
    GL(driver)->EnableBackgroundContext();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The draw buffer list is state of the framebuffer object, and BlitToBuffer narrows it to a
    // single entry, so it is set again here.
    SetDrawBuffers();
    int32_t width = GetWidth();
    int32_t height = GetHeight();
    // Pixel transfers use rows as long as the buffer is wide, with no padding between them. The
    // setting belongs to the context, not the framebuffer, so it has to follow each change of
    // buffer.
    glPixelStorei(GL_PACK_ROW_LENGTH, width);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glViewport(0, 0, width, height);
    glFrontFace(GL_CW);
    // One unit is one pixel: in a 640 x 480 buffer x runs from 0 to 640 and y from 0 to 480.
    driver->projectionmatrix.MakeOrtho(0, float(width), 0, float(height), -1, 1);
    Buffer::Enable();
    // An enabled buffer starts with depth testing and depth writes off; code that needs them turns
    // them on itself, as Clear does for the writes.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    OpenGL::CheckError();
}

// Nothing to undo: enabling another buffer of this class sets the binding, viewport and pixel rows
// itself.
void OpenGL2Buffer::Disable() {}

int32_t OpenGL2Buffer::GetWidth()
{
    // A depth texture decides the size, at its level 0. Without one, colour texture 0 does at the
    // attached level: 1024 wide at level 2 gives 256. With neither, the size is 0, even if a
    // higher colour slot is filled.
    if (depthtexture)
        return depthtexture->GetWidth(0);
    return colortextures[0] ? colortextures[0]->GetWidth(miplevel) : 0;
}

int32_t OpenGL2Buffer::GetHeight()
{
    if (depthtexture)
        return depthtexture->GetHeight(0);
    return colortextures[0] ? colortextures[0]->GetHeight(miplevel) : 0;
}

// Touches GL alone; slots, counts and references are the caller's work. The framebuffer must be
// bound to the target already. A null texture detaches, and the face matters just for a cubemap,
// whose face targets are numbered in sequence: face 2 is positive Y.
void OpenGL2Buffer::Attach(uint32_t target, uint32_t point, Texture* texture, int32_t face, int32_t level)
{
    auto* gltexture = static_cast<OpenGL2Texture*>(texture);
    if (!gltexture)
        glFramebufferTexture2D(target, point, GL_TEXTURE_2D, 0, 0);
    else if (texture->GetTarget() == Texture::Texture2D)
        glFramebufferTexture2D(target, point, gltexture->GetGLTarget(), gltexture->name, level);
    else
        glFramebufferTexture2D(target, point, GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face), gltexture->name,
                               level);
}

// An index below 0 means the depth slot. The new texture is attached and the framebuffer checked
// first; references, attach counts, face and level change after that succeeds, so a failure has
// just the attachment, the slot and the draw buffers to put back.
bool OpenGL2Buffer::Replace(int32_t index, Texture* texture, int32_t face, int32_t level)
{
    bool isdepth = index < 0;
    GLenum point = isdepth ? GLenum(GL_DEPTH_ATTACHMENT) : GL_COLOR_ATTACHMENT0 + GLenum(index);
    Texture*& slot = isdepth ? depthtexture : colortextures[index];
    int32_t& slotface = isdepth ? depthface : colorfaces[index];
    int32_t previouslevel = isdepth ? 0 : colorlevels[index];
    Texture* previous = slot;
    BindFramebuffer();
    Attach(GL_FRAMEBUFFER, point, texture, face, level);
    // The slot changes before SetDrawBuffers, which counts the filled slots.
    slot = texture;
    if (!isdepth)
        SetDrawBuffers();
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    {
        // The previous texture goes back where it was, keeping its reference and count.
        Attach(GL_FRAMEBUFFER, point, previous, slotface, previouslevel);
        slot = previous;
        if (!isdepth)
            SetDrawBuffers();
        GL(driver)->MakeBackgroundContextCurrent();
        OpenGL::CheckError();
        return false;
    }
    GL(driver)->MakeBackgroundContextCurrent();
    if (texture)
    {
        // The new reference is taken before the old one is dropped, so setting the texture that is
        // already there cannot destroy it.
        texture->AddRef();
        ++texture->attachcount;
    }
    if (previous)
    {
        --previous->attachcount;
        previous->Release();
    }
    slotface = face;
    if (!isdepth)
    {
        colorlevels[index] = level;
        miplevel = level;
    }
    OpenGL::CheckError();
    return true;
}

bool OpenGL2Buffer::SetColorTexture(Texture* texture, int32_t index, int32_t face, int32_t level)
{
    if (index < 0 || index >= MaxColorTextures || !Attachable(texture, face, level))
        return false;
    // The framebuffer would be left without any attachment.
    if (index == 0 && !texture && !depthtexture)
        return false;
    return Replace(index, texture, face, level);
}

bool OpenGL2Buffer::SetDepthTexture(Texture* texture, int32_t face)
{
    if (!Attachable(texture, face, 0))
        return false;
    // Goes by colour slot 0 alone: with that one empty the depth texture cannot be removed, even
    // if a higher slot is filled.
    if (!texture && !colortextures[0])
        return false;
    return Replace(-1, texture, face, 0);
}

Shader* OpenGL2Buffer::GetBlitShader(BlitShader which)
{
    // Loaded at first use and kept until the destructor releases it. If loading gives null, the
    // next call tries again and BlitToWindow leaves out that copy.
    if (!blitshaders[which])
    {
        bool multisample = OpenGL2Texture::IsMultisampled(colortextures[0]) ||
                           OpenGL2Texture::IsMultisampled(depthtexture);
        blitshaders[which] = Shader::Load(BlitShaderPaths[which], 0, multisample ? MultisampleDefine : "");
    }
    return blitshaders[which];
}

void OpenGL2Buffer::Blit(Buffer* destination, int32_t mask)
{
    if (!destination)
        return;
    // Both copies change the framebuffer bindings, so the current buffer is noted here and made
    // current again at the end.
    Buffer* previous = Buffer::GetCurrent();
    GL(driver)->EnableBackgroundContext();
    if (isbackbuffer)
        Debug::Error("Cannot blit back buffer to another buffer.");
    if (destination->isbackbuffer)
        BlitToWindow(destination, mask);
    else
        BlitToBuffer(static_cast<OpenGL2Buffer*>(destination), mask);
    // Enabling the previous buffer sets its whole draw set again: a G-buffer current before the
    // blit still draws into every attachment after it.
    Buffer::SetCurrent(previous);
    // The name must suit the framebuffer: the window reads from GL_BACK, a framebuffer object from
    // an attachment.
    glReadBuffer(Buffer::GetCurrent() && Buffer::GetCurrent()->isbackbuffer ? GL_BACK : GL_COLOR_ATTACHMENT0);
    OpenGL::CheckError();
}

void OpenGL2Buffer::BlitToWindow(Buffer* destination, int32_t mask)
{
    Shader* previousshader = Shader::GetCurrent();
    // The copy shaders read as many samples as GL holds: one for a plain texture.
    int32_t samples = OpenGL2Texture::IsMultisampled(colortextures[0]) ? colortextures[0]->GetMultisampleMode() : 0;
    // The larger count is used when the two differ: 4 samples of colour and 8 of depth give 8.
    if (OpenGL2Texture::IsMultisampled(depthtexture) && depthtexture->GetMultisampleMode() > samples)
        samples = depthtexture->GetMultisampleMode();
    // Draws the destination's whole size with the shader. Blending would mix the copy into the
    // window, so it is off whatever the 2D blend mode says.
    auto draw = [&](Shader* shader, Texture* first, Texture* second, bool colour, bool depth)
    {
        destination->Enable();
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        // A copy of depth alone must leave the window's colours as they are, so all four channels
        // are masked off for it.
        glColorMask(colour, colour, colour, colour);
        if (depth)
        {
            glDepthMask(GL_TRUE);
            // GL writes depth just while the depth test is enabled, so the test is switched on and
            // then made to pass everywhere.
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_ALWAYS);
        }
        shader->Enable();
        shader->SetInt("samplecount", samples > 0 ? samples : 1);
        first->Bind(0);
        if (second)
            second->Bind(1);
        glActiveTexture(GL_TEXTURE0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // This state goes to fixed values, not to what was found on entry: culling on, all
        // channels written, and after a depth copy no depth writes or test.
        glEnable(GL_CULL_FACE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (depth)
        {
            glDepthMask(GL_FALSE);
            glDisable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
        }
        OpenGL::CheckError();
    };
    bool depth = (mask & Depth) && depthtexture;
    bool color = (mask & Color) && colortextures[0];
    // Both parts together take one draw with the combined shader. If both are asked for but there
    // is no depth texture, colour is copied alone.
    if (depth && color)
    {
        if (Shader* shader = GetBlitShader(BlitColorAndDepth))
            draw(shader, colortextures[0], depthtexture, true, true);
    }
    else
    {
        if (depth)
            if (Shader* shader = GetBlitShader(BlitDepth))
                draw(shader, depthtexture, nullptr, false, true);
        if (color)
            if (Shader* shader = GetBlitShader(BlitColor))
                draw(shader, colortextures[0], nullptr, true, false);
    }
    GL(driver)->SetShader(previousshader);
}

void OpenGL2Buffer::BlitToBuffer(OpenGL2Buffer* destination, int32_t mask)
{
    int32_t width = GetWidth(), height = GetHeight();
    int32_t targetwidth = destination->GetWidth(), targetheight = destination->GetHeight();
    // Equal sizes copy pixel for pixel; a copy that scales is smoothed.
    GLenum filter = width == targetwidth && height == targetheight ? GL_NEAREST : GL_LINEAR;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination->framebuffer);
    // A depth copy names no colour attachment, so reading and drawing both start at none. This
    // replaces the destination's draw buffer list, which its next Enable sets again.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    // An attachment of -1 leaves the colour buffers at none. GL rejects linear filtering for
    // depth, so a combined copy that scales takes its colour unsmoothed too.
    auto copy = [&](GLbitfield bits, int32_t attachment)
    {
        if (attachment >= 0)
        {
            glReadBuffer(GL_COLOR_ATTACHMENT0 + GLenum(attachment));
            glDrawBuffer(GL_COLOR_ATTACHMENT0 + GLenum(attachment));
        }
        // A copy that includes depth is never filtered.
        glBlitFramebuffer(0, 0, width, height, 0, 0, targetwidth, targetheight, bits,
                          (bits & GL_DEPTH_BUFFER_BIT) ? GL_NEAREST : filter);
        OpenGL::CheckError();
    };
    // A part is copied when the mask asks for it and both buffers have a texture there; otherwise
    // it is passed over silently.
    bool depth = (mask & Depth) && depthtexture && destination->depthtexture;
    bool color = (mask & Color0) && colortextures[0] && destination->colortextures[0];
    if (depth && color)
        copy(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, 0);
    else
    {
        if (depth)
            copy(GL_DEPTH_BUFFER_BIT, -1);
        if (color)
            copy(GL_COLOR_BUFFER_BIT, 0);
    }
    // Slot 0 is dealt with above, where it can share a call with depth. The others go one at a
    // time, as each needs its own read and draw buffer.
    for (int32_t k = 1; k < MaxColorTextures; ++k)
        if ((mask & (Color0 << k)) && colortextures[k] && destination->colortextures[k])
            copy(GL_COLOR_BUFFER_BIT, k);
}

bool OpenGL2Buffer::Screenshot(const std::string& requested)
{
    std::string path;
    if (!OpenGL::GetScreenshotPath(requested, path))
        return false;
    // Colour texture 0's level 0 is what is written, whatever level or depth texture sizes the
    // buffer; a multisampled image cannot be read back.
    auto* texture = static_cast<OpenGL2Texture*>(colortextures[0]);
    if (!texture || texture->IsMultisampled())
    {
        System::Print("Failed to write screenshot \"" + path + "\".");
        return false;
    }
    // A screenshot reads; drawing goes on into whatever was current before it.
    Buffer* previous = Buffer::GetCurrent();
    if (previous != this)
        Enable();
    // Read through a framebuffer of its own that holds exactly that image.
    GLuint reader = 0;
    glGenFramebuffers(1, &reader);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
    // The face is the one attached in this buffer, so a cubemap gives the side that was being
    // drawn.
    Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, colorfaces[0], 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    bool written = OpenGL::WriteScreenshot(path, texture->GetWidth(0), texture->GetHeight(0));
    // The buffer's own framebuffer takes the read binding back before the reader goes; deleting a
    // bound framebuffer would leave the window's bound in its place.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glDeleteFramebuffers(1, &reader);
    if (previous != this)
        Buffer::SetCurrent(previous);
    else
    {
        // WriteScreenshot set the row length to the width of level 0, which can differ from the
        // buffer's: 1024 against 512 when level 1 is attached without a depth texture. In the
        // other branch the previous buffer is made current instead.
        glPixelStorei(GL_PACK_ROW_LENGTH, GetWidth());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GetWidth());
    }
    OpenGL::CheckError();
    return written;
}

} // namespace Tandrevel
