// A navigation tile record: its counts, sizes, indices and Detour data are claims of the input. A
// record is read and checked, refused (the tile left empty) or found corrupt; whatever it puts
// into tile [32][32] of a size-128 world, among eight tiles of floor that it links to, must stand
// nearest-polygon, path and raycast queries, the engine's paths in and out and agents walking
// across, show debug surfaces whose indices name their vertices, and write back as the same record.
#include "FuzzInput.h"
#include "NavigationScene.h"
#include "TestGraphicsDriver.h"

#include "physics/PhysicsDriver.h"
#include "scene/World.h"

#include <cstdlib>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = []
    {
        FuzzInput::Folder();
        new TestGraphicsDriver;
        PhysicsDriver::GetCurrent();
        World* made = World::Create();
        made->SetSize(128);
        NavigationScene::FloorAround(made->navmesh);
        return made;
    }();
    if (!NavigationScene::ExerciseTile(world->navmesh, FuzzInput::Bytes(data, size)))
        std::abort();
    return 0;
}
