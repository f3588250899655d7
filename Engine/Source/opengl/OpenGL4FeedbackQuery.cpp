/*
 * Counts the primitives a capture wrote between Begin and End, and reads the count back. Query
 * objects are not shared between contexts, so the drawing context is remembered for the deletion.
 */
#include "opengl/OpenGL4FeedbackQuery.h"

#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Context.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL4FeedbackQuery::OpenGL4FeedbackQuery(GraphicsDriver* driver)
{
    this->driver = driver;
    context = driver->GetDrawingContext();
    OpenGL::CheckError();
    glGenQueries(1, &id);
    OpenGL::CheckError();
}

OpenGL4FeedbackQuery::~OpenGL4FeedbackQuery() noexcept(false)
{
    auto* own = static_cast<OpenGL2Context*>(context);
    // A context that is gone took its query objects with it.
    if (!id || !own || !OpenGL2Context::IsLive(own))
        return;
    own->RunGLCurrent(
        [this]
        {
            glDeleteQueries(1, &id);
            id = 0;
        });
}

void OpenGL4FeedbackQuery::Begin()
{
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, id);
}

void OpenGL4FeedbackQuery::End()
{
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    issued = true;
}

int64_t OpenGL4FeedbackQuery::GetResult()
{
    if (!issued)
        return 0;
    GLuint count = 0;
    // GL_QUERY_RESULT waits until the GPU has finished the query, so an early call stalls.
    glGetQueryObjectuiv(id, GL_QUERY_RESULT, &count);
    return int64_t(count);
}

uint32_t OpenGL4FeedbackQuery::GetName()
{
    return id;
}

} // namespace Tandrevel
