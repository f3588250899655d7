/*
 * Checks the model reader on files built chunk by chunk in memory, on files written from live
 * models and on damaged ones. The helpers nest Pieces into a tree, ChunkWriter turns the tree into
 * bytes, and the fixture loads these from a file or straight from memory and keeps the printed
 * lines. A file is read into a factory that holds a template model; loads return instances of it,
 * and the factory lives as long as an instance does. Many tests therefore end by checking that the
 * driver counts no factories, which shows that a refused or released model left nothing behind.
 */
#include "AnimationOracle.h"
#include "AssetTest.h"
#include "ChunkWriter.h"
#include "CurrentFolder.h"
#include "ModelMutations.h"
#include "PrintCapture.h"
#include "ValueExpect.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/ModelFactory.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "physics/Shape.h"
#include "platform/BankStream.h"
#include "scene/Bone.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace Tandrevel
{

using Piece = ChunkWriter::Chunk;

namespace
{

// Sizes and child counts are left for the writer to work out from the data and children. Tests
// that need false ones set the forge fields on the result.
Piece Make(int32_t id, const std::string& data, std::vector<Piece> children = {})
{
    Piece chunk;
    chunk.id = id;
    chunk.data = data;
    chunk.children = std::move(children);
    return chunk;
}

// One child, moved in: nesting by copies would copy every level again.
std::vector<Piece> Pieces(Piece&& child)
{
    std::vector<Piece> children;
    children.push_back(std::move(child));
    return children;
}

// Alpha is the last of the 16 values. Tests put a NaN or an infinity there to get a matrix that
// must be refused while the rest of it is valid.
std::string Identity(float alpha = 1.0f)
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, alpha};
    return ChunkWriter::Matrix(m);
}

std::string Floats(std::initializer_list<float> values)
{
    std::string bytes;
    for (float v : values)
        bytes += ChunkWriter::Float(v);
    return bytes;
}

// Each value is copied as its two raw bytes, the layout that index type 4 is read with.
std::string Shorts(std::initializer_list<uint16_t> values)
{
    std::string bytes;
    for (uint16_t v : values)
        bytes += std::string(reinterpret_cast<const char*>(&v), 2);
    return bytes;
}

// A vertex array chunk of kind and element type with the values as given.
Piece Array(int32_t count, int32_t kind, int32_t datatype, int32_t elements, const std::string& values)
{
    // The four numbers are written as given and are not checked against the values, so a test can
    // claim 300 vertices and supply one.
    return Make(ChunkWriter::VertexArrayId, ChunkWriter::Int(count) + ChunkWriter::Int(kind) +
                                                ChunkWriter::Int(datatype) + ChunkWriter::Int(elements) +
                                                values);
}

Piece Indices(int32_t count, int32_t datatype, const std::string& values)
{
    // The type tells how wide an index is: the tests pair 4 with two-byte values and 2 with single
    // bytes.
    return Make(ChunkWriter::IndicesId,
                ChunkWriter::Int(count) + ChunkWriter::Int(0) + ChunkWriter::Int(datatype) + values);
}

// One triangle: three positions and 16-bit indices.
Piece OneTriangle(std::vector<Piece> extra = {})
{
    // Extra chunks follow the positions and indices, so a second index chunk among them is read
    // after the first and takes its place.
    std::vector<Piece> parts = {Array(3, 1, 8, 3, Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})),
                                Indices(3, 4, Shorts({0, 1, 2}))};
    for (Piece& c : extra)
        parts.push_back(c);
    return Make(ChunkWriter::SurfaceId, "", parts);
}

// A matrix's 16 values row by row, as node, bone and key matrices lie in the file.
std::string Rows(const Mat4& m)
{
    float values[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            values[row * 4 + column] = m[row][column];
    return ChunkWriter::Matrix(values);
}

Mat4 Placed(const Vec3& position, const Vec3& angles = Vec3())
{
    Mat4 m;
    m.MakeTransform(position, Quat(angles), Vec3(1, 1, 1));
    return m;
}

// A bone chunk: the matrix, then the bone index.
Piece BoneChunk(const Mat4& m, int32_t index, std::vector<Piece> children = {})
{
    return Make(ChunkWriter::BoneId, Rows(m) + ChunkWriter::Int(index), std::move(children));
}

// A version 2 animation chunk: the frame count, a matrix per frame, then the name and its zero.
Piece Animation(const std::vector<Mat4>& frames, const std::string& name)
{
    // The count is taken from the frames, so the two agree here. Cases with a false count build
    // their chunk with Make instead.
    std::string data = ChunkWriter::Int(int32_t(frames.size()));
    for (const Mat4& m : frames)
        data += Rows(m);
    return Make(ChunkWriter::AnimationId, data + name + std::string(1, '\0'));
}

// Wraps the children in one root node under a version 2 header. A child passed here lies three
// levels down, counting the header as the first.
std::string File(std::vector<Piece> nodechildren, const std::string& matrix = Identity())
{
    return ChunkWriter::Write(Make(ChunkWriter::HeaderId, ChunkWriter::Int(2),
                                   {Make(ChunkWriter::NodeId, matrix, std::move(nodechildren))}));
}

} // namespace

// Runs the same bytes through both ways of loading and keeps what the last load printed. Loads are
// unmanaged by default; a test that wants two loads to share a factory passes 0 or calls
// Model::Load itself.
class ModelFileTest : public AssetTest
{
protected:
    CurrentFolder folder;

