/*
 * Serializes an in-memory scene into the bytes of a versioned scene file and builds the sample
 * scenes used as seeds. Bytes drives a write: it lays down the header with zeros for offsets, then
 * the world, the records, the terrain and navigation blocks and the string table, filling in each
 * offset as its block begins. The block writers append to the shared buffer out and compare
 * version to decide which fields exist. Ref collects strings in first-use order during the write,
 * and Mark notes labelled offsets in fields, so both describe the latest Bytes call.
 */
#include "SceneWriter.h"

#include <cstring>
#include <fstream>

namespace Tandrevel
{

namespace
{

// Class codes of the records written.
constexpr int32_t PivotCode = 1, ModelCode = 2, CameraCode = 3, DirectionalLightCode = 4, SpotLightCode = 5,
                  PointLightCode = 6, ListenerCode = 7, BrushCode = 13, EmitterCode = 14, AttractorCode = 15,
                  JointCode = 17, LensFlareCode = 18, BoneCode = 19, SpriteCode = 28, DecalCode = 29;

// A record of the class with its id, every other field as a new record has it.
SceneWriter::Record Of(int32_t classcode, int32_t id)
{
    // Starts from the member initializers in the header, so a sample sets just what differs.
    // Changing a default there also changes the bytes of the samples.
    SceneWriter::Record record;
    record.classcode = classcode;
    record.id = id;
    return record;
}

} // namespace

// Notes where the next byte will go, so it has to run before the value is appended. A null label
// leaves the value out of fields.
void SceneWriter::Mark(const char* label)
{
    if (label)
        fields.push_back({label, out.size()});
}

// Emits the low byte first whatever the host's byte order: 258 becomes 02 01 00 00. Shifting the
// value as unsigned keeps negatives well defined, so -1 becomes four FF bytes.
void SceneWriter::Int(int32_t value, const char* label)
{
    Mark(label);
    for (int i = 0; i < 4; ++i)
        out += char(uint32_t(value) >> (8 * i));
}

void SceneWriter::Long(int64_t value)
{
    for (int i = 0; i < 8; ++i)
        out += char(uint64_t(value) >> (8 * i));
}

void SceneWriter::Float(float value, const char* label)
{
    Mark(label);
    char bytes[4];
    // Copies the bit pattern without converting it, so NaNs and infinities reach the file too. The
    // bytes keep the host's order, which matches Int on a little-endian machine.
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

// Marks each float separately, so a color of four values adds four entries with one label, 4 bytes
// apart.
void SceneWriter::Floats(const float* values, size_t count, const char* label)
{
    for (size_t i = 0; i < count; ++i)
        Float(values[i], label);
}

// Inline text ended by CR LF, with no length and no entry in the string table. An empty text still
// writes the two line-end bytes.
void SceneWriter::Line(const std::string& text)
{
    out += text;
    out += "\r\n";
}

void SceneWriter::Ref(const std::string& text)
{
    if (text.empty())
    {
        Int(-1);
        return;
    }
    // Reuses the index of an equal string, so each text is stored once. Indices follow first use:
    // Sample at version 39 gives "door" 0, "Scripts/Door.lua" 1 and "speed" 2. The scan is linear,
    // which is fine for small scenes.
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == text)
        {
            Int(int32_t(i));
            return;
        }
    strings.push_back(text);
    Int(int32_t(strings.size() - 1));
}

void SceneWriter::FillSize(size_t offset)
{
    // The 4 leaves the size field itself out of the count. With the size at offset 100 and the
    // buffer now 124 bytes long, it stores 20.
    Patch(out, offset, int32_t(out.size() - offset - 4));
}

// Overwrites in place and never grows the buffer. There is no range check: offset + 4 must not
// exceed the length of bytes. The argument's type picks the overload, so a float field needs a
// float value.
void SceneWriter::Patch(std::string& bytes, size_t offset, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char(uint32_t(value) >> (8 * i));
}

void SceneWriter::Patch(std::string& bytes, size_t offset, float value)
{
    std::memcpy(&bytes[offset], &value, 4);
}

// Empty before the first Bytes call, and also when the version has no such field: "record.size"
// finds nothing at version 9.
std::vector<size_t> SceneWriter::Offsets(const std::string& label) const
{
    std::vector<size_t> offsets;
    for (const Field& field : fields)
        if (field.label == label)
            offsets.push_back(field.offset);
    return offsets;
}

std::string SceneWriter::Bytes()
{
    // Resets what the last write left. Old strings would otherwise shift the reference indices,
    // and old fields would point into a different layout.
    out.clear();
    strings.clear();
    fields.clear();
    // Throughout the writers, v > n means that a field exists from version n + 1 on.
    const int32_t v = version;
    out += "SCEN";
    Int(v);
    // Comes to 8, after the four magic bytes and the version. The slots that follow are reached
    // relative to it: strings at 8, entities at 12, world at 16, terrain at 20 and navigation at
    // 24.
    const size_t header = out.size();
    Int(0, "header.strings");
    Int(0, "header.entities");
    Int(0, "header.world");
    if (v > 16)
    {
        Int(0, "header.terrain");
        Int(0, "header.navigation");
    }
    // One more header int, left at zero. With it the world block starts at byte 32; versions 17 to
    // 27 start it at 28, older ones at 20.
    if (v > 27)
        Int(0);

    // Each offset counts from the start of the file and is taken just before its block is written,
    // so a Patch has to stay directly ahead of its writer. The blocks do not follow the order of
    // the header slots: the world comes first.
    Patch(out, header + 8, int32_t(out.size()));
    WriteWorld();
    Patch(out, header + 4, int32_t(out.size()));
    // Counts top-level records only; children are counted inside their parents.
    Int(int32_t(records.size()), "records.count");
    for (const Record& record : records)
        WriteRecord(record);
    if (v > 16)
    {
        Patch(out, header + 12, int32_t(out.size()));
        WriteTerrain();
        Patch(out, header + 16, int32_t(out.size()));
        WriteNavigation();
    }
    // The string table goes last, once every reference has been made.
    Patch(out, header, int32_t(out.size()));
    // Texts are written in index order, each ended by a zero byte. A Ref after this point would
    // hand out an index the table does not hold.
    Int(int32_t(strings.size()), "strings.count");
    for (const std::string& text : strings)
    {
        out += text;
        out += '\0';
    }
    return out;
}

// Also refreshes fields, since it goes through Bytes. Replaces an existing file, and returns false
// if opening, writing or flushing fails, because the stream keeps its error state.
bool SceneWriter::Save(const std::string& path)
{
    const std::string bytes = Bytes();
    // Binary mode keeps the bytes exact; text mode on Windows would expand each LF and shift the
    // offsets after it.
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return bool(file.flush());
}

void SceneWriter::WriteWorld()
{
    const int32_t v = version;
    const Settings& s = settings;
    Int(s.lightmaps.size, "lightmaps.size");
    Int(s.lightmaps.count, "lightmaps.count");
    // Each entry holds one texture, or two from version 13 on, as a chain of mip levels with 4
    // bytes per texel. Size 4 gives edges 4, 2 and 1, so 16 + 4 + 1 = 21 texels or 84 bytes, and
    // 168 for two textures. The fill is a pattern that differs by entry and texture and wraps at a
    // byte. Size 0 writes no texels.
    for (int32_t entry = 0; entry < s.lightmaps.count; ++entry)
        for (int32_t texture = 0; texture < (v > 12 ? 2 : 1); ++texture)
            for (int32_t edge = s.lightmaps.size; edge >= 1; edge = edge == 1 ? 0 : edge / 2)
                for (int32_t i = 0; i < edge * edge * 4; ++i)
                    out += char(entry * 31 + texture * 7 + i);
    // Up to version 15 the world block ends with the lightmaps, and the other settings are
    // dropped.
    if (v <= 15)
        return;
    Floats(s.ambient.data(), 4, "world.ambient");
    Float(s.size, "world.size");
    Float(s.gravity, "world.gravity");
    Int(0);
    Int(0);
    // Four groups of two ints and seven floats, zero-filled and unlabelled. They take up 36 bytes
    // each, so the fields after them land where the layout puts them.
    for (int i = 0; i < 4; ++i)
    {
        Int(0);
        Int(0);
        for (int k = 0; k < 7; ++k)
            Float(0);
    }
    if (v > 21)
        Line("");
    // Versions 23 and 24 hold the list as one line: "a.lua" and "b.lua" become "a.lua;b.lua". From
    // version 25 on there is a count, then each path on its own line followed by eight zero bytes.
    // Earlier versions drop the list.
    if (v > 22 && v < 25)
    {
        std::string list;
        for (const std::string& path : s.posteffects)
            list += (list.empty() ? "" : ";") + path;
        Line(list);
    }
    if (v > 24)
    {
        Int(int32_t(s.posteffects.size()), "posteffects.count");
        for (const std::string& path : s.posteffects)
        {
            Line(path);
            Long(0);
        }
    }
    if (v > 26)
    {
        Line(s.skybox);
        Long(0);
    }
    if (v > 31)
    {
        Int(s.watermode);
        Float(s.waterheight, "world.water");
        Floats(s.watercolor.data(), 4, "world.water");
    }
}

// Writes a record and, by recursion, its children, in the order shared fields, transform, body or
// prefab reference, children. Each nesting level takes one call, so very deep scenes cost stack.
void SceneWriter::WriteRecord(const Record& r)
{
    const int32_t v = version;
    // Remembers where the size int will stand. It can be filled only at the end, when the children
    // are written.
    size_t size = out.size();
    if (v > 9)
        Int(0, "record.size");
    Int(r.classcode);
    Int(r.id);
    Int(0);
    if (v > 8)
        Int(r.shadowmode);
    // Below version 21 the transform is position, rotation and scale; versions 21 to 34 write the
    // matrix alone; from 35 on, rotation and quaternion come before the matrix. None is derived
    // from another, so a scene used at several versions must set matching values itself.
    if (v < 21)
    {
        Floats(r.position.data(), 3, "record.position");
        Floats(r.rotation.data(), 3, "record.position");
        Floats(r.scale.data(), 3, "record.position");
    }
    if (v > 34)
    {
        Floats(r.rotation.data(), 3, "record.position");
        Floats(r.quaternion.data(), 4, "record.position");
    }
    if (v > 20)
        Floats(r.matrix.data(), 16, "record.matrix");
    Int(r.prefab ? 1 : 0);
    // A prefab reference replaces name, colors, physics and kind data. Its name appears from
    // version 34 on, its scripts and connections from 31 on; before that they are left out. The
    // transform and the children are written either way.
    if (r.prefab)
    {
        if (v > 33)
            Ref(r.name);
        if (v > 23)
            Long(static_cast<int64_t>(r.prefabitem));
        Ref(r.prefabpath);
        if (v > 30)
            WriteScripts(r);
    }
    else
    {
        Ref(r.name);
        Floats(r.colors[0].data(), 4, "record.color");
        if (v > 11)
            Float(r.intensities[0], "record.intensity");
        Floats(r.colors[1].data(), 4, "record.color");
        if (v > 11)
            Float(r.intensities[1], "record.intensity");
        Floats(r.colors[2].data(), 4, "record.color");
        if (v > 23)
            Long(0);
        Ref(r.material);
        Int(r.hidden);
        Int(r.navigationmode);
        if (v > 4)
            Int(r.physicsmode);
        Float(r.mass, "record.mass");
        Int(r.shapetype);
        Floats(r.shape.data(), 9, "record.shape");
        if (v > 23)
            Long(0);
        Ref(r.shapepath);
        Int(r.swept);
        Int(r.collisiontype);
        if (v > 7)
            Float(r.controllerangle);
        if (v > 14)
            Int(r.viewrange);
        if (v > 18)
            Int(r.occlusion);
        if (v > 28)
            Int(r.collapse);
        WriteScripts(r);
        WriteKind(r);
    }
    // An empty reference, stored as -1, and a zero, for both prefabs and ordinary records.
    if (v > 32)
    {
        Ref("");
        Int(0);
    }
    Int(int32_t(r.children.size()), "record.children");
    for (const Record& child : r.children)
        WriteRecord(child);
    // Runs after the children, so a record's size spans its whole subtree.
    if (v > 9)
        FillSize(size);
}

// Writes scripts with their properties, then connections. From version 10 on the block has its own
// size, nested inside the record's: with no scripts and no connections it holds five ints, so the
// size is 20.
void SceneWriter::WriteScripts(const Record& r)
{
    const int32_t v = version;
    size_t size = out.size();
    if (v > 9)
        Int(0, "script.size");
    Int(int32_t(r.scripts.size()), "scripts.count");
    for (const Script& script : r.scripts)
    {
        if (v > 23)
            Long(0);
        Ref(script.path);
        Int(int32_t(script.properties.size()), "properties.count");
        for (const Property& property : script.properties)
        {
            Ref(property.name);
            // The flag tells which of two 4-byte forms follows: an entity id or a string
            // reference. Entity ids are not checked against the scene's records.
            Int(property.isentity ? 1 : 0);
            if (property.isentity)
                Int(property.entity);
            else
                Ref(property.value);
        }
    }
    // Version 3 has no connections, so any in the record are dropped there.
    if (v > 3)
    {
        Int(0);
        Int(0);
        Int(0);
        Int(int32_t(r.connections.size()), "connections.count");
        for (const Connection& connection : r.connections)
        {
            Ref("");
            Ref(connection.output);
            Int(connection.target);
            Ref("");
            Ref(connection.function);
            Int(int32_t(connection.arguments.size()), "arguments.count");
            for (const Argument& argument : connection.arguments)
            {
                Int(argument.source);
                Ref("");
                Ref(argument.function);
            }
        }
    }
    if (v > 9)
        FillSize(size);
}

// Appends the fields particular to a class code. Codes without a case, such as pivots, listeners
// and unknown ones, add nothing, so their body ends with the script block.
void SceneWriter::WriteKind(const Record& r)
{
    const int32_t v = version;
    switch (r.classcode)
    {
    case ModelCode:
        if (v > 23)
            Long(0);
        Ref(r.path);
        Int(r.limb);
        break;
    case CameraCode:
        Float(r.fov, "camera.fov");
        Floats(r.range.data(), 2, nullptr);
        if (v > 22)
        {
            Int(r.posteffects);
            Ref("");
        }
        if (v > 37)
            Ref(r.rendertarget);
        break;
    case DirectionalLightCode:
    case PointLightCode:
        if (v > 10)
            Float(r.lightrange, "light.range");
        break;
    case SpotLightCode:
        // The cone angles depend on the same version as the range and share its label, so a spot
        // light adds three "light.range" entries where other lights add one.
        if (v > 10)
        {
            Float(r.lightrange, "light.range");
            Floats(r.cone.data(), 2, "light.range");
        }
        break;
    case BrushCode:
        Int(int32_t(r.vertices.size()), "brush.vertices");
        for (const auto& vertex : r.vertices)
            Floats(vertex.data(), 3, nullptr);
        Int(int32_t(r.faces.size()), "brush.faces");
        for (const Face& face : r.faces)
        {
            // Index and coordinate pair alternate, 12 bytes per corner. The count comes from
            // indices, so surplus coordinates are ignored.
            Int(int32_t(face.indices.size()), "face.indices");
            for (size_t i = 0; i < face.indices.size(); ++i)
            {
                Int(face.indices[i]);
                const std::array<float, 2> pair = i < face.coordinates.size() ? face.coordinates[i]
                                                                               : std::array<float, 2>{0, 0};
                Floats(pair.data(), 2, nullptr);
            }
            Int(face.hidden);
            Floats(face.translation.data(), 2, nullptr);
            Floats(face.rotation.data(), 2, nullptr);
            Floats(face.scale.data(), 2, nullptr);
            Int(face.smoothing);
            if (v > 25)
                Floats(face.planes.data(), 8, nullptr);
            Int(face.lightmap);
            if (v > 23)
                Long(0);
            Ref(face.material);
        }
        break;
    case EmitterCode:
        // Apart from the control points the emitter's values are fixed here, not taken from the
        // record; the ramp of ten floats makes a misplaced read easy to notice.
        Int(50, "emitter.count");
        Int(0);
        Int(1);
        Int(1000);
        for (int i = 0; i < 10; ++i)
            Float(float(i));
        Int(0);
        for (int i = 0; i < 3; ++i)
            Float(1);
        Int(0);
        Int(0);
        for (int i = 0; i < 8; ++i)
            Float(1);
        // The count is written as given and sets the number of pairs: 2 gives (0, 0.5) and (1,
        // 0.5). Zero or a negative count writes no pairs. The second list below repeats the count,
        // so each emitter adds two "emitter.points" entries.
        Int(r.points, "emitter.points");
        for (int32_t i = 0; i < r.points; ++i)
        {
            Float(float(i));
            Float(0.5f);
        }
        Float(1);
        if (v > 29)
            Float(2);
        Int(r.points, "emitter.points");
        for (int32_t i = 0; i < r.points; ++i)
        {
            Float(float(i));
            Float(1);
        }
        Int(1);
        Float(1, "emitter.frames");
        Float(1, "emitter.frames");
        Int(1);
        break;
    case AttractorCode:
        Float(r.values[0]);
        Float(r.values[1]);
        Int(r.mode);
        break;
    case JointCode:
        for (int i = 0; i < 4; ++i)
            Int(i);
        Float(1);
        Float(2);
        break;
    case LensFlareCode:
        Floats(r.values.data(), 4, nullptr);
        break;
    case BoneCode:
        Int(r.limb);
        break;
    case SpriteCode:
        Int(r.mode);
        Float(r.values[0]);
        Float(r.values[1]);
        break;
    case DecalCode:
        // Before version 39 a decal has no kind data, and its render modes are lost.
        if (v > 38)
            for (int32_t mode : r.rendermodes)
                Int(mode);
        break;
    default:
        break;
    }
}

void SceneWriter::WriteTerrain()
{
    const int32_t v = version;
    const Terrain& t = terrain;
    const int32_t r = t.resolution;
    Int(r, "terrain.resolution");
    // Without a terrain the block is just the resolution int, which is still there because the
    // header points at it.
    if (r <= 0)
        return;
    if (v > 17)
        Floats(t.scale.data(), 3, "terrain.scale");
    // Widened before multiplying, so the product is not computed in 32-bit signed arithmetic. A
    // heights list that is too short is padded with zero samples; surplus entries are ignored.
    const size_t count = size_t(r) * size_t(r);
    for (size_t i = 0; i < count; ++i)
    {
        const uint16_t sample = i < t.heights.size() ? t.heights[i] : 0;
        out += char(sample & 0xff);
        out += char(sample >> 8);
    }
    // The fixed array makes this 16 layers of three texture lines each, used or not. An unused
    // texture is an empty line.
    for (const Layer& layer : t.layers)
    {
        Float(layer.scale, "layer.scale");
        Floats(layer.slope.data(), 3, "layer.scale");
        Floats(layer.height.data(), 3, "layer.scale");
        if (v > 35)
            Float(layer.displacement, "layer.scale");
        if (v > 36)
        {
            Int(layer.mappingmode);
            Int(layer.lookupmode);
        }
        for (const std::string& texture : layer.textures)
        {
            Line(texture);
            if (v > 23)
                Long(0);
        }
    }
    for (const std::vector<uint8_t>& map : t.alphamaps)
    {
        // The flag is the only thing written about a map's presence; its length is not. A map of
        // another length than resolution x resolution x 4 would move whatever follows it.
        Int(map.empty() ? 0 : 1);
        out.append(map.begin(), map.end());
    }
}

void SceneWriter::WriteNavigation()
{
    Int(navigationtiles, "navigation.tiles");
    // Runs over tiles, not over navigationtiles squared, so the two can disagree in a forged file.
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        // A presence entry replaces the byte count without changing the tile: 1 still writes the
        // full record, while 0 leaves it out. Entries beyond the last tile are ignored.
        const int32_t present = i < presence.size() ? presence[i] : int32_t(tiles[i].size());
        Int(present);
        if (present >= 1)
            out += tiles[i];
    }
}

