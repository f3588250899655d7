/*
 * Replaces six of GLEW's function pointers with recording functions while an object lives, and
 * puts the old pointers back when it dies. Each replacement appends to a static list and then
 * forwards the call through the saved pointer. The lists outlive the object and stay readable
 * until the next one clears them. GLEW has to be initialized before a log is made, since the
 * pointers saved then are the ones called.
 */
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// Records the engine's instanced draws, uniform-buffer uploads, framebuffer blits and programs
// while it lives, passing every call on to GL: the instance count of each instanced draw; the
// size and the uniform buffer binding point (0 or 1, -1 for another buffer) of each
// glBufferSubData into a uniform buffer; the bits, filter and read and draw buffers of each
// glBlitFramebuffer; the program of each glUseProgram; the list of each glDrawBuffers; the
// state each instanced draw ran with.
class GLCallLog
{
public:
    // Filled from GL's own answers just before a draw, so it shows the state the draw really gets,
    // whatever the engine believes it has set. The arrays have the lengths glGet writes: two
    // polygon modes, four colour masks and four viewport values.
    struct DrawState
    {
        GLint frontface = 0, cullface = 0, depthfunc = 0, polygonmode[2] = {};
        GLboolean colorwrites[4] = {}, depthwrites = GL_FALSE, depthtest = GL_FALSE, culling = GL_FALSE,
                  scissor = GL_FALSE;
        GLint viewport[4] = {};
        GLuint program = 0;
    };

    struct Upload
    {
        int64_t size;
        int32_t point;
        // The uploaded bytes read as floats, copied because the caller's memory may change
        // afterwards; integer members show up as their bit patterns.
        std::vector<float> floats;
    };

    struct Blit
    {
        GLbitfield bits;
        GLenum filter;
        GLint readbuffer, drawbuffer;
        // Lets a test compare a recorded blit, or a whole vector of them, with the expected
        // values.
        bool operator==(const Blit&) const = default;
    };

    // Record appends to draws and states together, so the same index in both means the same draw.
    static inline std::vector<int32_t> draws;
    static inline std::vector<DrawState> states;
    static inline std::vector<Upload> uploads;
    static inline std::vector<Blit> blits;
    static inline std::vector<GLuint> programs;
    static inline std::vector<std::vector<GLenum>> drawbuffers;

    // The old pointers must be saved before they are replaced, or the recorders would forward to
    // themselves. For the same reason only one log may live at a time: a second would save the
    // first one's recorders as the originals, and each forwarded call would recurse without end.
    GLCallLog()
    {
        draws.clear();
        states.clear();
        uploads.clear();
        blits.clear();
        programs.clear();
        drawbuffers.clear();
        elements = __glewDrawElementsInstanced;
        arrays = __glewDrawArraysInstanced;
        subdata = __glewBufferSubData;
        blit = __glewBlitFramebuffer;
        useprogram = __glewUseProgram;
        setdrawbuffers = __glewDrawBuffers;
        __glewDrawElementsInstanced = &DrawElements;
        __glewDrawArraysInstanced = &DrawArrays;
        __glewBufferSubData = &BufferSubData;
        __glewBlitFramebuffer = &BlitFramebuffer;
        __glewUseProgram = &UseProgram;
        __glewDrawBuffers = &DrawBuffers;
    }

    ~GLCallLog()
    {
        __glewDrawElementsInstanced = elements;
        __glewDrawArraysInstanced = arrays;
        __glewBufferSubData = subdata;
        __glewBlitFramebuffer = blit;
        __glewUseProgram = useprogram;
        __glewDrawBuffers = setdrawbuffers;
    }

