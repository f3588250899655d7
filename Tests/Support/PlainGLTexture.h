#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace Tandrevel
{

// A 2D texture made with plain GL calls, as the baselines and the shader tests build their inputs:
// one level of the pixels given (undefined without), sampled nearest. It stays bound to the
// active unit.
inline GLuint MakePlainTexture(int32_t width, int32_t height, GLenum internal, GLenum format, GLenum type,
                               const void* pixels = nullptr)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), width, height, 0, format, type, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

} // namespace Tandrevel
