/*
 * Wraps one GL query object in a small state machine. Begin and End bracket the draws to be
 * counted, GetState then polls without blocking and stores the count once GL has it, and GetResult
 * returns whatever was stored last. The static anyactive is shared by all records, so one must End
 * before another may Begin or be constructed.
 */
#include "opengl/OpenGL2OcclusionQuery.h"

#include "core/Debug.h"
#include "graphics/GraphicsDriver.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Context.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

namespace Tandrevel
{

bool OpenGL2OcclusionQuery::anyactive = false;

OpenGL2OcclusionQuery::OpenGL2OcclusionQuery(GraphicsDriver* driver)
{
    this->driver = driver;
    context = driver->GetDrawingContext();
    target = driver->featurelevel >= 400 ? GL_ANY_SAMPLES_PASSED : GL_SAMPLES_PASSED;
    Debug::Assert(!anyactive);
    OpenGL::CheckError();
    glGenQueries(1, &id);
    OpenGL::CheckError();
}

OpenGL2OcclusionQuery::~OpenGL2OcclusionQuery() noexcept(false)
{
    auto* own = static_cast<OpenGL2Context*>(context);
    if (!id || !own)
        return;
    // Query objects are not shared between contexts, so the id means nothing outside its own.
    own->RunGLCurrent(
        [this]
        {
            if (active)
            {
                glEndQuery(target);
                active = false;
                anyactive = false;
            }
            OpenGL::CheckError();
            glDeleteQueries(1, &id);
            id = 0;
            OpenGL::CheckError();
        });
}

// issued is kept, so a record used before reports ResultReady with 1000 until its next query.
void OpenGL2OcclusionQuery::Reset()
{
    pending = false;
    active = false;
    result = 1000;
}

void OpenGL2OcclusionQuery::Begin()
{
    Debug::Assert(driver && context == driver->GetDrawingContext());
    Debug::Assert(!anyactive);
    // GetState also collects a finished result here, before glBeginQuery would discard it.
    Debug::Assert(GetState() != Waiting);
    Debug::Assert(id != 0);
    OpenGL::CheckError();
    glBeginQuery(target, id);
    OpenGL::CheckError();
    active = true;
    anyactive = true;
}

void OpenGL2OcclusionQuery::End()
{
    Debug::Assert(active && anyactive && glIsQuery(id));
    OpenGL::CheckError();
    glEndQuery(target);
    active = false;
    pending = true;
    issued = true;
    anyactive = false;
    OpenGL::CheckError();
}

int32_t OpenGL2OcclusionQuery::GetResult()
{
    return result;
}

int32_t OpenGL2OcclusionQuery::GetState()
{
    if (active)
        return Active;
    if (!issued)
        return Idle;
    if (!pending)
        return ResultReady;
    Debug::Assert(!anyactive && glIsQuery(id));
    GLint available = 0;
    glGetQueryObjectiv(id, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available)
        return Waiting;
    pending = false;
    GLuint samples = 0;
    glGetQueryObjectuiv(id, GL_QUERY_RESULT, &samples);
    // Without the clamp a count of 3000000000 would turn negative; it becomes 2147483647.
    result = int32_t(std::min<GLuint>(samples, INT32_MAX));
    return ResultReady;
}

} // namespace Tandrevel