    // Loads bytes written to a file of that name; the printed lines are kept.
    Model* LoadBytes(const std::string& bytes, const std::string& name = "m.mdl",
                     int32_t flags = Asset::Unmanaged)
    {
        // A file of the same name is written over, so the cases of a loop can all use m.mdl.
        folder.Write(name, bytes);
        PrintCapture capture;
        Model* model = Model::Load(folder.Path(name), flags);
        lines = capture.lines;
        return model;
    }

    // Loads without a file, so no path can appear in the messages. It replaces the kept lines too:
    // checks on what LoadBytes printed have to come before this call.
    Model* LoadStream(const std::string& bytes)
    {
        PrintCapture capture;
        Model* model = LoadModelFromMemory(bytes);
        lines = capture.lines;
        return model;
    }

    // True only for a whole line that matches exactly; a line that merely contains the text does
    // not count.
    bool Printed(const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The output of the latest LoadBytes or LoadStream, not a record of the whole test.
    std::vector<std::string> lines;
};

// Builds a three-level model with a key, colour, texture coordinate, material or scale set at
// various places, writes it, reads it back and compares. The source stays alive until the end
// because the normals are compared with it.
TEST_F(ModelFileTest, TheWriterAndTheReaderAgree)
{
    Model* root = Model::Box();
    root->SetPosition(1, 2, 3);
    root->SetRotation(0, 90, 0);
    root->color[0] = Vec4(0.5f, 0.25f, 1, 0.75f);
    root->SetKeyValue("name", "root");
    root->SetKeyValue("other", "value");
    Surface* surface = root->GetSurface(0);
    surface->SetVertexColor(0, 1, 0.5f, 0, 1);
    surface->SetVertexTexCoords(0, 0.25f, 0.75f, 1);
    Model* child = Model::Sphere(4, root);
    child->SetKeyValue("name", "child");
    child->SetScale(2, 2, 2);
    Model* wide = Model::Create(child);
    Surface* big = wide->AddSurface();
    // The last index, 69999, is above 65535, the highest that two bytes can hold. The surface must
    // therefore use four-byte indices, and the file must carry them through.
    for (int v = 0; v < 70000; ++v)
        big->AddVertex(Vec3(float(v % 7), float(v % 11), 0));
    big->AddTriangle(0, 1, 69999);
    ASSERT_EQ(big->bytesperindice, 4);
    folder.Write("texture.mat", "diffuse=1,0,0,1\n");
    Material* material = Material::Load("texture.mat");
    surface->SetMaterial(material);
    // The surface holds its own reference by now, so the test's can go.
    material->Release();

    // Flags of 0 instead of the default Unmanaged let the later load of the same path find this
    // factory.
    Model* loaded = LoadBytes(ChunkWriter::Write(root), "round.mdl", 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(Printed("Loading model \"" + folder.Path("round.mdl") + "\""));
    EXPECT_EQ(loaded->GetKeyValue("name"), "root");
    EXPECT_EQ(loaded->GetKeyValue("other"), "value");
    EXPECT_TRUE(loaded->modelroot);
    EXPECT_NEAR(loaded->GetPosition().x, 1, 1e-6f);
    EXPECT_NEAR(loaded->GetRotation().y, 90, 1e-3f);
    EXPECT_EQ(loaded->color[0], Vec4(0.5f, 0.25f, 1, 0.75f));
    ASSERT_EQ(loaded->CountSurfaces(), 1);
    Surface* read = loaded->GetSurface(0);
    EXPECT_EQ(read->CountVertices(), 24);
    EXPECT_EQ(read->CountTriangles(), 12);
    Vec4 colour = read->GetVertexColor(0);
    EXPECT_EQ(colour.x, 1.0f);
    // Colours are kept in bytes, and 0.5 * 255 = 127.5 falls between two of them. Half a step is
    // the most that rounding can lose; 1 and 0 come back exactly.
    EXPECT_NEAR(colour.y, 0.5f, 0.5f / 255);
    EXPECT_EQ(colour.z, 0.0f);
    EXPECT_EQ(colour.w, 1.0f);
    EXPECT_EQ(Pair(read->GetVertexTexCoords(0, 1)), std::make_pair(float(0.25f), float(0.75f)));
    EXPECT_EQ(read->GetVertexNormal(5), surface->GetVertexNormal(5));
    ASSERT_NE(read->GetMaterial(), nullptr);
    EXPECT_EQ(read->GetMaterial()->path, folder.Path("texture.mat"));
    ASSERT_EQ(loaded->CountChildren(), 1);
    Entity* readchild = loaded->GetChild(0);
    EXPECT_EQ(readchild->GetKeyValue("name"), "child");
    EXPECT_TRUE(readchild->limb);
    EXPECT_NEAR(readchild->GetScale().x, 2, 1e-5f);
    EXPECT_EQ(static_cast<Model*>(readchild)->GetSurface(0)->CountVertices(), 112);
    Model* readwide = static_cast<Model*>(readchild->GetChild(0));
    EXPECT_EQ(readwide->GetSurface(0)->bytesperindice, 4);
    EXPECT_EQ(readwide->GetSurface(0)->GetTriangleVertex(0, 2), 69999);

    // The driver counts the file while an instance holds it; a second load shares it.
    EXPECT_EQ(driver->CountModelFactories(), 1);
    Model* again = Model::Load(folder.Path("round.mdl"));
    EXPECT_EQ(again->GetSurface(0), read);
    // One reference for each living instance, loaded and again.
    EXPECT_EQ(loaded->factory->refcount, 2);
    again->Release();
    PrintCapture capture;
    loaded->Release();
    // The last instance takes the factory with it, which prints the line checked next.
    EXPECT_EQ(driver->CountModelFactories(), 0);
    EXPECT_EQ(capture.lines.back(), "Deleting model \"" + folder.Path("round.mdl") + "\"");
    root->Release();
}

TEST_F(ModelFileTest, MalformedFilesAreRefusedWholly)
{
    // Works on its own copy of the chunk and makes one header field lie: the child count if count
    // is true, else the data size. The data itself stays valid, so only the false number can cause
    // the refusal.
    auto forged = [](Piece chunk, bool count, int32_t value)
    {
        (count ? chunk.forgecount : chunk.forgesize) = true;
        (count ? chunk.childcount : chunk.datasize) = value;
        return chunk;
    };
    // This piece and the 1023 around it make 1024, and the header brings the depth to one more
    // than the chain that the next test reads.
    Piece deep = Make(9, "");
    // With the header, 1025 chunks deep.
    for (int i = 0; i < 1023; ++i)
        deep = Make(9, "", Pieces(std::move(deep)));
    std::string nan = Identity(std::numeric_limits<float>::quiet_NaN());
    // Each case breaks one rule. The cut matrix has 60 of its 64 bytes; nine 16-bit indices need
    // 18 bytes and get 6; two normals stand against three positions; index 3 is one past the
    // vertices 0 to 2. In the overflow case 2^30 * 2^30 = 2^60, which 32-bit arithmetic would cut
    // to 0 and so accept with no values at all.
    struct Case
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"negative data size", ChunkWriter::Write(forged(Make(1, ChunkWriter::Int(1)), false, -8))},
        {"oversized data size", ChunkWriter::Write(forged(Make(1, ChunkWriter::Int(1)), false, 1 << 30))},
        {"negative child count", ChunkWriter::Write(forged(Make(1, ChunkWriter::Int(1)), true, -1))},
        {"oversized child count", ChunkWriter::Write(forged(Make(1, ChunkWriter::Int(1)), true, 1 << 30))},
        {"nested 1025 deep", ChunkWriter::Write(Make(1, ChunkWriter::Int(1), {deep}))},
        {"matrix beyond its chunk", File({}, Identity().substr(0, 60))},
        {"vertex array beyond its chunk", File({Make(10, "", {Array(300, 1, 8, 3, Floats({0, 0, 0}))})})},
        {"count overflowing", File({Make(10, "", {Array(0x40000000, 1, 9, 0x40000000, "")})})},
        {"properties beyond their chunk",
         File({Make(7, ChunkWriter::Int(2) + ChunkWriter::Text("name") + ChunkWriter::Text("x"))})},
        {"unended string", File({Make(7, ChunkWriter::Int(1) + "name")})},
        {"normals of the wrong size", File({OneTriangle({Array(2, 2, 8, 3, Floats({0, 0, 1, 0, 0, 1}))})})},
        {"positions not whole vertices", File({Make(10, "", {Array(1, 1, 8, 2, Floats({0, 0}))})})},
        {"an index equal to the vertex count",
         File({Make(
             10, "",
             {Array(3, 1, 8, 3, Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})), Indices(3, 4, Shorts({0, 1, 3}))})})},
        {"indices beyond their chunk", File({Make(10, "", {Indices(9, 4, Shorts({0, 1, 2}))})})},
        {"a NaN in a matrix", File({}, nan)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A refused file gives null, not a model with the parts read so far, and the count shows
        // that its half-built factory is gone too.
        EXPECT_EQ(LoadBytes(c.bytes), nullptr);
        EXPECT_TRUE(Printed("Error: Model file is corrupt \"" + folder.Path("m.mdl") + "\"."));
        EXPECT_TRUE(Printed("Error: Failed to load model \"" + folder.Path("m.mdl") + "\"."));
        EXPECT_EQ(driver->CountModelFactories(), 0);
        EXPECT_EQ(LoadStream(c.bytes), nullptr);
        EXPECT_EQ(driver->CountModelFactories(), 0);
    }
}

