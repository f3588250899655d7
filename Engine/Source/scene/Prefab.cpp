#include "scene/Prefab.h"

#include "core/String.h"
#include "graphics/GraphicsDriver.h"
#include "platform/FileSystem.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/PrefabBase.h"

#include <memory>
#include <set>
#include <utility>

namespace Tandrevel
{

namespace
{

// The files being read, by Workshop item id and key: a prefab that includes itself, directly or
// through another prefab, would read its file again at every level.
std::set<std::pair<uint64_t, std::string>> reading;

// Calls the copy's "Start" unless the flags ask not to.
Entity* Started(Entity* entity, int32_t flags)
{
    if (entity && !(flags & Prefab::NoStartCall))
        entity->CallScriptFunction("Start");
    return entity;
}

} // namespace

Prefab::Prefab()
{
    prefabmode = true;
}

Prefab::~Prefab() = default;

Entity* Prefab::Load(const std::string& path, int32_t flags, uint64_t workshopitem)
{
    std::unique_ptr<PrefabBase, Object::Releaser> base(LoadBase(path, flags, workshopitem));
    return base ? Started(base->Instance(), flags) : nullptr;
}

PrefabBase* Prefab::LoadBase(const std::string& path, int32_t flags, uint64_t workshopitem)
{
    if (path.empty())
        return nullptr;
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    const std::string file = workshopitem ? FileSystem::DropDotComponents(path) : FileSystem::RealPath(path);
    const std::string key = String::Lower(file);
    const auto failed = [&file]() -> PrefabBase*
    {
        System::Print("Error: Failed to load prefab \"" + file + "\".");
        return nullptr;
    };
    // An item's file is found by its name alone, but a sandboxed load reads no name that climbs out.
    if (!driver || (workshopitem && SandboxMode && FileSystem::ClimbsAbove(file)))
        return failed();
    if (!(flags & Asset::Unmanaged))
        if (PrefabBase* cached = driver->FindCached<PrefabBase>(key, workshopitem))
        {
            cached->AddRef();
            return cached;
        }
    const auto entry = std::make_pair(workshopitem, key);
    if (reading.count(entry))
        return failed();

    std::unique_ptr<PrefabBase, Object::Releaser> base(new PrefabBase);
    base->driver = driver;
    base->workshopitem = workshopitem;
    base->path = file;
    bool read = false;
    {
        reading.insert(entry);
        // On every way out the file is no longer being read, and a base that is not kept goes
        // without its "Deleting prefab" line.
        struct Done
        {
            std::pair<uint64_t, std::string> entry;
            PrefabBase* base;
            bool kept = false;
            ~Done()
            {
                reading.erase(entry);
                if (!kept)
                    base->path.clear();
            }
        } done{entry, base.get()};
        read = base->Reload(flags);
        done.kept = read;
    }
    // A base without a template would make nothing: it is not kept, whatever the flags.
    if (!read)
        return failed();
    // Another kind's asset may hold the key: the base is then not cached, as if unmanaged, and
    // its copies do not hold it.
    base->kept = !(flags & Asset::Unmanaged) && driver->AddAsset(base.get(), key);
    // The driver's list holds a reference of its own: a base whose every copy the load's budget
    // refused had none but the reader's, and went when the reader let go while the list still
    // named it.
    if (base->kept)
    {
        driver->keptassets.push_back(base.get());
        base->AddRef();
    }
    return base.release();
}

Entity* Prefab::Load(Stream* stream, int32_t flags)
{
    Prefab reader;
    reader.stream = stream;
    return reader.ReadRoot(flags);
}

Entity* Prefab::ReadRoot(int32_t flags)
{
    // What the read releases, and what is released here, goes when the read is over.
    GCSuspendScope suspend;
    bool read = false;
    try
    {
        read = Read(flags);
    }
    catch (...)
    {
        ReleaseTopLevel(nullptr);
        throw;
    }
    if (read)
        ReleaseCollapsedBrushes();
    Entity* kept = read && root && Alive(root) ? root : nullptr;
    ReleaseTopLevel(kept);
    return kept;
}

void Prefab::ReleaseCollapsedBrushes()
{
    for (Entity*& entity : entitylist)
    {
        if (!entity || !Alive(entity) || !entity->GetParent() || !entity->collapse || !StaticBrush(entity))
            continue;
        while (entity->CountChildren() > 0)
            entity->GetChild(0)->SetParent(entity->GetParent(), true);
        entity->Release();
        entity = nullptr;
    }
}

void Prefab::ReleaseTopLevel(Entity* kept)
{
    for (Entity*& entity : entitylist)
        if (entity && entity != kept && Alive(entity) && !entity->GetParent())
        {
            entity->Release();
            entity = nullptr;
        }
}

} // namespace Tandrevel