SceneWriter SceneWriter::Sample(int32_t version)
{
    SceneWriter writer;
    writer.version = version;
    writer.settings.lightmaps = {4, 1};
    writer.settings.ambient = {0.5f, 0.4f, 0.3f, 1};
    writer.settings.posteffects = {"Shaders/PostEffects/none.lua"};

    Record pivot;
    pivot.id = 1;
    pivot.name = "door";
    // Element 12 starts the fourth row, the translation. Together with the position below it
    // places the pivot at x = 2 in both the old and the new transform.
    pivot.matrix[12] = 2;
    pivot.position = {2, 0, 0};
    pivot.mass = 1;
    pivot.shapetype = 1;
    // The target property names entity 2, the light "sun". The connection calls Switch on that
    // same entity, with an argument taken from GetSpeed of entity 1, this pivot; SampleScripts
    // defines both functions.
    pivot.scripts = {{"Scripts/Door.lua", {{"speed", "2.5"}, {"target", "", true, 2}, {"label", "open"}}}};
    pivot.connections = {{"Opened", 2, "Switch", {{1, "GetSpeed"}}}};

    Record light = Of(DirectionalLightCode, 2);
    light.name = "sun";
    light.scripts = {{"Scripts/Switch.lua", {{"count", "3"}, {"tint", "255,128,0,255"}}}};

    Record spot = Of(SpotLightCode, 3);
    Record point = Of(PointLightCode, 4);
    Record camera = Of(CameraCode, 5);
    camera.fov = 70;
    Record model = Of(ModelCode, 6);
    model.path = "Models/missing.mdl";
    Record bone = Of(BoneCode, 7);
    Record joint = Of(JointCode, 8);
    Record brush = Of(BrushCode, 9);
    brush.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    brush.faces.resize(1);
    brush.faces[0].indices = {0, 1, 2};
    // Index 0 fits the single lightmap entry set above; the default of -1 would leave it unused.
    brush.faces[0].lightmap = 0;
    Record emitter = Of(EmitterCode, 10);
    Record attractor = Of(AttractorCode, 11);
    Record flare = Of(LensFlareCode, 12);
    Record sprite = Of(SpriteCode, 13);
    Record decal = Of(DecalCode, 14);
    Record listener = Of(ListenerCode, 15);
    Record prefab = Of(PivotCode, 16);
    // The path stays empty, so the reference is written as -1.
    prefab.prefab = true;
    // A class code that WriteKind has no case for, giving a record with the common fields only.
    Record unknown = Of(99, 17);
    Record collapsed = Of(PivotCode, 18);
    collapsed.collapse = 1;
    collapsed.children = {Of(PivotCode, 19), Of(PivotCode, 20)};

    // Records are copied by value, so children must be attached from the bottom up: collapsed
    // already has its own when pivot takes it, and the top-level list comes last. A child added to
    // a local after that would not reach the writer.
    brush.children = {decal};
    pivot.children = {spot, point, collapsed};
    model.children = {bone};
    writer.records = {pivot,     light, camera, model,    joint,  brush,  emitter,
                      attractor, flare, sprite, listener, prefab, unknown};
    return writer;
}

