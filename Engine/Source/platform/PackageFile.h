#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tandrevel
{

class BankStream;
class Package;

// One entry of a package (type 1), or the package's root (type 2). Records belong to their
// package and leave the global table of registered paths when destroyed.
class PackageFile
{
public:
    Package* package = nullptr;
    int32_t size = 0; // uncompressed size; -1 when it does not fit
    int32_t type = 1;
    // Exactly as stored in the archive ("" for the root). Its text belongs to the package and lives
    // as long as the record.
    std::string_view name;
    std::string registeredpath; // the path registered for it, "" until registered
    uint64_t index = 0;         // the entry's index in the archive
    bool link = false;          // stored as a symbolic link: never written out

    // An unused record: a package makes its records in one block and fills them in.
    PackageFile() = default;
    virtual ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Makes this record the one found under the path (in any letter case) until it is destroyed;
    // then the record registered there before it is found again.
    void Register(const std::string& path);
    // The whole entry inflated into a new bank, CRC-checked; null when it cannot be read.
    BankStream* Read();

    // The record last registered under the path, or null.
    static PackageFile* Find(const std::string& path);
    // The CRC-32 of zip and zlib.
    static uint32_t CRC32(const void* data, int32_t length);

private:
    std::vector<std::string> keys; // every key it is registered under
};

} // namespace Tandrevel