TEST_F(ModelFileTest, ANodeChain1024ChunksDeepIsRead)
{
    // Read into a factory's template only: instancing and destroying a hierarchy detach and
    // re-place every subtree, which is slow at this depth under the sanitizers.
    Piece node = Make(ChunkWriter::NodeId, Identity());
    // The innermost node and 1022 around it make 1023, and the header makes 1024 chunks, the
    // deepest nesting that the tests expect to be read.
    for (int i = 0; i < 1022; ++i)
        node = Make(ChunkWriter::NodeId, Identity(), Pieces(std::move(node)));
    std::string bytes = ChunkWriter::Write(Make(1, ChunkWriter::Int(1), Pieces(std::move(node))));
    BankStream* stream = MemoryStream(bytes);
    // Made by hand and not through Model::Load, so the test owns the reference and releases it
    // itself.
    ModelFactory* factory = new ModelFactory;
    ASSERT_TRUE(factory->ReadChunks(stream, 0));
    // Starts at 1 for the template itself, which stands for the outermost node. The header has no
    // entity, hence 1023 and not 1024.
    int depth = 1;
    for (Entity* e = factory->model; e->CountChildren() > 0; e = e->GetChild(0))
        ++depth;
    EXPECT_EQ(depth, 1023);
    factory->Release();
    stream->Release();
}

