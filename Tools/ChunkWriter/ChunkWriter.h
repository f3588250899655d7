#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

class Entity;
class Model;
class Surface;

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
    // Indices keep the surface's width (16 or 32 bits). Bones keep their index, and every
    // entity's key lists become its animation chunks; version 2 names each sequence as the
    // entity's nearest ancestor that names it does.
    static std::string Write(Model* model, int32_t version = 2);
    // The engine's own model files that fuzzing and the mutation tests start from: a nested
    // hierarchy of primitives with a key, a colour and a moved child (version 1), a sphere with
    // a "collision" child (version 2), and a skinned, animated model (Rig) in version 2 and 1.
    // The current graphics driver makes the primitives.
    static std::vector<std::string> SampleFiles();
    // A column from y 0 to 3 on the root, skinned to a chain of bones 0, 1 and 2 (at y 0, 1 and
    // 2) with two-bone blends between them and rigidly to bone 2 above; bone 3 branches off
    // bone 1 and weighs nothing; a box model rides on bone 2. Sequences "walk" (4 frames) and
    // "bend" (3 frames, no keys on bone 3), named on the root.
    static Model* Rig();
    // The chunks of one node (a model or a bone) with its keys, animations, surfaces and child
    // nodes.
    static Chunk NodeChunk(Entity* node, int32_t version = 2);
    // Skins the surface's vertices whose coordinate on the axis (0 x, 1 y, 2 z) lies in from..to:
    // rigidly to bone first when second is below 0, else blended from first at from to second at
    // to.
    static void Skin(Surface* surface, int32_t first, int32_t second = -1, int32_t axis = 1,
                     float from = -1e30f, float to = 1e30f);

    // Data pieces.
    static std::string Int(int32_t value);
    static std::string Float(float value);
    static std::string Text(const std::string& text);
    // A node matrix: the 16 values row by row.
    static std::string Matrix(const float values[16]);
    static std::string Properties(const std::vector<std::pair<std::string, std::string>>& keys);

    // An entity-stream (".ser") file of the hierarchy, written by the engine's own Serialize: the
    // head (0, then version 1), the root's class code and its record.
    static std::string WriteEntityStream(Entity* root);

    // Writes the bytes to a file; false when it cannot be written.
    static bool Save(const std::string& path, const std::string& bytes);
};

} // namespace Tandrevel
