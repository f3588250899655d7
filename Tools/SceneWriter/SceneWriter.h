#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

// Writes scene files ("SCEN", versions 3 to 39) for the tools and the tests: a scene described in
// memory, each field where the file's version places it, every size and offset computed. The
// engine only reads this format. Numbers are little-endian. Every count, size, offset and applied
// float written is listed in fields, so a malformed fixture can overwrite exactly the field it
// forges (Patch).
class SceneWriter
{
public:
    struct Property
    {
        std::string name;
        std::string value;
        // Written as an entity id in place of the value text.
        bool isentity = false;
        int32_t entity = 0;
    };

    struct Script
    {
        std::string path;
        std::vector<Property> properties;
    };

    struct Argument
    {
        int32_t source = 0;
        std::string function;
    };

    struct Connection
    {
        std::string output;
        int32_t target = 0;
        std::string function;
        std::vector<Argument> arguments;
    };

    struct Face
    {
        // Vertex indices, each written with its two lightmap coordinates (zeros where coordinates
        // has fewer pairs). Every value is written as given, so that tests can write hostile ones.
        std::vector<int32_t> indices;
        std::vector<std::array<float, 2>> coordinates;
        int32_t hidden = 0;
        std::array<float, 2> translation{0, 0};
        std::array<float, 2> rotation{0, 0};
        std::array<float, 2> scale{1, 1};
        int32_t smoothing = 0;
        // The u and v mapping planes (version 26 on).
        std::array<float, 8> planes{0, 0, 0, 0, 0, 0, 0, 0};
        int32_t lightmap = -1;
        std::string material;
    };

    // One entity record with its children. Kind fields are written for the kinds that carry them.
    struct Record
    {
        int32_t classcode = 1;
        int32_t id = 0;
        int32_t shadowmode = 0;
        // The old transform (before version 21) and the Euler angles of version 35 on.
        std::array<float, 3> position{0, 0, 0};
        std::array<float, 3> rotation{0, 0, 0};
        std::array<float, 3> scale{1, 1, 1};
        std::array<float, 4> quaternion{0, 0, 0, 1};
        // The local matrix of version 21 on, row by row.
        std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // A prefab reference in place of the entity body.
        bool prefab = false;
        std::string prefabpath;
        // The Workshop item the reference names; readers place the path as a local file.
        uint64_t prefabitem = 0;

        std::string name;
        std::array<std::array<float, 4>, 3> colors{{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}};
        std::array<float, 2> intensities{1, 1};
        std::string material;
        int32_t hidden = 0;
        int32_t navigationmode = 0;
        int32_t physicsmode = 1;
        float mass = 0;
        int32_t shapetype = 0;
        // Shape position, rotation and scale.
        std::array<float, 9> shape{0, 0, 0, 0, 0, 0, 1, 1, 1};
        std::string shapepath;
        int32_t swept = 0;
        int32_t collisiontype = 1;
        float controllerangle = 0;
        int32_t viewrange = 3;
        int32_t occlusion = 0;
        int32_t collapse = 0;
        std::vector<Script> scripts;
        std::vector<Connection> connections;

        // Models (path, limb flag) and bones (limb flag).
        std::string path;
        int32_t limb = 0;
        // Cameras.
        float fov = 90;
        std::array<float, 2> range{0.1f, 1000};
        int32_t posteffects = 1;
        std::string rendertarget;
        // Lights (range; spot lights their cone angles too), attractors (force, range), lens
        // flares (two radii, range, rotation speed), sprites (view mode, width, height).
        float lightrange = 100;
        std::array<float, 2> cone{45, 35};
        std::array<float, 4> values{1, 2, 3, 4};
        int32_t mode = 0;
        // Decals (version 39 on): whether they show on brushes, models and terrain.
        std::array<int32_t, 3> rendermodes{1, 1, 1};
        // Brushes.
        std::vector<std::array<float, 3>> vertices;
        std::vector<Face> faces;
        // Emitters: the number of alpha and scale control points.
        int32_t points = 2;

        std::vector<Record> children;
    };

    struct Lightmaps
    {
        int32_t size = 0;
        int32_t count = 0;
    };

    struct Layer
    {
        float scale = 1;
        std::array<float, 3> slope{0, 90, 0};
        std::array<float, 3> height{-1000, 1000, 0};
        float displacement = 0;
        int32_t mappingmode = 0;
        int32_t lookupmode = 0;
        std::array<std::string, 3> textures;
    };

