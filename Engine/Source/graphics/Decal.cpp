/*
 * Implements an entity that marks surfaces inside a unit box. Draw does not render it but queues
 * it in the camera's list of visible decals, and ReceiverBits condenses the per-class render modes
 * into a mask of what it may cover.
 */
#include "graphics/Decal.h"

#include "assets/Material.h"
#include "core/Debug.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

namespace
{

const AABB UnitBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);

} // namespace

Decal* Decal::Create(Material* material, Entity* parent)
{
    Debug::Assert(GraphicsDriver::current != nullptr, "Assert failed.");
    // Comes before the allocation, so an error raised here leaves no decal behind.
    Entity::CheckNesting(parent, 1);
    Decal* decal = new Decal;
    decal->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
    decal->UpdateOctreeNode(false);
    decal->SetMaterial(material, false);
    if (parent)
        decal->SetParent(parent, true);
    return decal;
}

Decal::Decal()
{
    classcode = DecalClass;
    SetCollisionType(0);
    renderablecount = 1;
    shadowflag = true;
    rendermodes = {{BrushClass, true}, {ModelClass, true}, {TerrainClass, true}};
}

std::string Decal::GetClassName()
{
    return "Decal";
}

void Decal::UpdateAABB(int32_t flags)
{
    if (flags & LocalAABB)
    {
        // Pending movement is synchronised only when the local box is asked for without the global
        // one. The local bit is then removed, so LocalAABB | GlobalAABB reaches the base class as
        // GlobalAABB alone.
        if (!(flags & GlobalAABB))
            SyncMove();
        localaabb = UnitBox;
        flags &= ~LocalAABB;
    }
    if (flags)
        Entity::UpdateAABB(flags);
}

Entity* Decal::Replicate(int32_t mode, bool recursive, bool callstart)
{
    Decal* copy = Create(material);
    CopyTo(copy, mode);
    if (recursive)
        CopyKids(copy, mode, callstart);
    // Runs after the children are copied, so the script's Start can already find them.
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

Entity* Decal::Copy(bool recursive, bool callstart)
{
    return Replicate(1, recursive, callstart);
}

Entity* Decal::Instance(bool recursive, bool callstart)
{
    return Replicate(0, recursive, callstart);
}

void Decal::Draw(Camera* camera, bool recursive, bool sortedpass)
{
    if (camera && !camera->islight && !camera->reflection)
    {
        // The list holds its own reference, which whoever empties it has to release.
        AddRef();
        camera->visibledecals.push_back(this);
    }
    Entity::Draw(camera, recursive, sortedpass);
}

void Decal::SetRenderMode(int32_t classcode, bool mode)
{
    // The parameter hides the member of the same name: this is the receiving class, not the
    // decal's own.
    rendermodes[classcode] = mode;
}

bool Decal::GetRenderMode(int32_t classcode)
{
    return rendermodes[classcode];
}

int32_t Decal::ReceiverBits()
{
    // A new decal gives 1 + 2 + 4 = 7; with terrain switched off it gives 3.
    return (GetRenderMode(BrushClass) ? 1 : 0) + (GetRenderMode(ModelClass) ? 2 : 0) +
           (GetRenderMode(TerrainClass) ? 4 : 0);
}

} // namespace Tandrevel