TEST_F(ModelFileTest, ShortFilesGiveNullThroughBothForms)
{
    // The longest of these has five bytes, too few for even two 32-bit numbers. Size 0 is the
    // empty file.
    for (size_t size = 0; size < 6; ++size)
    {
        SCOPED_TRACE(size);
        std::string bytes = File({OneTriangle()}).substr(0, size);
        EXPECT_EQ(LoadBytes(bytes), nullptr);
        EXPECT_TRUE(Printed("Error: Failed to load model \"" + folder.Path("m.mdl") + "\"."));
        EXPECT_EQ(LoadStream(bytes), nullptr);
    }
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

TEST_F(ModelFileTest, LinesOfTheReader)
{
    EXPECT_EQ(LoadBytes("", "none.mdl"), nullptr);
    // LoadBytes has just created this file. It has to be gone for the next load to print that the
    // file cannot be read.
    std::remove(folder.Path("none.mdl").c_str());
    PrintCapture capture;
    EXPECT_EQ(Model::Load(folder.Path("none.mdl")), nullptr);
    // The whole list is compared, so an extra line or another order fails as well.
    EXPECT_EQ(capture.lines,
              (std::vector<std::string>{"Loading model \"" + folder.Path("none.mdl") + "\"",
                                        "Failed to read file " + folder.Path("none.mdl"),
                                        "Error: Failed to load model \"" + folder.Path("none.mdl") + "\"."}));
    // Chunk 9 is unknown and carries a valid properties chunk. Its key "a" must not reach the
    // node, since the children are skipped with it, while the triangle after it is still read.
    Model* unknown =
        LoadBytes(File({Make(9, "xyz", {Make(7, ChunkWriter::Properties({{"a", "b"}}))}), OneTriangle()}));
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(Printed("Unknown chunk in model file."));
    EXPECT_EQ(unknown->GetKeyValue("a"), "");
    unknown->Release();
    // The bytes are a valid model; the name's .ser ending alone makes the difference.
    EXPECT_EQ(LoadBytes(File({}), "m.ser"), nullptr);
    EXPECT_TRUE(Printed("Error: Model file is corrupt \"" + folder.Path("m.ser") + "\"."));
    EXPECT_TRUE(Printed("Error: Failed to load model \"" + folder.Path("m.ser") + "\"."));
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

TEST_F(ModelFileTest, MisplacedChunksAreSkippedWithTheirSubtrees)
{
    // Out of place are a vertex array and a header directly under a node, a node inside an unknown
    // chunk, and a second node at the top. Only the triangle directly under the first node counts,
    // hence one surface and no children.
    std::string bytes = ChunkWriter::Write(
        Make(1, ChunkWriter::Int(1),
             {Make(ChunkWriter::NodeId, Identity(),
                   {Array(3, 1, 8, 3, Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})), Make(1, ChunkWriter::Int(7)),
                    Make(9, "", {Make(ChunkWriter::NodeId, Identity(), {OneTriangle()}), Make(10, "", {})}),
                    OneTriangle()}),
              Make(ChunkWriter::NodeId, Identity(), {OneTriangle()})}));
    Model* model = LoadBytes(bytes);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->CountChildren(), 0);
    EXPECT_EQ(model->CountSurfaces(), 1);
    model->Release();
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

TEST_F(ModelFileTest, ByteIndicesAreWidenedAndColoursOfTheWrongSizeIgnored)
{
    // The byte indices 2, 1, 0 come after the triangle's 16-bit ones and replace them, which shows
    // in the reversed order. The explicit length of 3 keeps the final zero byte. The colour array
    // has two entries for three vertices and is dropped without refusing the file, unlike normals
    // of the wrong size.
    Model* model = LoadBytes(File({OneTriangle(
        {Indices(3, 2, std::string("\x02\x01\x00", 3)), Array(2, 4, 2, 4, std::string(8, '\x10'))})}));
    ASSERT_NE(model, nullptr);
    Surface* surface = model->GetSurface(0);
    EXPECT_EQ(surface->bytesperindice, 2);
    EXPECT_EQ(surface->GetTriangleVertex(0, 0), 2);
    EXPECT_EQ(surface->GetTriangleVertex(0, 2), 0);
    EXPECT_EQ(surface->arrays[Surface::Colors], nullptr);
    model->Release();
}

