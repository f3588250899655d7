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
    // The lookup of every loader: the cached asset of class T under exactly the key the loader
    // caches with, with FindAsset's checks; null when there is none. Loaders of every class share
    // the map and key by path alone, so an asset of another class under the key is no hit either
    // (and AddAsset leaves its entry alone). Adds no reference.
    template <class T> T* FindCached(const std::string& key, uint64_t id)
    {
        return dynamic_cast<T*>(Lookup(key, id, key));
    }

    // Caches the asset under key for its Workshop item id and makes this its driver, unless the
    // key already holds another asset, whose entry stays: the asset is then not cached. A cached
    // asset remembers the key, so that its destruction removes exactly this entry. True when
    // the asset is cached.
    bool AddAsset(Asset* asset, const std::string& key);

private:
    // The entry under key; name is what an error about it shows.
    Asset* Lookup(const std::string& key, uint64_t id, const std::string& name);
};

} // namespace Tandrevel
