/*
 * Links each record into the lists of its layer, its camera and, if given, its context, keeping
 * its position in each so that deletion unlinks it without a search.
 */
#include "terrain/VegetationRecord.h"

#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/FeedbackBuffer.h"
#include "graphics/FeedbackQuery.h"
#include "terrain/VegetationLayer.h"

namespace Tandrevel
{

VegetationRecord* VegetationRecord::Find(VegetationLayer* layer, Camera* camera, Context* context)
{
    for (VegetationRecord* record : layer->records)
        if (record->camera == camera && record->context == context)
            return record;
    return nullptr;
}

// Does not check for duplicates: Find would return only one of two records with the same keys, so
// call it first.
VegetationRecord* VegetationRecord::Make(VegetationLayer* layer, Camera* camera, Context* context)
{
    auto* record = new VegetationRecord;
    record->layer = layer;
    record->camera = camera;
    record->context = context;
    record->layerentry = layer->records.PushBack(record);
    record->cameraentry = camera->vegetationrecords.PushBack(record);
    if (context)
        record->contextentry = context->vegetationrecords.PushBack(record);
    return record;
}

VegetationRecord::~VegetationRecord() noexcept(false)
{
    // Layer, camera and any context must still be alive here, since their lists are reached
    // through the record's pointers.
    layer->records.Erase(layerentry);
    camera->vegetationrecords.Erase(cameraentry);
    if (context)
        context->vegetationrecords.Erase(contextentry);
    ReleaseObjects();
}

void VegetationRecord::ReleaseObjects()
{
    for (int32_t i = 0; i < 2; ++i)
    {
        if (buffers[i])
            buffers[i]->Release();
        if (queries[i])
            queries[i]->Release();
        // Nulled so that the destructor, running after an earlier call, releases nothing twice.
        buffers[i] = nullptr;
        queries[i] = nullptr;
    }
}

} // namespace Tandrevel
