#include "platform/Package.h"

#include "core/Bank.h"
#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/FileFactory.h"
#include "platform/FileSystem.h"
#include "platform/PackageFactory.h"
#include "platform/PackageFile.h"
#include "platform/System.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Tandrevel
{

namespace
{

void PrintWriteError(const std::string& destination)
{
    System::Print("Error: Failed to write file \"" + destination + "\"");
}

// libzip turns every entry's time into a calendar time when it opens an archive, and while TZ is
// unset the C library opens and reads the zone file again for each one. Naming that same file in
// TZ, once, has it read once per process.
void ReadTimeZoneOnce()
{
    static const bool named = std::getenv("TZ") || setenv("TZ", ":/etc/localtime", 0) == 0;
    (void)named;
}

} // namespace

bool Package::LeavesFolder(const std::string& name)
{
    size_t start = 0;
    for (bool first = true;; first = false)
    {
        size_t end = name.find('/', start);
        std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == ".." || (first && component.find(':') != std::string::npos))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool Package::PassesLink(const std::string& folder, const std::string& relative)
{
    for (size_t end = relative.find('/');; end = relative.find('/', end + 1))
    {
        // Nothing lies below a name that is not there, a link least of all: a name thousands of
        // folders deep stops at its first missing folder instead of resolving every deeper one.
        struct stat info;
        if (lstat(FileFactory::ResolvePath(folder + "/" + relative.substr(0, end)).c_str(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode))
            return true;
        if (end == std::string::npos)
            return false;
    }
}

Package::~Package() noexcept(false)
{
    Close();
}

std::string Package::GetClassName()
{
    return "Package";
}

Package* Package::Load(const std::string& path, const std::string& password, bool registerentries)
{
    std::unique_ptr<Package, Object::Releaser> package(new Package);
    package->path = FileSystem::RealPath(path);
    package->password = password;
    if (!package->Open())
        return nullptr;
    if (registerentries)
        PackageFactory::Register(package.get());
    return package.release();
}

bool Package::Open()
{
    Close();
    // The file is found in any letter case, as every file on disk is.
    std::string file = FileFactory::ResolvePath(path);
    struct stat info;
    int error = 0;
    ReadTimeZoneOnce();
    if (file.empty() || stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !(archive = zip_open(file.c_str(), ZIP_RDONLY, &error)))
    {
        System::Print("Error: Failed to load package \"" + path + "\"");
        return false;
    }
    archivesize = uint64_t(info.st_size);
    zip_int64_t count = std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0);
    records.reset(new PackageFile[size_t(count) + 1]);
    root = &records[0];
    root->package = this;
    root->type = FileSystem::Dir;
    size_t made = 1;
    size_t namebytes = 0;
    for (zip_int64_t index = 0; index < count; ++index)
    {
        // Names come as UTF-8: those stored in code page 437 (without the UTF-8 flag) as the
        // library's guess converts them.
        zip_stat_t entry;
        if (zip_stat_index(archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS, &entry) != 0 ||
            !(entry.valid & ZIP_STAT_NAME) || !entry.name[0])
            continue;
        PackageFile& record = records[made++];
        record.package = this;
        record.type = FileSystem::File;
        // Libzip's own copy of the name, until every name is copied into the package's block.
        record.name = entry.name;
        namebytes += record.name.size();
        record.size =
            (entry.valid & ZIP_STAT_SIZE) && entry.size <= uint64_t(INT32_MAX) ? int32_t(entry.size) : -1;
        record.index = uint64_t(index);
        // Unix tools keep the file type in the high half of the external attributes.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        record.link =
            zip_file_get_external_attributes(archive, zip_uint64_t(index), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    // Some Windows tools separate folders with a backslash: found under "/", as unzip reads them. Of
    // names that differ only in letter case, the later entry is kept; the earlier record is left
    // unlisted until the package closes.
    names.reset(new char[namebytes + 1]);
    char* next = names.get();
    for (size_t i = 1; i < made; ++i)
    {
        PackageFile& record = records[i];
        std::memcpy(next, record.name.data(), record.name.size());
        record.name = std::string_view(next, record.name.size());
        next += record.name.size();
    }
    entries.Fill(records.get(), made);
    return true;
}

bool Package::Close()
{
    if (archive)
        zip_discard(archive);
    archive = nullptr;
    entries.Clear();
    records.reset();
    names.reset();
    root = nullptr;
    archivesize = 0;
    return true;
}

int32_t Package::CountFiles()
{
    return int32_t(entries.size());
}

std::string Package::GetFileName(int32_t index)
{
    if (index < 0 || size_t(index) >= entries.size())
        return "";
    return std::string(entries[size_t(index)].first);
}

bool Package::Extract(const std::string& directory, bool onlyifnewer)
{
    std::string folder = FileSystem::RealPath(directory);
    for (const auto& entry : entries)
    {
        bool skipped = false;
        if (entry.second != root &&
            !WriteEntry(entry.second, folder, std::string(entry.second->name), onlyifnewer, skipped))
            return false;
    }
    return true;
}

bool Package::ExtractFile(const std::string& key, const std::string& directory, bool onlyifnewer,
                          bool flatten)
{
    std::string folder = FileSystem::RealPath(directory);
    // Keys hold "/" where the archive may have stored "\": a key written either way finds the
    // entry, and so meets the same refusal of a name that leads out of the folder.
    auto found = entries.find(String::Replace(key, "\\", "/"));
    if (found == entries.end() || found->second == root || found->second->size == 0)
        return true;
    PackageFile* file = found->second;
    bool skipped = false;
    std::string name(file->name);
    return WriteEntry(file, folder, flatten ? FileSystem::StripDir(name) : name, onlyifnewer, skipped) &&
           !skipped;
}

bool Package::WriteEntry(PackageFile* file, const std::string& folder, const std::string& name,
                         bool onlyifnewer, bool& skipped)
{
    std::string relative = String::Replace(name, "\\", "/");
    std::string destination = FileSystem::FixPath(folder + "/" + relative);
    if (folder.empty() || relative.empty() || LeavesFolder(relative) || file->link ||
        PassesLink(folder, relative))
    {
        PrintWriteError(destination);
        return false;
    }
    // Zip tools store folders as entries of their own.
    if (relative.back() == '/')
    {
        if (FileSystem::GetFileType(destination) == FileSystem::Dir ||
            FileSystem::CreateDir(destination, true))
            return true;
        PrintWriteError(destination);
        return false;
    }
    // Tested before the entry is read: a kept file costs no inflating.
    if (onlyifnewer && FileSystem::GetFileTime(destination) > FileSystem::GetFileTime(path))
    {
        skipped = true;
        return true;
    }
    std::unique_ptr<BankStream, Object::Releaser> entry(file->Read());
    if (!entry)
    {
        System::Print("Error: Failed to read package file \"" + std::string(file->name) + "\"");
        return false;
    }
    std::string parent = FileSystem::ExtractDir(destination);
    if (FileSystem::GetFileType(parent) != FileSystem::Dir)
        FileSystem::CreateDir(parent, true);
    std::unique_ptr<Stream, Object::Releaser> output(FileSystem::WriteFile(destination));
    if (!output)
    {
        PrintWriteError(destination);
        return false;
    }
    if (entry->bank->size > 0)
        output->Write(entry->bank->buffer, entry->bank->size);
    return true;
}

} // namespace Tandrevel