SceneWriter SceneWriter::Brushes(int32_t version)
{
    SceneWriter writer;
    writer.version = version;
    Record box = Of(BrushCode, 1);
    box.vertices = {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
    // Corner lists into the eight vertices above, one quad per side of the box.
    const std::vector<std::vector<int32_t>> boxfaces = {{3, 2, 1, 0}, {4, 5, 6, 7}, {0, 3, 7, 4},
                                                        {1, 2, 6, 5}, {0, 1, 5, 4}, {6, 7, 3, 2}};
    for (size_t f = 0; f < boxfaces.size(); ++f)
    {
        Face face;
        face.indices = boxfaces[f];
        // Corners get u = 0, 0.25, 0.5 and 0.75 with v fixed at 0.5, so a swapped or shifted pair
        // shows.
        for (size_t c = 0; c < face.indices.size(); ++c)
            face.coordinates.push_back({0.25f * float(c), 0.5f});
        // Varies by face: only the last is hidden, rotations run from 0 to 150 in steps of 30, and
        // the first two have smoothing 1 and a material. The other four write -1 for theirs.
        face.hidden = f == 5;
        face.translation = {0.125f, 0.25f};
        face.rotation = {float(f) * 30, 0};
        face.scale = {1, 2};
        face.smoothing = f < 2 ? 1 : 0;
        face.planes = {1, 0, 0, 0.5f, 0, 0, -1, 0};
        if (f < 2)
            face.material = f ? "Materials/Brick/brick.mat" : "Materials/caulk.mat";
        box.faces.push_back(face);
    }
    Record wedge = Of(BrushCode, 2);
    wedge.collisiontype = 4;
    wedge.matrix[12] = 3;
    wedge.position = {3, 0, 0};
    wedge.vertices = {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}};
    // Three quads and two triangles, so face sizes vary within one brush. No coordinates are
    // given, so zeros are written for them.
    for (const std::vector<int32_t>& corners :
         std::vector<std::vector<int32_t>>{{3, 2, 1, 0}, {0, 3, 5, 4}, {1, 2, 5, 4}, {0, 1, 4}, {3, 5, 2}})
    {
        Face face;
        face.indices = corners;
        face.smoothing = 2;
        wedge.faces.push_back(face);
    }
    Record child = Of(PivotCode, 3);
    child.name = "handle";
    wedge.children = {child};
    writer.records = {box, wedge};
    return writer;
}

