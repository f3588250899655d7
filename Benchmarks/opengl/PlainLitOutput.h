#pragma once

#include "PlainGLTexture.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// A lit output made with plain GL calls, as the lighting baselines draw into it: depth, then
// colour in RGBA8. Made when Make is called, so that a baseline chooses where its GL calls fall
// among the engine's.
struct PlainLitOutput
{
    int32_t width = 0, height = 0;
    GLuint output = 0;
    GLuint outputtextures[2] = {};

    // Leaves the output bound.
    void Make(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        outputtextures[0] =
            MakePlainTexture(width, height, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT);
        outputtextures[1] = MakePlainTexture(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &output);
        glBindFramebuffer(GL_FRAMEBUFFER, output);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, outputtextures[0], 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputtextures[1], 0);
    }

    // Whether an image holds more than one colour: one of a single colour is a cleared target that
    // a frame drew nothing into.
    static bool Drawn(const std::vector<uint8_t>& pixels)
    {
        for (size_t i = 4; i < pixels.size(); ++i)
            if (pixels[i] != pixels[i % 4])
                return true;
        return false;
    }

    // The colour, RGBA rows bottom first.
    std::vector<uint8_t> ReadColor() const
    {
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        glBindTexture(GL_TEXTURE_2D, outputtextures[1]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }
};

} // namespace Tandrevel
