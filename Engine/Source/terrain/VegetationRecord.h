#pragma once

#include "core/Vec2.h"
#include "core/WalkList.h"

#include <cstdint>

namespace Tandrevel
{

class Camera;
class Context;
class FeedbackBuffer;
class FeedbackQuery;
class VegetationLayer;

// What a vegetation layer keeps for one camera (context null): the near and far instance lists
// and the first grid point of its last cull; or, for one camera in one context, the two queries
// that counted those lists. A record is listed by its layer, its camera and, for queries, its
// context, and lives as long as the first of them: each one's destruction deletes it, so a
// camera or context made later at the same address starts with nothing.
class VegetationRecord
{
public:
    // Index of the near (model) and the far (billboard) list or query.
    static constexpr int32_t Near = 0;
    static constexpr int32_t Far = 1;

    VegetationLayer* layer = nullptr;
    Camera* camera = nullptr;
    Context* context = nullptr;
    // One reference each; a camera record holds buffers, a context record queries.
    FeedbackBuffer* buffers[2] = {};
    FeedbackQuery* queries[2] = {};
    Vec2 gridoffset;

    // The layer's record for the camera and context (null: the camera's own record), or null.
    static VegetationRecord* Find(VegetationLayer* layer, Camera* camera, Context* context);
    // A new empty record, listed by the layer, the camera and the context.
    static VegetationRecord* Make(VegetationLayer* layer, Camera* camera, Context* context);

    // Leaves the three lists and releases what it holds.
    ~VegetationRecord() noexcept(false);

    // Releases the buffers or queries (the query objects go in their own context).
    void ReleaseObjects();

private:
    VegetationRecord() = default;

    WalkList<VegetationRecord>::iterator layerentry;
    WalkList<VegetationRecord>::iterator cameraentry;
    WalkList<VegetationRecord>::iterator contextentry;
};

} // namespace Tandrevel
