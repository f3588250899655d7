/*
 * Checks how entity trees are written to streams and model files and read back. Small byte
 * builders assemble records by hand, so the layout is tested apart from the writer, while other
 * tests write real trees and compare what is loaded with the source. Bad input must end in the
 * expected error and leave no entities or model factories behind. Mutated streams go straight to a
 * factory, without a file in between.
 */
#include "AssetTest.h"
#include "ChunkWriter.h"
#include "CurrentFolder.h"
#include "EngineError.h"
#include "Mutator.h"
#include "PrintCapture.h"
#include "StreamText.h"
#include "assets/Model.h"
#include "assets/ModelFactory.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/Camera.h"
#include "graphics/PointLight.h"
#include "platform/BankStream.h"
#include "scene/Bone.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tandrevel
{

namespace
{

// Put into single matrix or box values to check that the reader refuses them.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Stream bytes assembled value by value, as the format's tables give them.
struct Bytes
{
    // Each method appends here and returns the object, so the order of the calls is the order in
    // the stream.
    std::string bytes;

    Bytes& Int(int32_t value)
    {
        bytes += ChunkWriter::Int(value);
        return *this;
    }
    Bytes& Float(float value)
    {
        bytes += ChunkWriter::Float(value);
        return *this;
    }
    // A record's matrix and box: the identity moved to (x, y, z), and the box given.
    Bytes& Transform(float x = 0, float y = 0, float z = 0, float nanat = -1)
    {
        // Sixteen matrix values, with the position at 12 to 14, then the box's lower corner at 16
        // to 18 and its upper corner at 19 to 21: 22 floats, or 88 bytes. The index nanat replaces
        // one of them by a NaN: 5 hits the matrix, 20 the box's upper y; the default -1 matches
        // none.
        const float values[22] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1, -1, -1, -1, 1, 1, 1};
        for (int32_t i = 0; i < 22; ++i)
            Float(i == nanat ? NaN : values[i]);
        return *this;
    }
    // The two integers that open a model file. They are appended like the rest, so this comes
    // first; bytes given directly to Object::CreateFromStream go without them.
    Bytes& Head() { return Int(0).Int(1); }
    Bytes& Add(const Bytes& more)
    {
        bytes += more.bytes;
        return *this;
    }
};

// What write puts into a new memory stream.
std::string Written(const std::function<void(Stream*)>& write)
{
    Stream* stream = MemoryStream("");
    write(stream);
    return TakeText(stream);
}

// Models nested n deep, a pivot at the bottom.
Bytes Nested(int32_t levels)
{
    Bytes file;
    file.Head();
    // Starts at 1 because the pivot is the last level: Nested(1024) is 1023 models and a pivot.
    // Each model has no surfaces and one child, the next record.
    for (int32_t level = 1; level < levels; ++level)
        file.Int(Object::ModelClass).Transform(0, 1).Int(0).Int(1);
    return file.Int(Object::PivotClass).Transform();
}

// A record holds a matrix, not separate position, rotation and scale, so values taken back from it
// are compared within a tolerance.
void ExpectNear(const Vec3& a, const Vec3& b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// The loaded tree against the one written: classes, local values, boxes and surfaces.
void ExpectSame(Entity* read, Entity* written, const std::string& where)
{
    // An ASSERT returns from this call only; the caller goes on with its other children. Those on
    // classes and counts come before the casts and loops that rely on them.
    ASSERT_EQ(read->GetClass(), written->GetClass()) << where;
    ExpectNear(read->GetPosition(), written->GetPosition(), where + " position");
    ExpectNear(read->GetRotation(), written->GetRotation(), where + " rotation");
    ExpectNear(read->GetScale(), written->GetScale(), where + " scale");
    ExpectNear(read->GetAABB(Entity::LocalAABB).min, written->GetAABB(Entity::LocalAABB).min, where + " box");
    ExpectNear(read->GetAABB(Entity::LocalAABB).max, written->GetAABB(Entity::LocalAABB).max, where + " box");
    if (written->GetClass() == Object::ModelClass)
    {
        Model* a = static_cast<Model*>(read);
        Model* b = static_cast<Model*>(written);
        ASSERT_EQ(a->CountSurfaces(), b->CountSurfaces()) << where;
        for (int32_t s = 0; s < a->CountSurfaces(); ++s)
        {
            Surface* x = a->GetSurface(s);
            Surface* y = b->GetSurface(s);
            ASSERT_EQ(x->CountVertices(), y->CountVertices()) << where;
            ASSERT_EQ(x->CountIndices(), y->CountIndices()) << where;
            // The index width has to survive as well, not just the index values.
            EXPECT_EQ(x->bytesperindice, y->bytesperindice) << where;
            for (int32_t v = 0; v < x->CountVertices(); ++v)
            {
                // Vertex data is compared exactly, unlike the transforms.
                EXPECT_EQ(x->GetVertexPosition(v), y->GetVertexPosition(v)) << where;
                EXPECT_EQ(x->GetVertexNormal(v), y->GetVertexNormal(v)) << where;
                EXPECT_EQ(x->GetVertexTexCoords(v, 0).x, y->GetVertexTexCoords(v, 0).x) << where;
                EXPECT_EQ(x->GetVertexTexCoords(v, 0).y, y->GetVertexTexCoords(v, 0).y) << where;
                EXPECT_EQ(x->GetVertexColor(v), y->GetVertexColor(v)) << where;
            }
            for (int32_t i = 0; i < x->CountIndices(); ++i)
                EXPECT_EQ(x->GetIndiceVertex(i), y->GetIndiceVertex(i)) << where;
        }
    }
    // Only a model is expected to come back with children; whatever hangs below another class must
    // be missing from the tree that was read.
    const int32_t children = written->GetClass() == Object::ModelClass ? written->CountChildren() : 0;
    ASSERT_EQ(read->CountChildren(), children) << where;
    for (int32_t i = 0; i < children; ++i)
        ExpectSame(read->GetChild(i), written->GetChild(i), where + "/" + std::to_string(i));
}

// A triangle surface with texture coordinates and colours, of 16- or 32-bit indices.
void AddTriangle(Model* model, int32_t bytesperindice, float shift)
{
    Surface* surface = model->AddSurface();
    // Chosen while the surface is still empty, before its first index is added: 2 bytes for 16-bit
    // indices, 4 for 32-bit ones.
    surface->bytesperindice = bytesperindice;
    // Each vertex differs from the others in position, texture coordinates and colour, so a
    // mixed-up order shows in the comparison. With a shift of 5 the corners are (5, 0, 0), (6, 0,
    // 0) and (5, 1, 0).
    surface->AddVertex(shift, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1);
    surface->AddVertex(shift + 1, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0, 1, 0, 1);
    surface->AddVertex(shift, 1, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f);
    surface->AddTriangle(0, 1, 2);
    surface->Update(false);
    // The box is part of the model's record, so it is brought up to date before anything is
    // written.
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
}

} // namespace

class EntityStreamTest : public AssetTest
{
protected:
    // Holds the files of one test; each LoadFile call overwrites the same m.ser.
    CurrentFolder folder;
    // What the last LoadFile call printed, kept after its capture has ended.
    std::vector<std::string> lines;

    // Returns null when the load fails; otherwise the caller releases the model. The result is
    // returned instead of asserted, since many tests expect the failure.
    Model* LoadFile(const std::string& bytes)
    {
        folder.Write("m.ser", bytes);
        PrintCapture capture;
        Model* model = Model::Load(folder.Path("m.ser"), Asset::Unmanaged);
        lines = capture.lines;
        return model;
    }
};

TEST_F(EntityStreamTest, APivotReadsBackItsLocalValues)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetPosition(1, 2, 3);
    pivot->SetRotation(0, 90, 0);
    pivot->SetScale(2);
    Stream* stream = MemoryStream(Written(
        [&](Stream* s)
        {
            // Serialize leaves out the class code, which CreateFromStream needs first to know what
            // to create.
            s->WriteInt(pivot->GetClass());
            pivot->Serialize(s);
        }));
    // 4 bytes of class code, 64 of matrix and 24 of box. A pivot's record has no counts after it.
    EXPECT_EQ(stream->GetSize(), 92);
    Entity* read = static_cast<Entity*>(Object::CreateFromStream(stream));
    stream->Release();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetClass(), Object::PivotClass);
    ExpectNear(read->GetPosition(), Vec3(1, 2, 3), "position");
    ExpectNear(read->GetRotation(), Vec3(0, 90, 0), "rotation");
    ExpectNear(read->GetScale(), Vec3(2, 2, 2), "scale");
    read->Release();
    pivot->Release();
}

