#pragma once

#include "SceneTest.h"
#include "SceneWriter.h"

#include "platform/FileSystem.h"
#include "scene/Map.h"

#include <string>

namespace Tandrevel
{

// Map tests write their maps into the test's working folder and load them into the current world.
class MapTest : public SceneTest
{
protected:
    // Replaces the world with a fresh one.
    void NewWorld()
    {
        world->Release();
        world = World::Create();
    }

    // Writes the scene to "m.map" (or the name given) and loads it.
    bool Load(SceneWriter writer, int32_t flags, const std::string& name = "m.map")
    {
        folder.Write(name, writer.Bytes());
        return Map::Load(name, flags);
    }
};

} // namespace Tandrevel
