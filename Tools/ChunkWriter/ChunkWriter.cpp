#include "ChunkWriter.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"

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
constexpr ArrayLayout Layouts[] = {
    {Surface::Positions, 1, 8, 3},    {Surface::Normals, 2, 8, 3},   {Surface::TexCoords0, 3, 8, 2},
    {Surface::TexCoords1, 3, 8, 2},   {Surface::Colors, 4, 2, 4},    {Surface::Tangents, 5, 8, 3},
    {Surface::Binormals, 6, 8, 3},    {Surface::BoneIndices, 7, 2, 4}, {Surface::BoneWeights, 8, 2, 4},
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
        std::string bytes(array->data->buffer ? array->data->buffer : "", size_t(array->data->size));
        // The surface keeps red, green and blue inverted; the file keeps them plain.
        if (layout.attribute == Surface::Colors)
            for (size_t v = 0; v + 3 < bytes.size(); v += 4)
                for (size_t c = 0; c < 3; ++c)
                    bytes[v + c] = char(255 - uint8_t(bytes[v + c]));
        ChunkWriter::Chunk part;
        part.id = ChunkWriter::VertexArrayId;
        part.data = ChunkWriter::Int(vertices) + ChunkWriter::Int(layout.kind) + ChunkWriter::Int(layout.datatype) +
                    ChunkWriter::Int(layout.elements) + bytes;
        chunk.children.push_back(part);
    }
    if (IndiceArray* indices = surface->indices)
    {
        ChunkWriter::Chunk part;
        part.id = ChunkWriter::IndicesId;
        int32_t width = surface->bytesperindice;
        part.data = ChunkWriter::Int(indices->data->size / width) + ChunkWriter::Int(0) +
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

} // namespace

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

std::string ChunkWriter::Properties(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string bytes = Int(int32_t(keys.size()));
    for (const auto& [key, value] : keys)
        bytes += Text(key) + Text(value);
    return bytes;
}

std::string ChunkWriter::Write(const Chunk& root)
{
    std::string bytes = Int(root.id) + Int(root.forgecount ? root.childcount : int32_t(root.children.size())) +
                        Int(root.forgesize ? root.datasize : int32_t(root.data.size())) + root.data;
    for (const Chunk& child : root.children)
        bytes += Write(child);
    return bytes;
}

ChunkWriter::Chunk ChunkWriter::NodeChunk(Model* model)
{
    Chunk chunk;
    chunk.id = NodeId;
    Mat4 m = model->GetMatrix(false);
    // The fourth column carries the node's colour.
    const Vec4& colour = model->color[0];
    m.rows[0][3] = 1.0f - colour.x;
    m.rows[1][3] = 1.0f - colour.y;
    m.rows[2][3] = 1.0f - colour.z;
    m.rows[3][3] = colour.w;
    float values[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            values[row * 4 + column] = m.rows[row][column];
    chunk.data = Matrix(values);
    if (!model->keyvalues.empty())
    {
        Chunk keys;
        keys.id = PropertiesId;
        keys.data = Properties(std::vector<std::pair<std::string, std::string>>(model->keyvalues.begin(),
                                                                                  model->keyvalues.end()));
        chunk.children.push_back(keys);
    }
    for (Surface* surface : model->surfaces)
        chunk.children.push_back(SurfaceChunk(surface));
    // The reader attaches children in file order and lists the newest first: write the oldest
    // first, so that the loaded list keeps this one's order.
    std::vector<Model*> kids;
    for (Entity* child : model->kids)
        if (child->GetClass() == Object::ModelClass)
            kids.insert(kids.begin(), static_cast<Model*>(child));
    for (Model* child : kids)
        chunk.children.push_back(NodeChunk(child));
    return chunk;
}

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
    return files;
}

std::string ChunkWriter::Write(Model* model, int32_t version)
{
    Chunk header;
    header.id = HeaderId;
    header.data = Int(version);
    header.children.push_back(NodeChunk(model));
    return Write(header);
}

bool ChunkWriter::Save(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file);
}

} // namespace Tandrevel
