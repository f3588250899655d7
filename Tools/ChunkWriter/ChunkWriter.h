#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

class Model;

// Writes model chunk files for the tools and the tests: a model hierarchy in the file's layout,
// or chunks with any header fields and bytes (a malformed fixture states the fault it carries).
// Numbers are little-endian.
class ChunkWriter
{
public:
    // Chunk kinds.
    static constexpr int32_t HeaderId = 1;
    static constexpr int32_t NodeId = 2;
    static constexpr int32_t BoneId = 4;
    static constexpr int32_t VertexArrayId = 5;
    static constexpr int32_t IndicesId = 6;
    static constexpr int32_t PropertiesId = 7;
    static constexpr int32_t AnimationId = 8;
    static constexpr int32_t SurfaceId = 10;

    struct Chunk
    {
        int32_t id = 0;
        std::string data;
        std::vector<Chunk> children;
        // Written in place of the real child count and data size when set.
        bool forgecount = false;
        int32_t childcount = 0;
        bool forgesize = false;
        int32_t datasize = 0;
    };

    // The file of one chunk tree.
    static std::string Write(const Chunk& root);
    // The file of a model hierarchy: the header (version 1 or 2) and the model as its node.
    // Indices keep the surface's width (16 or 32 bits).
    static std::string Write(Model* model, int32_t version = 2);
    // The engine's own model files that fuzzing and the mutation tests start from: a nested
    // hierarchy of primitives with a key, a colour and a moved child (version 1), and a sphere with
    // a "collision" child (version 2). The current graphics driver makes the primitives.
    static std::vector<std::string> SampleFiles();
    // The chunks of one node with its keys, surfaces and child nodes.
    static Chunk NodeChunk(Model* model);

    // Data pieces.
    static std::string Int(int32_t value);
    static std::string Float(float value);
    static std::string Text(const std::string& text);
    // A node matrix: the 16 values row by row.
    static std::string Matrix(const float values[16]);
    static std::string Properties(const std::vector<std::pair<std::string, std::string>>& keys);

    // Writes the bytes to a file; false when it cannot be written.
    static bool Save(const std::string& path, const std::string& bytes);
};

} // namespace Tandrevel