TEST_F(EntityStreamTest, AModelWithTwoPivotsIsLaidOutRecordByRecord)
{
    Model* model = Model::Create();
    Pivot* first = Pivot::Create(model);
    first->SetPosition(1, 0, 0);
    Pivot* second = Pivot::Create(model);
    second->SetPosition(0, 2, 0);
    const std::string written = Written(
        [&](Stream* s)
        {
            s->WriteInt(model->GetClass());
            model->Serialize(s);
        });
    // Children go by index: the most recently attached first.
    Bytes expected;
    // The model takes 100 bytes: 92 as for a pivot, then a surface count of 0 and a child count of
    // 2. The pivots follow with 92 bytes each, so their records start at 100 and 192.
    expected.Int(2).Transform().Int(0).Int(2);
    expected.Int(1).Transform(0, 2, 0).Int(1).Transform(1, 0, 0);
    // The writer's boxes are the entities' own (empty), the assembled ones (-1..1): compare the
    // rest, then read the assembled bytes.
    ASSERT_EQ(written.size(), expected.bytes.size());
    // 68 bytes are the class code and the matrix; the box begins right after them.
    for (size_t record : {size_t(0), size_t(100), size_t(192)})
        EXPECT_EQ(written.substr(record, 68), expected.bytes.substr(record, 68)) << record;

    Stream* stream = MemoryStream(expected.bytes);
    Entity* read = static_cast<Entity*>(Object::CreateFromStream(stream));
    // Everything must be consumed: a reader that took too little or too much for one record would
    // not stop at the end.
    EXPECT_EQ(stream->GetPos(), stream->GetSize());
    stream->Release();
    ASSERT_EQ(read->CountChildren(), 2);
    ExpectNear(read->GetChild(0)->GetPosition(), Vec3(0, 2, 0), "child 0");
    ExpectNear(read->GetChild(1)->GetPosition(), Vec3(1, 0, 0), "child 1");
    ExpectNear(read->GetChild(1)->GetAABB(Entity::LocalAABB).max, Vec3(1, 1, 1), "child box");
    EXPECT_EQ(read->GetChild(0)->CountChildren(), 0);
    read->Release();
    model->Release();
}

