#pragma once

#include "PlainLitOutput.h"

#include "graphics/Buffer.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// A camera frame's buffers made with plain GL calls, as the frame baselines draw into them: the
// G-buffer (depth, then colour, normal and specular in RGBA8) and the lit output.
struct PlainDeferredTargets : PlainLitOutput
{
    GLuint gbuffer = 0;
    // Depth, colour, normal and specular: the lighting passes' units 0 to 3.
    GLuint textures[4] = {};

    PlainDeferredTargets(int32_t w, int32_t h)
    {
        textures[0] = MakePlainTexture(w, h, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT);
        for (int32_t i = 1; i < 4; ++i)
            textures[i] = MakePlainTexture(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        Make(w, h);
        glGenFramebuffers(1, &gbuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, gbuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, textures[0], 0);
        for (int32_t i = 0; i < 3; ++i)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                                   textures[i + 1], 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // The G-buffer current, cleared, with depth testing, depth writes and back-face culling on.
    void BeginGeometry() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, gbuffer);
        const GLenum all[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
        glDrawBuffers(3, all);
        glViewport(0, 0, width, height);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The output current and the G-buffer on units 0 to 3, for full-output passes that write the
    // G-buffer's depth into the output: no blending, no culling, every depth passing.
    void BeginLighting() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, output);
        const GLenum first = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &first);
        for (int32_t unit = 0; unit < 4; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, textures[unit]);
        }
        glActiveTexture(GL_TEXTURE0);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
    }

    // Whether one engine frame into the target and one plain frame into the output leave the same
    // colours, not one colour: a comparison is only fair while both draw the same image, and
    // something.
    template <class EngineFrame, class PlainFrame>
    bool SameImage(Buffer* target, EngineFrame engineframe, PlainFrame plainframe) const
    {
        std::vector<uint8_t> engine(size_t(width) * size_t(height) * 4);
        engineframe();
        target->GetPixels(engine.data(), Buffer::Color0);
        plainframe();
        return engine == ReadColor() && Drawn(engine);
    }
};

} // namespace Tandrevel
