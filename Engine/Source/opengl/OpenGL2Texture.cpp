/*
 * Turns the texture's format, size and filter fields into GL calls on one texture object, whose
 * name is 0 while there is no storage. FormatOf supplies the GL form that allocation, uploads and
 * read-backs share. UploadLevel and ReadLevel borrow unit 0 and bind the previous texture back,
 * while WriteTexel and ReleaseLevel leave this one there. BindUnit sends the sampling state again
 * with each bind, so changed fields take effect at the next one, and it ends with unit 0 active.
 */
#include "opengl/OpenGL2Texture.h"

#include "core/Debug.h"
#include "core/Math.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"

#include <GL/glew.h>

#include <cmath>

namespace Tandrevel
{

namespace
{

// Each format's GL form on the core profile: internal format, then the client format and type of
// uploads and read-backs. Compressed formats transfer their blocks.
struct GLFormat
{
    GLenum internal, format, type;
};

// Compressed formats carry 0 as client format and type, so a caller must branch on IsCompressed
// before passing those two to GL.
GLFormat FormatOf(int32_t format)
{
    switch (format)
    {
    case Texture::RGBA:
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case Texture::RGBA16:
        return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case Texture::RGBA32:
        return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case Texture::DXT1A:
        return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0};
    case Texture::DXT3:
        return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0};
    case Texture::DXT5:
    case Texture::DXT5n:
        return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0};
    case Texture::RGB:
        return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case Texture::DXT1:
        return {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0};
    // The stored texel is RGBA either way; GL swaps red and blue during the transfer.
    case Texture::BGR:
        return {GL_RGBA8, GL_BGR, GL_UNSIGNED_BYTE};
    case Texture::BGRA:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case Texture::Depth:
    case Texture::DepthCompare:
        return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT};
    case Texture::R11G11B10F:
        return {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV};
    case Texture::Alpha:
    case Texture::Intensity:
        return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case Texture::Intensity16:
        return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case Texture::Intensity32:
        return {GL_R32F, GL_RED, GL_FLOAT};
    // Client data is 16-bit but storage is float: GL normalises on upload, so 65535 becomes 1.0
    // and 0 stays 0.0.
    case Texture::EditableHeightmap:
        return {GL_R32F, GL_RED, GL_UNSIGNED_SHORT};
    case Texture::RG:
        return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    default: // R32UI
        return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT};
    }
}

} // namespace

// Released here because a virtual call from the base destructor would no longer reach this class's
// ReleaseStorage.
OpenGL2Texture::~OpenGL2Texture() noexcept(false)
{
    ReleaseStorage();
}

uint32_t OpenGL2Texture::GetGLTarget()
{
    switch (target)
    {
    case Texture3D:
        return GL_TEXTURE_3D;
    case Cubemap:
        return GL_TEXTURE_CUBE_MAP;
    case Texture2DArray:
        return GL_TEXTURE_2D_ARRAY;
    default:
        return samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    }
}

bool OpenGL2Texture::IsMultisampled()
{
    return GetGLTarget() == GL_TEXTURE_2D_MULTISAMPLE;
}

bool OpenGL2Texture::IsMultisampled(Texture* texture)
{
    return texture && static_cast<OpenGL2Texture*>(texture)->IsMultisampled();
}

// The six cube face constants are consecutive, so the face number is an offset: face 0 is positive
// X, face 1 negative X, face 2 positive Y. Other targets ignore the face.
uint32_t OpenGL2Texture::FaceTarget(int32_t face)
{
    return target == Cubemap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + uint32_t(face) : GetGLTarget();
}

bool OpenGL2Texture::HasStorage()
{
    return name != 0;
}

void OpenGL2Texture::CreateStorage()
{
    // The texture's own name when it has one: a new one would leak the old.
    if (name == 0)
        glGenTextures(1, &name);
    // glGenTextures only reserves a name; the first bind makes it a texture of its target.
    Bind(0);
    OpenGL::CheckError();
}

bool OpenGL2Texture::IsFixedStorage()
{
    return target == Texture2DArray || arraytexture;
}

bool OpenGL2Texture::CreateArrayStorage()
{
    // The glGetError below decides whether allocation worked, so an error left over from earlier
    // calls would be taken for a failed allocation.
    OpenGL::CheckError();
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, name);
    // This allocates all levels and layers at once and makes the storage immutable: later calls
    // may write texels but not redefine a level, which is why UploadLevel and ReleaseLevel test
    // IsFixedStorage.
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, CountMipmaps(), FormatOf(format).internal, width, height, depth);
    const bool made = glGetError() == GL_NO_ERROR;
    // Unit 0's other targets keep their textures: the bound-texture table stays right.
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    if (!made)
        ReleaseStorage();
    return made;
}