TEST_F(ModelFileTest, CollisionNodesAndShapeFilesGiveTheTemplateItsShape)
{
    Model* root = Model::Box();
    Model* hull = Model::Box(2.0f, root);
    // The child's name decides the template's shape: "collision" gives a convex hull, and
    // "CollisionMesh" below gives a mesh of polygons. The child itself is hidden in the instance.
    hull->SetKeyValue("name", "collision");
    Model* loaded = LoadBytes(ChunkWriter::Write(root), "c.mdl");
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->factory->model->GetShape(), nullptr);
    EXPECT_EQ(loaded->factory->model->GetShape()->kind, Shape::ConvexHullKind);
    EXPECT_TRUE(loaded->GetChild(0)->hidden);
    loaded->Release();

    hull->SetKeyValue("name", "CollisionMesh");
    Model* mesh = LoadBytes(ChunkWriter::Write(root), "c.mdl");
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->factory->convexcollision);
    EXPECT_EQ(mesh->factory->model->GetShape()->kind, Shape::PolyMeshKind);
    // Sets the shape of the instance, not of the template: 2 gives it a convex hull, although the
    // template's shape is a polygon mesh, and 0 takes the shape away.
    mesh->SetGeometryShape(2);
    ASSERT_NE(mesh->GetShape(), nullptr);
    EXPECT_EQ(mesh->GetShape()->kind, Shape::ConvexHullKind);
    mesh->SetGeometryShape(0);
    EXPECT_EQ(mesh->GetShape(), nullptr);
    mesh->Release();

    Shape* box = Shape::Box();
    ASSERT_TRUE(box->Save(folder.Path("p.phy")));
    box->Release();
    // This model has no surface and no collision child, so the box can only come from p.phy, the
    // shape file with the model's name.
    Model* plain = Model::Create();
    Model* withfile = LoadBytes(ChunkWriter::Write(plain), "p.mdl");
    plain->Release();
    ASSERT_NE(withfile, nullptr);
    ASSERT_NE(withfile->factory->model->GetShape(), nullptr);
    EXPECT_EQ(withfile->factory->model->GetShape()->kind, Shape::BoxKind);
    withfile->Release();
    root->Release();
}

TEST_F(ModelFileTest, TheReaderRestoresTheCurrentWorld)
{
    World* world = World::Create();
    Model* model = LoadBytes(File({OneTriangle()}));
    EXPECT_EQ(World::GetCurrent(), world);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->world, world);
    // The template belongs to no world, while the instance joins the current one. The reader has
    // to put the current world aside while it reads, and put it back afterwards.
    EXPECT_EQ(model->factory->model->world, nullptr);
    // A refused file leaves the reader by another way, and the current world must be back after
    // that one too.
    EXPECT_EQ(LoadBytes(File({}, Identity(INFINITY))), nullptr);
    EXPECT_EQ(World::GetCurrent(), world);
    model->Release();
    world->Release();
    // The current world is a global setting, so it is cleared for the tests that follow.
    World::SetCurrent(nullptr);
}

namespace
{

// What the instance's "Start" loads: the same file, once, from inside the load that made it.
std::string reloadpath;
// The instance made inside the load, kept so that the test can compare and release it.
Model* reloaded = nullptr;
// Stays true from the first call to the end of the test, which limits the nesting to one load.
bool reloading = false;

int ReloadFromStart(lua_State*)
{
    // The instance made here runs "Start" too.
    if (reloading)
        return 0;
    // Set before the load, because the inner instance's "Start" runs during it and would otherwise
    // load again without end.
    reloading = true;
    reloaded = Model::Load(reloadpath);
    return 0;
}

} // namespace

TEST_F(ModelFileTest, AnInstancesStartMayLoadTheSameFileAgain)
{
    folder.Write("Scripts/Error.lua", "function LuaErrorHandler(message) return message end\n");
    Interpreter::Reset();
    // Registered in the state that Interpreter::L holds after Reset, and before a script that
    // calls it can run.
    lua_pushcfunction(Interpreter::L, ReloadFromStart);
    lua_setglobal(Interpreter::L, "LoadModelAgain");
    folder.Write("Scripts/Reload.lua", "function Script:Start() LoadModelAgain() end\n");
    folder.Write("r.mdl", File({OneTriangle()}));
    reloadpath = folder.Path("r.mdl");
    Model* first = Model::Load(reloadpath);
    ASSERT_NE(first, nullptr);
    ModelFactory* factory = first->factory;
    // The script goes on the template, so instances made from now on run its "Start". The first
    // instance exists already and does not.
    ASSERT_TRUE(factory->model->SetScript(folder.Path("Scripts/Reload.lua"), false));

    // While this instance is being made, its "Start" loads the same path. Both loads must use the
    // factory that is already there, and each must return an instance of its own.
    Model* second = Model::Load(reloadpath);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded, second);
    EXPECT_EQ(second->factory, factory);
    EXPECT_EQ(reloaded->factory, factory);
    EXPECT_EQ(reloaded->CountSurfaces(), 1);
    for (Model* model : {reloaded, second, first})
        model->Release();
    reloaded = nullptr;
    reloading = false;
    lua_State* state = Interpreter::L;
    // Cleared before the state is closed, so the engine is not left pointing at a closed state.
    Interpreter::L = nullptr;
    lua_close(state);
}

