/*
 * Tears a stamp layer down: drops its references to the engine objects, then deletes the stamps it
 * owns.
 */
#include "terrain/StampLayer.h"

#include "core/Object.h"
#include "terrain/Stamp.h"

namespace Tandrevel
{

StampLayer::~StampLayer()
{
    for (Object*& object : objects)
    {
        if (Object* held = object)
        {
            object = nullptr;
            held->Release();
        }
    }
    for (Stamp* stamp : stamps)
        delete stamp;
    stamps.clear();
}

} // namespace Tandrevel
