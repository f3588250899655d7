#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// One Workshop item or DLC package, as the item table and the query results hold it: a value,
// every number 0 and every text empty until filled.
class WorkshopItem
{
public:
    uint64_t owner = 0;
    uint64_t id = 0;
    uint64_t preview = 0;     // the client's handle of the preview image
    uint64_t consumerapp = 0; // the application the item is made for, when a query filled it
    uint32_t created = 0;
    uint32_t updated = 0;
    uint64_t file = 0; // the client's handle of the content file
    std::string filename;
    std::string title;
    std::string description;
    std::string url;
    std::vector<std::string> tags;
    std::string path; // where the item's package lies here; "" until known

    // The later of the creation and update times.
    uint32_t GetTimestamp() const;
    // The name of the item's package in the Workshop folder: its kind ("Game" for an item tagged
    // exactly so, else "Asset"), id, owner and title without the characters no file name takes,
    // joined by "_", with ".zip".
    std::string GetPackageName() const;

    // A package name's parts: kind, id, owner, then the title with its extension, spread over
    // further parts when it holds "_". A listed name is used only as one name inside its folder:
    // one holding a slash or a backslash, or "." or "..", has no parts.
    static std::vector<std::string> SplitPackageName(const std::string& name);
    // Whether a listed name is one name inside its folder: not "." or "..", no slash or backslash.
    static bool IsListedName(const std::string& name);
};

} // namespace Tandrevel
