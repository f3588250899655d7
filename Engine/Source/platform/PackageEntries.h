#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace Tandrevel
{

class PackageFile;

// The entry records of a package by key, in key order: an ordered map kept as one sorted array,
// its keys' text in one block. Filled by Package::Open and read-only to everyone else.
class PackageEntries
{
public:
    using value_type = std::pair<std::string_view, PackageFile*>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }
    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    // The pair at the index in key order.
    const value_type& operator[](size_t index) const { return items[index]; }
    // The pair of the key, or end().
    const_iterator find(std::string_view key) const;
    size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    // The record of the key; std::out_of_range when there is none.
    PackageFile* at(std::string_view key) const;

private:
    friend class Package;

    // Takes the records under their keys: each name in lower case with "/" for every "\". Of
    // names whose keys are equal, the later record is kept.
    void Fill(PackageFile* records, size_t count);
    void Clear();

    std::vector<value_type> items;
    std::unique_ptr<char[]> keys;
};

} // namespace Tandrevel
