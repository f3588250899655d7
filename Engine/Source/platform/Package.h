#pragma once

#include "core/Object.h"
#include "platform/PackageEntries.h"
#include "platform/PackageFile.h"

#include <cstdint>
#include <memory>
#include <string>

struct zip; // libzip's archive

namespace Tandrevel
{

// A zip archive mounted into the file system. Its entries are found by lower-case name, and
// once registered by the lower-case absolute path under which they are seen: the current
// directory at mount time, "/" and the entry's name.
class Package : public Object
{
public:
    zip* archive = nullptr; // null while closed
    std::string path;       // absolute path of the zip file
    std::string password;   // for encrypted entries; "" when there is none
    // The entry records by lower-case name, and the root record under "".
    PackageEntries entries;
    PackageFile* root = nullptr;
    // Bytes of the zip file: no entry's data can be longer.
    uint64_t archivesize = 0;

    ~Package() noexcept(false) override;
    std::string GetClassName() override;

    // The key at the index in key order (the root's "" first); "" outside the range.
    virtual std::string GetFileName(int32_t index);
    virtual int32_t CountFiles();
    virtual bool Extract(const std::string& directory, bool onlyifnewer = false);
    virtual bool ExtractFile(const std::string& key, const std::string& directory, bool onlyifnewer = false,
                             bool flatten = false);
    virtual bool Close();
    virtual bool Open();

    // Opens the archive and, when asked, registers its entries; null when it cannot be opened.
    static Package* Load(const std::string& path, const std::string& password = "",
                         bool registerentries = true);

    // Whether a name, with "\" already turned into "/", would lead out of the folder it is appended
    // to: through a ".." component, or a drive in front of it. A leading "/" stays inside.
    static bool LeavesFolder(const std::string& name);
    // Whether a link stands anywhere on the way from the folder to the name below it, the name
    // itself included: writing or deleting through it would reach where the link points.
    static bool PassesLink(const std::string& folder, const std::string& relative);

private:
    // Every record made by Open, in one block, the root's first: they live until the package
    // closes. The block has room for every entry of the archive; an entry that cannot be read
    // leaves its record unused.
    std::unique_ptr<PackageFile[]> records;
    // The records' names, one after another without separators.
    std::unique_ptr<char[]> names;

    // Writes the entry under the name into the folder; false after printing why. When only a newer
    // destination is to be kept and it is, nothing is written and skipped is set.
    bool WriteEntry(PackageFile* file, const std::string& folder, const std::string& name, bool onlyifnewer,
                    bool& skipped);
};

} // namespace Tandrevel