SceneWriter SceneWriter::Chain(int32_t depth)
{
    SceneWriter writer;
    writer.records = {Of(PivotCode, 1)};
    // Points at the deepest record so far. It stays valid because each step replaces only the
    // empty children list of that record, never the list that holds it. Chain(3) nests 1, 2 and 3;
    // a depth of 1 or less still gives one record.
    Record* link = &writer.records[0];
    for (int32_t id = 2; id <= depth; ++id)
    {
        link->children = {Of(PivotCode, id)};
        link = &link->children[0];
    }
    return writer;
}

std::vector<std::pair<std::string, std::string>> SceneWriter::SampleScripts()
{
    // Names and signatures have to stay in step with Sample: its property values, the call to
    // Switch and the argument from GetSpeed refer to these declarations.
    return {{"Scripts/Door.lua", "Script.speed = 1 --float\n"
                                 "Script.target = nil --entity\n"
                                 "Script.label = \"\" --string\n"
                                 "Script.open = false --bool\n"
                                 "Script.offset = Vec3(0) --vec3\n"
                                 "function Script:Start() end\n"
                                 "function Script:GetSpeed() return self.speed end\n"},
            {"Scripts/Switch.lua", "Script.count = 0 --int\n"
                                   "Script.tint = Vec4(1) --color\n"
                                   "Script.file = \"\" --path\n"
                                   "function Script:Switch(speed) self.count = self.count + 1 end\n"}};
}

