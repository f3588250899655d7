#pragma once

#include "assets/Model.h"
#include "assets/Surface.h"
#include "scene/Entity.h"

#include <cstdlib>

namespace Tandrevel
{

// What the model readers' targets ask of whatever loaded.
class ModelChecks
{
public:
    // Aborts unless every index of a model's surfaces names a vertex of its surface.
    static void IndicesNameVertices(Entity* entity)
    {
        if (entity->GetClass() != Object::ModelClass)
            return;
        for (Surface* surface : static_cast<Model*>(entity)->surfaces)
            for (int32_t i = 0; i < surface->CountIndices(); ++i)
                if (surface->GetIndiceVertex(i) >= surface->CountVertices())
                    std::abort();
    }
};

} // namespace Tandrevel
