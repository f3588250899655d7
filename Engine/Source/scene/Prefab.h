#pragma once

#include "scene/Map.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Entity;
class PrefabBase;
class Stream;

// The scene reader in prefab mode: no world block, connections, terrain, navigation or "Start"
// calls; the records' entities belong to no world until a loader places them. Prefab::Load makes
// each prefab file's template once per graphics driver and hands out copies of it.
class Prefab : public Map
{
public:
    // Load flag: the new copy's "Start" is not called.
    static constexpr int32_t NoStartCall = 32;

    Prefab();
    ~Prefab() override;

    // A new copy of the prefab file's tree (one reference for the caller), its root's "Start"
    // called unless NoStartCall is given; null, with "Error: Failed to load prefab "P".", when the
    // file cannot be read or gives no root, is read nested too deep (Map::MaxDepth), or while that
    // same file is being read (a prefab that includes itself); null without that line when the
    // copy is past the open budget of the load (LoadBudget).
    static Entity* Load(const std::string& path, int32_t flags = Map::LoadScripts, uint64_t workshopitem = 0);
    // The base that Load copies, with a reference for the caller: read once and cached unless
    // Unmanaged is given; null, with the same lines as Load, when Load would fail.
    static PrefabBase* LoadBase(const std::string& path, int32_t flags = Map::LoadScripts, uint64_t workshopitem = 0);
    // The root read from an open stream, which stays the caller's; null when the read fails. The
    // other top-level entities, and everything made by a failed read, are released.
    static Entity* Load(Stream* stream, int32_t flags);

    // Reads the stream given to the reader with the flags: the root, or null when the read failed
    // or gave none. Everything else the records made is released, also when an error is raised.
    Entity* ReadRoot(int32_t flags);

private:
    // Releases the static brushes flagged for collapse under a parent, whose shapes the parents
    // have taken in; their children move up to the parents first, keeping their places.
    void ReleaseCollapsedBrushes();
    // Releases the entities of top-level records but kept, and clears their slots.
    void ReleaseTopLevel(Entity* kept);
};

} // namespace Tandrevel
