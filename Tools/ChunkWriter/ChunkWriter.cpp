/*
 * Turns a model hierarchy into the bytes of a chunk file in two stages: a tree of Chunk values is
 * built first, then flattened. NodeChunk walks models and bones recursively and takes their
 * surface and animation chunks from the helpers in the unnamed namespace, while Int, Text, Matrix
 * and Properties encode the data. The Write that takes a chunk comes last and derives counts and
 * sizes from the finished tree. Rig and SampleFiles build models to feed through this path.
 * WriteEntityStream bypasses chunks and lets the entity serialize itself. No state is kept between
 * calls.
 */
#include "ChunkWriter.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "platform/BankStream.h"
#include "scene/Bone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Tandrevel
{

namespace
{

// The file's array kind of each surface array, with its data type code and components; the
// second texture coordinates are a second array of kind 3.
struct ArrayLayout
{
    Surface::Attribute attribute;
    int32_t kind, datatype, elements;
};
// The table's order is the order of the array chunks in a surface. The array bytes are copied
// without conversion (colours aside), so each row has to describe the layout the surface holds in
// memory.
constexpr ArrayLayout Layouts[] = {
    {Surface::Positions, 1, 8, 3},  {Surface::Normals, 2, 8, 3},     {Surface::TexCoords0, 3, 8, 2},
    {Surface::TexCoords1, 3, 8, 2}, {Surface::Colors, 4, 2, 4},      {Surface::Tangents, 5, 8, 3},
    {Surface::Binormals, 6, 8, 3},  {Surface::BoneIndices, 7, 2, 4}, {Surface::BoneWeights, 8, 2, 4},
};

ChunkWriter::Chunk SurfaceChunk(Surface* surface)
{
    ChunkWriter::Chunk chunk;
    chunk.id = ChunkWriter::SurfaceId;
    int32_t vertices = surface->CountVertices();
    for (const ArrayLayout& layout : Layouts)
    {
        VertexArray* array = surface->arrays[layout.attribute];
        if (!array)
            continue;
        // An array without a buffer must have size 0: the empty literal only gives the string
        // constructor a valid pointer to start from.
        std::string bytes(array->data->buffer ? array->data->buffer : "", size_t(array->data->size));
        // The surface keeps red, green and blue inverted; the file keeps them plain.
        if (layout.attribute == Surface::Colors)
            for (size_t v = 0; v + 3 < bytes.size(); v += 4)
                for (size_t c = 0; c < 3; ++c)
                    bytes[v + c] = char(255 - uint8_t(bytes[v + c]));
        ChunkWriter::Chunk part;
        part.id = ChunkWriter::VertexArrayId;
        part.data = ChunkWriter::Int(vertices) + ChunkWriter::Int(layout.kind) +
                    ChunkWriter::Int(layout.datatype) + ChunkWriter::Int(layout.elements) + bytes;
        chunk.children.push_back(part);
    }
    if (IndiceArray* indices = surface->indices)
    {
        ChunkWriter::Chunk part;
        part.id = ChunkWriter::IndicesId;
        // The width divides the byte size, so it must not be 0. One triangle of 2-byte indices has
        // 6 bytes and gives count 3, then 0, then type code 4; only a width of 4 selects code 7.
        int32_t width = surface->bytesperindice;
        part.data =
            ChunkWriter::Int(indices->data->size / width) + ChunkWriter::Int(0) +
            ChunkWriter::Int(width == 4 ? 7 : 4) +
            std::string(indices->data->buffer ? indices->data->buffer : "", size_t(indices->data->size));
        chunk.children.push_back(part);
    }
    if (surface->material && !surface->material->path.empty())
    {
        ChunkWriter::Chunk part;
        part.id = ChunkWriter::PropertiesId;
        part.data = ChunkWriter::Properties({{"material", surface->material->path}});
        chunk.children.push_back(part);
    }
    return chunk;
}

// The name of sequence i as the reader gives it: the nearest ancestor's that names it.
std::string SequenceName(Entity* node, size_t i)
{
    // The search starts at the parent, so names held by the node itself are not used. When no
    // ancestor names the sequence the result is empty, and the chunk then carries just a
    // terminator.
    for (Entity* ancestor = node->parent; ancestor; ancestor = ancestor->parent)
        if (i < ancestor->animationsequencenames.size() && !ancestor->animationsequencenames[i].empty())
            return ancestor->animationsequencenames[i];
    return "";
}

// One chunk per sequence up to the last with keys on this node; an empty list before it keeps
// the later sequences at their indices.
std::vector<ChunkWriter::Chunk> AnimationChunks(Entity* node, int32_t version)
{
    std::vector<ChunkWriter::Chunk> chunks;
    // Only trailing empty lists are trimmed. Lists of 4 and 0 keys give one chunk; lists of 0 and
    // 3 give two, the first with a frame count of 0.
    size_t count = node->animationsequences.size();
    while (count > 0 && node->animationsequences[count - 1].empty())
        --count;
    for (size_t i = 0; i < count; ++i)
    {
        const AnimationKeys& keys = node->animationsequences[i];
        ChunkWriter::Chunk chunk;
        chunk.id = ChunkWriter::AnimationId;
        chunk.data = ChunkWriter::Int(int32_t(keys.CountFrames()));
        for (size_t frame = 0; frame < keys.CountFrames(); ++frame)
        {
            // A key is seven floats, the position and then the quaternion x, y, z, w, so frame 2
            // starts at float 14. Keys hold no scale, hence the constant 1.
            const float* key = keys.data() + frame * 7;
            Mat4 m;
            m.MakeTransform(Vec3(key[0], key[1], key[2]), Quat(key[3], key[4], key[5], key[6]),
                            Vec3(1, 1, 1));
            float values[16];
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    values[row * 4 + column] = m.rows[row][column];
            chunk.data += ChunkWriter::Matrix(values);
        }
        if (version > 1)
            chunk.data += ChunkWriter::Text(SequenceName(node, i));
        chunks.push_back(chunk);
    }
    return chunks;
}

} // namespace

// Copies the value in the host's byte order, so the file's little-endian layout relies on a
// little-endian host. There, Int(258) gives the bytes 2, 1, 0, 0.
std::string ChunkWriter::Int(int32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return std::string(bytes, 4);
}

std::string ChunkWriter::Float(float value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return std::string(bytes, 4);
}

// The terminator is the only mark of where the text ends, so empty text still takes one byte and
// the text should hold no zero of its own.
std::string ChunkWriter::Text(const std::string& text)
{
    return text + std::string(1, '\0');
}

std::string ChunkWriter::Matrix(const float values[16])
{
    std::string bytes;
    for (int i = 0; i < 16; ++i)
        bytes += Float(values[i]);
    return bytes;
}

// The pair count comes first, then each key and value as terminated text in the order given,
// duplicates included. The single pair "name", "rig" takes 4 + 5 + 4 = 13 bytes.
std::string ChunkWriter::Properties(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string bytes = Int(int32_t(keys.size()));
    for (const auto& [key, value] : keys)
        bytes += Text(key) + Text(value);
    return bytes;
}

// Flattens the tree depth first: id, child count, data size, the data, then each child in full.
// The size covers the chunk's own data and not its children, so an empty chunk is 12 bytes. Forged
// fields change only these header numbers; the real data and all children still follow.
std::string ChunkWriter::Write(const Chunk& root)
{
    std::string bytes = Int(root.id) +
                        Int(root.forgecount ? root.childcount : int32_t(root.children.size())) +
                        Int(root.forgesize ? root.datasize : int32_t(root.data.size())) + root.data;
    for (const Chunk& child : root.children)
        bytes += Write(child);
    return bytes;
}

// Builds the subtree in a fixed order: properties, animations, surfaces, child nodes. Any node
// that is not a bone is cast to Model, so callers may pass only models and bones.
ChunkWriter::Chunk ChunkWriter::NodeChunk(Entity* node, int32_t version)
{
    Chunk chunk;
    const bool bone = node->GetClass() == Object::BoneClass;
    chunk.id = bone ? BoneId : NodeId;
    Mat4 m = node->GetMatrix(false);
    // The fourth column carries the node's colour.
    const Vec4& colour = node->color[0];
    // Red, green and blue are inverted but alpha is not: a colour of (1, 0.5, 0.25, 1) fills the
    // column with 0, 0.5, 0.75, 1. The change is made on a local matrix, so the node keeps its
    // own.
    m.rows[0][3] = 1.0f - colour.x;
    m.rows[1][3] = 1.0f - colour.y;
    m.rows[2][3] = 1.0f - colour.z;
    m.rows[3][3] = colour.w;
    float values[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            values[row * 4 + column] = m.rows[row][column];
    chunk.data = Matrix(values);
    // A bone's data is therefore 68 bytes, the 64 of the matrix and 4 of the index, against 64 for
    // a model.
    if (bone)
        chunk.data += Int(static_cast<Bone*>(node)->boneindex);
    if (!node->keyvalues.empty())
    {
        Chunk keys;
        keys.id = PropertiesId;
        keys.data = Properties(
            std::vector<std::pair<std::string, std::string>>(node->keyvalues.begin(), node->keyvalues.end()));
        chunk.children.push_back(keys);
    }
    // Before the child nodes: the reader numbers a node's sequences before its children add
    // theirs.
    for (Chunk& animation : AnimationChunks(node, version))
        chunk.children.push_back(animation);
    if (!bone)
        for (Surface* surface : static_cast<Model*>(node)->surfaces)
            chunk.children.push_back(SurfaceChunk(surface));
    // The reader attaches children in file order and lists the newest first: write the oldest
    // first, so that the loaded list keeps this one's order.
    std::vector<Entity*> kids;
    // A child of any other class is left out together with everything below it, since the
    // recursion continues only through the kids collected here.
    for (Entity* child : node->kids)
        if (child->GetClass() == Object::ModelClass || child->GetClass() == Object::BoneClass)
            kids.insert(kids.begin(), child);
    for (Entity* child : kids)
        chunk.children.push_back(NodeChunk(child, version));
    return chunk;
}

// Both ends of the range are included, so a vertex on a border shared by two calls is written
// twice and the later call wins. Only influence slots 0 and 1 are written; vertices outside the
// range are left alone.
void ChunkWriter::Skin(Surface* surface, int32_t first, int32_t second, int32_t axis, float from, float to)
{
    for (int32_t v = 0; v < surface->CountVertices(); ++v)
    {
        const float at = surface->GetVertexPosition(v)[axis];
        if (at < from || at > to)
            continue;
        // The test for an empty range also prevents a division by zero. With a range of 1 to 2, a
        // vertex at 1.5 gets t = 0.5 and half its weight from each bone.
        const float t = second < 0 || to <= from ? 0.0f : (at - from) / (to - from);
        surface->SetVertexBoneIndice(v, 0, first);
        surface->SetVertexBoneWeight(v, 0, 1 - t);
        // With no second bone the slot still gets a valid index, 0, which has no effect because
        // its weight is 0.
        surface->SetVertexBoneIndice(v, 1, std::max(second, 0));
        surface->SetVertexBoneWeight(v, 1, t);
    }
}

// Builds the model from nothing on each call; the caller owns the root and releases it, as
// SampleFiles does.
Model* ChunkWriter::Rig()
{
    Model* root = Model::Create();
    root->SetKeyValue("name", "rig");
    Surface* column = root->AddSurface();
    // Rings of four corners every half unit up.
    for (int ring = 0; ring <= 6; ++ring)
        for (int corner = 0; corner < 4; ++corner)
        {
            // Corners 0 to 3 run around the square, so consecutive numbers are always neighbours
            // and the triangle loop can join each corner to the next.
            const float x = corner == 1 || corner == 2 ? 0.5f : -0.5f;
            const float z = corner >= 2 ? 0.5f : -0.5f;
            column->AddVertex(Vec3(x, ring * 0.5f, z), Vec3(x, 0, z).Normalize());
        }
    for (int ring = 0; ring < 6; ++ring)
        for (int corner = 0; corner < 4; ++corner)
        {
            // The remainder closes the ring: for ring 0 and corner 3, a is 3 and b is 0, giving
            // triangles 3, 0, 4 and 3, 4, 7.
            const int a = ring * 4 + corner, b = ring * 4 + (corner + 1) % 4;
            column->AddTriangle(a, b, b + 4);
            column->AddTriangle(a, b + 4, a + 4);
        }
    // The ranges meet at y 1 and 2, where neighbouring calls agree: at y 1 the first gives bone 1
    // full weight through slot 1, and the second gives it the same through slot 0.
    Skin(column, 0, 1, 1, 0, 1);
    Skin(column, 1, 2, 1, 1, 2);
    Skin(column, 2, -1, 1, 2, 3);
    column->Update(false);
    root->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);

    Bone* bones[4];
    // Places are relative to the parent, so bones 1 and 2 end up at y 1 and 2. A parent must come
    // before its children in the list, because the loop looks it up among the bones already made.
    const Vec3 places[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)};
    const int parents[4] = {-1, 0, 1, 1};
    for (int i = 0; i < 4; ++i)
    {
        bones[i] = Bone::Create(parents[i] < 0 ? static_cast<Entity*>(root) : bones[parents[i]]);
        bones[i]->boneindex = i;
        bones[i]->SetKeyValue("name", "bone" + std::to_string(i));
        bones[i]->SetPosition(places[i]);
    }
    Model::Box(0.5f, bones[2])->SetPosition(0, 1, 0);
    // The root's two key lists stay empty, so it gets no animation chunks itself; it holds the
    // names that SequenceName finds when the bones are written.
    root->animationsequences.resize(2);
    root->animationsequencenames = {"walk", "bend"};
    root->animationlengths = {4, 3};
    for (int i = 0; i < 4; ++i)
    {
        // Each key keeps the bone at its place, turned about z (walk) or x (bend).
        auto keys = [&](int frames, float step, Vec3 axis)
        {
            std::vector<float> values;
            for (int f = 0; f < frames; ++f)
            {
                // Half the angle, in radians, as a quaternion needs. The bone number shifts the
                // phase: in frame 0 of the walk, bone 0 does not turn, while bone 1 turns by
                // sin(1) * 30, about 25 degrees.
                const float half = float(std::sin(f * 1.3 + i)) * step * 0.5f * 3.14159265f / 180.0f;
                values.insert(values.end(),
                              {places[i].x, places[i].y, places[i].z, axis.x * std::sin(half),
                               axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)});
            }
            return AnimationKeys(values);
        };
        bones[i]->animationsequences = {keys(4, 30, Vec3(0, 0, 1)),
                                        i == 3 ? AnimationKeys() : keys(3, 60, Vec3(1, 0, 0))};
        bones[i]->animationlengths = {4, 3};
    }
    return root;
}