// A file assembled from the layout: under a moved and turned root, bone 1 with a two-frame
// "walk", a model riding on it and bone 0 below it with one frame of its own.
TEST_F(ModelFileTest, BonesAndAnimationsAreRead)
{
    // Moved and turned on purpose: with an identity root, an inverse bind matrix taken relative to
    // the world instead of the root would pass the checks too.
    const Mat4 root = Placed(Vec3(1, 2, 3), Vec3(10, 20, 30));
    const std::vector<Mat4> walk = {Placed(Vec3(0, 1, 0)), Placed(Vec3(0, 2, 0), Vec3(90, 0, 0))};
    Piece inner = BoneChunk(Placed(Vec3(0, 1, 0), Vec3(0, 0, 30)), 0, {Animation({walk[1]}, "walk")});
    Piece bone =
        BoneChunk(Placed(Vec3(0, 1, 0), Vec3(0, 0, 45)), 1,
                  {Animation(walk, "walk"), Make(ChunkWriter::NodeId, Identity(), {OneTriangle()}), inner});
    Model* model = LoadBytes(File({bone}, Rows(root)));
    ASSERT_NE(model, nullptr);
    // On because "walk" has two frames; the one-frame file at the end of this test leaves it off.
    EXPECT_TRUE(model->factory->occlusionculling);
    ASSERT_EQ(model->CountChildren(), 1);
    Entity* first = model->GetChild(0);
    ASSERT_EQ(first->GetClass(), Object::BoneClass);
    ASSERT_EQ(first->CountChildren(), 2);
    // An instance lists its children in the reverse of the template's order.
    const bool bonefirst = first->GetChild(0)->GetClass() == Object::BoneClass;
    Entity* second = first->GetChild(bonefirst ? 0 : 1);
    Entity* rider = first->GetChild(bonefirst ? 1 : 0);
    ASSERT_EQ(second->GetClass(), Object::BoneClass);
    ASSERT_EQ(rider->GetClass(), Object::ModelClass);
    EXPECT_TRUE(model->modelroot);
    EXPECT_FALSE(model->limb);
    for (Entity* limb : {first, second, rider})
    {
        EXPECT_TRUE(limb->limb);
        EXPECT_FALSE(limb->modelroot);
    }

    // The instance's own bones, at their indices; the template keeps its own.
    ASSERT_EQ(model->bones.size(), 2u);
    EXPECT_EQ(model->bones[1], first);
    EXPECT_EQ(model->bones[0], second);
    EXPECT_EQ(static_cast<Bone*>(first)->boneindex, 1);
    Model* templ = model->factory->model;
    ASSERT_EQ(templ->bones.size(), 2u);
    EXPECT_EQ(templ->bones[1], templ->GetChild(0));
    // Each inverse bind takes the root's space to the bone's as it was read: the bone's global
    // matrix after it gives the root's.
    for (Model* owner : {model, templ})
        for (Bone* b : owner->bones)
        {
            // For a bone that has not moved since it was read, the inverse bind and its global
            // matrix cancel out and leave the root's matrix. Only three columns are compared; the
            // fourth holds no part of the rotation or position.
            OracleMatrix product =
                OracleProduct(OracleOf(b->inversebindmatrix), OracleOf(b->GetMatrix(true)));
            OracleMatrix expected = OracleOf(owner->GetMatrix(true));
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(product[i][j], expected[i][j], 1e-5)
                        << b->boneindex << " [" << i << "][" << j << "]";
        }

    // Keys on the nodes that carry them; lengths and names on their ancestors.
    ASSERT_EQ(first->CountAnimations(), 1);
    // A key is seven numbers, three for the position and four for the quaternion, so two frames
    // make 14.
    ASSERT_EQ(first->animationsequences[0].size(), 14u);
    const Quat turned(Vec3(90, 0, 0));
    const std::vector<float> keys = {0, 1, 0, 0, 0, 0, 1, 0, 2, 0, turned.x, turned.y, turned.z, turned.w};
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_NEAR(first->animationsequences[0][i], keys[i], 1e-6) << i;
    EXPECT_EQ(second->animationsequences[0].size(), 7u);
    // The root lists the sequence because a descendant carries it, but has no keys of its own. The
    // rider has no animated descendant and lists nothing.
    EXPECT_EQ(model->CountAnimations(), 1);
    EXPECT_TRUE(model->animationsequences[0].empty());
    EXPECT_EQ(rider->CountAnimations(), 0);
    // Bone 0's "walk" has one frame and is read after the two-frame one above it. It must not
    // shorten the length that the ancestors already have.
    EXPECT_EQ(model->GetAnimationLength(0), 2);
    EXPECT_EQ(first->GetAnimationLength(0), 2);
    EXPECT_EQ(second->GetAnimationLength(0), 1);
    EXPECT_EQ(model->FindAnimationSequence("WALK"), 0);
    EXPECT_EQ(first->FindAnimationSequence("walk"), 0);
    // Bone 0 has keys, but names go to the ancestors of the node that carries them, and no
    // animated node lies below it. Bone 1 knows the name as the ancestor of bone 0. The search
    // ignores letter case, as "WALK" shows.
    EXPECT_EQ(second->FindAnimationSequence("walk"), -1);
    for (Entity* e : {static_cast<Entity*>(model), first, second})
        EXPECT_EQ(e->animationlengths.size(), e->animationsequences.size());
    model->Release();

    // One frame leaves occlusion culling off.
    Model* still = LoadBytes(File({BoneChunk(Placed(Vec3()), 0, {Animation({walk[0]}, "")})}));
    ASSERT_NE(still, nullptr);
    EXPECT_FALSE(still->factory->occlusionculling);
    EXPECT_FALSE(still->occlusionculling);
    still->Release();
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

// The tools' rig through the writer in both versions: the same skeleton and keys, names only in
// version 2, and each bone's box fitted to the vertices it weighs at 0.5 or more.
TEST_F(ModelFileTest, TheRigInBothVersions)
{
    // Kept to the end, since both versions are written from it and the bones read are compared
    // with its own.
    Model* rig = ChunkWriter::Rig();
    for (int32_t version : {2, 1})
    {
        SCOPED_TRACE(version);
        Model* model = LoadBytes(ChunkWriter::Write(rig, version));
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->bones.size(), 4u);
        EXPECT_EQ(model->CountAnimations(), 2);
        EXPECT_EQ(model->animationlengths, (std::vector<int32_t>{4, 3}));
        // Version 1 carries no names, so the sequence is there and counted but cannot be found by
        // name.
        EXPECT_EQ(model->FindAnimationSequence("bend"), version == 2 ? 1 : -1);
        for (int32_t i = 0; i < 4; ++i)
        {
            Bone* bone = model->bones[size_t(i)];
            ASSERT_NE(bone, nullptr);
            EXPECT_EQ(bone->GetKeyValue("name"), "bone" + std::to_string(i));
            Bone* source = static_cast<Bone*>(rig->FindChild("bone" + std::to_string(i)));
            // A trailing sequence without keys is not written: bone 3 reads one sequence.
            ASSERT_EQ(bone->CountAnimations(), i == 3 ? 1 : 2);
            for (size_t s = 0; s < size_t(bone->CountAnimations()); ++s)
            {
                ASSERT_EQ(bone->animationsequences[s].size(), source->animationsequences[s].size()) << i;
                // A quaternion and its negative stand for the same rotation, so the values are
                // compared without their signs.
                for (size_t k = 0; k < source->animationsequences[s].size(); ++k)
                    EXPECT_NEAR(std::abs(bone->animationsequences[s][k]),
                                std::abs(source->animationsequences[s][k]), 1e-6)
                        << i << " " << s << " " << k;
            }
            // The box: the weighed vertices in the bone's space (the rig's bones are not turned).
            Surface* skin = model->GetSurface(0);
            const Vec3 origin = bone->GetPosition(true);
            // The first vertex that counts sets both corners. Starting from zero corners instead
            // would stretch the box to the bone's origin.
            bool any = false;
            Vec3 low, high;
            for (int32_t v = 0; v < skin->CountVertices(); ++v)
                for (int32_t slot = 0; slot < 4; ++slot)
                    if (skin->GetVertexBoneIndice(v, slot) == i && skin->GetVertexBoneWeight(v, slot) >= 0.5f)
                    {
                        const Vec3 p = skin->GetVertexPosition(v) - origin;
                        low = any ? Math::Min(low, p) : p;
                        high = any ? Math::Max(high, p) : p;
                        any = true;
                    }
            // No vertex weighs 0.5 or more on bone 3. Its corners keep their starting values, and
            // the bone's box must match these.
            EXPECT_EQ(any, i != 3);
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR(bone->localaabb.min[k], low[k], 1e-5) << i;
                EXPECT_NEAR(bone->localaabb.max[k], high[k], 1e-5) << i;
            }
        }
        model->Release();
    }
    rig->Release();
}