// Makes this texture a 2D view of one layer, sharing the array's memory: with arraylayer 3, its
// texels are those of layer 3 at every level. The array must already have its immutable storage.
// The new name must not be bound before glTextureView, which gives it its target, so CreateStorage
// cannot be used here. On failure the name is deleted and HasStorage is false again.
bool OpenGL2Texture::CreateLayerStorage()
{
    OpenGL2Texture* array = static_cast<OpenGL2Texture*>(arraytexture);
    OpenGL::CheckError();
    glGenTextures(1, &name);
    glTextureView(name, GL_TEXTURE_2D, array->name, FormatOf(format).internal, 0,
                  GLuint(array->CountMipmaps()), GLuint(arraylayer), 1);
    if (glGetError() == GL_NO_ERROR)
        return true;
    ReleaseStorage();
    return false;
}

void OpenGL2Texture::ReleaseStorage()
{
    if (name == 0)
        return;
    glDeleteTextures(1, &name);
    // Zero makes HasStorage false and a second release harmless.
    name = 0;
    glFinish();
    glFlush();
}

// Rows are taken as tightly packed. A level 3 texels wide in RGB bytes has 9-byte rows; GL's
// default alignment of 4 would step 12 bytes and skew the image. The settings belong to the
// context, not the texture, and stay in force afterwards.
void OpenGL2Texture::SetTransfer(int32_t level)
{
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GetMipmapWidth(level));
    glPixelStorei(GL_PACK_ROW_LENGTH, GetMipmapWidth(level));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

Texture* OpenGL2Texture::BindForTransfer()
{
    // Read before the bind, which puts this texture on unit 0.
    Texture* previous = boundtextures[0];
    Bind(0);
    OpenGL::CheckError();
    return previous;
}

// With no previous texture, this one simply stays on unit 0.
void OpenGL2Texture::Restore(Texture* previous)
{
    if (previous && previous != this)
        previous->Bind(0);
}

void OpenGL2Texture::UploadLevel(const void* data, int32_t level, int32_t face)
{
    Texture* previous = BindForTransfer();
    SetTransfer(level);
    GLFormat gl = FormatOf(format);
    GLenum t = FaceTarget(face);
    GLsizei w = GetMipmapWidth(level), h = GetMipmapHeight(level), d = GetMipmapDepth(level);
    // The order of the tests matters. Fixed storage is handled first because its levels can only
    // be written, and an array layer would otherwise reach the glTexImage2D calls. Multisample
    // textures take no client pixels, so data is ignored for them. A compressed level without data
    // is allocated through glTexImage2D with a placeholder RGBA client format, since FormatOf
    // gives 0 there; with data, the block size in bytes is passed instead.
    if (IsFixedStorage() && !data)
        ; // allocated with the array
    else if (target == Texture2DArray)
        glTexSubImage3D(t, level, 0, 0, 0, w, h, d, gl.format, gl.type, data);
    else if (IsFixedStorage())
        glTexSubImage2D(t, level, 0, 0, w, h, gl.format, gl.type, data);
    else if (GetGLTarget() == GL_TEXTURE_2D_MULTISAMPLE)
        glTexImage2DMultisample(t, samples, gl.internal, w, h, GL_TRUE);
    else if (target == Texture3D)
        glTexImage3D(t, level, GLint(gl.internal), w, h, d, 0, gl.format, gl.type, data);
    else if (IsCompressed(format) && data)
        glCompressedTexImage2D(t, level, gl.internal, w, h, 0, GLsizei(GetTransferSize(level)), data);
    else if (IsCompressed(format))
        glTexImage2D(t, level, GLint(gl.internal), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage2D(t, level, GLint(gl.internal), w, h, 0, gl.format, gl.type, data);
    OpenGL::CheckError();
    glFinish();
    Restore(previous);
}

// The buffer must hold the whole level in the format's client form, or its compressed blocks,
// because GL is given no buffer size.
void OpenGL2Texture::ReadLevel(void* data, int32_t level, int32_t face)
{
    Texture* previous = BindForTransfer();
    SetTransfer(level);
    GLFormat gl = FormatOf(format);
    if (IsCompressed(format))
        glGetCompressedTexImage(FaceTarget(face), level, data);
    else
        glGetTexImage(FaceTarget(face), level, gl.format, gl.type, data);
    OpenGL::CheckError();
    Restore(previous);
}

// The data is four bytes when rgba is set, otherwise one unsigned 16-bit value. The caller has to
// choose the form that suits the texture's format.
void OpenGL2Texture::WriteTexel(int32_t x, int32_t y, const void* data, bool rgba, int32_t level)
{
    // One texel needs the texture on unit 0, but neither its sampling state nor a row layout; a
    // texture still streaming takes the whole bind, which brings its levels in.
    if (pendinglevel >= 0)
        Bind(0);
    else
    {
        OpenGL::CheckError();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GetGLTarget(), name);
        // The direct glBindTexture bypasses Bind, so the bound-texture record has to be told.
        MarkBound(0);
    }
    OpenGL::CheckError();
    glTexSubImage2D(GetGLTarget(), level, x, y, 1, 1, rgba ? GL_RGBA : GL_RED,
                    rgba ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT, data);
    OpenGL::CheckError();
}

