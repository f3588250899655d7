#include "ChunkWriter.h"
#include "HeapInUse.h"
#include "MapTest.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/String.h"
#include "graphics/Emitter.h"
#include "graphics/GraphicsDriver.h"
#include "scene/LoadBudget.h"
#include "scene/PrefabBase.h"
#include "scripting/Component.h"
#include "scripting/Connection.h"
#include "scripting/Interpreter.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace Tandrevel
{

namespace
{

using Record = SceneWriter::Record;

// What a load grew the heap and the scripts' state by, and its seconds; recorded as the case's
// properties, so that a run with --gtest_output shows them.
struct Figures
{
    int64_t heap = 0;
    int64_t script = 0;
    double seconds = 0;
};

// A path of the given length that names the file: "./" repeated in front of it.
std::string LongPath(const std::string& file, size_t length)
{
    std::string path;
    while (path.size() + file.size() + 2 <= length)
        path += "./";
    return path + file;
}

} // namespace

// What records share is kept once for a load, whatever the number of records naming it, and
// what a load makes is counted where it is taken, so that a route with no count of its own stops
// at the load's budget too.
class MapContentTest : public MapTest
{
protected:
    void SetUp() override
    {
        MapTest::SetUp();
        WriteSampleScripts();
    }

    // Loads the file's bytes as "m.map" with scripts, recording the figures under the name.
    Figures LoadMeasured(const std::string& name, const std::string& bytes)
    {
        folder.Write("m.map", bytes);
        lines.lines.clear();
        const int64_t heap = int64_t(HeapInUse());
        const int64_t script = Interpreter::GetMemoryUsage();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Map::Load("m.map", Map::LoadScripts)) << name;
        Figures figures;
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.heap = int64_t(HeapInUse()) - heap;
        figures.script = Interpreter::GetMemoryUsage() - script;
        RecordProperty(name + " file", std::to_string(bytes.size()));
        RecordProperty(name + " heap", std::to_string(figures.heap));
        RecordProperty(name + " script", std::to_string(figures.script));
        RecordProperty(name + " seconds", std::to_string(figures.seconds));
        return figures;
    }

    int64_t Count(const std::string& line) const
    {
        return std::count(lines.lines.begin(), lines.lines.end(), line);
    }

    // "Scripts/Wide.lua": a class of 20,000 number fields, 290 KB.
    void WriteWideScript()
    {
        std::string script;
        for (int32_t i = 0; i < 20000; ++i)
            script += "Script.f" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        folder.Write("Scripts/Wide.lua", script);
    }

    // "wide.pfb": a root with the count of children, each with the wide script.
    void WriteScriptedPrefab(int32_t count)
    {
        WriteWideScript();
        Record root = Named(1, "root");
        for (int32_t id = 2; id <= count + 1; ++id)
        {
            Record scripted = Named(id, "scripted");
            scripted.scripts = {{"Scripts/Wide.lua", {}}};
            root.children.push_back(scripted);
        }
        SceneWriter prefab;
        prefab.records = {root};
        folder.Write("wide.pfb", prefab.Bytes());
    }

    // The load grew the heap and the scripts' state by its budget and what one record, copy or
    // script makes past the last ask, and said so once.
    void ExpectStoppedAtTheBudget(const Figures& figures)
    {
        EXPECT_LE(figures.heap + figures.script, LoadBudget::MaxBytes + (int64_t(16) << 20))
            << figures.heap << " + " << figures.script;
        EXPECT_EQ(Count("Error: The entities of \"" + folder.Path("m.map") +
                        "\" would take more than 1073741824 bytes: those past it are left out."),
                  1);
    }
};

// Connections and their arguments keep the names of the string table that they name: two
// scripted pivots with 256 connections naming one string of a megabyte held 512 copies of it,
// and one connection with 255 arguments, 256.
TEST_F(MapContentTest, ConnectionsShareTheirNames)
{
    const std::string name(size_t(1) << 20, 'c');
    struct Case
    {
        const char* route;
        int32_t connections;
        int32_t arguments;
    };
    for (const Case& c : {Case{"256 connections", 256, 0}, Case{"255 arguments", 1, 255}})
    {
        SCOPED_TRACE(c.route);
        Record source = Named(1, "source");
        source.scripts = {{"Scripts/Door.lua", {}}};
        Record target = Named(2, "target");
        target.scripts = {{"Scripts/Switch.lua", {}}};
        SceneWriter::Connection connection{name, 2, name, {}};
        connection.arguments.assign(size_t(c.arguments), SceneWriter::Argument{1, name});
        source.connections.assign(size_t(c.connections), connection);
        SceneWriter writer;
        writer.records = {source, target};
        const std::string bytes = writer.Bytes();
        const Figures figures = LoadMeasured(c.route, bytes);
        EXPECT_LT(figures.heap, int64_t(bytes.size()) * 4) << figures.heap;

        Component* component = world->FindEntity("source")->component;
        ASSERT_EQ(component->outputs.size(), size_t(c.connections));
        for (const Connection* made : component->outputs)
        {
            EXPECT_EQ(made->output, name);
            EXPECT_EQ(made->function, name);
            ASSERT_EQ(made->arguments.size(), size_t(c.arguments));
            for (const Argument& argument : made->arguments)
                EXPECT_EQ(argument.function, name);
        }
        world->Clear();
    }
}