TEST_F(ModelFileTest, InstancesAndCopiesOwnTheirSkeletons)
{
    Model* rig = ChunkWriter::Rig();
    folder.Write("rig.mdl", ChunkWriter::Write(rig));
    rig->Release();
    Model* a = Model::Load(folder.Path("rig.mdl"));
    Model* b = Model::Load(folder.Path("rig.mdl"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->factory, b->factory);
    Model* templ = a->factory->model;
    auto values = [](Entity* e)
    {
        Quat q = e->GetQuaternion();
        return std::vector<float>{q.x, q.y, q.z, q.w};
    };
    // Taken before any frame is set, so that a change to the template by either instance would
    // show.
    std::vector<std::vector<float>> rest;
    for (Bone* bone : templ->bones)
        rest.push_back(values(bone));
    // The two instances play different sequences at frames between two keys, so a bone shared by
    // both would show the wrong pose in one of them.
    a->SetAnimationFrame(1.5, 1, "walk");
    b->SetAnimationFrame(0.5, 1, "bend");
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(a->bones[i], b->bones[i]);
        EXPECT_EQ(a->bones[i]->FindModelRoot(), a);
        EXPECT_EQ(b->bones[i]->FindModelRoot(), b);
        EXPECT_EQ(a->bones[i]->owner, a);
        // The template stands in its rest pose.
        EXPECT_EQ(values(templ->bones[i]), rest[i]);
    }
    EXPECT_NE(values(a->bones[1]), values(b->bones[1]));
    // Bend has no keys on bone 3: it keeps the rest pose.
    EXPECT_EQ(values(b->bones[3]), rest[3]);

    Entity* copy = a->Copy();
    ASSERT_EQ(copy->bones.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(copy->bones[i], a->bones[i]);
        EXPECT_EQ(copy->bones[i]->FindModelRoot(), copy);
        // The copy takes the pose that the instance has now, not the rest pose of the template.
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(values(copy->bones[i])[k], values(a->bones[i])[k], 1e-6) << i;
    }
    // Destroying a bone empties its entry in its own skeleton only.
    copy->bones[3]->Release();
    EXPECT_EQ(copy->bones[3], nullptr);
    EXPECT_NE(a->bones[3], nullptr);
    // The skeleton has an empty entry by now, and releasing the copy has to cope with it.
    copy->Release();
    a->Release();
    b->Release();
    EXPECT_EQ(driver->CountModelFactories(), 0);
}

