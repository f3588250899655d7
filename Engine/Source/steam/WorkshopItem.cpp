/*
 * Builds the file name of an item's package from its fields and takes such names apart again,
 * refusing listed names that would lead out of the folder.
 */
#include "steam/WorkshopItem.h"

#include "core/String.h"

#include <algorithm>

namespace Tandrevel
{

uint32_t WorkshopItem::GetTimestamp() const
{
    return std::max(created, updated);
}

std::string WorkshopItem::GetPackageName() const
{
    bool game = std::find(tags.begin(), tags.end(), "Game") != tags.end();
    std::string cleaned = title;
    // The nine characters Windows bars from file names are dropped, not replaced: "Hill:
    // Day/Night" becomes "Hill DayNight".
    for (const char* removed : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|"})
        cleaned = String::Replace(cleaned, removed, "");
    return std::string(game ? "Game" : "Asset") + "_" + String::UInt64ToString(id) + "_" +
           String::UInt64ToString(owner) + "_" + cleaned + ".zip";
}

std::vector<std::string> WorkshopItem::SplitPackageName(const std::string& name)
{
    if (!IsListedName(name))
        return {};
    return String::Split(name, "_");
}

bool WorkshopItem::IsListedName(const std::string& name)
{
    // The file system reads a backslash as "/": either would lead out of the folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

} // namespace Tandrevel