// Each placed prefab names its file by the path of the string table: 1,024 records naming a path
// of 64 KiB held a copy each, 64 MiB that no budget counted.
TEST_F(MapContentTest, PlacedPrefabsShareTheirPath)
{
    folder.Write("p.pfb", SceneWriter::Wide(1).Bytes());
    const std::string path = LongPath("p.pfb", size_t(1) << 16);
    const std::string bytes = Placing(1024, path).Bytes();
    const Figures figures = LoadMeasured("1,024 placed prefabs", bytes);
    int32_t placed = 0;
    for (Entity* entity : world->entities)
        if (entity->GetKeyValue("name") == "placed")
        {
            ++placed;
            EXPECT_EQ(entity->prefabpath, path);
        }
    EXPECT_EQ(placed, 1024);
    // A copy of a prefab of two pivots takes some ten kilobytes in the sanitizer build.
    EXPECT_LT(figures.heap, int64_t(bytes.size()) + 1024 * 32 * 1024) << figures.heap;
}

// A path that records share is resolved once for the load: each record asked the asset cache
// with its path made absolute again, a megabyte of path taking most of a second, and a missing
// file was tried again for every record.
TEST_F(MapContentTest, PathsAreResolvedOncePerLoad)
{
    Model* box = Model::Box();
    folder.Write("box.mdl", ChunkWriter::Write(box));
    box->Release();
    const std::string found = LongPath("box.mdl", size_t(1) << 16);
    const std::string missing = LongPath("missing.mdl", size_t(1) << 20);
    SceneWriter writer;
    for (int32_t id = 1; id <= 1024; ++id)
    {
        Record model = Named(id, "found");
        model.classcode = Object::ModelClass;
        model.path = found;
        writer.records.push_back(model);
    }
    for (int32_t id = 1025; id <= 1060; ++id)
    {
        Record model = Named(id, "missing");
        model.classcode = Object::ModelClass;
        model.path = missing;
        writer.records.push_back(model);
    }
    LoadMeasured("1,024 found and 36 missing models", writer.Bytes());
    int32_t models = 0;
    for (Entity* entity : world->entities)
        models += entity->GetKeyValue("name") == "found";
    EXPECT_EQ(models, 1024);
    EXPECT_EQ(world->FindEntity("missing"), nullptr);
    EXPECT_EQ(Count("Error: Failed to load model \"" + folder.Path("missing.mdl") + "\"."), 1);
}

// Each scripted entity's table starts as a copy of its class's fields: a script of 20,000 fields
// named by 2,000 records made 1.5 GB of tables. The copies count against the load's budget:
// past it the records' scripts are left out.
TEST_F(MapContentTest, ClassTableCopiesCountAgainstTheBudget)
{
    WriteWideScript();
    SceneWriter writer;
    for (int32_t id = 1; id <= 2000; ++id)
    {
        Record record = Named(id, "scripted");
        record.scripts = {{"Scripts/Wide.lua", {}}};
        writer.records.push_back(record);
    }
    const Figures figures = LoadMeasured("2,000 copies of 20,000 fields", writer.Bytes());
    int32_t scripted = 0;
    for (Entity* entity : world->entities)
        scripted += entity->component != nullptr;
    EXPECT_GT(scripted, 0);
    EXPECT_LT(scripted, 2000);
    ExpectStoppedAtTheBudget(figures);
}

// A smoothed brush of 4,096 faces over 3 corners: each corner's normal sums the faces around it
// that smooth with its face, which compared every face of a corner with every other.
TEST_F(MapContentTest, SmoothingManyFacesOfOneCorner)
{
    Record brush;
    brush.classcode = Object::BrushClass;
    brush.id = 1;
    brush.name = "fan";
    // A body keeps it from the merge of static brushes.
    brush.mass = 1;
    brush.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    brush.faces.assign(4096, SceneWriter::Face());
    for (SceneWriter::Face& face : brush.faces)
    {
        face.indices = {0, 1, 2};
        face.smoothing = 1;
    }
    SceneWriter writer;
    writer.records = {brush};
    LoadMeasured("4,096 smoothed faces over 3 corners", writer.Bytes());
    auto* fan = static_cast<Brush*>(world->FindEntity("fan"));
    ASSERT_NE(fan, nullptr);
    // Every face lies in one plane, whose normal each corner takes.
    for (Face* face : fan->hull->faces)
        for (int32_t c = 0; c < face->surface->CountVertices(); ++c)
        {
            Vec3 normal = face->surface->GetVertexNormal(c);
            Vec3 plane = face->plane.GetNormal();
            ASSERT_NEAR(normal.Dot(plane), 1.0f, 1e-5f) << normal.ToString() << " " << plane.ToString();
        }
}