// Bones and animations the reader refuses (the corrupt line and the failure line) or skips with
// their subtrees.
TEST_F(ModelFileTest, BonesAndAnimationsRefusedOrSkipped)
{
    const Mat4 up = Placed(Vec3(0, 1, 0));
    const std::string frame = Rows(up);
    // A matrix with a row of zeros has no inverse, and a bone needs one for its inverse bind
    // matrix.
    Mat4 flat = up;
    flat.rows[1] = Vec4(0, 0, 0, 0);
    // A chain of nodes 200 deep with animation chunks on the deepest: each chunk grows a sequence
    // on every ancestor.
    Piece chain = Make(ChunkWriter::NodeId, Identity(), std::vector<Piece>(200, Animation({}, "")));
    for (int i = 0; i < 198; ++i)
        chain = Make(ChunkWriter::NodeId, Identity(), Pieces(std::move(chain)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mat4 nankey = up;
    nankey.rows[3].y = nan;
    struct Case
    {
        const char* name;
        std::string bytes;
        // False only for the top-level bone. It is skipped as misplaced, which leaves a file
        // without a model: the load fails, but the file is not called corrupt.
        bool corrupt;
    } cases[] = {
        {"a top-level bone", ChunkWriter::Write(Make(1, ChunkWriter::Int(2), {BoneChunk(up, 0)})), false},
        {"bone index 256", File({BoneChunk(up, 256)}), true},
        {"bone index 2^31 - 1", File({BoneChunk(up, INT32_MAX)}), true},
        {"a bone without its index", File({Make(ChunkWriter::BoneId, frame)}), true},
        {"frames -1", File({Make(ChunkWriter::AnimationId, ChunkWriter::Int(-1) + ChunkWriter::Text("a"))}),
         true},
        {"one frame past the chunk",
         File({Make(ChunkWriter::AnimationId, ChunkWriter::Int(2) + frame + ChunkWriter::Text("a"))}), true},
        {"a name without its zero",
         File({Make(ChunkWriter::AnimationId, ChunkWriter::Int(1) + frame + "walk")}), true},
        {"NaN in a key", File({Animation({nankey}, "a")}), true},
        {"a singular bone matrix", File({BoneChunk(flat, 0)}), true},
        {"the sequence-entry bound",
         ChunkWriter::Write(Make(1, ChunkWriter::Int(2), Pieces(std::move(chain)))), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadBytes(c.bytes), nullptr);
        // Compared with the flag and not just expected, so an unwanted corrupt line fails the test
        // as well.
        EXPECT_EQ(Printed("Error: Model file is corrupt \"" + folder.Path("m.mdl") + "\"."), c.corrupt);
        EXPECT_TRUE(Printed("Error: Failed to load model \"" + folder.Path("m.mdl") + "\"."));
        EXPECT_EQ(LoadStream(c.bytes), nullptr);
        EXPECT_EQ(driver->CountModelFactories(), 0);
    }

    // Skipped: an animation under a surface and under the header, a surface under a bone. A
    // negative bone index registers nowhere.
    Model* model = LoadBytes(ChunkWriter::Write(Make(
        1, ChunkWriter::Int(2),
        {Animation({up}, "header"), Make(ChunkWriter::NodeId, Identity(),
                                         {Make(ChunkWriter::SurfaceId, "", {Animation({up}, "surface")}),
                                          BoneChunk(up, -1, {OneTriangle(), Animation({up}, "bone")})})})));
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(Printed("Error: Model file is corrupt \"" + folder.Path("m.mdl") + "\"."));
    // Three animations are in the file, but only the one on the bone counts, and the root lists it
    // as the bone's ancestor.
    EXPECT_EQ(model->CountAnimations(), 1);
    EXPECT_EQ(model->animationsequencenames, (std::vector<std::string>{"bone"}));
    // The surface directly under the node stays, although the animation inside it is skipped. The
    // one under the bone is dropped.
    EXPECT_EQ(model->CountSurfaces(), 1);
    EXPECT_TRUE(model->bones.empty());
    ASSERT_EQ(model->CountChildren(), 1);
    // The bone is still made and keeps its -1; it is only missing from the root's list, which
    // stays empty.
    EXPECT_EQ(static_cast<Bone*>(model->GetChild(0))->boneindex, -1);
    EXPECT_EQ(model->GetChild(0)->CountChildren(), 0);
    model->Release();
}

// Mutations and truncations of the engine's own model files load or are refused with the
// reader's lines, with and without a current world, through both load forms; nothing raises and
// nothing stays behind. Printing stops after the first cases, whose lines are checked.
TEST_F(ModelFileTest, MutatedFilesLoadOrAreRefused)
{
    // Valid files as a starting point, so that a small change can reach the deeper parts of the
    // reader instead of failing at the first bytes.
    std::vector<std::string> seeds = ChunkWriter::SampleFiles();
    seeds.push_back(File({OneTriangle()}));
    World* world = World::Create();
    // The world is made here and must outlive the call, which loads models with it as the current
    // world and without one.
    LoadMutatedModels(seeds, 4321, 20000, 2000, folder, world);
    world->Release();
}

} // namespace Tandrevel
