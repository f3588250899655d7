/*
 * Turns a model file into a template hierarchy of nodes, surfaces and animation sequences, and
 * hands out instances of it. Load finds a cached factory or makes one and runs Reload, which sends
 * the file either to ReadEntityStream or to ReadChunks. The chunk path is recursive: ReadChunk
 * gives the node or surface it made to the child chunks as their parent, and finishes it once they
 * are done. The fields version, model and convexcollision carry results from earlier chunks to
 * later steps, so the order of reading matters. A broken rule is recorded through Fail, and the
 * outer functions test that message before they keep a template.
 */
#include "assets/ModelFactory.h"

#include "assets/Chunk.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "core/String.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "physics/Shape.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/Bone.h"
#include "scene/LoadBudget.h"
#include "scene/World.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace Tandrevel
{

namespace
{

// Chunk kinds.
constexpr int32_t HeaderChunk = 1;
constexpr int32_t NodeChunk = 2;
constexpr int32_t OtherNodeChunk = 3;
constexpr int32_t BoneChunk = 4;
constexpr int32_t VertexArrayChunk = 5;
constexpr int32_t IndicesChunk = 6;
constexpr int32_t PropertiesChunk = 7;
constexpr int32_t AnimationChunk = 8;
constexpr int32_t SurfaceChunk = 10;

// The surface array of each vertex-array kind (1 to 8) with its attribute location, type code,
// components and bytes per vertex; texture coordinates take set 1 once set 0 exists.
struct ArrayKind
{
    Surface::Attribute attribute;
    int32_t location, type, components, bytes;
};
// Indexed by kind - 1, so the order of the rows is part of the file format: kind 3 picks the third
// row, TexCoords0 at location 2 with 8 bytes per vertex.
constexpr ArrayKind ArrayKinds[8] = {
    {Surface::Positions, 0, VertexArray::Float, 3, 12},
    {Surface::Normals, 1, VertexArray::Float, 3, 12},
    {Surface::TexCoords0, 2, VertexArray::Float, 2, 8},
    {Surface::Colors, 5, VertexArray::UnsignedByte, 4, 4},
    {Surface::Tangents, 7, VertexArray::Float, 3, 12},
    {Surface::Binormals, 6, VertexArray::Float, 3, 12},
    {Surface::BoneIndices, 9, VertexArray::UnsignedByte, 4, 4},
    {Surface::BoneWeights, 8, VertexArray::UnsignedByte, 4, 4},
};

// The layout size of each surface array, by attribute.
int32_t LayoutBytes(int32_t attribute)
{
    for (const ArrayKind& kind : ArrayKinds)
        if (kind.attribute == attribute)
            return kind.bytes;
    // TexCoords1 has no row because ReadVertexArray turns a second kind 3 array into it. An
    // attribute without a known size gets 0, so CheckSurface accepts such an array only when it is
    // empty.
    return attribute == Surface::TexCoords1 ? 8 : 0;
}

// Bytes per element for the type code of a vertex-array chunk. A code not listed counts as 1 byte.
int32_t ElementSize(int32_t datatype)
{
    switch (datatype)
    {
    case 4:
        return 2;
    case 7:
    case 8:
        return 4;
    case 9:
        return 8;
    default:
        return 1;
    }
}

// The current world is none while a file is read, and is restored on every way out.
class NoWorldScope
{
public:
    NoWorldScope() : previous(World::GetCurrent()) { World::SetCurrent(nullptr); }
    ~NoWorldScope() { World::SetCurrent(previous); }
    // A copy would restore the world a second time, possibly over one set since.
    NoWorldScope(const NoWorldScope&) = delete;
    NoWorldScope& operator=(const NoWorldScope&) = delete;

private:
    World* previous;
};

// The highest bone index a vertex can name (its indices are bytes): a higher one would only grow
// the skeleton's bone vector.
constexpr int32_t MaxBoneIndex = 255;

// std::isfinite is false for NaN as well as infinity, so one bad cell refuses the matrix before it
// can spread into positions, bounds and bind matrices.
bool IsFinite(const Mat4& m)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(m.rows[row][column]))
                return false;
    return true;
}

// Model and bone nodes hold properties, animations and child nodes.
Entity* AsNode(Object* object)
{
    int32_t kind = object ? object->GetClass() : 0;
    return kind == Object::ModelClass || kind == Object::BoneClass ? static_cast<Entity*>(object) : nullptr;
}