// An emitter past the load's budget of particles is left out before anything of it is made: each
// of 98 refused records made an emitter, its surface and its settings, which waited with the rest
// of what the load released until the load ended.
TEST_F(MapContentTest, RefusedEmittersMakeNothing)
{
    SceneWriter writer;
    for (int32_t id = 1; id <= 100; ++id)
    {
        Record emitter = Named(id, "spray");
        emitter.classcode = Object::EmitterClass;
        writer.records.push_back(emitter);
    }
    std::string bytes = writer.Bytes();
    for (size_t offset : writer.Offsets("emitter.count"))
        SceneWriter::Patch(bytes, offset, Emitter::MaxParticles);
    folder.Write("m.map", bytes);
    // The hook sees each entity that stays while what the load released still waits.
    struct Seen
    {
        World* world;
        size_t emitters = 0;
    } seen{world};
    ASSERT_TRUE(Map::Load(
        "m.map",
        [](Entity*, void* data)
        {
            auto* seen = static_cast<Seen*>(data);
            seen->emitters = std::max(seen->emitters, seen->world->emitters.Size());
        },
        &seen, Map::LoadScripts));
    EXPECT_EQ(seen.emitters, 2u);
    EXPECT_EQ(Count("Error: The emitters of \"" + folder.Path("m.map") +
                    "\" would hold more than 131072 particles: 65536 more are refused."),
              98);
}

// A route that has no count of its own stops at the load's budget too: copies of a prefab whose
// entity has a script each copy its class's table, which the estimate of a copy, made of its
// entities, does not hold. 2,000 references of 170 bytes to a prefab of a script of 20,000 fields
// made 1.5 GB of tables.
TEST_F(MapContentTest, WhatNoCountNamesStopsAtTheBudget)
{
    WriteWideScript();
    SceneWriter prefab;
    Record scripted = Named(1, "scripted");
    scripted.scripts = {{"Scripts/Wide.lua", {}}};
    prefab.records = {scripted};
    folder.Write("scripted.pfb", prefab.Bytes());
    const Figures figures = LoadMeasured("2,000 copies of a scripted prefab", Placing(2000, "scripted.pfb").Bytes());
    int32_t placed = 0;
    for (Entity* entity : world->entities)
        placed += entity->GetKeyValue("name") == "placed";
    EXPECT_GT(placed, 0);
    EXPECT_LT(placed, 2000);
    ExpectStoppedAtTheBudget(figures);
}

// A script property's value is worked out once for the load, however many records name its
// string: each record parsed it again, or looked its path up on the disk, and the look-up of a path
// of a million components took minutes for one record.
TEST_F(MapContentTest, PropertyValuesAreWorkedOutOncePerLoad)
{
    folder.Write("Data/Note.txt", "n");
    const std::string path = LongPath("data/note.txt", size_t(1) << 21);
    const std::string cased = path.substr(0, path.size() - 13) + "Data/Note.txt";
    std::string offset = "1,2,3";
    while (offset.size() < size_t(1) << 20)
        offset += ",4";
    Record switched = Named(1, "switch");
    switched.scripts = {{"Scripts/Switch.lua", {}}};
    switched.scripts[0].properties.assign(64, SceneWriter::Property{"file", path});
    Record door = Named(2, "door");
    door.scripts = {{"Scripts/Door.lua", {}}};
    door.scripts[0].properties.assign(64, SceneWriter::Property{"offset", offset});
    SceneWriter writer;
    writer.records = {switched, door};
    LoadMeasured("64 records of a long path and of a long vector", writer.Bytes());
    EXPECT_EQ(world->FindEntity("switch")->GetString("file"), cased);
    EXPECT_EQ(*static_cast<Vec3*>(world->FindEntity("door")->GetObject("offset")), Vec3(1, 2, 3));
}

// A prefab whose own read fills the load's budget stays cached with its template, though the
// budget refuses its copy: the base had no reference but the reader's, which let it go at the
// read's end while the driver still listed it, and the driver's release freed it again.
TEST_F(MapContentTest, APrefabWhoseReadFillsTheBudgetStaysCached)
{
    WriteScriptedPrefab(1500);
    ExpectStoppedAtTheBudget(
        LoadMeasured("a prefab of 1,500 scripted entities", Placing(1, "wide.pfb").Bytes()));
    const std::string key = String::Lower(folder.Path("wide.pfb"));
    auto* base = GraphicsDriver::GetCurrent()->FindCached<PrefabBase>(key, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->templateentity, nullptr);
}

// A copy's estimate holds the tables its scripts copy: a prefab of 1,000 entities with a script
// of 20,000 fields, read in about 800 MB, was estimated at 8 MB a copy, and one reference to it
// made 800 MB more, 1.58 GB for the load.
TEST_F(MapContentTest, OneCopyOfScriptedEntitiesStaysWithinTheBudget)
{
    WriteScriptedPrefab(1000);
    ExpectStoppedAtTheBudget(
        LoadMeasured("a copy of 1,000 scripted entities", Placing(1, "wide.pfb").Bytes()));
}

} // namespace Tandrevel
