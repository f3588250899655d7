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

// A scene of count prefab references named "placed" to the path, ids 1 to count.
inline SceneWriter Placing(int32_t count, const std::string& path)
{
    SceneWriter writer;
    for (int32_t id = 1; id <= count; ++id)
    {
        SceneWriter::Record reference = Named(id, "placed");
        reference.prefab = true;
        reference.prefabpath = path;
        writer.records.push_back(reference);
    }
    return writer;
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

    // Writes the scene writer's sample component scripts into the working folder.
    void WriteSampleScripts()
    {
        for (const auto& [path, text] : SceneWriter::SampleScripts())
            folder.Write(path, text);
    }

    // Writes the scene to "m.map" (or the name given) and loads it.
    bool Load(SceneWriter writer, int32_t flags, const std::string& name = "m.map")
    {
        folder.Write(name, writer.Bytes());
        return Map::Load(name, flags);
    }
};

} // namespace Tandrevel
