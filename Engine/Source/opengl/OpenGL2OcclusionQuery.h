#pragma once

#include "graphics/OcclusionQuery.h"

#include <cstdint>

namespace Tandrevel
{

// An occlusion record on one OpenGL query object, which belongs to the context that was GL-current
// when the record was made. It counts GL_ANY_SAMPLES_PASSED on the OpenGL 4 driver and
// GL_SAMPLES_PASSED below, where the occlusion-query extension gives only that target. Results are polled,
// never waited for: a late result leaves the last one standing.
class OpenGL2OcclusionQuery : public OcclusionQuery
{
public:
    // True while any record counts samples: GL allows one active query of a kind.
    static bool anyactive;

    uint32_t id = 0;
    // The query target counted.
    uint32_t target = 0;
    // The last result read back: 0 when no sample passed.
    int32_t result = 100;
    bool active = false;
    // Ended at least once.
    bool issued = false;
    // Ended, and the result not read back yet.
    bool pending = false;

    // Makes the query object in the GL-current context.
    explicit OpenGL2OcclusionQuery(GraphicsDriver* driver);
    // Deletes the query object in its own context, whichever is GL-current, and ends it first
    // when it is still counting.
    ~OpenGL2OcclusionQuery() noexcept(false) override;

    void Reset() override;
    void Begin() override;
    void End() override;
    int32_t GetResult() override;
    int32_t GetState() override;
};

} // namespace Tandrevel
