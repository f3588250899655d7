#pragma once

#include <GL/glew.h>

namespace Tandrevel
{

// The rectangle a full-output lighting pass is drawn on, made with plain GL calls: the four corner
// indices the driver's quad holds, drawn as a fan from attribute 0. Made when Make is called.
struct PlainScreenQuad
{
    GLuint buffer = 0;

    void Make()
    {
        const float corners[4] = {0, 1, 2, 3};
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    void Draw() const
    {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
};

} // namespace Tandrevel