bool IsFile(const std::string& path, uint64_t id = 0)
{
    return FileSystem::GetFileType(path, id) == 1;
}

// Releases what a field held; callers empty the field first (std::exchange), so that nothing
// reads it during the release.
void Drop(Object* field)
{
    if (field)
        field->Release();
}

} // namespace

ModelFactory::ModelFactory()
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    // Kept so that the destructor lowers the counter of the same driver, whichever one is current
    // by then.
    driver = graphics;
    if (graphics)
        ++graphics->modelfilecount;
}

// Destructors are noexcept by default, and an error raised during a release would end the program;
// noexcept(false) lets it through.
ModelFactory::~ModelFactory() noexcept(false)
{
    Drop(std::exchange(polymeshshape, nullptr));
    Drop(std::exchange(convexshape, nullptr));
    Drop(std::exchange(model, nullptr));
    if (driver)
        --static_cast<GraphicsDriver*>(driver)->modelfilecount;
    // Load empties the path of a factory that failed, and a factory made from a stream has none,
    // so neither prints this line.
    if (!path.empty())
        System::Print("Deleting model \"" + path + "\"");
}

std::string ModelFactory::GetClassName()
{
    return "ModelFactory";
}

Asset* ModelFactory::Copy()
{
    return nullptr;
}

