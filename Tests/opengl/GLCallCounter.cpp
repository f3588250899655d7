/*
 * Places functions with the names of GL entry points in the test program, so that the dynamic
 * linker binds the engine's calls to them before the GL library's. Each looks up the next
 * definition of its own name with dlsym on its first call, keeps that pointer, raises the totals
 * and forwards the arguments and the result unchanged. Nothing here sets the totals back, so a
 * measurement is the difference between two readings.
 */
#include "GLCallCounter.h"

#include <GL/gl.h>
#include <dlfcn.h>

namespace Tandrevel
{

// Plain integers raised without synchronisation, so a count is exact only while one thread at a
// time makes GL calls.
int64_t GLCallCounter::teximages = 0;
int64_t GLCallCounter::errorchecks = 0;
int64_t GLCallCounter::calls = 0;

} // namespace Tandrevel

// The program's own definition takes the engine's calls; the GL library's follows it.
#define COUNTED_GL_CALL(name, result, parameters, arguments, counter)                                        \
    extern "C" result name parameters                                                                        \
    {                                                                                                        \
        using Next = result(*) parameters;                                                                   \
        static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, #name));                            \
        ++Tandrevel::GLCallCounter::calls;                                                                   \
        counter;                                                                                             \
        return next arguments;                                                                               \
    }

// The last argument is an extra statement: here one call raises both calls and teximages by 1,
// while an entry that leaves it empty raises calls alone. The parentheses let a whole parameter
// list pass as one macro argument.
COUNTED_GL_CALL(glTexImage2D, void,
                (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                 GLint border, GLenum format, GLenum type, const void* pixels),
                (target, level, internalformat, width, height, border, format, type, pixels),
                ++Tandrevel::GLCallCounter::teximages)
COUNTED_GL_CALL(glGetError, GLenum, (void), (), ++Tandrevel::GLCallCounter::errorchecks)
COUNTED_GL_CALL(glEnable, void, (GLenum cap), (cap), )
COUNTED_GL_CALL(glDisable, void, (GLenum cap), (cap), )
COUNTED_GL_CALL(glDepthMask, void, (GLboolean flag), (flag), )
COUNTED_GL_CALL(glDepthFunc, void, (GLenum func), (func), )
COUNTED_GL_CALL(glFrontFace, void, (GLenum mode), (mode), )
COUNTED_GL_CALL(glPolygonMode, void, (GLenum face, GLenum mode), (face, mode), )
COUNTED_GL_CALL(glViewport, void, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height), )
COUNTED_GL_CALL(glClearColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), )
COUNTED_GL_CALL(glClear, void, (GLbitfield mask), (mask), )
COUNTED_GL_CALL(glBindTexture, void, (GLenum target, GLuint texture), (target, texture), )