    // A copy's destructor would put GLEW's pointers back while the other log is still meant to
    // record.
    GLCallLog(const GLCallLog&) = delete;
    GLCallLog& operator=(const GLCallLog&) = delete;

private:
    // Static, because GL functions receive no object through which a recorder could find its log.
    static inline PFNGLDRAWELEMENTSINSTANCEDPROC elements = nullptr;
    static inline PFNGLDRAWARRAYSINSTANCEDPROC arrays = nullptr;
    static inline PFNGLBUFFERSUBDATAPROC subdata = nullptr;
    static inline PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
    static inline PFNGLUSEPROGRAMPROC useprogram = nullptr;
    static inline PFNGLDRAWBUFFERSPROC setdrawbuffers = nullptr;

    // GLAPIENTRY gives the recorders the calling convention that GLEW's pointer types expect.
    static void GLAPIENTRY DrawBuffers(GLsizei n, const GLenum* buffers)
    {
        drawbuffers.emplace_back(buffers, buffers + n);
        setdrawbuffers(n, buffers);
    }

    static void GLAPIENTRY BlitFramebuffer(GLint x0, GLint y0, GLint x1, GLint y1, GLint dx0, GLint dy0,
                                           GLint dx1, GLint dy1, GLbitfield bits, GLenum filter)
    {
        Blit record{bits, filter, 0, 0};
        // The buffers are not arguments of the blit but state of the bound read and draw
        // framebuffers, so GL is asked for them before the call goes on.
        glGetIntegerv(GL_READ_BUFFER, &record.readbuffer);
        glGetIntegerv(GL_DRAW_BUFFER, &record.drawbuffer);
        blits.push_back(record);
        blit(x0, y0, x1, y1, dx0, dy0, dx1, dy1, bits, filter);
    }

    static void GLAPIENTRY UseProgram(GLuint program)
    {
        programs.push_back(program);
        useprogram(program);
    }

    // Runs before the draw is forwarded. It only queries GL, so the draw itself is not affected.
    static void Record(GLsizei n)
    {
        draws.push_back(n);
        DrawState state;
        glGetIntegerv(GL_FRONT_FACE, &state.frontface);
        glGetIntegerv(GL_CULL_FACE_MODE, &state.cullface);
        glGetIntegerv(GL_DEPTH_FUNC, &state.depthfunc);
        glGetIntegerv(GL_POLYGON_MODE, state.polygonmode);
        glGetBooleanv(GL_COLOR_WRITEMASK, state.colorwrites);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &state.depthwrites);
        state.depthtest = glIsEnabled(GL_DEPTH_TEST);
        state.culling = glIsEnabled(GL_CULL_FACE);
        state.scissor = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_VIEWPORT, state.viewport);
        // glGetIntegerv writes a signed integer, while program names are unsigned, hence the
        // detour.
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        state.program = GLuint(program);
        states.push_back(state);
    }

    static void GLAPIENTRY DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                        GLsizei n)
    {
        Record(n);
        elements(mode, count, type, indices, n);
    }

    static void GLAPIENTRY DrawArrays(GLenum mode, GLint first, GLsizei count, GLsizei n)
    {
        Record(n);
        arrays(mode, first, count, n);
    }

    static void GLAPIENTRY BufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
    {
        // Uploads to other targets, such as vertex buffers, are passed on without a record.
        if (target == GL_UNIFORM_BUFFER)
        {
            GLint bound = 0;
            glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
            int32_t point = -1;
            for (GLuint i = 0; i < 2; ++i)
            {
                GLint atpoint = 0;
                glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, i, &atpoint);
                // Without the test for 0, an upload with no buffer bound would match an empty
                // binding point. The loop does not stop at a match, so a buffer bound to both
                // points is reported at 1.
                if (atpoint == bound && bound != 0)
                    point = int32_t(i);
            }
            const auto* values = static_cast<const float*>(data);
            // Four bytes make one float: an upload of 64 bytes gives 16 values, and a remainder
            // below four bytes is left out.
            uploads.push_back({int64_t(size), point, std::vector<float>(values, values + size / 4)});
        }
        subdata(target, offset, size, data);
    }
};

} // namespace Tandrevel