    struct Terrain
    {
        // 0 writes a block without a terrain.
        int32_t resolution = 0;
        std::array<float, 3> scale{1, 300, 1};
        // resolution x resolution samples, (x, z) at z * resolution + x.
        std::vector<uint16_t> heights;
        std::array<Layer, 16> layers;
        // Present alpha maps hold resolution x resolution x 4 bytes; empty ones are absent.
        std::array<std::vector<uint8_t>, 4> alphamaps;
    };

    // Written in the world block.
    struct Settings
    {
        Lightmaps lightmaps;
        std::array<float, 4> ambient{0.25f, 0.25f, 0.25f, 1};
        float size = 1024;
        float gravity = -25;
        std::vector<std::string> posteffects;
        std::string skybox;
        int32_t watermode = 0;
        float waterheight = 0;
        std::array<float, 4> watercolor{0, 0.25f, 0.25f, 1};
    };

    // A labelled position of the file written, for forging.
    struct Field
    {
        std::string label;
        size_t offset;
    };

    int32_t version = 39;
    Settings settings;
    std::vector<Record> records;
    Terrain terrain;
    // Tiles per side of the navigation block; each entry of tiles is written as its present value
    // and, when that is 1 or more, the tile record. The present value is the record's byte count
    // unless presence holds one for the tile.
    int32_t navigationtiles = 0;
    std::vector<std::string> tiles;
    std::vector<int32_t> presence;

    // The file. fields lists, in file order, the labelled positions of this last write: "header.*"
    // offsets, "strings.count", "records.count", "record.size", "record.children", "script.size",
    // "scripts.count", "properties.count", "connections.count", "arguments.count",
    // "lightmaps.size", "lightmaps.count", "brush.vertices", "brush.faces", "face.indices",
    // "emitter.count", "emitter.points", "terrain.resolution", "navigation.tiles" (ints), and the
    // floats "emitter.frames" (columns, then rows),
    // "record.matrix", "record.position", "record.color", "record.intensity", "record.mass",
    // "record.shape", "light.range", "camera.fov", "world.ambient", "world.size", "world.gravity",
    // "world.water", "terrain.scale", "layer.scale".
    std::string Bytes();
    std::vector<Field> fields;
    // The offsets of every field with the label, in file order.
    std::vector<size_t> Offsets(const std::string& label) const;

    bool Save(const std::string& path);

    // Overwrites four bytes at the offset.
    static void Patch(std::string& bytes, size_t offset, int32_t value);
    static void Patch(std::string& bytes, size_t offset, float value);

    // The seed maps shared by the fuzz target, the mutation tests and the map tool's test: a scene
    // of every kind with children, scripts and connections at the newest version, the same at a
    // version of each group of older layouts, and a small world with a terrain of resolution 64.
    static std::vector<std::string> SampleFiles();
    // The scene of SampleFiles at a version (without terrain).
    static SceneWriter Sample(int32_t version);
    // Brush records at a version: a static box with every face field set, and a trigger wedge
    // with a child (SampleFiles holds them at versions 39 and 9, the fuzz seeds at every layout).
    static SceneWriter Brushes(int32_t version);
    // The component scripts the sample scenes name, as (path, text): the declared property types
    // of the records' values and the functions their connections call.
    static std::vector<std::pair<std::string, std::string>> SampleScripts();
    // A chain of pivot records, each the only child of the one before, depth records deep; and the
    // path of the prefab file of a chain that the fuzz target writes and its seed maps place.
    static SceneWriter Chain(int32_t depth);
    static constexpr const char* ChainPath = "Prefabs/chain.pfb";

private:
    std::string out;
    std::vector<std::string> strings;

    void Int(int32_t value, const char* label = nullptr);
    void Long(int64_t value);
    void Float(float value, const char* label = nullptr);
    void Floats(const float* values, size_t count, const char* label);
    void Line(const std::string& text);
    // A string reference: -1 for the empty string, else its index in the table.
    void Ref(const std::string& text);
    void Mark(const char* label);
    void WriteWorld();
    void WriteRecord(const Record& record);
    void WriteKind(const Record& record);
    void WriteScripts(const Record& record);
    void WriteTerrain();
    void WriteNavigation();
    // Replaces the int at the offset with the bytes written since the end of that int.
    void FillSize(size_t offset);
};

} // namespace Tandrevel
