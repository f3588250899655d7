/*
 * Turns a binary scene stream into live entities, world settings, terrain and navigation tiles.
 * The Load overloads that take a path end in the one that takes a stream, which runs Read and then
 * Finish while deletion is suspended. Read moves through the blocks by the header's offsets, and
 * the checked reads share bytes, position and end, so that a value reaching past end stops the
 * file as corrupt. Entities are made in a first pass that just remembers where their script blocks
 * lie; scripts and then connections are applied once all records are read, since they name
 * entities by id. Finish dissolves collapsed entities, merges static brushes into shared models
 * and calls the hook for what remains.
 */
#include "scene/Map.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "assets/ModelFactory.h"
#include "assets/Texture.h"
#include "core/Bank.h"
#include "core/Debug.h"
#include "core/String.h"
#include "core/Vec2.h"
#include "core/Vec4.h"
#include "graphics/Attractor.h"
#include "graphics/Camera.h"
#include "graphics/Decal.h"
#include "graphics/DirectionalLight.h"
#include "graphics/Emitter.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/LensFlare.h"
#include "graphics/Light.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "graphics/Sprite.h"
#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"
#include "physics/Collision.h"
#include "physics/Shape.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/GCSuspendScope.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/Asset.h"
#include "scene/Bone.h"
#include "scene/LoadBudget.h"
#include "scene/LuaHookContainer.h"
#include "scene/OctreeNode.h"
#include "scene/Pivot.h"
#include "scene/Prefab.h"
#include "scene/PrefabBase.h"
#include "scene/World.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"
#include "scripting/Connection.h"
#include "scripting/Interpreter.h"
#include "scripting/LuaStackScope.h"
#include "sound/Listener.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Tandrevel
{

namespace
{

// Kinds whose records this reader skips, with the word of their warning line, in the order the
// lines are printed.
struct SkippedKind
{
    // The object class code of the record, which is also the key under which Skip counts it.
    int32_t classcode;
    const char* word;
};
// A kind needs a row here to get its warning line. Brushes are counted when
// ConvexHull::WithinLimits refuses them, which leaves out that one brush and lets the file go on.
constexpr SkippedKind SkippedKinds[] = {
    {Object::BrushClass, "brush"},
};

Vec4 Color(const float values[4])
{
    return Vec4(values[0], values[1], values[2], values[3]);
}

} // namespace

// A region of the file that reads may not leave (a record, a script block), for its lifetime.
class MapRegion
{
public:
    // The end passed in is the reader's own, held by reference, so regions nest like a stack. A
    // record that ends at 300 narrows end to 300, its script block narrows it to 180, and leaving
    // the block gives 300 back. The destructor does this also when a throw unwinds through the
    // block.
    MapRegion(int64_t& end, int64_t newend) : end(end), saved(end) { end = newend; }
    ~MapRegion() { end = saved; }
    MapRegion(const MapRegion&) = delete;
    MapRegion& operator=(const MapRegion&) = delete;

private:
    int64_t& end;
    int64_t saved;
};

// Levels of files and records now open on this thread. It is shared by all maps of the thread, so
// a prefab read from inside a record goes on counting from that record's level.
thread_local int32_t Map::depth = 0;
// Calls of Read now open on this thread; when it is zero the next one is the outermost and adds no
// level of its own.
thread_local int32_t Map::reads = 0;

// ---------------------------------------------------------------------------------------------
// Loading

bool Map::Load(const std::string& path, int32_t flags, uint64_t workshopitem)
{
    return Load(path, nullptr, nullptr, flags, workshopitem);
}

bool Map::Load(const std::string& path, const std::string& function, Object* extra, int32_t flags,
               uint64_t workshopitem)
{
    // An empty function name means a load without a hook, so no container is made for it.
    if (function.empty())
        return Load(path, flags, workshopitem);
    // The container is owned here and outlives the load, because Finish makes its last call to the
    // hook before Load returns. The hook gets it as a plain pointer.
    std::unique_ptr<LuaHookContainer, Object::Releaser> container(LuaHookContainer::Create(function, extra));
    return Load(path, LuaHookContainer::CallEntity, container.get(), flags, workshopitem);
}

bool Map::Load(const std::string& path, Hook hook, void* data, int32_t flags, uint64_t workshopitem)
{
    // The resolved path is used for the read, for the messages and as the map's own path, so every
    // line printed about this file names it the same way.
    const std::string real = FileSystem::RealPath(path);
    if (!(flags & Asset::LoadQuiet))
        System::Print("Loading map \"" + real + "\"...");
    std::unique_ptr<Stream, Object::Releaser> stream(FileSystem::ReadAssetFile(real));
    if (!stream)
    {
        System::Print("Error: Failed to read file \"" + real + "\".");
        return false;
    }
    return Load(stream.get(), flags, hook, data, real, workshopitem);
}

// All the other overloads end here. False comes from a null stream or from a Read that stopped
// early. What was made before the stop stays in the world and still goes through Finish and the
// hook, so false does not mean that nothing was loaded.
bool Map::Load(Stream* stream, int32_t flags, Hook hook, void* data, const std::string& path,
               uint64_t workshopitem)
{
    if (!stream)
        return false;
    // Scripts run by the load may release what the reader walks, or clear the world: nothing is
    // deleted before the load ends, and every step skips what was released.
    GCSuspendScope suspend;
    LuaStackScope stack;
    Map map;
    map.path = path;
    map.workshopitem = workshopitem;
    map.stream = stream;
    bool ok = false;
    stack.Run(
        [&]
        {
            try
            {
                ok = map.Read(flags);
                // A read that stopped early skipped the shaping before "Start": the brushes that
                // stay get their shapes before any hook sees them.
                map.ShapeBrushes(false);
                map.Finish(hook, data);
            }
            catch (...)
            {
                // The brushes read so far stay in the world, each with its shape, however far the
                // load got.
                map.ShapeBrushes(true);
                // Corrupt and TooDeep thrown by the reading steps are handled inside Read, so what
                // arrives here is some other error. It goes on outwards once the brushes have
                // shapes, and Finish with its hook is not run.
                throw;
            }
        });
    return ok;
}

// Walks the entities in record order, parents before their children, because ReadEntity lists an
// entity before it reads its tail. Each goes one of three ways: a collapsed one hands its children
// to its parent and is released, a static brush is merged and its children become roots, and any
// other stays and is given to the hook. The slot of a released entity is set to null.
void Map::Finish(Hook hook, void* data)
{
    for (Entity*& entity : entitylist)
    {
        if (!entity || !Alive(entity))
            continue;
        if (entity->collapse)
        {
            // A child leaves the list when it gets its new parent, so child 0 is taken again and
            // again instead of counting upwards. Taking the count once bounds the loop even if a
            // child did not leave, and the second test ends it if more than one left at a time.
            for (int32_t n = entity->CountChildren(); n > 0 && entity->CountChildren() > 0; --n)
                entity->GetChild(0)->SetParent(entity->GetParent(), true);
            entity->Release();
            entity = nullptr;
            continue;
        }
        if (StaticBrush(entity))
        {
            // The merge needs the brush's global matrix and faces, so it comes before the release;
            // the children are moved out first as well, so that they outlast the brush.
            MergeBrush(static_cast<Brush*>(entity));
            while (entity->CountChildren() > 0)
                entity->GetChild(0)->SetParent(nullptr, true);
            entity->Release();
            entity = nullptr;
            continue;
        }
        // A brush that gets this far is kept as an entity: it has a component or mass, or its
        // collision type is trigger or fluid.
        if (entity->GetClass() == Object::BrushClass)
            entity->BuildShape(false, false);
        if (hook)
            hook(entity, data);
    }
    // Any brush in the list may still add faces to any merged model, so the models can be
    // completed no earlier than after the loop.
    FinishMergedModels();
}

// Tells whether a brush can lose its identity and become part of a merged model. A script or a
// mass means something may address or move it, and triggers and fluids have to stay separate
// bodies. ShapeBrushes and Finish both ask, and the answer can change between them when a script's
// "Start" gives the brush a mass.
bool Map::StaticBrush(Entity* entity)
{
    return entity->GetClass() == Object::BrushClass && !entity->component && entity->GetMass() == 0.0f &&
           entity->GetCollisionType() != Collision::Trigger && entity->GetCollisionType() != Collision::Fluid;
}

// Copies the visible faces of a brush into a shared model, with one surface for each material. The
// faces are added through the brush's global matrix, since the merged model is given no transform
// of its own.
void Map::MergeBrush(Brush* brush)
{
    const Mat4 global = brush->GetMatrix(true);
    // The model depends on the brush alone: found at its first kept face, once.
    Model* model = nullptr;
    for (Face* face : brush->hull->faces)
    {
        Material* material = face->GetMaterial();
        // Caulk faces are never seen: they are dropped from the merged geometry and its shape.
        if (material && (material->caulk || String::Lower(FileSystem::StripDir(material->path)) == "caulk.mat"))
            continue;
        if (!face->surface)
            continue;
        // A brush made of caulk faces alone does not reach this line, so it leaves no empty model
        // behind.
        if (!model)
            model = GetMergeModel(brush);
        Surface* surface = model->FindSurface(material, nullptr);
        if (!surface)
        {
            surface = model->AddSurface();
            if (!surface)
                return;
            surface->ownerclass = Object::BrushClass;
            surface->SetMaterial(material);
        }
        face->surface->Add(surface, global);
    }
}

// Finds the model that a brush's faces go into: one for each octree node and each combination of
// collision type, navigation mode, shadow mode, colour, intensity and hidden state. Two brushes in
// one node that differ in colour alone therefore get two models. A new setting that must survive
// the merge has to be both compared in the search and copied to the new model below.
Model* Map::GetMergeModel(Brush* brush)
{
    std::vector<Model*>* candidates = &mergedmodels;
    // Grouping by the node that holds the brush's position keeps distant brushes out of one huge
    // model. Without a world or an octree, all brushes share the single list.
    if (World* current = brush->GetWorld(); current && current->octree)
        candidates = &mergedbynode[current->octree->FindNodeContainingPoint(brush->GetPosition(true))];
    const Vec4 colour = brush->GetColor(0);
    for (Model* model : *candidates)
        if (model->GetCollisionType() == brush->GetCollisionType() &&
            model->GetNavigationMode() == brush->GetNavigationMode() &&
            model->GetShadowMode() == brush->GetShadowMode() && model->GetColor(0) == colour &&
            model->GetIntensity(0) == brush->GetIntensity(0) && model->Hidden() == brush->Hidden())
            return model;
    Model* model = Model::Create();
    model->collapsedfrombrushes = true;
    model->SetCollisionType(brush->GetCollisionType());
    model->SetNavigationMode(brush->GetNavigationMode(), false);
    model->SetShadowMode(brush->GetShadowMode(), false);
    model->SetColor(colour, 0, false);
    model->SetIntensity(brush->GetIntensity(0), 0, false);
    if (brush->Hidden())
        model->Hide();
    candidates->push_back(model);
    return model;
}

// Does once for each model what would otherwise be repeated after every merged brush. The surfaces
// get their boxes and updates first, because the model's shape, its boxes and its place in the
// octree are made from them.
void Map::FinishMergedModels()
{
    auto finish = [](Model* model)
    {
        for (Surface* surface : model->surfaces)
        {
            surface->UpdateAABB();
            surface->Update(false);
        }
        model->BuildShape(false, false);
        model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
        model->UpdateOctreeNode(false);
    };
    for (Model* model : mergedmodels)
        finish(model);
    for (auto& [node, models] : mergedbynode)
        for (Model* model : models)
            finish(model);
}

// Deletion is suspended for the length of the load, so a released entity can still be asked for
// its count, and zero marks it as gone. Scripts may release entities at any step, which is why
// each pass asks again.
bool Map::Alive(Entity* entity)
{
    return entity->GetRefCount() > 0;
}

// ---------------------------------------------------------------------------------------------
// Checked reads

void Map::Need(int64_t count)
{
    // The count is compared with what is left, not added to the position, so a huge count cannot
    // overflow the sum. A negative one is refused too, since it would move the position backwards.
    if (count < 0 || count > end - position)
        throw Corrupt{};
}

// The bytes are copied out because a value may lie at any offset, aligned or not. The position
// moves after the check has passed, so a failed read consumes nothing.
template <class T> T Map::Value()
{
    Need(sizeof(T));
    T value;
    std::memcpy(&value, bytes + position, sizeof(T));
    position += int64_t(sizeof(T));
    return value;
}

int32_t Map::Int()
{
    return Value<int32_t>();
}

int64_t Map::Long()
{
    return Value<int64_t>();
}

float Map::Float()
{
    return Value<float>();
}

// For values that reach setters: a NaN or an infinity fails the file here instead of spreading
// through matrices and boxes. Values that are dropped, or tested later, are read with Float.
float Map::Finite()
{
    const float value = Float();
    if (!std::isfinite(value))
        throw Corrupt{};
    return value;
}

void Map::Finites(float* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        values[i] = Finite();
}

// Reads a string that ends in NUL. The search stops at the end of the region, so a string without
// its NUL is corrupt. For "wall" and its NUL the length is 4 and the position moves by 5; an empty
// string still takes one byte.
std::string Map::Text()
{
    const char* start = bytes + position;
    const void* nul = std::memchr(start, 0, size_t(end - position));
    if (!nul)
        throw Corrupt{};
    const size_t length = size_t(static_cast<const char*>(nul) - start);
    position += int64_t(length) + 1;
    return std::string(start, length);
}

std::string Map::Line()
{
    // A line ends at CR LF, CR, LF or NUL; a line without its end is cut short.
    const int64_t start = position;
    while (position < end)
    {
        const char c = bytes[position];
        if (c == '\r' || c == '\n' || c == '\0')
        {
            std::string text(bytes + start, size_t(position - start));
            ++position;
            // CR LF counts as one end: in "a", CR, LF, "b" the text is "a" and the position is
            // left on "b". A CR followed by anything else takes one byte.
            if (c == '\r' && position < end && bytes[position] == '\n')
                ++position;
            return text;
        }
        ++position;
    }
    throw Corrupt{};
}

// Reads a count and refuses it unless that many items can still fit, itemsize being the least an
// item takes. With 100 bytes left and 12 for each item, 8 passes (96) and 9 does not (108). This
// is what lets callers size their vectors by the result, and the product is taken in 64 bits so
// that it cannot wrap.
int32_t Map::Count(int64_t itemsize)
{
    const int32_t count = Int();
    if (count < 0 || int64_t(count) * itemsize > end - position)
        throw Corrupt{};
    return count;
}

// Returns the offset just past the block, not its length. The size does not include its own four
// bytes: a size of 20 read at position 40 leaves the position at 44 and returns 64.
int64_t Map::Size()
{
    const int32_t size = Int();
    if (size < 0 || size > end - position)
        throw Corrupt{};
    return position + size;
}

// The offset is not tested here: ReadHeader has already bounded each one it read to between 0 and
// end. An offset equal to end passes, and the first read after it then fails.
void Map::Seek(int64_t offset)
{
    position = offset;
}

// An id that no record carried gives null, as does one whose record was left out, so callers test
// the result before they use it.
Entity* Map::ReadEntityRef()
{
    return entities[Int()];
}

const SharedString& Map::ReadStringRef()
{
    return StringAt(ReadStringIndex());
}

// An index of -1 is the one negative value allowed and stands for the empty string, as StringAt
// returns it. Fields that are read just to be passed over go through the same check.
int32_t Map::ReadStringIndex()
{
    const int32_t index = Int();
    if (index < -1 || index >= int64_t(strings.size()))
        Debug::Error("String index out of range.");
    return index;
}

const SharedString& Map::StringAt(int32_t index) const
{
    static const SharedString empty;
    return index == -1 ? empty : strings[size_t(index)];
}

// Loads what a path names once for each read and then answers from the table. A failed load is
// kept as null, so a missing file used by a hundred records is tried once. The kind is part of the
// key because one string may be loaded in different ways. The pointer is borrowed: the table lets
// go of it when Read ends.
Object* Map::Resolve(PathKind kind, int32_t index, Object* (*load)(const std::string& path))
{
    auto [slot, fresh] = resolved.try_emplace({kind, index});
    if (fresh)
        slot->second.reset(load(StringAt(index)));
    return slot->second.get();
}

// ---------------------------------------------------------------------------------------------
// The file

bool Map::Read(int32_t readflags)
{
    flags = readflags;
    world = World::GetCurrent();
    // The header's offsets count from where the stream stands, not from its first byte, so a map
    // may lie in the middle of a stream.
    const int32_t size = stream->GetSize();
    const int32_t start = stream->GetPos();
    if (auto* memory = dynamic_cast<BankStream*>(stream))
    {
        // A memory stream's bytes (every asset file comes whole into one) are read where they lie;
        // nothing writes to the stream during the load. The stream ends past them, as a read leaves it.
        bytes = memory->bank->buffer + start;
        end = size - start;
        memory->Seek(size);
    }
    else
    {
        copy.resize(size_t(std::max(size - start, 0)));
        if (!copy.empty())
            stream->Read(copy.data(), int32_t(copy.size()));
        // Cut down to what the stream really gave. After a short read, end lies at the last byte
        // received, and the checked reads fail there instead of running into zeros.
        copy.resize(size_t(std::max(stream->GetPos() - start, 0)));
        bytes = copy.data();
        end = int64_t(copy.size());
    }
    position = 0;
    // A file read inside another read is one level below where that read is, for as long as it is
    // read, its scripts included.
    struct Nesting
    {
        int32_t saved = depth;
        // The outermost read adds no level and one inside another adds one. If a record at level 2
        // places a prefab, that file is at level 3 and its first records at level 4. The old depth
        // is saved before this body runs and is put back whole.
        Nesting() { depth += reads++ > 0; }
        ~Nesting()
        {
            --reads;
            depth = saved;
        }
    } nesting;
    Emitter::Budget particles(path);
    // The budget keeps a reference to this path, which is a member of the map and so outlives it.
    // For a read inside another one, the outer budget stays in force.
    LoadBudget made(path);
    // What the records' paths gave is let go when the read ends, however it ends.
    struct Resolved
    {
        std::map<std::pair<PathKind, int32_t>, std::unique_ptr<Object, Object::Releaser>>& resolved;
        ~Resolved() { resolved.clear(); }
    } resolving{resolved};
    // The level this file starts at. ReadEntity subtracts it to tell records nested too deep
    // within the file from a file that was placed too deep.
    filedepth = depth;
    try
    {
        if (depth > MaxDepth)
            throw TooDeep{};
        int64_t offsets[5] = {};
        if (!ReadHeader(offsets))
            return false;
        // Strings come first because the later blocks refer to them by index. The world's settings
        // come before the entities, and a prefab has no use for them.
        Seek(offsets[0]);
        ReadStrings();
        if (!prefabmode)
        {
            Seek(offsets[2]);
            ReadWorld();
        }
        Seek(offsets[1]);
        const int32_t count = Count(MinimumRecord());
        for (int32_t i = 0; i < count; ++i)
            ReadEntity(nullptr, i, 0);
        for (const SkippedKind& kind : SkippedKinds)
            if (int32_t n = skipped[kind.classcode])
                System::Print("Warning: Skipped " + std::string(kind.word) + " records in map \"" + path +
                              "\" (" + std::to_string(n) + ").");

        // Scripts wait for the last record because a property may name an entity that stands later
        // in the file. Attaching one can run code that releases others, so each entity is tested
        // again when its turn comes.
        if (flags & LoadScripts)
            for (Entity* entity : entitylist)
                if (entity && Alive(entity) && scriptpositions.count(entity))
                    ApplyScripts(entity);
        // A connection needs a component on both of its ends, so this is a pass of its own after
        // all scripts are attached. An entity that ApplyScripts did not reach has no connection
        // position and is passed over.
        if (!prefabmode && (flags & LoadScripts) && version > 3)
            for (Entity* entity : entitylist)
                if (entity && Alive(entity) && connectionpositions.count(entity))
                    ApplyConnections(entity);
        // The terrain comes before the navigation block, which takes in the terrain's patches.
        if (!prefabmode && version > 16)
        {
            Seek(offsets[3]);
            ReadTerrain();
            Seek(offsets[4]);
            ReadNavigation();
        }
    }
    catch (const Corrupt&)
    {
        // Entities made before the bad bytes stay in the world. The steps that had not been
        // reached are dropped, and "Start" is among them.
        System::Print("Error: Map file is corrupt \"" + path + "\".");
        return false;
    }
    catch (const TooDeep&)
    {
        System::Print("Error: Files and records are nested more than " + std::to_string(MaxDepth) +
                      " deep in \"" + path + "\".");
        return false;
    }
    if (!prefabmode)
    {
        // A brush that will be kept has its shape while the scripts start.
        ShapeBrushes(false);
        // Called when every script has its properties and connections, so a "Start" may use other
        // entities. It may also release some that come later in the list, hence the test for each
        // one. A prefab's read does not make this call.
        for (Entity* entity : entitylist)
            if (entity && Alive(entity))
                entity->CallScriptFunction("Start");
    }
    return true;
}

bool Map::ReadHeader(int64_t offsets[5])
{
    // The identifier is read as a string of at most four bytes.
    std::string identifier;
    while (identifier.size() < 4 && position < end && bytes[position] != '\0')
        identifier += bytes[position++];
    if (identifier.size() < 4 && position < end)
        ++position;
    if (identifier != "SCEN")
    {
        System::Print("Error: Map file identifier not found.");
        return false;
    }
    version = Int();
    if (version < 3 || version > 39)
    {
        System::Print("Error: Map file version " + std::to_string(version) +
                      " not supported.  Update this project in the project manager to get the latest "
                      "executable, or recompile your game.");
        return false;
    }
    // Files past version 16 have two more offsets, for terrain and navigation. In older files
    // those two stay 0, and Read does not seek to them.
    const int32_t count = version > 16 ? 5 : 3;
    for (int32_t i = 0; i < count; ++i)
    {
        offsets[i] = Int();
        if (offsets[i] < 0 || offsets[i] > end)
            throw Corrupt{};
    }
    if (version > 27)
        Int();
    return true;
}

void Map::ReadStrings()
{
    // One byte is the least a string takes, its closing NUL, so the count can be no larger than
    // the bytes left.
    const int32_t count = Count(1);
    strings.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        strings.push_back(Text());
}

void Map::ReadWorld()
{
    // Each field is read whether or not there is a world, so that the position stays in step with
    // the file; the setters alone ask for one. Files up to version 15 end this block after the
    // lightmaps.
    ReadLightmaps();
    if (version <= 15)
        return;
    if (world)
    {
        world->posteffects.clear();
        world->posteffectitems.clear();
    }
    float ambient[4];
    Finites(ambient, 4);
    if (world)
        world->SetAmbientLight(ambient[0], ambient[1], ambient[2], ambient[3]);
    // Up to version 19 these two values are read but not applied, so they are not required to be
    // finite. From version 20 they reach the world and must be.
    const float size = version > 19 ? Finite() : Float();
    const float gravity = version > 19 ? Finite() : Float();
    if (world && version > 19)
    {
        world->SetSize(size);
        world->SetGravity(0, gravity, 0);
    }
    // Two ints and four records of two ints and seven floats, none of them used.
    Need(8 + 4 * 36);
    // Each of the four records takes 8 bytes of ints and 28 of floats, 36 in all, so the jump is 8
    // + 144 = 152 bytes.
    position += 8 + 4 * 36;
    if (version > 21)
        Line();
    // Keeps the two lists in step: each effect gets an item of 0 at the same index.
    auto add = [this](const std::string& effect)
    {
        if (!world)
            return;
        world->posteffects.push_back(effect);
        world->posteffectitems.push_back(0);
    };
    // Versions 23 and 24 hold all effects in one line with semicolons between them, and empty
    // parts are dropped. From version 25 there is a count, with one line and one long for each
    // effect.
    if (version > 22 && version < 25)
        for (const std::string& effect : String::Split(Line(), ";"))
            if (!effect.empty())
                add(effect);
    if (version > 24)
    {
        // The least an entry takes is 9 bytes: one for the end of an empty line and eight for the
        // long.
        const int32_t count = Count(9);
        for (int32_t i = 0; i < count; ++i)
        {
            add(Line());
            Long();
        }
    }
    if (version > 26)
    {
        std::string skybox = Line();
        Long();
        if (world)
        {
            world->skybox = skybox;
            world->skyboxitem = 0;
        }
    }
    if (version > 31)
    {
        const int32_t mode = Int();
        const float height = Finite();
        float color[4];
        Finites(color, 4);
        if (world)
        {
            world->SetWaterMode(mode != 0);
            world->SetWaterHeight(height);
            world->SetWaterColor(color[0], color[1], color[2], color[3]);
        }
    }
}

void Map::ReadLightmaps()
{
    // Nothing keeps lightmaps (brush faces store none), so their bytes are checked and skipped.
    const int32_t size = Int();
    const int32_t count = Int();
    // A size below 1 must not reach the halving loop below: from 0 the edge would stay 0 and never
    // come to 1.
    if (count < 0 || (count > 0 && size < 1))
        throw Corrupt{};
    if (count == 0)
        return;
    // Bounding the square by the bytes left also bounds the sum below, which stays under six times
    // this value and so far within 64 bits.
    if (int64_t(size) * size > end - position)
        throw Corrupt{};
    // Adds up an image and its halved copies down to one texel, at four bytes a texel. A size of 4
    // gives 64 + 16 + 4 = 84 bytes, and past version 12 an entry holds two such chains, 168 bytes.
    int64_t chain = 0;
    for (int64_t edge = size;; edge /= 2)
    {
        chain += edge * edge * 4;
        if (edge == 1)
            break;
    }
    const int64_t entry = chain * (version > 12 ? 2 : 1);
    // Dividing what is left, instead of multiplying the count, keeps a large count from
    // overflowing.
    if (count > (end - position) / entry)
        throw Corrupt{};
    position += count * entry;
}

void Map::ReadTerrain()
{
    const int32_t resolution = Int();
    // A resolution of zero or less means that the map has no terrain, and the rest of the block is
    // not looked at.
    if (resolution <= 0)
        return;
    float scale[3] = {1, 300, 1};
    if (version > 17)
        Finites(scale, 3);
    // The whole block is checked before the terrain is made.
    const int64_t count = int64_t(resolution) * resolution;
    // The plain count is checked first, so that the products with 2 here and with 4 below are
    // taken from a number no larger than the file.
    Need(count);
    Need(count * 2);
    // Just the offset is kept; the heights are copied once the terrain exists. Layers and alpha
    // maps are handled the same way, so a corrupt block leaves no half-made terrain.
    const int64_t heights = position;
    position += count * 2;
    struct Layer
    {
        float values[8] = {};
        int32_t modes[2] = {};
        std::string textures[TerrainLayer::TextureSlots];
    };
    std::vector<Layer> layers(Terrain::LayerCount);
    for (Layer& layer : layers)
    {
        Finites(layer.values, 7);
        if (version > 35)
            layer.values[7] = Finite();
        if (version > 36)
        {
            layer.modes[0] = Int();
            layer.modes[1] = Int();
        }
        for (std::string& texture : layer.textures)
        {
            texture = Line();
            if (version > 23)
                Long();
        }
    }
    int64_t alphamaps[Terrain::AlphaMapCount];
    for (int64_t& map : alphamaps)
    {
        // Marks a map that is not stored. A stored one keeps the offset of its pixels, four bytes
        // for each of the resolution-squared cells.
        map = -1;
        if (Int() != 0)
        {
            Need(count * 4);
            map = position;
            position += count * 4;
        }
    }

    Terrain* terrain = Terrain::Create(resolution, false);
    // Returning here leaves the position in the middle of nothing that matters: the block has been
    // read whole, and Read seeks to the navigation block by its own offset.
    if (!terrain)
    {
        System::Print("Error: Failed to create terrain.");
        return;
    }
    terrain->SetScale(scale[0], scale[1], scale[2]);
    if (terrain->heights)
    {
        std::memcpy(terrain->heights, bytes + heights, size_t(count) * 2);
        terrain->CommitHeights();
    }
    for (int32_t i = 0; i < Terrain::LayerCount; ++i)
    {
        const Layer& layer = layers[size_t(i)];
        const float* v = layer.values;
        terrain->SetLayerScale(i, v[0], v[0]);
        terrain->SetLayerSlopeConstraints(i, v[1], v[2], v[3]);
        terrain->SetLayerHeightConstraints(i, v[4], v[5], v[6]);
        if (version > 35)
            terrain->SetLayerDisplacement(i, v[7]);
        if (version > 36)
        {
            terrain->SetLayerTextureMappingMode(i, layer.modes[0]);
            terrain->SetLayerTextureLookupMode(i, layer.modes[1]);
        }
        for (int32_t slot = 0; slot < TerrainLayer::TextureSlots; ++slot)
            if (!layer.textures[slot].empty())
                if (Texture* texture = Texture::Load(layer.textures[slot], 0))
                {
                    terrain->SetLayerTexture(i, texture, slot);
                    texture->Release();
                }
    }
    for (int32_t m = 0; m < Terrain::AlphaMapCount; ++m)
        if (alphamaps[m] >= 0 && terrain->alphamaps[m])
            terrain->alphamaps[m]->SetPixels(bytes + alphamaps[m], 0);
    // Both follow from the heights and the scale, so they come after these have been set.
    terrain->UpdateNormals();
    terrain->UpdateCollisionShape();
}

void Map::ReadNavigation()
{
    const int32_t tiles = Int();
    NavMesh* mesh = world ? world->navmesh : nullptr;
    // A block without tiles leaves a mesh built before the load.
    if (!mesh || tiles <= 0)
        return;
    // The stored tiles fit just the grid they were written for. With another number of tiles for
    // each side they cannot be matched to the world's, so the mesh is cleared and the block is
    // left unread.
    if (tiles != mesh->GetTilesPerSide())
    {
        world->ClearNavMesh();
        return;
    }
    // The tiles read their records from a stream over the rest of the file.
    Bank* rest = Bank::Create(int32_t(end - position));
    if (end > position)
        std::memcpy(rest->buffer, bytes + position, size_t(end - position));
    std::unique_ptr<Stream, void (*)(Stream*)> stream(BankStream::Create(rest, true),
                                                      [](Stream* s) { s->Release(); });
    int32_t refused = 0;
    // The records carry no coordinates: a tile is known by its turn alone, with z running fastest.
    for (int32_t x = 0; x < tiles; ++x)
        for (int32_t z = 0; z < tiles; ++z)
        {
            // This stream does not go through Need, so the four bytes of the tile's flag are
            // checked here.
            if (stream->GetSize() - stream->GetPos() < 4)
                throw Corrupt();
            NavTile* tile = mesh->tiles[x][z];
            // A flag below 1 means that no record follows. The tile lets go of its build data, and
            // the next four bytes are the next tile's flag.
            if (stream->ReadInt() < 1)
            {
                tile->FreeBuildData();
                continue;
            }
            // A corrupt record ends the whole file, since the tiles after it could not be found. A
            // refused one is counted for the warning and the walk goes on.
            const NavTile::Record record = tile->ReadRecord(stream.get());
            if (record == NavTile::RecordCorrupt)
                throw Corrupt();
            refused += record == NavTile::RecordRefused;
        }
    position += stream->GetPos();
    if (refused > 0)
        System::Print("Warning: Refused navigation tiles in map \"" + path + "\" (" + std::to_string(refused) + ").");
    // The stored tiles hold the map's obstacles as they were written: nothing of them is rebuilt.
    for (Entity* entity : entitylist)
        if (entity && Alive(entity))
            world->TakeInNavigation(entity);
    if (world->terrain)
        for (TerrainPatch* patch : world->terrain->patches)
            if (patch)
                world->TakeInNavigation(patch);
}

// ---------------------------------------------------------------------------------------------
// Entity records

int64_t Map::MinimumRecord() const
{
    // Used to bound the counts of records in Read and ReadTail before any is read. In version 39
    // the sum is 4 + 12 + 4 + 28 + 64 + 4 + 4 + 8 + 4 = 132 bytes, so ten records need 1320 bytes
    // left. In version 3 it is 12 + 36 + 4 + 4 + 4 = 60. A field added to every record belongs in
    // this sum, but overstating it would refuse good files.
    const int32_t v = version;
    // Size, class, id, unused, shadow mode, transforms, prefab flag, a string reference (name or
    // prefab path), the tail's string and int, and the child count.
    return (v > 9 ? 4 : 0) + 12 + (v > 8 ? 4 : 0) + (v < 21 ? 36 : 0) + (v > 34 ? 28 : 0) +
           (v > 20 ? 64 : 0) + 4 + 4 + (v > 32 ? 8 : 0) + 4;
}

// Reads one record and, through ReadTail, the records of its children. The result is null when the
// record is left out, and its children are then left out with it. The sibling index is the
// record's place among its parent's, which limbs are found by and children are sorted by;
// prefabchild counts the nested prefab copies met before it. Whether this record was such a copy
// goes back to the caller in foundprefabchild.
Entity* Map::ReadEntity(Entity* parent, int32_t siblingindex, int32_t prefabchild)
{
    foundprefabchild = false;
    struct Depth
    {
        // Gives the level back when the record ends, also when a throw ends it.
        int32_t& depth;
        ~Depth() { --depth; }
    } nesting{++depth};
    if (depth > MaxDepth)
    {
        // Too deep within the file is a corrupt file; else it is too deep where it was placed.
        if (depth - filedepth > MaxDepth)
            throw Corrupt{};
        throw TooDeep{};
    }
    const int32_t v = version;
    // Files below version 10 store no record size, so such a record is bounded by whatever region
    // it stands in.
    const int64_t recordend = v > 9 ? Size() : end;
    MapRegion region(end, recordend);
    const int32_t classcode = Int();
    const int32_t id = Int();
    Int();
    const int32_t shadowmode = v > 8 ? Int() : 0;
    // Three forms of transform, by version: nine old values below 21, a matrix from 21, and from
    // 35 angles and a quaternion besides the matrix. Forms that the file lacks stay zero, and
    // Place does not use them.
    float old[9] = {};
    float euler[3] = {};
    float quaternion[4] = {};
    float matrix[16] = {};
    if (v < 21)
        Finites(old, 9);
    if (v > 34)
    {
        Finites(euler, 3);
        Finites(quaternion, 4);
    }
    if (v > 20)
        Finites(matrix, 16);
    const Vec3 angles(euler[0], euler[1], euler[2]);
    const Quat rotation(quaternion[0], quaternion[1], quaternion[2], quaternion[3]);

    if (Int() != 0)
    {
        // A prefab reference.
        const SharedString name = v > 33 ? ReadStringRef() : SharedString();
        if (v > 23)
            Long();
        const int32_t pathindex = ReadStringIndex();
        const SharedString& prefabpath = StringAt(pathindex);
        std::pair<int64_t, int64_t> scripts;
        if (v > 30)
        {
            // The order matters: Size moves the position past the size field, and what it then
            // stands on is the start of the block. The pair holds start and end.
            scripts.second = Size();
            scripts.first = position;
            {
                MapRegion block(end, scripts.second);
                // The block is walked now, so that its counts are known to fit, and applied much
                // later by ApplyScripts.
                ReadScriptsThrough();
            }
            position = scripts.second;
        }
        Entity* entity = nullptr;
        if (!prefabpath.empty())
        {
            if (!skipping && LoadBudget::Fits())
                if (auto* base = static_cast<PrefabBase*>(
                        Resolve(PathKind::Prefab, pathindex, [](const std::string& file) -> Object*
                                { return Prefab::LoadBase(file, LoadScripts | Prefab::NoStartCall, 0); })))
                    entity = base->Instance();
            // Fits has already released the copy when it refuses it, so the pointer is just
            // dropped here.
            if (entity && !Fits(entity, parent, prefabpath))
                entity = nullptr;
            // The copy was asked for before it was made; with it made, the name it takes is asked for.
            if (entity && !LoadBudget::Fits(LoadBudget::KeyValueBytes("name", name)))
            {
                entity->Release();
                entity = nullptr;
            }
            if (entity)
            {
                // The parent is set before Place, because the stored transform is relative to it.
                entity->SetParent(parent, false);
                Place(entity, old, matrix, angles, rotation);
                entity->prefabpath = prefabpath;
                if (v > 33)
                    entity->SetKeyValue("name", name);
                if (!parent)
                    root = entity;
            }
        }
        else if (parent && !skipping)
        {
            // The parent's prefab-child'th child that is an instance of no prefab file.
            int32_t n = 0;
            // A reference without a path means a prefab nested in the parent's own prefab, which
            // the parent's copy has already brought along. With prefabchild 1, the first match is
            // passed (n goes from 0 to 1) and the second is taken. The count moves for matches
            // alone, because the tests before it cut the expression short.
            for (int32_t i = 0; i < parent->CountChildren() && !entity; ++i)
            {
                Entity* child = parent->GetChild(i);
                if (child && child->prefabinstance && child->prefabpath.empty() && n++ == prefabchild)
                    entity = child;
            }
        }
        if (!entity)
        {
            SkipRecord(recordend);
            foundprefabchild = false;
            return nullptr;
        }
        entity->prefabinstance = true;
        // Listed before the tail is read, which puts every parent ahead of its children in the
        // list; Finish relies on that order.
        entitylist.push_back(entity);
        entities[id] = entity;
        if (v > 30)
            scriptpositions[entity] = scripts;
        entity->siblingindex = siblingindex;
        ReadTail(entity);
        // Only copies of no prefab file count as prefab children.
        foundprefabchild = prefabpath.empty();
        return entity;
    }

    const SharedString name = ReadStringRef();
    float colors[3][4];
    float intensities[2] = {1, 1};
    Finites(colors[0], 4);
    if (v > 11)
        intensities[0] = Finite();
    Finites(colors[1], 4);
    if (v > 11)
        intensities[1] = Finite();
    Finites(colors[2], 4);
    if (v > 23)
        Long();
    const int32_t materialindex = ReadStringIndex();
    const int32_t hidden = Int();
    const int32_t navigation = Int();
    const int32_t physicsmode = v > 4 ? Int() : Entity::RigidBodyPhysics;
    const float mass = Finite();
    const int32_t shapetype = Int();
    float shapevalues[9];
    // Not checked here, because the values matter just for the built-in shapes. They are tested
    // below, at the point where one is made from them.
    for (float& value : shapevalues)
        value = Float();
    if (v > 23)
        Long();
    const int32_t shapeindex = ReadStringIndex();
    const int32_t swept = Int();
    const int32_t collisiontype = Int();
    const float angle = v > 7 ? Finite() : 0.0f;
    const int32_t viewrange = v > 14 ? Int() : Entity::MaxViewRange;
    const int32_t occlusion = v > 18 ? Int() : 0;
    const int32_t collapse = v > 28 ? Int() : 0;
    std::pair<int64_t, int64_t> scripts;
    if (v > 9)
    {
        scripts.second = Size();
        scripts.first = position;
        {
            MapRegion block(end, scripts.second);
            ReadScriptsThrough();
        }
        position = scripts.second;
    }
    else
    {
        // Without a stored size, the end of the block is found by reading through it.
        scripts.first = position;
        ReadScriptsThrough();
        scripts.second = position;
    }
    bool existing = false;
    Entity* entity = nullptr;
    {
        // Past the load's budget the record is read through, making nothing: what a record made
        // and released would wait for the load's end.
        const bool full = !skipping && !LoadBudget::Fits();
        skipping += full;
        struct Resume
        {
            int32_t& skipping;
            bool full;
            ~Resume() { skipping -= full; }
        } resume{skipping, full};
        entity = ReadKind(classcode, parent, siblingindex, existing);
    }
    // The record's entity is counted as made; the load's budget is asked again with the name it
    // will take.
    if (entity && !LoadBudget::Fits(LoadBudget::KeyValueBytes("name", name)))
    {
        // A limb belongs to the model copy it was found in, so it is not this record's to release.
        if (!existing)
            entity->Release();
        entity = nullptr;
    }
    if (!entity)
    {
        SkipRecord(recordend);
        foundprefabchild = false;
        return nullptr;
    }

    if (!parent)
        root = entity;
    if (hidden)
        entity->Hide();
    scriptpositions[entity] = scripts;
    entitylist.push_back(entity);
    entities[id] = entity;
    entity->SetViewRange(viewrange, true);
    // A limb is already a child of the parent; an entity made by the record joins here.
    if (!existing)
        entity->SetParent(parent, true);
    // Follows the joining, since the stored transform is local to the parent.
    Place(entity, old, matrix, angles, rotation);
    // Its particles wait where the transform has put it.
    if (entity->GetClass() == Object::EmitterClass)
        static_cast<Emitter*>(entity)->Reset();
    if (v > 8)
        entity->SetShadowMode(shadowmode, true);
    for (int32_t i = 0; i < 3; ++i)
        entity->SetColor(Color(colors[i]), i, true);
    entity->SetIntensity(intensities[0], 0, true);
    entity->SetIntensity(intensities[1], 1, true);
    // A brush is built where the record placed it, so its texture coordinates follow its world
    // position; its faces carry their own materials.
    if (entity->GetClass() == Object::BrushClass)
        BuildBrush(static_cast<Brush*>(entity));
    else if (auto* loaded = static_cast<Material*>(
                 Resolve(PathKind::Material, materialindex, [](const std::string& file) -> Object*
                         { return file.empty() ? nullptr : Material::Load(file, 0); })))
        entity->SetMaterial(loaded, true);
    entity->SetColor(Color(colors[1]), 1, false);
    entity->SetColor(Color(colors[2]), 2, false);
    entity->SetCollisionType(collisiontype);
    entity->SetSweptCollisionMode(swept != 0);
    entity->SetCharacterControllerAngle(angle);
    entity->SetPhysicsMode(physicsmode);
    entity->collapse = collapse != 0;
    if (mass > 0)
    {
        entity->SetMass(mass);
        Debug::Assert(entity->GetMass() == mass);
    }
    entity->SetNavigationMode(navigation != 0, false);
    if (v > 18)
        entity->SetOcclusionCullingMode(occlusion != 0, true);
    entity->SetKeyValue("name", name);

    // The shape: a ".phy" path wins over the type; rigid bodies only.
    const bool shapefile = FileSystem::HasExtension(StringAt(shapeindex), "phy");
    // Holds a reference of its own once set, which is given back after SetShape. The shape from
    // the table of loaded paths and the one a model already has are borrowed, so these two get an
    // AddRef first.
    Shape* shape = nullptr;
    if (entity->GetPhysicsMode() == Entity::RigidBodyPhysics)
    {
        if (shapefile)
        {
            shape = static_cast<Shape*>(Resolve(PathKind::Shape, shapeindex, [](const std::string& file) -> Object*
                                                { return Shape::Load(file, 0); }));
            if (shape)
                shape->AddRef();
        }
        else if (shapetype >= 1 && shapetype <= 4)
        {
            for (float value : shapevalues)
                if (!std::isfinite(value))
                    throw Corrupt{};
            // The types 1 to 4 are box, cylinder, cone and sphere in this order, and all four take
            // the same nine values, so the type less one picks the function.
            Shape* (*const make[])(float, float, float, float, float, float, float, float,
                                   float) = {Shape::Box, Shape::Cylinder, Shape::Cone, Shape::Sphere};
            const float* s = shapevalues;
            shape = make[shapetype - 1](s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
        }
        else if ((shapetype == 5 || shapetype == 6) && entity->GetClass() == Object::ModelClass)
        {
            // Types 5 and 6 take the shape from the model's own geometry and differ in the flag
            // passed on. A model from a file asks its factory; one without a factory builds its
            // shape itself, and if that fails no shape is set.
            Model* model = static_cast<Model*>(entity);
            if (model->factory)
                shape = model->factory->GetShape(shapetype == 5);
            else if (model->BuildShape(shapetype == 5, true) && (shape = model->GetShape()))
                shape->AddRef();
        }
    }
    if (shape)
    {
        // The shape is set while the entity stands at the identity matrix, and its global place is
        // put back afterwards.
        const Mat4 global = entity->GetMatrix(true);
        entity->SetMatrix(Mat4(), true);
        entity->SetShape(shape);
        entity->SetMatrix(global, true);
        if (v > 34)
        {
            // SetMatrix has just derived the rotation anew from the matrix, so the stored
            // quaternion and angles are given again, as in Place.
            entity->SetQuaternion(rotation, false);
            entity->rotation = angles;
        }
        shape->Release();
    }
    entity->siblingindex = siblingindex;
    ReadTail(entity);
    // Reading the children has overwritten this flag, so it is set again for the caller.
    foundprefabchild = false;
    return entity;
}

// Gives an entity its local transform in the form its file's version stores. The entity must
// already have its parent, because the values are relative to it.
void Map::Place(Entity* entity, const float old[9], const float matrix[16], const Vec3& angles, const Quat& rotation)
{
    if (version < 21)
    {
        entity->SetPosition(old[0], old[1], old[2], false);
        entity->SetRotation(old[3], old[4], old[5], false);
        entity->SetScale(old[6], old[7], old[8]);
        return;
    }
    entity->SetMatrix(Mat4(matrix), false);
    if (version > 34)
    {
        entity->SetQuaternion(rotation, false);
        // Written straight into the field, after the quaternion has set the matrix. Angles worked
        // out from a quaternion lose how they were written: a stored yaw of 370 would come back as
        // an equal turn of about 10. The matrix needs no update, as the quaternion already holds
        // the turn.
        entity->rotation = angles;
    }
}

// Reads the end of a record: from version 33 a string index and an int that are not used, then the
// children. A null entity comes from SkipRecord, and then the children are read for their length
// alone and nothing is done after them.
void Map::ReadTail(Entity* entity)
{
    if (version > 32)
    {
        ReadStringIndex();
        Int();
    }
    const int32_t count = Count(MinimumRecord());
    bool collapsed = false;
    int32_t prefabchildren = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        Entity* child = ReadEntity(entity, i, prefabchildren);
        // Moves on just for children that were nested prefab copies, so that the next such record
        // looks for the next copy in the parent.
        if (foundprefabchild)
            ++prefabchildren;
        collapsed = collapsed || (child && child->collapse);
    }
    if (!entity)
        return;
    // The parent takes its shape from the collapsed children while it still has them; Finish later
    // moves their own children out and releases them.
    if (collapsed && version > 28)
        entity->BuildShapeFromCollapsedChildren();
    // Children are listed most recent first, so the highest sibling index goes to the front and
    // child i is the i-th record again.
    entity->kids.Sort([](Entity* a, Entity* b) { return a->siblingindex > b->siblingindex; });
}

void Map::SkipRecord(int64_t recordend)
{
    if (version > 9)
    {
        // The stored size lets the children go unread: nothing in them is checked, made or counted
        // as skipped.
        position = recordend;
        return;
    }
    // Old files have no record sizes: the record is read through, its children making nothing.
    ++skipping;
    struct Resume
    {
        int32_t& skipping;
        ~Resume() { --skipping; }
    } resume{skipping};
    ReadTail(nullptr);
}

// Counts a record for the warning Read prints. One that lies inside a record already being skipped
// is not counted.
void Map::Skip(int32_t classcode)
{
    if (!skipping)
        ++skipped[classcode];
}

// Reads the fields that one class alone has and makes its entity. Each case reads its fields
// before it looks at skipping, so the position ends in the right place even when nothing is made;
// files without record sizes depend on that. Null means skipped, refused, failed or an unknown
// class. A limb taken from the parent sets existing, which tells the caller not to parent or
// release it.
Entity* Map::ReadKind(int32_t classcode, Entity* parent, int32_t siblingindex, bool& existing)
{
    const int32_t v = version;
    switch (classcode)
    {
    case Object::PivotClass:
        return skipping ? nullptr : Pivot::Create();
    case Object::ModelClass:
    {
        if (v > 23)
            Long();
        const int32_t pathindex = ReadStringIndex();
        const int32_t limb = Int();
        if (skipping)
            return nullptr;
        // The parent's model copy already holds this limb, so the path is not loaded.
        if (limb)
        {
            existing = true;
            return Limb(parent, siblingindex);
        }
        auto* factory = static_cast<ModelFactory*>(
            Resolve(PathKind::Model, pathindex,
                    [](const std::string& file) -> Object*
                    {
                        return FileSystem::HasExtension(file, "mdl") ? ModelFactory::Load(file, 0, 0)
                                                                     : nullptr;
                    }));
        Model* model = factory ? factory->Instance() : nullptr;
        return model && Fits(model, parent, StringAt(pathindex)) ? model : nullptr;
    }
    case Object::CameraClass:
        return ReadCamera();
    case Object::DirectionalLightClass:
    case Object::PointLightClass:
    case Object::SpotLightClass:
    {
        // The range and, for a spot light, two cone angles. Before version 11 none of them is
        // stored, and the light keeps the values it was created with.
        float values[3] = {};
        if (v > 10)
            Finites(values, classcode == Object::SpotLightClass ? 3 : 1);
        if (skipping)
            return nullptr;
        Light* light = classcode == Object::DirectionalLightClass
                           ? static_cast<Light*>(DirectionalLight::Create())
                       : classcode == Object::PointLightClass ? static_cast<Light*>(PointLight::Create())
                                                              : static_cast<Light*>(SpotLight::Create());
        if (v > 10)
        {
            light->SetRange(values[0]);
            if (classcode == Object::SpotLightClass)
                static_cast<SpotLight*>(light)->SetConeAngles(values[1], values[2]);
        }
        return light;
    }
    case Object::JointClass:
        return ReadJoint();
    case Object::BoneClass:
    {
        const int32_t limb = Int();
        if (skipping)
            return nullptr;
        if (!limb)
            return Bone::Create();
        existing = true;
        Entity* child = Limb(parent, siblingindex);
        if (!child)
            System::Print("Error: Model limb not found.");
        return child;
    }
    case Object::ListenerClass:
        return skipping ? nullptr : Listener::Create(parent);
    case Object::EmitterClass:
        return ReadEmitter();
    case Object::AttractorClass:
        return ReadAttractor();
    case Object::LensFlareClass:
    {
        float values[4];
        Finites(values, 4);
        if (skipping)
            return nullptr;
        LensFlare* flare = LensFlare::Create();
        if (flare)
        {
            flare->SetRadius(values[0], values[1]);
            flare->SetRange(values[2]);
            flare->SetRotationSpeed(values[3]);
        }
        return flare;
    }
    case Object::SpriteClass:
    {
        const int32_t mode = Int();
        float size[2];
        Finites(size, 2);
        if (skipping)
            return nullptr;
        Sprite* sprite = Sprite::Create();
        if (sprite)
        {
            sprite->SetViewMode(mode);
            sprite->SetSize(size[0], size[1]);
        }
        return sprite;
    }
    case Object::BrushClass:
        return ReadBrush();
    case Object::DecalClass:
        return ReadDecal();
    default:
        return nullptr;
    }
}

// Tells whether a loaded tree may hang under the parent without passing the depth limit, and
// releases the tree if not, so a caller just drops its pointer. With a limit of 10, a parent at
// depth 7 takes a tree of height 3 but not one of height 4.
bool Map::Fits(Entity* entity, Entity* parent, const std::string& file)
{
    // Records alone never nest entities deeper than they nest: only a file's tree can.
    if (!parent || entity->CountChildren() == 0 || parent->GetDepth() + entity->SubtreeHeight() <= MaxDepth)
        return true;
    System::Print("Error: Entities cannot be nested more than " + std::to_string(MaxDepth) + " deep: \"" +
                  file + "\" is left out of \"" + path + "\".");
    entity->Release();
    return false;
}

// Finds a limb by its place among the parent's children. A record beyond the children the model
// has now, or one without a parent, gives null and is skipped.
Entity* Map::Limb(Entity* parent, int32_t siblingindex)
{
    if (!parent || siblingindex >= parent->CountChildren())
        return nullptr;
    return parent->GetChild(siblingindex);
}

Decal* Map::ReadDecal()
{
    // Brushes, models and terrain, in that order; older files show decals on all three.
    int32_t modes[3] = {1, 1, 1};
    if (version > 38)
        for (int32_t& mode : modes)
            mode = Int();
    // Without a driver there is nothing to draw a decal with: no entity, as for sprites.
    if (skipping || !GraphicsDriver::current)
        return nullptr;
    Decal* decal = Decal::Create(nullptr);
    decal->SetRenderMode(Object::BrushClass, modes[0] != 0);
    decal->SetRenderMode(Object::ModelClass, modes[1] != 0);
    decal->SetRenderMode(Object::TerrainClass, modes[2] != 0);
    return decal;
}

namespace
{

// A brush face as its record stores it.
struct BrushFaceRecord
{
    // Runs in step with coordinates: entry i of both describes corner i of the face.
    std::vector<int32_t> indices;
    std::vector<Vec2> coordinates;
    int32_t hidden = 0;
    // Translation, rotation and scale.
    float texture[6] = {};
    int32_t smoothing = 0;
    // Two planes of four values, for mapping planes 0 and 1. Files below version 26 do not store
    // them, and they stay zero and unused.
    float planes[8] = {};
    // The string index of its material path.
    int32_t material = -1;
};

bool FiniteValues(const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

} // namespace

Brush* Map::ReadBrush()
{
    const int32_t v = version;
    // The whole record is read and checked before anything is made: a bad index or value fails the
    // file, and nothing raises half-way through a build.
    const int32_t vertexcount = Count(12);
    std::vector<float> vertices(size_t(vertexcount) * 3);
    for (float& value : vertices)
        value = Float();
    // Gathers the verdict instead of throwing at once. A brush that is being skipped returns
    // before this is looked at, so bad values in it do not fail the file.
    bool valid = FiniteValues(vertices.data(), vertices.size());
    // Index count, flag, six texture floats, mapping value, planes, lightmap index, material.
    const int64_t facebytes = 4 + 4 + 24 + 4 + (v > 25 ? 32 : 0) + 4 + (v > 23 ? 8 : 0) + 4;
    // The least a face takes, without corners: 84 bytes in version 39 and 52 in version 25, which
    // has no planes. Each corner adds 12, an index and two floats.
    const int32_t facecount = Count(facebytes);
    std::vector<BrushFaceRecord> faces(static_cast<size_t>(facecount));
    int64_t corners = 0;
    for (BrushFaceRecord& face : faces)
    {
        const int32_t count = Count(12);
        corners += count;
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t index = Int();
            // Values in braces are evaluated from left to right, so the first float read is the
            // first coordinate. As two function arguments their order would be open.
            const float pair[2] = {Float(), Float()};
            valid = valid && index >= 0 && index < vertexcount && FiniteValues(pair, 2);
            face.indices.push_back(index);
            face.coordinates.emplace_back(pair[0], pair[1]);
        }
        face.hidden = Int();
        for (float& value : face.texture)
            value = Float();
        face.smoothing = Int();
        if (v > 25)
            for (float& value : face.planes)
                value = Float();
        valid = valid && FiniteValues(face.texture, 6) && FiniteValues(face.planes, 8);
        Int();
        if (v > 23)
            Long();
        face.material = ReadStringIndex();
    }
    if (skipping)
        return nullptr;
    if (!valid)
        throw Corrupt{};
    // A brush past these limits is well formed but too large, so it alone is left out and counted,
    // where bad data fails the file.
    if (!ConvexHull::WithinLimits(vertexcount, facecount, corners))
    {
        Skip(Object::BrushClass);
        return nullptr;
    }
    Brush* brush = Brush::Create();
    for (size_t i = 0; i < vertices.size(); i += 3)
        brush->AddVertex(vertices[i], vertices[i + 1], vertices[i + 2]);
    for (const BrushFaceRecord& record : faces)
    {
        Face* face = brush->AddFace();
        for (size_t i = 0; i < record.indices.size(); ++i)
        {
            face->AddVertex(record.indices[i]);
            face->lightmapcoords.push_back(record.coordinates[i]);
        }
        if (record.hidden)
            face->Hide();
        face->SetTextureTranslation(record.texture[0], record.texture[1]);
        face->SetTextureRotation(record.texture[2], record.texture[3]);
        face->SetTextureScale(record.texture[4], record.texture[5]);
        face->SetSmoothingGroups(record.smoothing);
        if (v > 25)
        {
            face->SetTextureMappingPlane(Plane(record.planes[0], record.planes[1], record.planes[2], record.planes[3]),
                                         0, 0);
            face->SetTextureMappingPlane(Plane(record.planes[4], record.planes[5], record.planes[6], record.planes[7]),
                                         1, 0);
        }
        // A face without a material path keeps the material it was made with, and its texture
        // scale stays as stored.
        if (StringAt(record.material).empty())
            continue;
        Material* material = FaceMaterial(record.material);
        if (!material)
            continue;
        face->SetMaterial(material);
        // Older files scaled by the texture's size; now the mapping does.
        if (v < 26)
        {
            // A texture 512 wide gives 512 / 1024 = 0.5, so a stored scale of 1 becomes 2; one
            // 1024 wide leaves it as it was.
            const Vec2 scale = face->GetTextureScale();
            face->SetTextureScale(scale.x / (material->GetTextureWidth() / 1024.0f),
                                  scale.y / (material->GetTextureHeight() / 1024.0f));
        }
    }
    return brush;
}

// Gives the material for a face, or null when it cannot be loaded or made. It has a kind of its
// own in the table, apart from the materials set on entities, because its loader and its handling
// differ.
Material* Map::FaceMaterial(int32_t index)
{
    auto* material = static_cast<Material*>(Resolve(PathKind::FaceMaterial, index,
                                                    [](const std::string& file) -> Object*
                                                    { return Material::Load(file, 0); }));
    // Only a material file is one shared asset, kept with its path: a texture named as a face's
    // material made a material of its own over the texture, once for the read, and each face
    // takes one of its own over the same texture.
    if (!material || !material->path.empty())
        return material;
    Material* own = Material::Create();
    if (!own)
        return nullptr;
    own->SetTexture(material->GetTexture(0), 0);
    ownmaterials.emplace_back(own);
    return own;
}

void Map::BuildBrush(Brush* brush)
{
    // Stored mapping planes are kept through the build; the switch is put back on every way out.
    struct KeepPlanes
    {
        bool saved = Face::KeepBasePlanes;
        ~KeepPlanes() { Face::KeepBasePlanes = saved; }
    } keep;
    if (version > 25)
        Face::KeepBasePlanes = true;
    // A prefab's brush gets its shape at once.
    if (prefabmode)
    {
        brush->Build();
        return;
    }
    // The shape is put off, because a static brush ends up merged by Finish and would have built
    // one for nothing. ShapeBrushes sees to the others.
    brush->BuildWithoutShape();
    shapeless.push_back(brush);
}

// Gives the waiting brushes their shapes. It runs before "Start", again after Read, and with all
// set when an error ends the load. Static brushes stay in the list, so one that a script has since
// given a mass gets its shape at the next call. Those done leave it and are not built twice.
void Map::ShapeBrushes(bool all)
{
    std::vector<Brush*> waiting;
    for (Brush* brush : shapeless)
    {
        if (!Alive(brush))
            continue;
        if (all || !StaticBrush(brush))
            brush->BuildShape();
        else
            waiting.push_back(brush);
    }
    shapeless.swap(waiting);
}

// A joint makes no entity: its 24 bytes are passed over, and the null makes the caller skip the
// record with its children.
Entity* Map::ReadJoint()
{
    Need(24);
    position += 24;
    return nullptr;
}

Camera* Map::ReadCamera()
{
    const float fov = Finite();
    Float();
    Float();
    // Before version 23 there is no post-effects flag: the camera keeps the world's.
    int32_t posteffects = 1;
    if (version > 22)
    {
        posteffects = Int();
        ReadStringIndex();
    }
    const int32_t targetindex = version > 37 ? ReadStringIndex() : -1;
    if (skipping)
        return nullptr;
    Camera* camera = Camera::Create();
    camera->SetFOV(fov);
    if (posteffects == 0)
        camera->ClearPostEffects();
    // Without a target the index is -1, its path is empty and the loader gives null, so the camera
    // draws where it did by default.
    if (auto* texture = static_cast<Texture*>(Resolve(PathKind::Texture, targetindex, [](const std::string& file) -> Object*
                                                      { return file.empty() ? nullptr : Texture::Load(file, 0); })))
        camera->SetRenderTarget(texture);
    return camera;
}

Emitter* Map::ReadEmitter()
{
    const int32_t count = Int();
    const int32_t paused = Int();
    const int32_t loop = Int();
    const int32_t duration = Int();
    const float rotationspeed = Finite();
    float vectors[4][3];
    Finites(vectors[0], 3);
    Finites(vectors[1], 3);
    Finites(vectors[2], 3);
    const int32_t shape = Int();
    Finites(vectors[3], 3);
    const int32_t byvelocity = Int();
    const int32_t viewmode = Int();
    float colors[2][4];
    Finites(colors[0], 4);
    Finites(colors[1], 4);
    // Each point holds its value first, then its time.
    auto points = [this]
    {
        // Each pair is kept as time and then value, the reverse of the file, which is the order
        // the loops below unpack it in.
        std::vector<std::pair<float, float>> list(size_t(Count(8)));
        for (auto& point : list)
        {
            point.second = Finite();
            point.first = Finite();
        }
        return list;
    };
    const auto alphas = points();
    const float maxscale = Finite();
    // Before version 30 one scale serves for both directions.
    const float maxscaley = version > 29 ? Finite() : maxscale;
    const auto scales = points();
    const int32_t quantity = Int();
    // Frame counts are stored as floats; one beyond the int range is as corrupt as a non-finite one.
    auto frames = [this]
    {
        // The fraction is cut off, so 3.7 gives 3. The range is tested in double, which holds both
        // int limits exactly, where a float would round the upper one up and let a value past it
        // through.
        const double value = std::trunc(double(Finite()));
        if (value < double(INT32_MIN) || value > double(INT32_MAX))
            throw Corrupt{};
        return int32_t(value);
    };
    const int32_t columns = frames();
    const int32_t rows = frames();
    const int32_t cycles = Int();
    if (skipping)
        return nullptr;
    // Each setting restarts every particle: they are given to an emitter without any, and the
    // count comes last. Create refuses a count out of range with its line; a count past the load's
    // budget of particles leaves the emitter out before anything is made.
    const bool inrange = count >= 0 && count <= Emitter::MaxParticles;
    if (inrange && !Emitter::FitsParticles(count))
        return nullptr;
    Emitter* emitter = Emitter::Create(inrange ? 0 : count, nullptr);
    if (!emitter)
        return nullptr;
    if (paused)
        emitter->Pause();
    else
        emitter->Play();
    emitter->SetLoopMode(loop != 0, false);
    emitter->SetDuration(duration);
    emitter->SetRotationSpeed(rotationspeed);
    emitter->SetVelocity(vectors[0][0], vectors[0][1], vectors[0][2], 0);
    emitter->SetVelocity(vectors[1][0], vectors[1][1], vectors[1][2], 1);
    emitter->SetAcceleration(vectors[2][0], vectors[2][1], vectors[2][2]);
    emitter->SetEmissionShape(shape);
    emitter->SetEmissionVolume(vectors[3][0], vectors[3][1], vectors[3][2]);
    emitter->SetRotationByVelocityMode(byvelocity != 0);
    emitter->SetViewMode(viewmode);
    emitter->SetParticleColor(colors[0][0], colors[0][1], colors[0][2], colors[0][3], 0);
    emitter->SetParticleColor(colors[1][0], colors[1][1], colors[1][2], colors[1][3], 1);
    emitter->ClearAlphaControlPoints();
    for (const auto& [time, value] : alphas)
        emitter->AddAlphaControlPoint(time, value);
    emitter->SetMaxScale(maxscale, maxscaley);
    emitter->ClearScaleControlPoints();
    for (const auto& [time, value] : scales)
        emitter->AddScaleControlPoint(time, value);
    emitter->SetReleaseQuantity(quantity);
    emitter->SetAnimationColumns(columns);
    emitter->SetAnimationRows(rows);
    emitter->SetAnimationCycles(cycles);
    // The particles are taken from the budget now, which held them when it was asked above: the
    // count is in range and fits, so it is set.
    emitter->SetParticleCount(count);
    return emitter;
}

Attractor* Map::ReadAttractor()
{
    const float force = Finite();
    const float range = Finite();
    const int32_t alphamode = Int();
    if (skipping)
        return nullptr;
    Attractor* attractor = Attractor::Create(10, 1, nullptr);
    attractor->SetForce(force);
    attractor->SetRange(range);
    attractor->SetAlphaMode(alphamode != 0);
    return attractor;
}

// ---------------------------------------------------------------------------------------------
// Scripts and connections

void Map::ReadScriptsThrough()
{
    // Walks a script block without applying anything. It proves that the counts fit the block and,
    // in files without sizes, finds where the block ends. String indices are not looked at here;
    // ApplyScripts and ApplyConnections check them as they read them.
    const int32_t v = version;
    const int32_t scripts = Count(v > 23 ? 16 : 8);
    for (int32_t i = 0; i < scripts; ++i)
    {
        Need(v > 23 ? 12 : 4);
        // A script starts with its path index, after a long from version 24 on: 12 bytes, or 4
        // before. Its count of properties makes up the rest of the 16 or 8 in the count above.
        position += v > 23 ? 12 : 4;
        const int32_t properties = Count(12);
        // A name, the is-entity flag and a value or an entity id: twelve bytes each.
        position += int64_t(properties) * 12;
    }
    if (v <= 3)
        return;
    Need(12);
    position += 12;
    const int32_t connections = Count(24);
    for (int32_t i = 0; i < connections; ++i)
    {
        Need(20);
        position += 20;
        const int32_t arguments = Count(12);
        // No check is needed before this step, as Count has just made sure that this many entries
        // fit. The 20 bytes before and the 4 of the count make the 24 that each connection takes
        // at least.
        position += int64_t(arguments) * 12;
    }
}

// Goes back to the block ReadEntity remembered, attaches the script and sets its properties. Where
// it stops reading is where the connections start, and it leaves that for ApplyConnections.
void Map::ApplyScripts(Entity* entity)
{
    const auto [start, stop] = scriptpositions[entity];
    position = start;
    MapRegion block(end, stop);
    const int32_t count = Count(version > 23 ? 16 : 8);
    for (int32_t i = 0; i < count; ++i)
    {
        if (version > 23)
            Long();
        const int32_t scriptindex = ReadStringIndex();
        const int32_t properties = Count(12);
        // Only the first script is attached; further scripts' properties are read and dropped. A
        // script past the load's budget is left out, and so is one whose file failed before.
        Component* component = nullptr;
        if (i == 0)
        {
            const std::pair<PathKind, int32_t> key(PathKind::Script, scriptindex);
            // The table entry is just a mark that this script's file failed, so later entities
            // with the same script do not try it again. Success leaves no mark, because each
            // entity needs a component of its own.
            if (!entity->component && !resolved.count(key) && LoadBudget::Fits() &&
                !entity->SetScript(StringAt(scriptindex), false))
                resolved[key] = nullptr;
            // A prefab's copy may come with its component already attached. No script is set then,
            // and the stored properties are applied over the ones it has.
            component = entity->component;
        }
        for (int32_t p = 0; p < properties; ++p)
        {
            const int32_t nameindex = ReadStringIndex();
            const int32_t isentity = Int();
            int32_t valueindex = -1;
            int32_t id = 0;
            // The same four bytes hold a string index or an entity id, depending on the flag. They
            // are read even without a component, to stay in step.
            if (isentity == 0)
                valueindex = ReadStringIndex();
            else
                id = Int();
            if (component)
                ApplyProperty(component, PropertyName(nameindex), isentity == 1, valueindex, id);
        }
    }
    connectionpositions[entity] = position;
}

// Trims a property's name once for each string index, since many entities repeat the same names.
const std::string& Map::PropertyName(int32_t index)
{
    auto [slot, fresh] = propertynames.try_emplace(index);
    if (fresh)
        slot->second = String::Trim(StringAt(index));
    return slot->second;
}

// Turns a property's text into a value once for each type and string. The type belongs to the key
// because the same "1" may be a float in one script and a bool in another. Text that is not a
// number gives 0, as atof and atoi do.
const Map::PropertyValue& Map::ParsedProperty(const std::string& type, int32_t index)
{
    auto [slot, fresh] = propertyvalues.try_emplace({type, index});
    PropertyValue& parsed = slot->second;
    if (!fresh)
        return parsed;
    const std::string& value = StringAt(index);
    if (type == "float")
        parsed.number = float(std::atof(value.c_str()));
    else if (type == "int" || type == "choice" || type == "bool")
        parsed.integer = int32_t(std::atoi(value.c_str()));
    else if (type == "vec2")
    {
        const Vec2 vector(value);
        parsed.vector = {vector.x, vector.y, 0, 0};
    }
    else if (type == "vec3")
    {
        const Vec3 vector(value);
        parsed.vector = {vector.x, vector.y, vector.z, 0};
    }
    else if (type == "vec4")
    {
        const Vec4 vector(value);
        parsed.vector = {vector.x, vector.y, vector.z, vector.w};
    }
    else if (type == "color")
    {
        const Vec4 color(value);
        // Colours are written from 0 to 255 and used from 0 to 1: 255 becomes 1 and 51 becomes
        // 0.2.
        parsed.vector = {color.x / 255, color.y / 255, color.z / 255, color.w / 255};
    }
    else if (type == "path")
    {
        // If no path is found with the right case, the text is kept as it was written.
        parsed.path = FileSystem::CasedPath(value);
        if (parsed.path.empty())
            parsed.path = value;
    }
    return parsed;
}

// The type that the script declares decides how the stored text is read, and a property the script
// does not declare is dropped. A map saved before a script was changed therefore still loads.
void Map::ApplyProperty(Component* component, const std::string& name, bool isentity, int32_t valueindex,
                        int32_t id)
{
    if (!component->base)
        return;
    const auto declared = component->base->properties.find(name);
    if (declared == component->base->properties.end())
        return;
    const std::string& type = declared->second;
    if (type == "entity")
    {
        // An id of 0 means that no entity was chosen, and the script's own default is left alone.
        if (!isentity || id == 0)
            return;
        Entity* entity = entities[id];
        if (entity && Alive(entity))
            component->SetValue(name, entity, false);
        return;
    }
    if (type == "string" || type == "choiceedit")
    {
        component->SetValue(name, StringAt(valueindex).Get());
        return;
    }
    const PropertyValue& value = ParsedProperty(type, valueindex);
    if (type == "float")
        component->SetValue(name, value.number);
    else if (type == "int" || type == "choice")
        component->SetValue(name, value.integer);
    else if (type == "vec2")
        component->SetValue(name, new Vec2(value.vector[0], value.vector[1]), true);
    else if (type == "vec3")
        component->SetValue(name, new Vec3(value.vector[0], value.vector[1], value.vector[2]), true);
    else if (type == "vec4" || type == "color")
    {
        const std::array<float, 4>& v = value.vector;
        component->SetValue(name, new Vec4(v[0], v[1], v[2], v[3]), true);
    }
    else if (type == "bool")
        component->SetValue(name, value.integer != 0);
    else if (type == "path")
        component->SetValue(name, value.path);
}

// Links outputs of this entity's component to functions of other components. It starts where
// ApplyScripts stopped and may read no further than the end of the entity's script block.
void Map::ApplyConnections(Entity* entity)
{
    position = connectionpositions[entity];
    MapRegion block(end, scriptpositions[entity].second);
    Need(12);
    position += 12;
    const int32_t count = Count(24);
    for (int32_t i = 0; i < count; ++i)
    {
        ReadStringIndex();
        const SharedString& output = ReadStringRef();
        Entity* target = ReadEntityRef();
        ReadStringIndex();
        const SharedString& function = ReadStringRef();
        const int32_t arguments = Count(12);
        Connection* connection = nullptr;
        // If either end is gone or has no component, no connection is made, but the arguments are
        // still read so that the next connection is found.
        if (target && Alive(target) && Alive(entity) && entity->component && target->component)
            connection = entity->component->AddConnection(output, target->component, function);
        // The argument position is the record's index: past the limit a forged count would grow
        // the argument list without end.
        if (connection && arguments > MaxArguments)
            System::Print("Warning: Connection \"" + output.Get() + "\" in map \"" + path + "\" has more than " +
                          std::to_string(MaxArguments) + " arguments.");
        for (int32_t a = 0; a < arguments; ++a)
        {
            Entity* source = ReadEntityRef();
            ReadStringIndex();
            const SharedString& call = ReadStringRef();
            // An argument keeps its stored position: when the source of argument 1 is missing,
            // argument 2 is still set as 2.
            if (connection && a < MaxArguments && source && Alive(source) && source->component)
                connection->SetArgument(source->component, call, a);
        }
    }
}

// Searches all entities by their "name" value. Names need not be unique, and the first match in
// the order of the table is returned, or null if there is none.
Entity* Map::FindEntity(const std::string& name)
{
    for (const auto& [id, entity] : entities)
        if (entity && entity->GetKeyValue("name", "") == name)
            return entity;
    return nullptr;
}

} // namespace Tandrevel
