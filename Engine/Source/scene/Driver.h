#pragma once

#include "core/Object.h"

#include <cstdint>
#include <map>
#include <string>

namespace Tandrevel
{

class Asset;

// Common base of the back-end singletons (graphics, physics, sound, network): a name and the
// asset map in which the assets made through the driver are cached.
class Driver : public Object
{
public:
    std::string name;
    // Workshop item id (0 for local files) -> cache key -> asset. The entries hold no
    // references: an asset lives by its own reference count and removes its entry when it is
    // destroyed.
    std::map<uint64_t, std::map<std::string, Asset*>> assetmap;

    // Assets still cached forget this driver, so that they never unregister from a freed map.
    ~Driver() noexcept(false) override;

    virtual std::string GetName();
    // The cached asset for a path (made absolute and lower-cased when id is 0) or, with a
    // nonzero id, for a key compared exactly; null when there is none. Adds no reference.
    virtual Asset* FindAsset(const std::string& path, uint64_t id);
    // The cached asset under exactly this key (for loaders whose keys hold more than a path),
    // with FindAsset's checks; null when there is none. Adds no reference.
    Asset* FindAssetByKey(const std::string& key, uint64_t id);

    // Caches the asset under key for its Workshop item id and makes this its driver. The asset
    // remembers the key, so that its destruction removes exactly this entry.
    void AddAsset(Asset* asset, const std::string& key);

private:
    // The entry under key; name is what an error about it shows.
    Asset* Lookup(const std::string& key, uint64_t id, const std::string& name);
};

} // namespace Tandrevel
