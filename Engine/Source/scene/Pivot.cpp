/*
 * Makes pivots, either fresh through Create or as duplicates through Copy and Instance, which run
 * the same CopyTo and CopyKids steps but pass 1 and 0 respectively.
 */
#include "scene/Pivot.h"

namespace Tandrevel
{

Pivot* Pivot::Create(Entity* parent)
{
    // Runs before the allocation, so an error raised here leaves no pivot behind.
    Entity::CheckNesting(parent, 1);
    Pivot* pivot = new Pivot;
    if (parent)
        pivot->SetParent(parent, false);
    pivot->UpdateOctreeNode(false);
    return pivot;
}

Pivot::Pivot()
{
    SetCollisionType(0);
    classcode = PivotClass;
}

std::string Pivot::GetClassName()
{
    return "Pivot";
}

Entity* Pivot::Copy(bool recursive, bool callstart)
{
    Pivot* copy = new Pivot;
    CopyTo(copy, 1);
    if (recursive)
        CopyKids(copy, 1, callstart);
    // Comes last, so the script starts with the copied children in place.
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

Entity* Pivot::Instance(bool recursive, bool callstart)
{
    Pivot* copy = Create(nullptr);
    CopyTo(copy, 0);
    if (recursive)
        CopyKids(copy, 0, callstart);
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

} // namespace Tandrevel
