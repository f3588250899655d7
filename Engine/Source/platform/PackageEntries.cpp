#include "platform/PackageEntries.h"

#include "platform/PackageFile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Tandrevel
{

namespace
{

// An entry's key written at the place given: its name in lower case with "/" for every "\".
void WriteEntryKey(std::string_view name, char* key)
{
    for (char c : name)
    {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
        *key++ = c;
    }
}

// Whether key a comes before key b: the order of std::string, byte by byte as unsigned numbers,
// eight bytes at a compare. Keys of one package share long beginnings ("textures/...").
bool KeyLess(std::string_view a, std::string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= common; i += 8)
    {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x == y)
            continue;
        if constexpr (std::endian::native == std::endian::little)
            return __builtin_bswap64(x) < __builtin_bswap64(y);
        else
            return x < y;
    }
    for (; i < common; ++i)
    {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

} // namespace

PackageEntries::const_iterator PackageEntries::find(std::string_view key) const
{
    auto found = std::lower_bound(items.begin(), items.end(), key,
                                  [](const value_type& item, std::string_view wanted)
                                  { return KeyLess(item.first, wanted); });
    return found != items.end() && found->first == key ? found : items.end();
}

PackageFile* PackageEntries::at(std::string_view key) const
{
    auto found = find(key);
    if (found == end())
        throw std::out_of_range("no package entry \"" + std::string(key) + "\"");
    return found->second;
}

void PackageEntries::Fill(PackageFile* records, size_t count)
{
    Clear();
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes += records[i].name.size();
    keys.reset(new char[bytes + 1]);
    items.reserve(count);
    char* next = keys.get();
    for (size_t i = 0; i < count; ++i)
    {
        std::string_view name = records[i].name;
        WriteEntryKey(name, next);
        items.emplace_back(std::string_view(next, name.size()), &records[i]);
        next += name.size();
    }
    // Stable, so that of equal keys the records stay in the archive's order and the last is kept.
    // Archives listed in key order cost one pass.
    auto less = [](const value_type& a, const value_type& b) { return KeyLess(a.first, b.first); };
    if (!std::is_sorted(items.begin(), items.end(), less))
        std::stable_sort(items.begin(), items.end(), less);
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (kept > 0 && items[kept - 1].first == items[i].first)
            items[kept - 1] = items[i];
        else
            items[kept++] = items[i];
    }
    items.resize(kept);
}

void PackageEntries::Clear()
{
    items.clear();
    keys.reset();
}

} // namespace Tandrevel
