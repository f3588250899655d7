#pragma once

#include "graphics/FeedbackQuery.h"

#include <cstdint>

namespace Tandrevel
{

// A feedback query on one GL query object of GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, which
// belongs to the context that was GL-current when it was made.
class OpenGL4FeedbackQuery : public FeedbackQuery
{
public:
    uint32_t id = 0;

    explicit OpenGL4FeedbackQuery(GraphicsDriver* driver);
    // Deletes the query object in its own context, whichever is GL-current.
    ~OpenGL4FeedbackQuery() noexcept(false) override;

    void Begin() override;
    void End() override;
    int64_t GetResult() override;
    uint32_t GetName() override;
};

} // namespace Tandrevel