void ModelFactory::Reset()
{
    // The cached shapes stay until the destructor, but GetShape returns null while there is no
    // template.
    Drop(std::exchange(model, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Loading

Model* Model::Load(const std::string& path, int32_t flags, uint64_t id)
{
    // This reference ends with the function. Instance gives the new model one of its own first, so
    // the factory lives on through the model.
    std::unique_ptr<ModelFactory, Object::Releaser> factory(ModelFactory::Load(path, flags, id));
    // The instance's "Start" may load this same file again: it finds the cached factory.
    return factory ? factory->Instance() : nullptr;
}

ModelFactory* ModelFactory::Load(const std::string& path, int32_t flags, uint64_t id)
{
    GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
    std::string assetpath = id ? path : FileSystem::RealPath(path);
    // With a lower-case key, two spellings such as "Models/Box.mdl" and "models/box.mdl" can share
    // one factory, while the factory's own path keeps its case.
    std::string key = String::Lower(assetpath);
    if (!(flags & Asset::Unmanaged))
        if (ModelFactory* cached = graphics->FindCached<ModelFactory>(key, id))
        {
            cached->AddRef();
            return cached;
        }
    // The loader's reference goes on every way out, a raised error included.
    std::unique_ptr<ModelFactory, Object::Releaser> factory(new ModelFactory);
    factory->driver = graphics;
    factory->workshopitem = id;
    factory->path = assetpath;
    if (!factory->Reload(flags))
    {
        factory->path.clear();
        System::Print("Error: Failed to load model \"" + assetpath + "\".");
        return nullptr;
    }
    // Added after a successful read, so a failed file is tried afresh by the next Load. Unmanaged
    // skips both the lookup and this entry and gives the caller a template of its own.
    if (!(flags & Asset::Unmanaged))
        graphics->AddAsset(factory.get(), key);
    return factory.release();
}

Model* Model::Load(Stream* stream, int32_t flags)
{
    if (!GraphicsDriver::GetCurrent() || !stream)
        return nullptr;
    std::unique_ptr<ModelFactory, Object::Releaser> factory(new ModelFactory);
    // ReadChunks also succeeds on a stream too short for a chunk, so the template has to be tested
    // as well.
    if (!factory->ReadChunks(stream, flags) || !factory->model)
        return nullptr;
    return factory->Instance();
}

bool ModelFactory::Reload(int32_t flags)
{
    occlusionculling = false;
    // The old template goes before anything can fail: a failed reload leaves none rather than a
    // stale one.
    Drop(std::exchange(model, nullptr));
    if (path.empty())
        return false;
    System::Print("Loading model \"" + path + "\"");
    // The asset file comes whole in memory, which the chunk reader walks value by value.
    std::unique_ptr<Stream, Object::Releaser> stream(FileSystem::ReadAssetFile(path, workshopitem));
    if (!stream)
    {
        System::Print("Failed to read file " + path);
        return false;
    }
    // An entity stream returns here and takes no shape file. A chunk file goes on to look for one
    // beside it, "crate.phy" for "crate.mdl".
    if (String::Lower(FileSystem::ExtractExt(path)) == "ser")
        return ReadEntityStream(stream.get());
    bool result = ReadChunks(stream.get(), flags);
    std::string shapepath = FileSystem::StripExt(path) + ".phy";
    if (model && IsFile(shapepath))
        if (Shape* shape = Shape::Load(shapepath))
        {
            model->SetShape(shape);
            shape->Release();
        }
    // A file too short to hold a chunk reads nothing and leaves no template to instance.
    return result && model;
}

bool ModelFactory::ReadEntityStream(Stream* stream)
{
    Drop(std::exchange(model, nullptr));
    failure.clear();
    if (!StreamFits(stream, 8))
        Corrupt();
    else
    {
        stream->ReadInt();
        version = stream->ReadInt();
        // The position after the head. The records are walked twice from here, once to check and
        // once to build, and the class code is peeked at before that, so the stream is put back
        // before both walks.
        const int32_t start = stream->GetPos();
        if (stream->ReadInt() != Object::ModelClass)
            Corrupt();
        else
        {
            stream->Seek(start);
            CheckStreamRecord(stream, 1);
        }
        if (failure.empty())
        {
            // Every record was checked: the stream reads without an error.
            NoWorldScope noworld;
            stream->Seek(start);
            model = static_cast<Model*>(Object::CreateFromStream(stream));
        }
    }
    if (!failure.empty())
    {
        System::Print(failure + " \"" + path + "\".");
        return false;
    }
    return true;
}

bool ModelFactory::StreamFits(Stream* stream, int64_t count)
{
    return int64_t(stream->GetSize()) - stream->GetPos() >= count;
}

bool ModelFactory::CheckStreamRecord(Stream* stream, int32_t depth)
{
    // The depth limit bounds the recursion, which deeply nested children could otherwise drive
    // until the stack ran out.
    if (depth > Entity::MaxDepth || !StreamFits(stream, 4))
        return Corrupt();
    const int32_t classcode = stream->ReadInt();
    if (classcode < Object::PivotClass || classcode > Object::CameraClass)
        return Corrupt();
    Mat4 matrix;
    AABB box;
    if (!Entity::ReadStreamTransform(stream, matrix, box))
        return Corrupt();
    // For other classes the record ends with the transform; surfaces and child records follow only
    // for a model.
    if (classcode != Object::ModelClass)
        return true;
    // A count present, and that many of the smallest items fit the bytes left; -1 otherwise.
    const auto count = [stream](int64_t itembytes)
    {
        const int32_t n = StreamFits(stream, 4) ? stream->ReadInt() : -1;
        return Entity::StreamCountFits(stream, n, itembytes) ? n : -1;
    };
    const int32_t surfaces = count(Surface::MinimumStreamBytes);
    if (surfaces < 0)
        return Corrupt();
    // The count was tested against the smallest possible surface. Earlier surfaces may have taken
    // more than that, so the bytes left are tested again for each one.
    for (int32_t i = 0; i < surfaces; ++i)
        if (!StreamFits(stream, Surface::MinimumStreamBytes) || !Surface::CheckStream(stream).empty())
            return Corrupt();
    const int32_t children = count(Entity::StreamRecordBytes);
    if (children < 0)
        return Corrupt();
    // The nested call has already recorded its failure, so false is passed up as it is.
    for (int32_t i = 0; i < children; ++i)
        if (!CheckStreamRecord(stream, depth + 1))
            return false;
    return true;
}

bool ModelFactory::ReadChunks(Stream* stream, int32_t flags)
{
    if (stream->GetSize() < 6)
        return true;
    std::unique_ptr<Chunk> root(new Chunk);
    failure.clear();
    sequenceentries = 0;
    sequenceentrylimit = stream->GetSize() / 4;
    if (!root->Read(stream))
        Corrupt();
    else if (root->id != HeaderChunk)
        return false;
    if (failure.empty())
    {
        NoWorldScope noworld;
        Drop(std::exchange(model, nullptr));
        // ReadChunk tells the real root from a nested header by this pointer. It is cleared before
        // the tree is freed.
        rootchunk = root.get();
        // The result is not needed here: a broken rule shows in failure, and an unsupported
        // version, which sets no message, leaves no template and is caught by the null test
        // further down.
        ReadChunk(root.get(), stream, nullptr, flags);
        rootchunk = nullptr;
        root.reset();
        if (!failure.empty())
            Drop(std::exchange(model, nullptr));
        else if (model)
        {
            // Waits for the whole tree, so that bones read late in the file are in place when
            // owners and bounds are set.
            for (Entity* child : model->kids)
                child->SetSkeletonOwner(model);
            model->UpdateBoneBounds(true);
        }
    }
    if (!failure.empty())
    {
        System::Print(failure + " \"" + path + "\".");
        return false;
    }
    if (!model)
        return false;
    // Has to follow the reading, because a property chunk anywhere in the tree may have cleared
    // convexcollision. The caller's world is current again by now.
    model->BuildShapeFromCollisionMeshes(nullptr, nullptr, convexcollision);
    return true;
}

bool ModelFactory::Fail(const std::string& message)
{
    if (failure.empty())
        failure = message;
    return false;
}

bool ModelFactory::Corrupt()
{
    return Fail("Error: Model file is corrupt");
}

bool ModelFactory::Fits(Chunk* chunk, Stream* stream, int64_t count)
{
    // Measured from the stream's present position, not the chunk's start: at position 120 with the
    // data ending at 200, 80 bytes fit and 81 do not. The sum is 64-bit, so a huge count cannot
    // wrap round, and a negative one is refused.
    return count >= 0 && int64_t(stream->GetPos()) + count <= chunk->DataEnd();
}

bool ModelFactory::ReadInts(Chunk* chunk, Stream* stream, int32_t* values, int32_t count)
{
    // The whole block is checked first, so a failure leaves both the values and the stream
    // position untouched.
    if (!Fits(chunk, stream, int64_t(count) * 4))
        return Corrupt();
    for (int32_t i = 0; i < count; ++i)
        values[i] = stream->ReadInt();
    return true;
}

bool ModelFactory::ReadText(Chunk* chunk, Stream* stream, std::string& text)
{
    text.clear();
    // The closing zero byte is consumed but not stored. Text that reaches the chunk's end without
    // one is corrupt, so a string cannot run on into the next chunk.
    while (Fits(chunk, stream, 1))
    {
        uint8_t byte = stream->ReadUChar();
        if (byte == 0)
            return true;
        text += char(byte);
    }
    return Corrupt();
}

bool ModelFactory::ReadChunk(Chunk* chunk, Stream* stream, Object* parent, int32_t flags)
{
    // Seeking makes a chunk independent of where the one before it stopped, for instance after a
    // skipped chunk or one with unread bytes at its end.
    stream->Seek(chunk->dataposition);
    Entity* parentnode = AsNode(parent);
    Model* parentmodel =
        parent && parent->GetClass() == Object::ModelClass ? static_cast<Model*>(parent) : nullptr;
    Surface* parentsurface =
        parent && parent->GetClass() == Object::SurfaceClass ? static_cast<Surface*>(parent) : nullptr;
    // What this chunk builds, and the parent its children receive. It stays null for the header
    // and the data chunks, so the header's children arrive without a parent and the first node
    // among them becomes the template.
    Object* made = nullptr;
    switch (chunk->id)
    {
    case HeaderChunk:
        // Only the root is a header; one further down is skipped with what it holds.
        if (chunk != rootchunk)
            return true;
        if (!ReadInts(chunk, stream, &version, 1))
            return false;
        // The version also decides whether ReadAnimation expects a name. Another value stops the
        // reading without a message in failure.
        if (version != 1 && version != 2)
            return false;
        break;
    case NodeChunk:
    case OtherNodeChunk:
        // A node with neither a parent node nor the template to become would belong to nothing.
        if (!parentnode && model)
            return true;
        made = ReadNode(chunk, stream, parentnode, false);
        if (!made)
            return false;
        break;
    case BoneChunk:
        // A bind matrix is relative to the template: a bone without a parent node has none.
        if (!parentnode)
            return true;
        made = ReadNode(chunk, stream, parentnode, true);
        if (!made)
            return false;
        break;
    case AnimationChunk:
        if (!parentnode)
            return true;
        if (!ReadAnimation(chunk, stream, parentnode))
            return false;
        break;
    case VertexArrayChunk:
        if (!parentsurface)
            return true;
        if (!ReadVertexArray(chunk, stream, parentsurface))
            return false;
        break;
    case IndicesChunk:
        if (!parentsurface)
            return true;
        if (!ReadIndices(chunk, stream, parentsurface))
            return false;
        break;
    case PropertiesChunk:
        if (!ReadProperties(chunk, stream, parent))
            return false;
        break;
    case SurfaceChunk:
        if (!parentmodel)
            return true;
        made = parentmodel->AddSurface();
        break;
    default:
        System::Print("Unknown chunk in model file.");
        break;
    }
    for (Chunk* child : chunk->children)
        if (!ReadChunk(child, stream, made, flags))
            return false;
    // The rest needs the children in place: a surface's arrays and indices are child chunks whose
    // sizes can be compared only now, and a node's bounds are updated with its subtree present.
    if (!made)
        return true;
    if (made->GetClass() == Object::SurfaceClass)
    {
        Surface* surface = static_cast<Surface*>(made);
        // Comes before Update and UploadArrays, so that they work on arrays of one vertex count
        // and on indices inside it.
        if (!CheckSurface(surface))
            return Corrupt();
        surface->Update(false);
        surface->UploadArrays();
    }
    else
    {
        Entity* node = static_cast<Entity*>(made);
        node->UpdateAABB(Entity::LocalAABB);
        node->UpdateAABB(Entity::GlobalAABB);
        node->UpdateOctreeNode(false);
    }
    return true;
}

Entity* ModelFactory::ReadNode(Chunk* chunk, Stream* stream, Entity* parent, bool bone)
{
    // Sixteen 4-byte floats make 64 bytes; a bone adds a 4-byte index, 68 in all.
    if (!Fits(chunk, stream, bone ? 68 : 64))
    {
        Corrupt();
        return nullptr;
    }
    Mat4 m;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m.rows[row][column] = stream->ReadFloat();
    int32_t index = bone ? stream->ReadInt() : -1;
    if (!IsFinite(m) || index > MaxBoneIndex)
    {
        Corrupt();
        return nullptr;
    }
    // The creation reference is the parent's, or the factory's for the template.
    Entity* node = bone ? static_cast<Entity*>(Bone::Create(parent)) : Model::Create(parent);
    if (!parent)
    {
        // Set before any child is read: bones need the template's matrix, and ReadChunk skips a
        // further top-level node once this is set.
        model = static_cast<Model*>(node);
        node->modelroot = true;
        node->limb = false;
    }
    // The matrix's fourth column carries the colour, with the first three parts inverted: a stored
    // 0.25 gives 0.75, while the fourth is taken as it is. The column is then put back to 0, 0, 0,
    // 1 so that rotation and scale are taken from a plain transform.
    node->color[0] = Vec4(1.0f - m.rows[0][3], 1.0f - m.rows[1][3], 1.0f - m.rows[2][3], m.rows[3][3]);
    m.rows[0][3] = m.rows[1][3] = m.rows[2][3] = 0.0f;
    m.rows[3][3] = 1.0f;
    if (parent)
        node->limb = true;
    node->position = m.rows[3].xyz();
    node->quaternion = m.GetQuaternion();
    node->rotation = Vec3(node->quaternion);
    node->scale = m.GetScale();
    // Must follow the transform fields above and precede the bind matrix, which reads the result
    // through GetMatrix.
    node->UpdateMatrix();
    if (bone)
    {
        // From the template's space into the bone's, as the bone stood when the skin was bound;
        // a singular bone matrix has no such inverse.
        Bone* made = static_cast<Bone*>(node);
        made->boneindex = index;
        // With the template at the origin and an unrotated, unscaled bone at height 2, this is a
        // shift by -2: a vertex at height 2 lands on the bone's own origin. The parents' matrices
        // are already set, since parents are read before their children.
        made->inversebindmatrix = made->GetMatrix(true).Inverse() * model->GetMatrix(true);
        if (!IsFinite(made->inversebindmatrix))
        {
            Corrupt();
            return nullptr;
        }
    }
    if (parent && parent->CountChildren() == 0)
        System::Print("Error: Entity hierarchy error.");
    return node;
}

bool ModelFactory::ReadAnimation(Chunk* chunk, Stream* stream, Entity* node)
{
    int32_t frames = 0;
    if (!ReadInts(chunk, stream, &frames, 1))
        return false;
    // Tested before the key list is allocated, so a false frame count cannot claim memory: 30
    // frames need 1920 bytes in the chunk and make 210 floats.
    if (frames < 0 || !Fits(chunk, stream, int64_t(frames) * 64))
        return Corrupt();
    // Of each key matrix only the translation and the rotation are kept.
    std::vector<float> keys(size_t(frames) * 7);
    for (int32_t frame = 0; frame < frames; ++frame)
    {
        Mat4 m;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                m.rows[row][column] = stream->ReadFloat();
        if (!IsFinite(m))
            return Corrupt();
        Quat q = m.GetQuaternion();
        float* key = keys.data() + size_t(frame) * 7;
        key[0] = m.rows[3].x;
        key[1] = m.rows[3].y;
        key[2] = m.rows[3].z;
        key[3] = q.x;
        key[4] = q.y;
        key[5] = q.z;
        key[6] = q.w;
        // A finite matrix does not guarantee a finite quaternion, so the converted values are
        // tested too.
        for (int i = 3; i < 7; ++i)
            if (!std::isfinite(key[i]))
                return Corrupt();
    }
    std::string name;
    // Version 1 has no name here; the name stays empty and the ancestors' names are left alone.
    if (version > 1 && !ReadText(chunk, stream, name))
        return false;
    if (frames > 1)
        occlusionculling = true;
    const size_t n = node->animationsequences.size();
    // Counts what this sequence will add before any list grows: one for the node and, for each
    // ancestor, the slots missing up to index n. With n = 2, an ancestor holding 1 sequence adds 3
    // - 1 = 2 and one holding 3 adds 0, a total of 3. A 4000-byte file may reach 1000 in all.
    int64_t entries = 1;
    for (Entity* ancestor = node->parent; ancestor; ancestor = ancestor->parent)
        entries += int64_t(n + 1) - int64_t(std::min(n + 1, ancestor->animationsequences.size()));
    sequenceentries += entries;
    if (sequenceentries > sequenceentrylimit)
        return Corrupt();
    node->animationsequences.emplace_back(std::move(keys));
    node->animationlengths.resize(n + 1, 0);
    node->animationlengths[n] = frames;
    if (node->animationsequencenames.size() < n + 1)
        node->animationsequencenames.resize(n + 1);
    // The name lives on the ancestors, where sequences are looked up by name.
    for (Entity* ancestor = node->parent; ancestor; ancestor = ancestor->parent)
    {
        // Missing slots get empty key lists, so that index n exists on the whole chain above the
        // node.
        if (ancestor->animationsequences.size() < n + 1)
            ancestor->animationsequences.resize(n + 1);
        if (ancestor->animationlengths.size() < n + 1)
            ancestor->animationlengths.resize(n + 1, 0);
        // An ancestor keeps the longest length seen at this index: 30 frames from one child and 45
        // from another give 45.
        ancestor->animationlengths[n] = std::max(ancestor->animationlengths[n], frames);
        if (!name.empty())
            ancestor->SetAnimationSequenceName(int32_t(n), name);
    }
    return true;
}

bool ModelFactory::ReadVertexArray(Chunk* chunk, Stream* stream, Surface* surface)
{
    int32_t header[4];
    if (!ReadInts(chunk, stream, header, 4))
        return false;
    int32_t count = header[0], kind = header[1], datatype = header[2], elements = header[3];
    // A count beyond the chunk's bytes is refused before the size is multiplied out.
    if (count < 0 || elements < 0 || (elements > 0 && count > chunk->datasize / elements))
        return Corrupt();
    // Taken in 64 bits: 100 vertices of 3 elements with type 7 give 100 * 3 * 4 = 1200 bytes,
    // which must still lie in the chunk after the 16-byte header.
    int64_t size = int64_t(count) * elements * ElementSize(datatype);
    if (!Fits(chunk, stream, size))
        return Corrupt();
    // An unknown kind counts as success, so the rest of the surface still loads.
    if (kind < 1 || kind > 8)
        return true;
    const ArrayKind& layout = ArrayKinds[kind - 1];
    Bank* bank = Bank::Create(int32_t(size));
    if (size > 0)
        stream->Read(bank->buffer, int32_t(size));
    Surface::Attribute attribute = layout.attribute;
    int32_t location = layout.location;
    if (attribute == Surface::TexCoords0 && surface->arrays[Surface::TexCoords0])
    {
        attribute = Surface::TexCoords1;
        location = 3;
    }
    if (attribute == Surface::Colors)
    {
        // Colours that do not match the surface's present vertex count are dropped without an
        // error, whereas a mismatch in another array fails later in CheckSurface. In the loop
        // below a stored 200 becomes 55, and the fourth byte of each colour is left as it is.
        if (size != int64_t(4) * surface->CountVertices())
        {
            bank->Release();
            return true;
        }
        // Stored plain in the file, inverted in the surface.
        for (int64_t v = 0; v < size; v += 4)
            for (int c = 0; c < 3; ++c)
                bank->buffer[v + c] = char(255 - uint8_t(bank->buffer[v + c]));
    }
    VertexArray* array = surface->driver->CreateVertexArray(location, layout.type, layout.components);
    // The new array comes with a bank of its own, which is released and replaced by the filled
    // one; the reference from Bank::Create passes to the array.
    array->data->Release();
    array->data = bank;
    // A repeated array replaces the earlier one. A third set of texture coordinates replaces set 1
    // in this way.
    delete surface->arrays[attribute];
    surface->arrays[attribute] = array;
    if (attribute == Surface::Positions)
    {
        surface->boundsmodified = true;
        surface->boundsstale = true;
    }
    return true;
}

bool ModelFactory::ReadIndices(Chunk* chunk, Stream* stream, Surface* surface)
{
    int32_t header[3];
    if (!ReadInts(chunk, stream, header, 3))
        return false;
    int32_t count = header[0], datatype = header[2];
    // Single-byte indices are widened to 16 bits: the surface keeps 2 or 4 bytes per index.
    int32_t filewidth = datatype == 2 ? 1 : datatype == 4 ? 2 : datatype == 7 ? 4 : surface->bytesperindice;
    // Widening makes the data grow: 10 single-byte indices take 10 bytes in the file and 20 in
    // memory. So the file width is tested against the chunk, and the memory width against the
    // largest 32-bit size.
    int32_t width = filewidth == 1 ? 2 : filewidth;
    if (count < 0 || !Fits(chunk, stream, int64_t(count) * filewidth) || int64_t(count) * width > INT32_MAX)
        return Corrupt();
    // One chunk of more than 8000 indices sets this for the whole model, as does an animation of
    // more than one frame.
    if (count > 8000)
        occlusionculling = true;
    IndiceArray* array = surface->driver->CreateIndiceArray(7, 4);
    array->data->Resize(count * width);
    if (filewidth == 1)
        for (int32_t i = 0; i < count; ++i)
        {
            uint16_t value = stream->ReadUChar();
            std::memcpy(array->data->buffer + i * 2, &value, 2);
        }
    else if (count > 0)
        stream->Read(array->data->buffer, count * width);
    // The old array goes once the new one is filled. The width changes along with it, because
    // CheckSurface steps through the data by bytesperindice.
    delete surface->indices;
    surface->indices = array;
    surface->bytesperindice = width;
    return true;
}

bool ModelFactory::ReadProperties(Chunk* chunk, Stream* stream, Object* parent)
{
    int32_t count = 0;
    if (!ReadInts(chunk, stream, &count, 1))
        return false;
    if (count < 0)
        return Corrupt();
    int32_t parentclass = parent ? parent->GetClass() : 0;
    std::string key, value;
    for (int32_t i = 0; i < count; ++i)
    {
        if (!ReadText(chunk, stream, key) || !ReadText(chunk, stream, value))
            return false;
        if (parentclass == Object::ModelClass || parentclass == Object::BoneClass ||
            parentclass == Object::PivotClass)
        {
            static_cast<Entity*>(parent)->SetKeyValue(key, value);
            // Compares the first 13 characters without regard to case, so "CollisionMesh_01"
            // matches and "collision" does not.
            if (key == "name" && String::Lower(value).compare(0, 13, "collisionmesh") == 0)
                convexcollision = false;
        }
        else if (parentclass == Object::SurfaceClass && key == "material" && !value.empty())
            ResolveMaterial(static_cast<Surface*>(parent), value);
    }
    return true;
}

bool ModelFactory::CheckSurface(Surface* surface)
{
    int32_t positions =
        surface->arrays[Surface::Positions] ? surface->arrays[Surface::Positions]->data->size : 0;
    if (positions % 12 != 0)
        return false;
    // A position takes 12 bytes, so 360 bytes are 30 vertices; normals must then take 360 bytes,
    // texture coordinates 240 and bone weights 120. Without positions the count is 0 and the other
    // arrays must be empty.
    int64_t vertices = positions / 12;
    for (int attribute = 0; attribute < Surface::AttributeCount; ++attribute)
        if (VertexArray* array = surface->arrays[attribute])
            if (array->data->size != vertices * LayoutBytes(attribute))
                return false;
    if (!surface->indices)
        return true;
    Bank* bank = surface->indices->data;
    for (int32_t offset = 0; offset + surface->bytesperindice <= bank->size;
         offset += surface->bytesperindice)
    {
        uint32_t index = 0;
        if (surface->bytesperindice == 2)
        {
            uint16_t narrow;
            std::memcpy(&narrow, bank->buffer + offset, 2);
            index = narrow;
        }
        else
            std::memcpy(&index, bank->buffer + offset, 4);
        // With 30 vertices the highest index allowed is 29; with none, any index fails.
        if (index >= vertices)
            return false;
    }
    return true;
}

void ModelFactory::ResolveMaterial(Surface* surface, std::string value)
{
    uint64_t itemid = 0;
    if (value.find(':') != std::string::npos)
    {
        std::vector<std::string> parts = String::Split(value, ":");
        // Only a single colon splits the value. With more of them it stays whole and is treated as
        // a full path further down.
        if (parts.size() == 2)
        {
            itemid = String::UInt64(parts[0]);
            value = parts[1];
        }
    }
    value = String::Replace(value, "\\", "/");
    // A texture name is turned into a material name: "wood.dds" becomes "wood.mat".
    if (String::Lower(FileSystem::ExtractExt(value)) != "mat")
        value = FileSystem::StripExt(value) + ".mat";
    Material* material = nullptr;
    // The search goes from the nearest source outwards: the model's own item, the path as written,
    // the model's folder, and at last a material made for the texture. The first hit ends it.
    if (!itemid && workshopitem && IsFile(value, workshopitem))
        material = Material::Load(value, 0, workshopitem);
    if (!material && IsFile(value))
        material = Material::Load(value);
    // A full path that was not found is cut down to a name that can be looked for in the model's
    // folder.
    if (!material && (value.find(':') != std::string::npos || (!value.empty() && value[0] == '/')))
        value = FileSystem::StripAll(value) + ".mat";
    if (!material)
    {
        std::string folder = FileSystem::ExtractDir(path);
        std::string beside = folder + "/" + FileSystem::StripExt(value) + ".mat";
        if (IsFile(beside))
            material = Material::Load(beside);
        else if (IsFile(folder + "/" + FileSystem::StripDir(value)))
            material = Material::Load(folder + "/" + FileSystem::StripDir(value));
    }
    if (!material)
        material = Material::LoadForTexture(value, 0);
    if (material)
    {
        surface->SetMaterial(material);
        // Gives back the reference from loading, after the surface has been given the material.
        material->Release();
    }
}

Model* ModelFactory::Instance()
{
    // Asked before copying, so that a hierarchy too big for the budget builds nothing.
    if (!LoadBudget::FitsCopy(model))
        return nullptr;
    // The template holds no factory, so its instance takes this one here.
    Model* instance = static_cast<Model*>(model->Instance(true, true));
    // The instance's own reference, which keeps the template and the cached shapes alive after the
    // loader has let go of the factory.
    AddRef();
    instance->factory = this;
    instance->SetOcclusionCullingMode(occlusionculling, false);
    return instance;
}

Shape* ModelFactory::GetShape(bool convex)
{
    if (!model)
        return nullptr;
    // A reference to the field itself, so the assignment below fills the cache. When no shape
    // comes out the field stays null, and the next call builds again.
    Shape*& cached = convex ? convexshape : polymeshshape;
    if (!cached)
    {
        // BuildShape leaves its result on the template, from where it is fetched. The cache takes
        // one reference here and the caller another at the end.
        model->BuildShape(convex, true);
        cached = model->GetShape();
        if (cached)
            cached->AddRef();
        // The convex shape was on the template only to be fetched; the template goes back to the
        // polygon-mesh shape, or to none if that was not built.
        if (convex)
            model->SetShape(polymeshshape);
    }
    if (cached)
        cached->AddRef();
    return cached;
}

} // namespace Tandrevel