// Callers pick the files by index, so their order is part of the contract. Each model is released
// once its bytes are made; the rig is written twice, with sequence names and then without.
std::vector<std::string> ChunkWriter::SampleFiles()
{
    std::vector<std::string> files;
    Model* root = Model::Box();
    root->SetKeyValue("name", "root");
    root->color[0] = Vec4(1, 0.5f, 0.25f, 1);
    Model* cone = Model::Cone(5, root);
    cone->SetPosition(1, 2, 3);
    Model::Cylinder(3, cone);
    files.push_back(Write(root, 1));
    root->Release();
    Model* wide = Model::Sphere(3);
    Model::Box(2.0f, wide)->SetKeyValue("name", "collision");
    files.push_back(Write(wide, 2));
    wide->Release();
    Model* rig = Rig();
    files.push_back(Write(rig, 2));
    files.push_back(Write(rig, 1));
    rig->Release();
    return files;
}

// The header chunk has the model's node as its only child, so a file starts with the four integers
// 1, 1, 4 and the version.
std::string ChunkWriter::Write(Model* model, int32_t version)
{
    Chunk header;
    header.id = HeaderId;
    header.data = Int(version);
    header.children.push_back(NodeChunk(model, version));
    return Write(header);
}

std::string ChunkWriter::WriteEntityStream(Entity* root)
{
    Stream* stream = BankStream::Create(Bank::Create(0), true);
    stream->WriteInt(0);
    stream->WriteInt(1);
    stream->WriteInt(root->GetClass());
    root->Serialize(stream);
    std::string bytes(size_t(stream->GetSize()), '\0');
    // Writing left the position at the end, so it goes back to the start before the bytes are read
    // out, and the stream is released only after that.
    stream->Seek(0);
    if (!bytes.empty())
        stream->Read(bytes.data(), int32_t(bytes.size()));
    stream->Release();
    return bytes;
}

// Replaces an existing file. If opening fails, for example because the folder is missing, the
// stream stays in its failed state through the write and the result is false.
bool ChunkWriter::Save(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace Tandrevel
