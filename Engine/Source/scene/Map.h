#pragma once

#include "core/Object.h"
#include "core/SharedString.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tandrevel
{

class Attractor;
class Brush;
class Camera;
class Component;
class Decal;
class Emitter;
class Entity;
class Material;
class Model;
class OctreeNode;
class Object;
class Quat;
class Stream;
class Vec3;
class World;

// The reader of scene files ("SCEN", versions 3 to 39): the header, the string table, the world
// block, the entity records with their script and connection blocks, the terrain and the
// navigation block, made into entities of the current world. A reader lives for one load and
// holds no references: what it makes belongs to the world.
//
// The file is a claim: every count, size and offset is checked against the bytes that are there
// before anything is read by it, and a file that breaks a rule prints "Error: Map file is corrupt
// "P"." and fails the read, keeping what was made so far. Records of kinds not built here
// (brushes past the solid limits) are skipped with their children and counted in one warning line
// per kind. Prefab references with a path are placed copies of their prefab files (Prefab::Load).
// The emitters the read makes, with those of the reads inside it, share one budget of particles
// (Emitter::Budget), and everything it makes, one of bytes (LoadBudget).
// After the read, static brushes are merged into one model per octree leaf and brush settings, one
// surface per material.
class Map
{
public:
    // Load flag: attach scripts, set their properties and make connections.
    static constexpr int32_t LoadScripts = 16;
    // Records nest at most this deep, a top-level record counting as 1, and files count with them:
    // a file read while another is being read on the same thread (a prefab that a record places,
    // a map or prefab that a script loads during the read) is one level below the record or file
    // being read, and its top-level records one more. Deeper files are refused, as is a tree from a
    // file (a model, a cached prefab's copy) that would nest entities deeper where it is placed.
    static constexpr int32_t MaxDepth = 1024;
    // Connection arguments applied per connection; the rest are dropped with a warning.
    static constexpr int32_t MaxArguments = 255;

    using Hook = void (*)(Entity* entity, void* data);

    // The entity of the last top-level record read.
    Entity* root = nullptr;
    int32_t version = 0;
    Stream* stream = nullptr;
    // The string table: records name its strings by index and share them (SharedString).
    std::vector<SharedString> strings;
    // Ids of the records read; an id asked for that no record used maps to null.
    std::map<int32_t, Entity*> entities;
    // Where each entity's script block starts and ends, and where its connection block starts.
    std::map<Entity*, std::pair<int64_t, int64_t>> scriptpositions;
    std::map<Entity*, int64_t> connectionpositions;
    // Every entity the records yielded, a parent before its children; slots of entities released
    // after reading are cleared.
    std::vector<Entity*> entitylist;
    // Set by prefab readers: no world, connection, terrain or navigation block, and no "Start".
    bool prefabmode = false;
    // Brushes built without their shape, which a merge makes needless (not held).
    std::vector<Brush*> shapeless;
    // The faces' own materials (made from a texture path), each held until the load ends.
    std::vector<std::unique_ptr<Material, Object::Releaser>> ownmaterials;
    std::string path;
    uint64_t workshopitem = 0;

    Map() = default;
    virtual ~Map() = default;
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // Loads the file into the current world; true when every block was read. The hook form calls
    // the hook for every entity left after loading, children included; the script form calls the
    // named global Lua function with (entity, extra), and an empty name is the plain form.
    static bool Load(const std::string& path, int32_t flags = 0, uint64_t workshopitem = 0);
    static bool Load(const std::string& path, Hook hook, void* data, int32_t flags = 0,
                     uint64_t workshopitem = 0);
    static bool Load(const std::string& path, const std::string& function, Object* extra, int32_t flags = 0,
                     uint64_t workshopitem = 0);
    // Loads from an open stream, which stays the caller's; path names the map in its lines.
    static bool Load(Stream* stream, int32_t flags = 0, Hook hook = nullptr, void* data = nullptr,
                     const std::string& path = "", uint64_t workshopitem = 0);

    // Reads the whole file; false when its header is refused or it is corrupt.
    virtual bool Read(int32_t flags);
    // An entity reference: the entity of that id, or null.
    virtual Entity* ReadEntityRef();
    // A string reference: -1 is the empty string; another index outside the table raises
    // "String index out of range.".
    virtual const SharedString& ReadStringRef();
    // One record and its children; the entity it yielded, or null.
    virtual Entity* ReadEntity(Entity* parent, int32_t siblingindex, int32_t prefabchild);
    // Joint records yield nothing.
    // A brush with its vertices and faces, built once placed (BuildBrush); null for a record past
    // the solid limits (counted as skipped) or read through.
    virtual Brush* ReadBrush();
    // The merged model, in the octree leaf holding the brush's position, whose settings are the
    // brush's: made when there is none.
    virtual Model* GetMergeModel(Brush* brush);
    virtual Entity* ReadJoint();
    virtual Camera* ReadCamera();
    // Emitter and attractor records: the kind data read through, the entity made unless skipping.
    virtual Emitter* ReadEmitter();
    virtual Attractor* ReadAttractor();
    // A decal record: its render modes on brushes, models and terrain (from version 39); the
    // decal made unless skipping or without a graphics driver.
    virtual Decal* ReadDecal();
    // The entity of this reader whose "name" key is name, in id order; null when none.
    virtual Entity* FindEntity(const std::string& name);

protected:
    // Whether the entity is still wanted: not released to 0 by a script during the load.
    static bool Alive(Entity* entity);
    // Whether the entity is a static brush: no script, no mass, neither trigger nor fluid.
    static bool StaticBrush(Entity* entity);

private:
    // Thrown by the checked reads and caught by Read: the file is corrupt.
    struct Corrupt
    {
    };
    // Thrown and caught the same way: the file is sound, but read where its records nest too deep.
    struct TooDeep
    {
    };

    // Records and files being read on this thread, and the reads under way (MaxDepth).
    static thread_local int32_t depth;
    static thread_local int32_t reads;

    // The file's bytes (a memory stream's own, or a copy of another stream's), the read position
    // and the end of the region being read (the stream's, a record's, a script block's).
    const char* bytes = nullptr;
    std::vector<char> copy;
    int64_t position = 0;
    int64_t end = 0;
    int32_t flags = 0;
    World* world = nullptr;
    // The level of this reader's file: 0 for a file read on its own.
    int32_t filedepth = 0;
    // Records are read through without making anything (old files' skipped records).
    int32_t skipping = 0;
    // The last record read was a prefab reference that found its prefab child.
    bool foundprefabchild = false;
    // What the records name as files, by the kind of file and the string's index: each path is
    // resolved once for the read (and a failure printed once), however many records name it, and
    // what it gave is held until the read ends; null where it gave nothing.
    enum class PathKind
    {
        Model,
        Prefab,
        Material,
        FaceMaterial,
        Shape,
        Script,
        Texture,
    };
    std::map<std::pair<PathKind, int32_t>, std::unique_ptr<Object, Object::Releaser>> resolved;
    // Script property names by string index, trimmed once for the load.
    std::map<int32_t, std::string> propertynames;
    // What a property's value string gives as the declared type (the number, the vector, the path
    // as the disk spells it), worked out once for the load by type and string index: a property
    // record of 12 bytes naming a string of a megabyte parsed it, or looked its path up on the
    // disk, once for every record.
    struct PropertyValue
    {
        float number = 0;
        int32_t integer = 0;
        std::array<float, 4> vector{};
        std::string path;
    };
    std::map<std::pair<std::string, int32_t>, PropertyValue> propertyvalues;
    // Records of kinds not built here, per warning word.
    std::map<int32_t, int32_t> skipped;
    // Models merged from static brushes: those made without a world, and those of each octree leaf.
    std::vector<Model*> mergedmodels;
    std::map<OctreeNode*, std::vector<Model*>> mergedbynode;

    // Checked reads.
    void Need(int64_t count);
    template <class T> T Value();
    int32_t Int();
    int64_t Long();
    float Float();
    // A float the reader applies: not finite is corrupt.
    float Finite();
    void Finites(float* values, int32_t count);
    std::string Text();
    std::string Line();
    // A count of items of at least itemsize bytes each, that fit the bytes left.
    int32_t Count(int64_t itemsize);
    // A size field; the end it gives, after the field and within the region.
    int64_t Size();
    void Seek(int64_t offset);
    // A string reference's index, checked as ReadStringRef checks it; -1 for the empty string.
    int32_t ReadStringIndex();
    const SharedString& StringAt(int32_t index) const;
    // What the string at the index gives as a path of the kind: load's answer the first time the
    // read asks, with a reference the reader holds until the read ends.
    Object* Resolve(PathKind kind, int32_t index, Object* (*load)(const std::string& path));

    bool ReadHeader(int64_t offsets[5]);
    void ReadStrings();
    void ReadWorld();
    void ReadLightmaps();
    void ReadTerrain();
    void ReadNavigation();
    // The bytes a record takes at least.
    int64_t MinimumRecord() const;
    // The record's transform, by the file's version.
    void Place(Entity* entity, const float old[9], const float matrix[16], const Vec3& angles, const Quat& rotation);
    // The rest of a record after its entity (or none): the child records.
    void ReadTail(Entity* entity);
    // A record that yields nothing: sized records are skipped to their end, old ones read through.
    void SkipRecord(int64_t recordend);
    // The kind data of a record: the entity made (existing when it is the parent's limb), or null
    // with the kind's data read.
    Entity* ReadKind(int32_t classcode, Entity* parent, int32_t siblingindex, bool& existing);
    // The parent's existing child at the sibling index, or null.
    static Entity* Limb(Entity* parent, int32_t siblingindex);
    // Whether a new entity's tree fits under the parent within MaxDepth; one that does not is
    // released with its line, and the load goes on without it as without a missing file.
    bool Fits(Entity* entity, Entity* parent, const std::string& file);
    // The brush rebuilt where its record placed it; stored mapping planes kept from version 26 on.
    // Outside prefab mode its shape waits (ShapeBrushes): a brush merged away never needs one.
    void BuildBrush(Brush* brush);
    // The material at the path of the string at the index, held by the reader until the load
    // ends: a material file is loaded once per load, a texture (loaded once per load too) gives
    // each face a material of its own. Null when it fails.
    Material* FaceMaterial(int32_t index);
    // Gives the waiting brushes still in the load their shapes: every one, or those that cannot be
    // merged (the rest keep waiting).
    void ShapeBrushes(bool all);
    // The brush's visible faces (caulk aside) appended to the merged models, in world space.
    void MergeBrush(Brush* brush);
    // Bounds, uploads, shapes and octree places of the merged models.
    void FinishMergedModels();
    // After the read: collapsed entities and static brushes go (the brushes into the merged
    // models), the other brushes rebuild their shapes, and the hook sees each entity that stays.
    void Finish(Hook hook, void* data);
    void Skip(int32_t classcode);
    // A script block (and the connection block after it) read through without applying it.
    void ReadScriptsThrough();
    void ApplyScripts(Entity* entity);
    const std::string& PropertyName(int32_t index);
    const PropertyValue& ParsedProperty(const std::string& type, int32_t index);
    void ApplyProperty(Component* component, const std::string& name, bool isentity, int32_t valueindex,
                       int32_t id);
    void ApplyConnections(Entity* entity);
};

} // namespace Tandrevel