// Returns 13 files: eight of Sample, two of Brushes, one terrain and two with decals. Each comes
// from a fresh writer, so no string table carries over.
std::vector<std::string> SceneWriter::SampleFiles()
{
    std::vector<std::string> files;
    // The newest layout and one version of each group of older ones: before record sizes,
    // before the terrain block, the old transform, and before post-effects.
    for (int32_t version : {39, 35, 30, 24, 20, 16, 9, 4})
        files.push_back(Sample(version).Bytes());

    // Brush records with sizes and without.
    for (int32_t version : {39, 9})
        files.push_back(Brushes(version).Bytes());

    SceneWriter terrain;
    terrain.settings.skybox = "Materials/Sky/none.tex";
    Record light;
    light.classcode = DirectionalLightCode;
    terrain.records = {light};
    terrain.terrain.resolution = 64;
    terrain.terrain.scale = {1, 100, 1};
    terrain.terrain.heights.resize(64 * 64);
    // Wraps at 16 bits for a sawtooth: sample 1771 is 65527, and sample 1772 would be 65564 and
    // becomes 28.
    for (size_t i = 0; i < terrain.terrain.heights.size(); ++i)
        terrain.terrain.heights[i] = uint16_t(i * 37);
    terrain.terrain.layers[0].textures[0] = "Materials/Terrain/grass.tex";
    // Sized for the resolution of 64, 16384 bytes. The other three maps stay empty and are written
    // as a zero flag.
    terrain.terrain.alphamaps[0].assign(64 * 64 * 4, 0);
    files.push_back(terrain.Bytes());

    // Decals at the top level and under a pivot, with their render modes and, before version 39,
    // without.
    for (int32_t version : {39, 38})
    {
        SceneWriter decals;
        decals.version = version;
        Record decal = Of(DecalCode, 1);
        decal.name = "decal";
        decal.material = "Materials/Decals/none.mat";
        // The child below has the opposite pattern, so mixing up the two decals or the order of
        // modes shows.
        decal.rendermodes = {0, 1, 0};
        Record holder = Of(PivotCode, 2);
        Record child = Of(DecalCode, 3);
        child.rendermodes = {1, 0, 1};
        holder.children = {child};
        decals.records = {decal, holder};
        files.push_back(decals.Bytes());
    }
    return files;
}

} // namespace Tandrevel
