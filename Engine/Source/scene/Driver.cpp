/*
 * Files assets in a two-level map and finds them again. AddAsset records in the asset the id and
 * key it was filed under, which Asset::LeaveCache needs to erase that entry.
 */
#include "scene/Driver.h"

#include "core/Debug.h"
#include "core/String.h"
#include "platform/FileSystem.h"
#include "scene/Asset.h"

namespace Tandrevel
{

Driver::~Driver() noexcept(false)
{
    // Asset::LeaveCache returns early on a null driver, so assets that outlive this one skip the
    // freed map.
    for (auto& [id, assets] : assetmap)
        for (auto& [key, asset] : assets)
            if (asset)
                asset->driver = nullptr;
}

std::string Driver::GetName()
{
    return name;
}

Asset* Driver::FindAsset(const std::string& path, uint64_t id)
{
    return Lookup(id != 0 ? path : String::Lower(FileSystem::RealPath(path)), id, path);
}

Asset* Driver::Lookup(const std::string& key, uint64_t id, const std::string& name)
{
    // Unlike operator[], find adds no empty inner map for an unknown id.
    auto inner = assetmap.find(id);
    if (inner == assetmap.end())
        return nullptr;
    std::map<std::string, Asset*>& assets = inner->second;
    if (key.empty())
        return nullptr;
    auto entry = assets.find(key);
    if (entry == assets.end())
        return nullptr;
    Asset* asset = entry->second;
    if (!asset)
    {
        assets.erase(entry);
        Debug::Assert(assets.find(key) == assets.end());
        return nullptr;
    }
    if (asset->refcount == 0 || asset->deleted)
    {
        // The entry goes first: the error does not return here.
        assets.erase(entry);
        Debug::Error("Possible reference count error for asset \"" + name + "\"");
    }
    return asset;
}

bool Driver::AddAsset(Asset* asset, const std::string& key)
{
    // operator[] inserts a null entry for a new key, so null means free; adding the same asset
    // again succeeds.
    Asset*& entry = assetmap[asset->workshopitem][key];
    if (entry && entry != asset)
        return false;
    entry = asset;
    asset->driver = this;
    asset->mapid = asset->workshopitem;
    asset->mapkey = key;
    return true;
}

} // namespace Tandrevel