// Redefining a level with size zero lets GL free its memory; the RGBA8 format named here has no
// effect on an empty image. A cubemap needs this for each of its faces.
void OpenGL2Texture::ReleaseLevel(int32_t level)
{
    if (IsFixedStorage())
        return;
    Bind(0);
    GLenum t = GetGLTarget();
    if (t == GL_TEXTURE_2D_MULTISAMPLE)
        glTexImage2DMultisample(t, 1, GL_RGBA8, 0, 0, GL_TRUE);
    else if (t == GL_TEXTURE_3D)
        glTexImage3D(t, level, GL_RGBA8, 0, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        for (int32_t face = 0; face < CountFaces(); ++face)
            glTexImage2D(FaceTarget(face), level, GL_RGBA8, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    OpenGL::CheckError();
}

void OpenGL2Texture::BindUnit(int32_t unit)
{
    OpenGL::CheckError();
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    GLenum t = GetGLTarget();
    glBindTexture(t, name);
    OpenGL::CheckError();
    GraphicsDriver* graphics = GetGraphicsDriver();
    bool multisampled = IsMultisampled();
    // Integer textures are incomplete with a linear filter: they always sample the nearest texel.
    bool integer = format == R32UI;
    // Multisample textures have no filter or wrap state, and GL raises an error when it is set.
    if (!multisampled)
    {
        if (filter == Smooth && mipmaps && !integer)
        {
            glTexParameteri(t, GL_TEXTURE_MIN_FILTER, trilinearfiltermode ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
            glTexParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            if (graphics && graphics->maxanisotropy > 1.0f)
            {
                // At least 1 (NaN counts as 1): below it GL refuses every later bind.
                float setting = std::isnan(anisotropy) ? 1.0f : Math::Max(anisotropy, 1.0f);
                // Clamped between 1 and the driver's limit: with a limit of 8, a setting of 16
                // sends 8 and a setting of 0 sends 1.
                glTexParameterf(t, GL_TEXTURE_MAX_ANISOTROPY_EXT, Math::Min(graphics->maxanisotropy, setting));
            }
        }
        else
        {
            GLint mode = filter == Smooth && !integer ? GL_LINEAR : GL_NEAREST;
            glTexParameteri(t, GL_TEXTURE_MIN_FILTER, mode);
            glTexParameteri(t, GL_TEXTURE_MAG_FILTER, mode);
        }
    }
    // Sampling then returns the result of comparing the reference depth with the stored one,
    // passing when the reference is less or equal.
    if (format == DepthCompare)
    {
        glTexParameteri(t, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(t, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        OpenGL::CheckError();
    }
    if ((target == Texture2D && !multisampled) || target == Cubemap)
    {
        // Starts as the identity and is sent for ordinary formats too, replacing an earlier
        // swizzle. One-channel intensity 0.5 reads as (0.5, 0.5, 0.5, 1), Alpha 0.25 as (1, 1, 1,
        // 0.25), and DXT5n exchanges red and alpha.
        GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
        if (format == Intensity || format == Intensity16 || format == Intensity32 || format == R32UI)
            swizzle[1] = swizzle[2] = GL_RED, swizzle[3] = GL_ONE;
        else if (format == Alpha)
            swizzle[0] = swizzle[1] = swizzle[2] = GL_ONE, swizzle[3] = GL_RED;
        else if (format == DXT5n)
            swizzle[0] = GL_ALPHA, swizzle[3] = GL_RED;
        glTexParameteriv(t, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    OpenGL::CheckError();
    if (!multisampled)
    {
        glTexParameteri(t, GL_TEXTURE_WRAP_S, clamp[0] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        glTexParameteri(t, GL_TEXTURE_WRAP_T, clamp[1] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        glTexParameteri(t, GL_TEXTURE_WRAP_R, clamp[2] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    }
    OpenGL::CheckError();
    // Keeps sampling away from levels still to be loaded: a pendinglevel of 2 makes level 3 the
    // finest one used, and -1 opens level 0.
    if (mipmaps && !multisampled)
        glTexParameteri(t, GL_TEXTURE_BASE_LEVEL, pendinglevel + 1);
    glActiveTexture(GL_TEXTURE0);
}

// Works on whatever is bound to the active unit, so this texture must be bound there first.
void OpenGL2Texture::GenerateMipmaps()
{
    glGenerateMipmap(GetGLTarget());
    OpenGL::CheckError();
}

// A bound texture gets the new filter at once; an unbound one gets it from BindUnit at its next
// bind.
void OpenGL2Texture::SetFilter(int32_t mode)
{
    Texture::SetFilter(mode);
    if (IsMultisampled() || boundunit < 0)
        return;
    glActiveTexture(GL_TEXTURE0 + GLenum(boundunit));
    GLenum t = GetGLTarget();
    bool integer = format == R32UI;
    // Smooth reaches the second branch only for integer textures, which need nearest sampling. Any
    // other mode value leaves the GL state as it was.
    if (mode == Smooth && !integer)
    {
        glTexParameteri(t, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    else if (mode == Pixel || mode == Smooth)
    {
        glTexParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glActiveTexture(GL_TEXTURE0);
}

} // namespace Tandrevel
