#pragma once

#include "core/Object.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Driver;

// Base of every resource that is loaded from a file and shared. A loader first asks its
// driver's asset map for an asset of its own class (Driver::FindCached) and hands a cached
// asset out with one more reference; otherwise it makes the asset, sets its Workshop item id,
// path and driver, reads it with Reload and, unless loading Unmanaged, caches it with
// Driver::AddAsset when the read succeeded or CreateNew is given (an asset of another class
// under the key keeps it, and the new asset stays uncached). A loader that drops an asset it
// never cached clears its path first.
class Asset : public Object
{
public:
    // Load flags.
    static constexpr int32_t Unmanaged = 1; // never looked up nor cached: always a new asset
    static constexpr int32_t CreateNew = 2; // cache the asset even when reading it failed
    static constexpr int32_t LoadQuiet = 4; // handed to Reload: print less
    static constexpr int32_t SkipTextures = 4096; // materials: ignore the texture lines

    // Absolute for local files; as given to the load for a Workshop item.
    std::string path;
    // The map key when it is more than the lower-case path (set by loaders that key by more).
    std::string cachekey;
    // The driver that made the asset; null once that driver is gone.
    Driver* driver = nullptr;
    uint64_t workshopitem = 0;
    // The file's modification time when Reload last read it.
    int32_t filetime = 0;

    // Removes the asset's own map entry, when it has one.
    ~Asset() noexcept(false) override;

    std::string GetClassName() override;
    // {path="<path>"}
    std::string Debug() override;

    virtual std::string GetPath();
    // Reads the asset from its path.
    virtual bool Reload(int32_t flags) = 0;
    // Returns the asset to its empty state.
    virtual void Reset() = 0;
    virtual Asset* Copy() = 0;
    // Removes the asset's own map entry, when it has one, so that a load of its path makes
    // another (a destructor calls it before running script code that may load that path).
    void LeaveCache();

private:
    friend class Driver;
    // Where Driver::AddAsset put the asset; the key is "" while it is not cached.
    uint64_t mapid = 0;
    std::string mapkey;
};

} // namespace Tandrevel