TEST_F(EntityStreamTest, BadClassCodesRaiseAndReleaseWhatWasMade)
{
    World* world = World::Create();
    // Entities register with the world, so an equal count after a failed read shows that the
    // partly built tree was released.
    const int32_t before = world->CountEntities();
    const struct
    {
        const char* name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"code 4 at the root", Bytes().Int(4).Transform(), "Error: Invalid class id 4"},
        {"code 0", Bytes().Int(0), "Error: Invalid class id 0"},
        {"code 9 deep in the tree",
         Bytes()
             .Int(2)
             .Transform()
             .Int(0)
             .Int(1)
             .Int(2)
             .Transform()
             .Int(0)
             .Int(2)
             .Int(1)
             .Transform()
             .Int(9)
             .Transform(),
         "Error: Invalid class id 9"},
        {"a NaN in a child's box", Bytes().Int(2).Transform().Int(0).Int(1).Int(1).Transform(0, 0, 0, 20),
         "Error: Invalid entity stream."},
        {"a child count past the bytes", Bytes().Int(2).Transform().Int(0).Int(2).Int(1).Transform(),
         "Error: Invalid entity stream."},
        {"a surface count past the bytes", Bytes().Int(2).Transform().Int(INT_MAX).Int(0),
         "Error: Invalid entity stream."},
    };
    for (const auto& c : cases)
    {
        // A new stream for each case, since a failed read stops somewhere in the middle. It stays
        // the test's to release after the error.
        Stream* stream = MemoryStream(c.bytes.bytes);
        EXPECT_EQ(EngineError([&] { Object::CreateFromStream(stream); }), c.error) << c.name;
        stream->Release();
        EXPECT_EQ(world->CountEntities(), before) << c.name;
    }
    world->Release();
}

