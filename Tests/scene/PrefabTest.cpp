#include "ChunkWriter.h"
#include "MapTest.h"
#include "PrintCapture.h"
#include "StreamText.h"

#include "assets/Model.h"
#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/Thread.h"
#include "scene/Prefab.h"
#include "scene/PrefabBase.h"
#include "scripting/Interpreter.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

using Record = SceneWriter::Record;

// A prefab reference record.
Record Reference(int32_t id, const std::string& path, const std::string& name = "", float x = 0)
{
    Record record = Named(id, name, x);
    record.prefab = true;
    record.prefabpath = path;
    return record;
}

const char* const LabelScript = "Script.label = \"\" --string\n"
                                "function Script:Start() started = (started or '') .. self.label end\n";

std::string Scene(std::vector<Record> records)
{
    SceneWriter writer;
    writer.records = std::move(records);
    return writer.Bytes();
}

// The record under a chain of pivots of the name, ids from 10 on.
Record Nested(Record record, int32_t pivots, const std::string& name)
{
    for (int32_t i = 0; i < pivots; ++i)
    {
        Record parent = Named(10 + i, name);
        parent.children = {std::move(record)};
        record = std::move(parent);
    }
    return record;
}

} // namespace

class PrefabTest : public MapTest
{
protected:
    void SetUp() override
    {
        MapTest::SetUp();
        folder.Write("Scripts/Label.lua", LabelScript);
        Interpreter::ExecuteString("started = ''");
        // The prefab: a root with a script, a child and a grandchild.
        Record root = Named(1, "root", 3);
        root.scripts = {{"Scripts/Label.lua", {{"label", "p"}}}};
        Record kid = Named(2, "kid", 1);
        kid.children = {Named(3, "grandkid")};
        root.children = {kid};
        folder.Write("p.pfb", Scene({root}));
    }

    // Loads with the printed lines kept.
    Entity* LoadPrefab(const std::string& path, int32_t flags, std::vector<std::string>* lines = nullptr)
    {
        PrintCapture capture;
        Entity* entity = Prefab::Load(path, flags);
        if (lines)
            *lines = capture.lines;
        return entity;
    }

    // Loads a map of the records with scripts, the printed lines kept; true when it loaded. On a
    // thread, the load runs on a new one with the stack a thread has by default.
    bool LoadMap(std::vector<Record> records, std::vector<std::string>& lines, bool thread = false)
    {
        PrintCapture capture;
        SceneWriter writer;
        writer.records = std::move(records);
        bool loaded = false;
        if (!thread)
            loaded = Load(writer, Map::LoadScripts);
        else
        {
            folder.Write("m.map", writer.Bytes());
            Thread* loader = Thread::Create(
                [](void* extra)
                {
                    *static_cast<bool*>(extra) = Map::Load("m.map", Map::LoadScripts);
                    return int32_t(0);
                },
                &loaded);
            loader->Wait();
            loader->Release();
        }
        lines = capture.lines;
        return loaded;
    }

    PrefabBase* Base(const std::string& path)
    {
        return static_cast<PrefabBase*>(driver->FindAsset(folder.Path(path), 0));
    }

    // The entity and its subtree all carry the prefab-instance flag.
    static bool Flagged(Entity* entity)
    {
        if (!entity->prefabinstance)
            return false;
        for (Entity* child : entity->kids)
            if (!Flagged(child))
                return false;
        return true;
    }
};

