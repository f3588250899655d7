#pragma once

#include "core/Object.h"
#include "core/Vec3.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Entity;
class Face;
class Surface;

// The result of a pick: the caller makes one, hands it to a pick and reads the hit from it.
// A pick asking for the closest hit keeps the nearest one found so far. The pointers hold no
// references.
class PickInfo : public Object
{
public:
    // The hit point and the surface normal there.
    Vec3 position;
    Vec3 normal;
    Entity* entity = nullptr;
    // The surface hit by a mesh pick, the brush face hit by a brush pick.
    Surface* surface = nullptr;
    Face* face = nullptr;
    // Index of the triangle hit within the surface (or the shape's mesh); -1 for none.
    int32_t triangle = -1;

    std::string GetClassName() override;
    // {position=...,normal=...,entity=0x...,surface=0x...,triangle=n}; the face is left out.
    std::string Debug() override;
};

} // namespace Tandrevel
