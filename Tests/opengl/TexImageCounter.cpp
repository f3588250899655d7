#include "TexImageCounter.h"

#include <GL/gl.h>
#include <dlfcn.h>

namespace Tandrevel
{

int64_t TexImageCounter::calls = 0;

} // namespace Tandrevel

// The program's own definition takes the engine's calls; the GL library's follows it.
extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                             GLint border, GLenum format, GLenum type, const void* pixels)
{
    using Next = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "glTexImage2D"));
    ++Tandrevel::TexImageCounter::calls;
    next(target, level, internalformat, width, height, border, format, type, pixels);
}