TEST_F(PrefabTest, ALoadReadsOnceAndGivesIndependentCopies)
{
    std::vector<std::string> first, second;
    Entity* a = LoadPrefab("p.pfb", Map::LoadScripts | Prefab::NoStartCall, &first);
    Entity* b = LoadPrefab("p.pfb", Map::LoadScripts | Prefab::NoStartCall, &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The first load reads the file (and the script it names); the second reads nothing.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "Loading prefab \"" + folder.Path("p.pfb") + "\"...");
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const std::string& line) { return line.rfind("Loading prefab", 0) == 0; }),
              1);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(Eval("started"), "");
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetKeyValue("name"), "root");
    ASSERT_EQ(a->CountChildren(), 1);
    EXPECT_EQ(a->GetString("label"), "p");
    a->SetPosition(9, 9, 9);
    a->GetChild(0)->SetKeyValue("name", "changed");
    ExpectNear(b->GetPosition(), Vec3(3, 0, 0));
    EXPECT_EQ(b->GetChild(0)->GetKeyValue("name"), "kid");

    PrefabBase* base = Base("p.pfb");
    ASSERT_NE(base, nullptr);
    Entity* templateentity = base->templateentity;
    ExpectNear(templateentity->GetPosition(), Vec3(3, 0, 0));
    EXPECT_EQ(templateentity->GetChild(0)->GetKeyValue("name"), "kid");
    for (Entity* entity : {templateentity, a, b})
        EXPECT_TRUE(Flagged(entity));
    EXPECT_EQ(templateentity->world, nullptr);
    EXPECT_EQ(templateentity->GetChild(0)->GetChild(0)->world, nullptr);
    EXPECT_EQ(a->world, world);
    EXPECT_EQ(a->GetChild(0)->GetChild(0)->world, world);
    // The driver's list's reference and one per copy, none released.
    EXPECT_EQ(base->GetRefCount(), 3);
    a->Release();
    b->Release();
    EXPECT_EQ(base->GetRefCount(), 3);
}

TEST_F(PrefabTest, StartRunsOnTheRootOnlyUnlessSuppressed)
{
    Record root = Named(1, "root");
    root.scripts = {{"Scripts/Label.lua", {{"label", "r"}}}};
    Record child = Named(2, "child");
    child.scripts = {{"Scripts/Label.lua", {{"label", "c"}}}};
    root.children = {child};
    folder.Write("s.pfb", Scene({root}));
    Entity* quiet = LoadPrefab("s.pfb", Map::LoadScripts | Prefab::NoStartCall);
    EXPECT_EQ(Eval("started"), "");
    Entity* started = LoadPrefab("s.pfb", Map::LoadScripts);
    EXPECT_EQ(Eval("started"), "r");
    quiet->Release();
    started->Release();
}

TEST_F(PrefabTest, UnmanagedLoadsReadEveryTimeAndKeepNothing)
{
    for (int32_t i = 0; i < 2; ++i)
    {
        std::vector<std::string> lines;
        Entity* entity = LoadPrefab("p.pfb", Map::LoadScripts | Asset::Unmanaged, &lines);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(lines.front(), "Loading prefab \"" + folder.Path("p.pfb") + "\"...");
        EXPECT_EQ(Base("p.pfb"), nullptr);
        EXPECT_TRUE(driver->keptassets.empty());
        EXPECT_EQ(entity->CountChildren(), 1);
        entity->Release();
    }
}

TEST_F(PrefabTest, FailuresPrintTheirLinesAndKeepTheWorld)
{
    const std::string missing = folder.Path("missing.pfb");
    folder.Write("empty.pfb", Scene({}));
    const std::string empty = folder.Path("empty.pfb");
    const struct
    {
        const char* name;
        std::string path;
        int32_t flags;
        std::vector<std::string> lines;
    } cases[] = {
        {"a missing file",
         "missing.pfb",
         Map::LoadScripts,
         {"Loading prefab \"" + missing + "\"...", "Error: Failed to read file \"" + missing + "\".",
          "Error: Failed to load prefab \"" + missing + "\"."}},
        {"a missing file with CreateNew",
         "missing.pfb",
         Map::LoadScripts | Asset::CreateNew,
         {"Loading prefab \"" + missing + "\"...", "Error: Failed to read file \"" + missing + "\".",
          "Error: Failed to load prefab \"" + missing + "\"."}},
        {"a file without a root",
         "empty.pfb",
         Map::LoadScripts,
         {"Loading prefab \"" + empty + "\"...", "Error: Failed to load prefab \"" + empty + "\"."}},
        {"no path", "", Map::LoadScripts, {}},
    };
    for (World* current : {world, static_cast<World*>(nullptr)})
    {
        World::SetCurrent(current);
        for (const auto& c : cases)
        {
            std::vector<std::string> lines;
            EXPECT_EQ(LoadPrefab(c.path, c.flags, &lines), nullptr) << c.name;
            EXPECT_EQ(lines, c.lines) << c.name;
            EXPECT_EQ(World::GetCurrent(), current) << c.name;
        }
    }
    World::SetCurrent(world);
    EXPECT_TRUE(driver->keptassets.empty());
    EXPECT_EQ(Eval("started"), "");

    // A string reference outside the table raises while the records are read: the world comes
    // back, and what the read made goes.
    SceneWriter writer;
    writer.records = {Named(1, "first"), Named(2, "second")};
    std::string bytes = writer.Bytes();
    // The second record's name: past its matrix (16 floats, one offset each) and its prefab flag.
    SceneWriter::Patch(bytes, writer.Offsets("record.matrix")[16] + 64 + 4, 999);
    folder.Write("raises.pfb", bytes);
    EXPECT_EQ(EngineError([&] { LoadPrefab("raises.pfb", 0); }), "Error: String index out of range.");
    EXPECT_EQ(World::GetCurrent(), world);
    EXPECT_EQ(Base("raises.pfb"), nullptr);
}

