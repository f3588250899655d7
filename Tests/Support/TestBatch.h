#pragma once

#include "graphics/Batch.h"

#include <vector>

namespace Tandrevel
{

// The test driver's batch: draws nothing and records every instance it draws, with the camera it
// was drawn for. What is queued and not yet drawn is the batch's own record list.
class TestBatch : public Batch
{
public:
    struct Drawn
    {
        Camera* camera;
        Mat4 record;
        Entity* entity;
    };
    std::vector<Drawn> drawn;
    // Set, a draw raises as a failing graphics call does, after recording what it was given.
    bool raise = false;

    void Draw(Camera* camera, int32_t first) override;
};

} // namespace Tandrevel
