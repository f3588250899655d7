#include "scene/Asset.h"

#include "core/Debug.h"
#include "platform/System.h"
#include "scene/Driver.h"

#include <utility>

namespace Tandrevel
{

Asset::~Asset() noexcept(false)
{
    Debug::Assert(!deleted);
    LeaveCache();
}

void Asset::LeaveCache()
{
    // The entry is looked up under the id and key it was cached with: a key rebuilt from the
    // path could name another asset's entry and leave this one pointing at freed memory.
    if (path.empty() || !driver || mapkey.empty())
        return;
    const std::string key = std::exchange(mapkey, std::string());
    auto inner = driver->assetmap.find(mapid);
    if (inner == driver->assetmap.end())
        return;
    auto entry = inner->second.find(key);
    if (entry == inner->second.end())
        return;
    if (entry->second == this)
        inner->second.erase(entry);
    else if (!entry->second)
        System::Print("Error: Asset map value is null");
    else
        System::Print("Error: Asset map value is different");
}

std::string Asset::GetClassName()
{
    return "Asset";
}

std::string Asset::Debug()
{
    return "{path=\"" + path + "\"}";
}

std::string Asset::GetPath()
{
    return path;
}

} // namespace Tandrevel