// A prefab that includes itself, directly or through a second prefab, reads each file once: the
// inner reference fails with its line and yields nothing.
TEST_F(PrefabTest, APrefabIncludingItselfStops)
{
    Record self = Named(1, "self");
    self.children = {Reference(2, "self.pfb")};
    folder.Write("self.pfb", Scene({self}));
    std::vector<std::string> lines;
    Entity* entity = LoadPrefab("self.pfb", Map::LoadScripts, &lines);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->CountChildren(), 0);
    const std::string path = folder.Path("self.pfb");
    EXPECT_EQ(lines, (std::vector<std::string>{"Loading prefab \"" + path + "\"...",
                                               "Error: Failed to load prefab \"" + path + "\"."}));
    entity->Release();

    Record a = Named(1, "a");
    a.children = {Reference(2, "b.pfb")};
    Record b = Named(1, "b");
    b.children = {Reference(2, "a.pfb")};
    folder.Write("a.pfb", Scene({a}));
    folder.Write("b.pfb", Scene({b}));
    entity = LoadPrefab("a.pfb", Map::LoadScripts, &lines);
    ASSERT_NE(entity, nullptr);
    ASSERT_EQ(entity->CountChildren(), 1);
    // The template's child is the copy of b, known by its path (a copy of it keeps no path), and
    // holds nothing of a.
    Entity* inner = Base("a.pfb")->templateentity->GetChild(0);
    EXPECT_EQ(inner->prefabpath, "b.pfb");
    EXPECT_EQ(inner->CountChildren(), 0);
    EXPECT_TRUE(entity->GetChild(0)->prefabinstance);
    EXPECT_EQ(entity->GetChild(0)->CountChildren(), 0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Loading prefab \"" + folder.Path("a.pfb") + "\"...",
                                        "Loading prefab \"" + folder.Path("b.pfb") + "\"...",
                                        "Error: Failed to load prefab \"" + folder.Path("a.pfb") + "\"."}));
    entity->Release();
}

