/*
 * Reads a prefab file into a template tree and makes copies of it on request. Reload drops the old
 * template, reads the file through a Prefab reader while no world is current, and flags the
 * resulting tree. Instance gives null until a Reload has succeeded.
 */
#include "scene/PrefabBase.h"

#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/LoadBudget.h"
#include "scene/Prefab.h"
#include "scene/World.h"

#include <memory>
#include <utility>

namespace Tandrevel
{

namespace
{

// The world current before a read is current again on every way out, a raised error included.
class WorldRestore
{
public:
    WorldRestore() : previous(World::GetCurrent()) {}
    ~WorldRestore() { World::SetCurrent(previous); }
    WorldRestore(const WorldRestore&) = delete;
    WorldRestore& operator=(const WorldRestore&) = delete;

private:
    World* previous;
};

} // namespace

PrefabBase::~PrefabBase() noexcept(false)
{
    if (!path.empty())
        System::Print("Deleting prefab \"" + path + "\"");
    Reset();
}

bool PrefabBase::Reload(int32_t flags)
{
    Reset();
    flags |= LoadQuiet;
    // Must be made before SetCurrent(nullptr) below, since it records the world to put back.
    WorldRestore restore;
    System::Print("Loading prefab \"" + path + "\"" +
                  (workshopitem ? " [" + std::to_string(workshopitem) + "]" : std::string()) + "...");
    // Declared before the reader, which gets a bare pointer to it, so the stream outlives the
    // reader.
    std::unique_ptr<Stream, Object::Releaser> stream(FileSystem::ReadAssetFile(path, workshopitem));
    if (!stream)
    {
        System::Print("Error: Failed to read file \"" + path + "\".");
        return false;
    }
    Prefab reader;
    reader.stream = stream.get();
    reader.path = path;
    reader.workshopitem = workshopitem;
    World::SetCurrent(nullptr);
    templateentity = reader.ReadRoot(flags);
    if (!templateentity)
        return false;
    MarkTemplate(templateentity);
    return true;
}

void PrefabBase::Reset()
{
    // The field is cleared before the release, so code run by the release finds no template.
    if (Entity* entity = std::exchange(templateentity, nullptr))
        entity->Release();
}

Asset* PrefabBase::Copy()
{
    return nullptr;
}

Entity* PrefabBase::Instance()
{
    if (!templateentity || !LoadBudget::FitsCopy(templateentity))
        return nullptr;
    // Children are copied too, but "Start" is left to the caller: Prefab::Load calls it afterwards
    // unless NoStartCall is set.
    Entity* entity = templateentity->Instance(true, false);
    if (kept)
        AddRef();
    return entity;
}

void PrefabBase::MarkTemplate(Entity* entity)
{
    entity->prefabinstance = true;
    for (Entity* child : entity->kids)
        MarkTemplate(child);
}

} // namespace Tandrevel
