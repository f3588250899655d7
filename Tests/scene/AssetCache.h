#pragma once

#include "core/String.h"
#include "platform/FileSystem.h"
#include "scene/Asset.h"
#include "scene/Driver.h"

#include <string>

namespace Tandrevel
{

// An asset kind whose reading succeeds while `readable` is set, counting its reads.
class TestAsset : public Asset
{
public:
    static inline bool readable = true;
    static inline int reads = 0;

    bool Reload(int32_t) override
    {
        ++reads;
        return readable;
    }
    void Reset() override {}
    Asset* Copy() override { return nullptr; }
};

// A loader following the engine's cache protocol, as every asset kind's Load does.
inline TestAsset* LoadTestAsset(Driver* driver, const std::string& path, int32_t flags = 0, uint64_t id = 0)
{
    std::string file = id != 0 ? path : FileSystem::RealPath(path);
    std::string key = String::Lower(file);
    if (!(flags & Asset::Unmanaged))
    {
        if (TestAsset* cached = driver->FindCached<TestAsset>(key, id))
        {
            cached->AddRef();
            return cached;
        }
    }
    auto* asset = new TestAsset;
    asset->workshopitem = id;
    asset->path = file;
    asset->driver = driver;
    if (asset->Reload(flags) || (flags & Asset::CreateNew))
    {
        if (!(flags & Asset::Unmanaged))
            driver->AddAsset(asset, key);
        return asset;
    }
    asset->path = "";
    asset->Release();
    return nullptr;
}

} // namespace Tandrevel