// Files count toward the depth of the records they hold: a prefab that a record places is read one
// level below the record, and its records one more. A chain of different prefab files, each placing
// the next as its only record or under a pivot (the chain itself placed under 900 pivots of the
// map), stops at the file whose levels pass 1024, with its line: the files before it load (or fail
// for want of a root), and the map goes on as without a missing prefab. Such chains used to recurse
// until the stack overflowed. On a new thread, with the stack it has by default, the same chain
// reaches the bound too.
TEST_F(PrefabTest, NestedFilesCountTowardTheDepth)
{
    const struct
    {
        const char* name;
        int32_t files;
        bool pivot;
        bool thread;
        int32_t holders;
        // The first file refused: the map's reference is at level holders + 1; file k is at 2k + 2
        // below it when it holds only the next reference (at 2k + 3), and at 3k + 2 when the
        // reference is under a pivot (at 3k + 3 and 3k + 4).
        int32_t refused;
    } cases[] = {
        {"references", 4000, false, false, 0, 511},
        {"pivots", 100, true, false, 900, 41},
        {"threaded", 600, false, true, 0, 511},
    };
    for (const auto& c : cases)
    {
        const auto file = [&c](int32_t k) { return std::string(c.name) + "/f" + std::to_string(k) + ".pfb"; };
        for (int32_t k = 0; k < c.files; ++k)
        {
            Record next = Reference(2, file(k + 1), "p" + std::to_string(k + 1));
            if (!c.pivot)
                folder.Write(file(k), Scene({next}));
            else
            {
                Record pivot = Named(1, "pivot");
                pivot.children = {next};
                folder.Write(file(k), Scene({pivot}));
            }
        }
        std::vector<std::string> lines;
        ASSERT_TRUE(LoadMap({Nested(Reference(1, file(0), "p0"), c.holders, "holder"), Named(3, "after")},
                            lines, c.thread))
            << c.name;
        EXPECT_NE(world->FindEntity("after"), nullptr) << c.name;
        const std::string refused = folder.Path(file(c.refused));
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(),
                       "Error: Files and records are nested more than 1024 deep in \"" + refused + "\"."),
            1)
            << c.name;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error: Failed to load prefab \"" + refused + "\"."),
                  1)
            << c.name;
        // Nothing past the refused file was read.
        const std::string next = "Loading prefab \"" + folder.Path(file(c.refused + 1)) + "\"...";
        EXPECT_EQ(std::find(lines.begin(), lines.end(), next), lines.end()) << c.name;
        EXPECT_EQ(Base(file(c.refused)), nullptr) << c.name;
        Entity* top = world->FindEntity("p0");
        if (!c.pivot)
        {
            // Every file held only the reference that failed: none has a root.
            EXPECT_EQ(top, nullptr) << c.name;
            EXPECT_EQ(Base(file(0)), nullptr) << c.name;
            world->Clear();
            continue;
        }
        // The copy of each file read holds the next, down to the last one before the refused file.
        ASSERT_NE(top, nullptr) << c.name;
        EXPECT_EQ(top->GetDepth(), c.holders + 1) << c.name;
        int32_t chain = 1;
        for (Entity* entity = top; entity->CountChildren() > 0; entity = entity->GetChild(0))
            EXPECT_EQ(entity->GetChild(0)->GetKeyValue("name"), "p" + std::to_string(chain++)) << c.name;
        EXPECT_EQ(chain, c.refused) << c.name;
        EXPECT_NE(Base(file(c.refused - 1)), nullptr) << c.name;
        world->Clear();
    }
}

// A tree from a file that is not read where it is placed (a cached prefab's copy, a model) is left
// out, with its line, where it would nest entities more than 1024 deep; it used to raise an engine
// error out of the map's load.
TEST_F(PrefabTest, FileTreesPlacedTooDeepAreLeftOut)
{
    // A prefab file and a model file, each a chain of 100 entities.
    folder.Write("tall.pfb", Scene({Nested(Named(1, "tall"), 99, "tall")}));
    Model* model = Model::Create();
    for (Entity* parent = model; parent->GetDepth() < 100;)
        parent = Model::Create(parent);
    folder.Write("tall.mdl", ChunkWriter::Write(model));
    model->Release();

    const auto place = [](int32_t id, const std::string& path, const std::string& name)
    {
        if (path == "tall.pfb")
            return Reference(id, path, name);
        Record record = Named(id, name);
        record.classcode = Object::ModelClass;
        record.path = path;
        return record;
    };
    for (const std::string& path : {std::string("tall.pfb"), std::string("tall.mdl")})
    {
        // Placed at the top, then again under 930 pivots: 930 + 100 levels.
        std::vector<std::string> lines;
        ASSERT_TRUE(LoadMap(
            {place(1, path, "first"), Nested(place(2, path, "second"), 930, "holder"), Named(3, "after")},
            lines))
            << path;
        Entity* first = world->FindEntity("first");
        ASSERT_NE(first, nullptr) << path;
        EXPECT_EQ(first->SubtreeHeight(), 100) << path;
        EXPECT_EQ(world->FindEntity("second"), nullptr) << path;
        EXPECT_NE(world->FindEntity("after"), nullptr) << path;
        const std::string line = "Error: Entities cannot be nested more than 1024 deep: \"" + path +
                                 "\" is left out of \"" + folder.Path("m.map") + "\".";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << path;
        world->Clear();
    }
}

