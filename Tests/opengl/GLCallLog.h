#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// Records the engine's instanced draws and uniform-buffer uploads while it lives, passing every
// call on to GL: the instance count of each instanced draw, and the size and the uniform
// buffer binding point (0 or 1, -1 for another buffer) of each glBufferSubData into a uniform
// buffer.
class GLCallLog
{
public:
    struct Upload
    {
        int64_t size;
        int32_t point;
        std::vector<float> floats;
    };

    static inline std::vector<int32_t> draws;
    static inline std::vector<Upload> uploads;

    GLCallLog()
    {
        draws.clear();
        uploads.clear();
        elements = __glewDrawElementsInstanced;
        arrays = __glewDrawArraysInstanced;
        subdata = __glewBufferSubData;
        __glewDrawElementsInstanced = &DrawElements;
        __glewDrawArraysInstanced = &DrawArrays;
        __glewBufferSubData = &BufferSubData;
    }

    ~GLCallLog()
    {
        __glewDrawElementsInstanced = elements;
        __glewDrawArraysInstanced = arrays;
        __glewBufferSubData = subdata;
    }

    GLCallLog(const GLCallLog&) = delete;
    GLCallLog& operator=(const GLCallLog&) = delete;

private:
    static inline PFNGLDRAWELEMENTSINSTANCEDPROC elements = nullptr;
    static inline PFNGLDRAWARRAYSINSTANCEDPROC arrays = nullptr;
    static inline PFNGLBUFFERSUBDATAPROC subdata = nullptr;

    static void GLAPIENTRY DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                        GLsizei n)
    {
        draws.push_back(n);
        elements(mode, count, type, indices, n);
    }

    static void GLAPIENTRY DrawArrays(GLenum mode, GLint first, GLsizei count, GLsizei n)
    {
        draws.push_back(n);
        arrays(mode, first, count, n);
    }

    static void GLAPIENTRY BufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
    {
        if (target == GL_UNIFORM_BUFFER)
        {
            GLint bound = 0;
            glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
            int32_t point = -1;
            for (GLuint i = 0; i < 2; ++i)
            {
                GLint atpoint = 0;
                glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, i, &atpoint);
                if (atpoint == bound && bound != 0)
                    point = int32_t(i);
            }
            const auto* values = static_cast<const float*>(data);
            uploads.push_back({int64_t(size), point, std::vector<float>(values, values + size / 4)});
        }
        subdata(target, offset, size, data);
    }
};

} // namespace Tandrevel
