#pragma once

#include "core/Object.h"

#include <cstdint>

namespace Tandrevel
{

class Context;
class GraphicsDriver;

// A count of the primitives a captured draw wrote into a feedback buffer, on a query object of
// one graphics context: the one drawing when it was made, in which it is also deleted.
class FeedbackQuery : public Object
{
public:
    Context* context = nullptr;
    GraphicsDriver* driver = nullptr;
    // Ended at least once: only then has it a result to read.
    bool issued = false;

    std::string GetClassName() override;

    virtual void Begin() = 0;
    virtual void End() = 0;
    // The count of the last capture, waiting for it to finish; 0 before the first one.
    virtual int64_t GetResult() = 0;
    // The graphics interface's name of the query.
    virtual uint32_t GetName() = 0;
};

} // namespace Tandrevel