// The last top-level record is the template; the others go (LeakSanitizer would report them). A
// second read replaces the template.
TEST_F(PrefabTest, TheLastTopLevelRecordIsTheTemplate)
{
    Record second = Named(2, "second");
    second.children = {Named(3, "under")};
    folder.Write("three.pfb", Scene({Named(1, "first"), second, Named(4, "third", 2)}));
    Entity* entity = LoadPrefab("three.pfb", 0);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetKeyValue("name"), "third");
    EXPECT_EQ(world->CountEntities(), 1);
    PrefabBase* base = Base("three.pfb");
    ASSERT_NE(base, nullptr);
    // The test holds the first template, so its address cannot come back for the second.
    Entity* before = base->templateentity;
    before->AddRef();
    EXPECT_TRUE(base->Reload(0));
    ASSERT_NE(base->templateentity, nullptr);
    EXPECT_EQ(base->templateentity->GetKeyValue("name"), "third");
    EXPECT_TRUE(Flagged(base->templateentity));
    EXPECT_NE(base->templateentity, before);
    EXPECT_EQ(before->GetRefCount(), 1) << "only the test holds the first template";
    before->Release();
    entity->Release();
}

TEST_F(PrefabTest, TheStreamFormGivesTheRoot)
{
    BankStream* stream = MemoryStream(Scene({Named(1, "first"), Named(2, "last")}));
    Entity* entity = Prefab::Load(stream, 0);
    stream->Release();
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetKeyValue("name"), "last");
    EXPECT_EQ(world->CountEntities(), 1);
    entity->Release();
    stream = MemoryStream("SCEN");
    EXPECT_EQ(Prefab::Load(stream, 0), nullptr);
    stream->Release();
}

// A Workshop item's file is found nowhere here. Its path is kept as given, without "." components, and its
// base is keyed by the item: a local prefab cached at the same path is not what an item's load
// finds, and a failed item load keeps nothing, CreateNew or not.
TEST_F(PrefabTest, WorkshopItemsAreKeyedApartAndFoundNowhere)
{
    Entity* local = LoadPrefab(folder.Path("p.pfb"), Map::LoadScripts | Prefab::NoStartCall);
    ASSERT_NE(local, nullptr);
    const struct
    {
        std::string path;
        int32_t flags;
        std::string file;
    } cases[] = {
        {folder.Path("p.pfb"), Map::LoadScripts, folder.Path("p.pfb")},
        {"Prefabs/./Crates//p.pfb", Map::LoadScripts, "Prefabs/Crates/p.pfb"},
        {"./p.pfb", Map::LoadScripts | Asset::CreateNew, "p.pfb"},
        {"p.pfb", Map::LoadScripts | Asset::Unmanaged, "p.pfb"},
        {"../p.pfb", Map::LoadScripts, "../p.pfb"},
        {"x../.p.pfb", Map::LoadScripts, "x../.p.pfb"},
    };
    const bool sandbox = SandboxMode;
    SandboxMode = false;
    for (const auto& c : cases)
    {
        PrintCapture capture;
        EXPECT_EQ(Prefab::Load(c.path, c.flags, 123), nullptr) << c.path;
        EXPECT_EQ(capture.lines,
                  (std::vector<std::string>{"Loading prefab \"" + c.file + "\" [123]...",
                                            "Error: Failed to read file \"" + c.file + "\".",
                                            "Error: Failed to load prefab \"" + c.file + "\"."}))
            << c.path;
        EXPECT_EQ(driver->FindAsset(String::Lower(c.file), 123), nullptr) << c.path;
    }
    // In the sandbox a name that climbs out is refused before anything is read; the others are
    // looked for as before.
    SandboxMode = true;
    EXPECT_EQ(Prefab::Load("x../.p.pfb", Map::LoadScripts, 123), nullptr);
    for (const char* path : {"../p.pfb", "a/../../p.pfb"})
    {
        PrintCapture capture;
        EXPECT_EQ(Prefab::Load(path, Map::LoadScripts, 123), nullptr) << path;
        EXPECT_EQ(capture.lines,
                  std::vector<std::string>{"Error: Failed to load prefab \"" + std::string(path) + "\"."});
    }
    SandboxMode = sandbox;
    EXPECT_EQ(driver->keptassets.size(), 1u);
    EXPECT_EQ(Base("p.pfb")->GetRefCount(), 2);
    local->Release();

    // A map's reference names an item, but the reader places its path as a local file.
    Record placed = Reference(11, "p.pfb", "placed");
    placed.prefabitem = 77;
    SceneWriter writer;
    writer.records = {placed};
    std::vector<std::string> lines;
    {
        PrintCapture capture;
        ASSERT_TRUE(Load(writer, Map::LoadScripts));
        lines = capture.lines;
    }
    Entity* copy = world->FindEntity("placed");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->CountChildren(), 1);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("[77]"), std::string::npos) << line;
}