TEST_F(EntityStreamTest, AHierarchyRoundTripsThroughAFile)
{
    Model* root = Model::Create();
    // One surface of each index width, and a third in the inner model, so that both widths pass
    // through the file in one tree.
    AddTriangle(root, 2, 0);
    AddTriangle(root, 4, 5);
    root->SetPosition(1, 2, 3);
    root->SetRotation(10, 20, 30);
    root->SetScale(1, 2, 3);
    Model* inner = Model::Create(root);
    AddTriangle(inner, 4, -3);
    inner->SetPosition(0, 4, 0);
    inner->SetRotation(0, 45, 0);
    Pivot::Create(inner)->SetPosition(7, 8, 9);
    Camera* camera = Camera::Create(root);
    camera->SetPosition(0, 0, -5);
    // Attached after the inner model and the camera, so it comes before them in child order.
    Pivot::Create(root)->SetScale(0.5f);
    // Neither a bone nor a light can be read back: they are left out, and counted out.
    Bone* bone = Bone::Create(root);
    PointLight* light = PointLight::Create(inner);

    Model* loaded = LoadFile(ChunkWriter::WriteEntityStream(root));
    ASSERT_NE(loaded, nullptr) << (lines.empty() ? "" : lines.back());
    // Exactly one line: a load that succeeds must not print any complaint about the bone or the
    // light that were left out.
    EXPECT_EQ(lines, std::vector<std::string>{"Loading model \"" + folder.Path("m.ser") + "\""});
    EXPECT_EQ(loaded->factory->version, 1);
    // The template is compared: it keeps the file's order of children.
    Model* read = loaded->factory->model;
    EXPECT_FALSE(read->modelroot);
    // The inner model, the camera and the pivot. The inner model was attached first and so is the
    // last, at index 2; its one child is the pivot without the light.
    ASSERT_EQ(read->CountChildren(), 3);
    ASSERT_EQ(read->GetChild(2)->CountChildren(), 1);
    // Compared without the bone and the light.
    for (Entity* left : {static_cast<Entity*>(bone), static_cast<Entity*>(light)})
    {
        // Taken off the tree first, so that the written children have the same indices as the read
        // ones when ExpectSame pairs them.
        left->SetParent(nullptr);
        left->Release();
    }
    ExpectSame(read, root, "root");

    loaded->Release();
    root->Release();
    // The factory must go with the last model made from it.
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

TEST_F(EntityStreamTest, ACameraWritesItsSettingsAfterItsRecord)
{
    Camera* camera = Camera::Create();
    camera->SetPosition(1, 2, 3);
    camera->SetFOV(60);
    camera->SetClearColor(0.25f, 0.5f, 0.75f, 1);
    camera->SetProjectionMode(2);
    camera->SetDrawMode(3);
    camera->clearmode = 1;
    camera->SetRange(0.5f, 250);
    Pivot::Create(camera);
    Stream* stream = MemoryStream(Written([&](Stream* s) { camera->Write(s); }));
    // Write puts no class code first, and the camera's record starts like any entity's. A pivot
    // reads just those 88 bytes and leaves the stream at the camera's own settings.
    Entity* record = Pivot::Create();
    record->Deserialize(stream);
    ExpectNear(record->GetPosition(), Vec3(1, 2, 3), "position");
    // From here the order of the reads is the format: field of view, clear colour, projection
    // mode, draw mode, clear mode and the two ends of the range, 40 bytes in all.
    EXPECT_NEAR(stream->ReadFloat(), camera->GetFOV(), 1e-5f);
    for (float value : {0.25f, 0.5f, 0.75f, 1.0f})
        EXPECT_EQ(stream->ReadFloat(), value);
    EXPECT_EQ(stream->ReadInt(), 2);
    // Compared with the field, not with the 3 passed to SetDrawMode, so the test does not depend
    // on how the setter stores it.
    EXPECT_EQ(stream->ReadInt(), camera->drawmode);
    EXPECT_EQ(stream->ReadInt(), 1);
    EXPECT_EQ(stream->ReadFloat(), 0.5f);
    EXPECT_EQ(stream->ReadFloat(), 250.0f);
    // The child count, followed by the child with its class code.
    EXPECT_EQ(stream->ReadInt(), 1);
    EXPECT_EQ(stream->ReadInt(), Object::PivotClass);
    // What is left is the pivot's matrix and box, 22 floats, with nothing after them.
    EXPECT_EQ(stream->GetSize() - stream->GetPos(), 88);
    stream->Release();
    record->Release();
    camera->Release();
}

TEST_F(EntityStreamTest, HostileFilesFailWithTheirLinesAndLeaveNothing)
{
    // Building blocks for the cases below: a complete pivot, and one surface without the count
    // that comes before it in a model.
    const Bytes pivot = Bytes().Int(Object::PivotClass).Transform();
    const Bytes surface = Bytes().Int(1).Int(0).Int(3).Int(8).Int(12).Float(0).Float(0).Float(0).Int(0);
    const struct
    {
        const char* name;
        // Each entry breaks one thing in an otherwise plausible file. Counts of -1 and 2^31 - 1
        // test both ends of the signed range, and the entries with too few bytes give a count of 2
        // but only one item.
        Bytes bytes;
    } cases[] = {
        {"no head", Bytes().Int(0)},
        {"a pivot at the root", Bytes().Head().Add(pivot)},
        {"a camera at the root", Bytes().Head().Int(Object::CameraClass).Transform()},
        {"class code 4", Bytes().Head().Int(2).Transform().Int(0).Int(1).Int(4).Transform()},
        {"surface count -1", Bytes().Head().Int(2).Transform().Int(-1).Int(0)},
        {"surface count 2^31 - 1", Bytes().Head().Int(2).Transform().Int(INT_MAX).Int(0)},
        {"a surface past the bytes left", Bytes().Head().Int(2).Transform().Int(2).Add(surface).Int(0)},
        {"a surface the surface form refuses",
         Bytes().Head().Int(2).Transform().Int(1).Int(1).Int(4).Int(3).Int(8).Int(0).Int(0).Int(0)},
        {"child count -1", Bytes().Head().Int(2).Transform().Int(0).Int(-1)},
        {"child count 2^31 - 1", Bytes().Head().Int(2).Transform().Int(0).Int(INT_MAX)},
        {"a child past the bytes left", Bytes().Head().Int(2).Transform().Int(0).Int(2).Add(pivot)},
        {"nesting 1025", Nested(1025)},
        {"NaN in a matrix", Bytes().Head().Int(2).Transform(0, 0, 0, 5).Int(0).Int(0)},
        {"NaN in a box", Bytes().Head().Int(2).Transform().Int(0).Int(1).Int(1).Transform(0, 0, 0, 19)},
    };
    World* world = World::Create();
    // Runs once with a current world and once without, as loading must work in both and put back
    // what was current. The null pointer is cast because the braced list needs a single type.
    for (World* current : {world, static_cast<World*>(nullptr)})
    {
        World::SetCurrent(current);
        for (const auto& c : cases)
        {
            EXPECT_EQ(LoadFile(c.bytes.bytes), nullptr) << c.name;
            // Three lines in this order: the start of the load, the reason, and the failure of the
            // load as a whole.
            const std::vector<std::string> expected = {
                "Loading model \"" + folder.Path("m.ser") + "\"",
                "Error: Model file is corrupt \"" + folder.Path("m.ser") + "\".",
                "Error: Failed to load model \"" + folder.Path("m.ser") + "\"."};
            EXPECT_EQ(lines, expected) << c.name;
            EXPECT_EQ(World::GetCurrent(), current) << c.name;
        }
        // The world must be empty even after the round in which it was current, so neither
        // finished nor half-read templates may stay in it.
        EXPECT_EQ(world->CountEntities(), 0);
        EXPECT_EQ(driver->CountModelFactories(), 0);

        // The counterpart of the 1025 case above: 1024 levels, counting the pivot at the bottom,
        // are the deepest tree that loads.
        Model* deep = LoadFile(Nested(1024).bytes);
        ASSERT_NE(deep, nullptr) << "1024 levels";
        deep->Release();

        // Every truncation of a small file.
        Model* small = Model::Create();
        AddTriangle(small, 2, 0);
        // The added child model and its pivot make the cuts fall in nested records too, not only
        // in the root's surface.
        Pivot::Create(Model::Create(small));
        const std::string whole = ChunkWriter::WriteEntityStream(small);
        small->Release();
        // Goes from no bytes up to one less than the whole. Since the counts say what must follow,
        // every shorter prefix lacks something and has to fail.
        for (size_t size = 0; size < whole.size(); ++size)
        {
            ASSERT_EQ(LoadFile(whole.substr(0, size)), nullptr) << size;
            // Must hold before lines[1] is read, or a load that printed less would index past the
            // end.
            ASSERT_EQ(lines.size(), 3u) << size;
            ASSERT_EQ(lines[1], "Error: Model file is corrupt \"" + folder.Path("m.ser") + "\".") << size;
        }
        // The uncut bytes must load, otherwise the failures above would prove nothing.
        Model* loaded = LoadFile(whole);
        ASSERT_NE(loaded, nullptr);
        loaded->Release();
    }
    world->Release();
}

TEST_F(EntityStreamTest, MutatedStreamsLoadOrFailWithTheLine)
{
    // The source mixes surfaces, both ways of ending a branch (a pivot and a camera) and a nested
    // model, so that mutations can hit each kind of record.
    Model* source = Model::Box();
    AddTriangle(source, 4, 2);
    Pivot::Create(Model::Sphere(3, source))->SetPosition(1, 2, 3);
    Camera::Create(source);
    const std::string seed = ChunkWriter::WriteEntityStream(source);
    source->Release();

    Mutator mutator(33);
    for (int32_t i = 0; i < 5000; ++i)
    {
        Stream* stream = MemoryStream(mutator.Mutate(seed));
        ModelFactory* factory = new ModelFactory;
        // The error line quotes the path, so it is set although no file of that name is read.
        factory->path = "m.ser";
        PrintCapture capture;
        const bool read = factory->ReadEntityStream(stream);
        stream->Release();
        if (read)
        {
            // Success means a template and no printed line; failure means no template and exactly
            // one. Nothing in between is accepted.
            ASSERT_NE(factory->model, nullptr) << i;
            ASSERT_TRUE(capture.lines.empty()) << i;
            // Copying the tree touches everything that was read, so damage the reader let through
            // can show here. The instance is released before the factory it came from.
            Entity* instance = factory->Instance();
            instance->Release();
        }
        else
        {
            ASSERT_EQ(factory->model, nullptr) << i;
            ASSERT_EQ(capture.lines, std::vector<std::string>{"Error: Model file is corrupt \"m.ser\"."})
                << i;
        }
        factory->path.clear();
        factory->Release();
    }
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

} // namespace Tandrevel
