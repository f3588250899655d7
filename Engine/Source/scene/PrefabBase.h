#pragma once

#include "scene/Asset.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Entity;

// A prefab file read once: its entity tree kept as a template outside every world, of which every
// load of the path makes a new copy. The driver's list of kept assets holds a reference to a
// cached base and each copy adds one that nothing releases, so a cached base lives as long as the
// graphics driver that caches it, whose release deletes it.
class PrefabBase : public Asset
{
public:
    // The root of the tree read from the file; in no world, every entity flagged as a prefab
    // instance. Null before a read and after one that gave no root.
    Entity* templateentity = nullptr;
    // Whether the graphics driver keeps the base (it is cached): only then does a copy hold it.
    bool kept = false;

    // Prints "Deleting prefab "P"" when the path is set, and destroys the template.
    ~PrefabBase() noexcept(false) override;

    // Reads the path as a scene file in prefab mode, in no world; the entity of the last top-level
    // record becomes the template, the other top-level entities are released. The world current
    // before is current again on every way out. False on a failed read or one without a root.
    bool Reload(int32_t flags) override;
    // Destroys the template.
    void Reset() override;
    // Prefab files are not copied as assets: null.
    Asset* Copy() override;
    // A copy of the whole template without its "Start" (one reference for the caller), holding a
    // reference to this base when it is kept; null when there is no template or the open budget of the load
    // (LoadBudget) does not hold the copy.
    virtual Entity* Instance();

    // Flags the entity and its subtree as prefab instances.
    static void MarkTemplate(Entity* entity);
};

} // namespace Tandrevel