// A map's prefab reference places a copy of the prefab: under its parent, at the record's
// transform, with its name, path and script properties, and "Start" at the end of the map's load.
// Prefab-child records find the copy's children and apply their overrides.
TEST_F(PrefabTest, MapRecordsPlaceCopies)
{
    Record placed = Reference(11, "p.pfb", "placed", 5);
    placed.scripts = {{"Scripts/Label.lua", {{"label", "x"}}}};
    // The transform of a prefab-child record is not applied: the child stays where the prefab has it.
    Record kid = Reference(12, "");
    kid.scripts = {{"Scripts/Label.lua", {{"label", "k"}}}};
    kid.matrix[13] = 7;
    placed.children = {kid};
    Record parent = Named(10, "parent", 100);
    parent.children = {placed};
    Record lost = Reference(13, "missing.pfb", "lost");
    lost.children = {Named(14, "lostchild")};
    std::vector<std::string> lines;
    {
        PrintCapture capture;
        SceneWriter writer;
        writer.records = {parent, lost, Named(15, "after")};
        ASSERT_TRUE(Load(writer, Map::LoadScripts));
        lines = capture.lines;
    }
    Entity* top = world->FindEntity("parent");
    Entity* copy = world->FindEntity("placed");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetParent(), top);
    ExpectNear(copy->GetPosition(), Vec3(5, 0, 0));
    EXPECT_EQ(copy->prefabpath, "p.pfb");
    EXPECT_TRUE(copy->prefabinstance);
    EXPECT_EQ(copy->GetString("label"), "x");
    ASSERT_EQ(copy->CountChildren(), 1);
    Entity* child = copy->GetChild(0);
    EXPECT_EQ(child->GetKeyValue("name"), "kid");
    EXPECT_EQ(child->GetString("label"), "k");
    ExpectNear(child->GetPosition(), Vec3(1, 0, 0));
    // "Start" ran once, at the end of the map's load, for the copy and the overridden child.
    EXPECT_EQ(Eval("started"), "xk");

    EXPECT_EQ(world->FindEntity("lost"), nullptr);
    EXPECT_EQ(world->FindEntity("lostchild"), nullptr);
    EXPECT_NE(world->FindEntity("after"), nullptr);
    const std::string missing = folder.Path("missing.pfb");
    for (const std::string& line : {"Error: Failed to read file \"" + missing + "\".",
                                    "Error: Failed to load prefab \"" + missing + "\"."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Skipped prefab"), std::string::npos) << line;
}

// Older maps hold less of a reference: before version 34 no name, so the copy keeps its prefab's,
// and before version 31 no script block, so the prefab's own script properties stay.
TEST_F(PrefabTest, OlderMapRecordsKeepWhatThePrefabHas)
{
    const struct
    {
        int32_t version;
        const char* name;
        const char* label;
    } cases[] = {
        {39, "placed", "x"}, {34, "placed", "x"}, {33, "root", "x"}, {31, "root", "x"}, {30, "root", "p"}};
    for (const auto& c : cases)
    {
        NewWorld();
        Interpreter::ExecuteString("started = ''");
        Record placed = Reference(11, "p.pfb", "placed", 5);
        placed.scripts = {{"Scripts/Label.lua", {{"label", "x"}}}};
        SceneWriter writer;
        writer.version = c.version;
        writer.records = {placed, Named(12, "after")};
        ASSERT_TRUE(Load(writer, Map::LoadScripts)) << c.version;
        Entity* copy = world->FindEntity(c.name);
        ASSERT_NE(copy, nullptr) << c.version;
        EXPECT_EQ(copy->prefabpath, "p.pfb") << c.version;
        ExpectNear(copy->GetPosition(), Vec3(5, 0, 0));
        EXPECT_EQ(copy->GetString("label"), c.label) << c.version;
        EXPECT_EQ(Eval("started"), c.label) << c.version;
        EXPECT_NE(world->FindEntity("after"), nullptr) << c.version;
    }
}

} // namespace Tandrevel
