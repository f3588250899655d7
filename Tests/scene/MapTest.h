#pragma once

#include "SceneTest.h"
#include "SceneWriter.h"

#include "platform/FileSystem.h"
#include "scene/Map.h"

#include <string>

namespace Tandrevel
{

// A record of the id and name, placed x along the x axis.
inline SceneWriter::Record Named(int32_t id, const std::string& name, float x = 0)
{
    SceneWriter::Record record;
    record.id = id;
    record.name = name;
    record.matrix[12] = x;
    return record;
}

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
