#pragma once

#include <list>

namespace Tandrevel
{

class Object;
class Stamp;

// One of a terrain's 64 stamp layers: three engine objects it holds a reference to each, and the
// stamps added to it, which it owns.
class StampLayer
{
public:
    static constexpr int ObjectSlots = 3;

    Object* objects[ObjectSlots] = {};
    // In the order added.
    std::list<Stamp*> stamps;

    StampLayer() = default;
    StampLayer(const StampLayer&) = delete;
    StampLayer& operator=(const StampLayer&) = delete;
    virtual ~StampLayer();
};

} // namespace Tandrevel
