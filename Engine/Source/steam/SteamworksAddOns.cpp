#include "steam/Steamworks.h"

#include "core/String.h"
#include "platform/FileFactory.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/PackageFile.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

namespace Tandrevel
{

namespace
{

const std::string AddOnFolder = "AddOns";
const std::string InstalledList = "workshop.dat";

// A package's entry names in the order they are written: every other entry before the ".meta"
// files, which describe them; the root's empty name is left out.
std::vector<std::string> EntryOrder(Package* package)
{
    std::vector<std::string> names;
    std::vector<std::string> metas;
    for (int32_t index = 0; index < package->CountFiles(); ++index)
    {
        std::string name = package->GetFileName(index);
        if (!name.empty())
            (String::Lower(FileSystem::ExtractExt(name)) == "meta" ? metas : names).push_back(name);
    }
    names.insert(names.end(), metas.begin(), metas.end());
    return names;
}

// Writes the entry into the folder. The package keeps a name from the root on inside the folder;
// the Workshop's packages are strangers' and such a name is refused as one leading out is.
void ExtractEntry(Package* package, const std::string& name, const std::string& folder)
{
    if (name[0] == '/')
        System::Print("Error: Failed to write file \"" +
                      FileSystem::FixPath(FileSystem::RealPath(folder) + name) + "\"");
    else
        package->ExtractFile(name, folder, false, false);
}

// Whether a name from a package or its list stays below the folder it is read against.
bool StaysInside(const std::string& name)
{
    return !name.empty() && name[0] != '/' && !Package::LeavesFolder(name);
}

// Whether an add-on folder, and the add-on folder root, are folders of their own here rather than
// links elsewhere: a refresh writes into it, an uninstall deletes in it.
bool IsOwnFolder(const std::string& addon)
{
    return !Package::PassesLink(FileSystem::GetDir(), addon);
}

// Deletes names below one folder without passing a link. Each folder on the way is opened once,
// refusing a link, and listed once with the type of each entry, so that a name costs only its
// deletion; a name that is itself a link is kept. A name it cannot settle so (not there as
// written, or a folder on the way missing or a link) is left to the caller.
class FolderDeletion
{
public:
    // While the sandbox is on nothing is opened, so every name is left to the file system, which
    // refuses to delete.
    explicit FolderDeletion(const std::string& folder)
    {
        if (!SandboxMode)
            root.fd = open(FileFactory::ResolvePath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }

    ~FolderDeletion()
    {
        Forget();
        if (root.fd >= 0)
            close(root.fd);
    }

    FolderDeletion(const FolderDeletion&) = delete;
    FolderDeletion& operator=(const FolderDeletion&) = delete;

    // Whether the name was settled here: deleted, or kept as a link or what cannot be deleted.
    bool Settle(const std::string& relative)
    {
        // A bound, so that a list naming many folders does not hold a descriptor for each.
        if (folders.size() >= 256)
            Forget();
        size_t slash = relative.rfind('/');
        Opened& parent = slash == std::string::npos ? root : Folder(relative.substr(0, slash));
        std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        if (parent.fd < 0 || name.empty())
            return false;
        if (!parent.listed)
            List(parent);
        auto found = parent.types.find(name);
        if (found == parent.types.end())
            return false;
        struct stat info;
        // Some file systems list no types.
        if (found->second == DT_UNKNOWN)
            found->second =
                fstatat(parent.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)
                    ? DT_LNK
                    : DT_REG;
        // Gone since it was listed (named twice): another letter case may still be there.
        return found->second == DT_LNK || unlinkat(parent.fd, name.c_str(), 0) == 0 || errno != ENOENT;
    }

private:
    struct Opened
    {
        int fd = -1; // -1 when it cannot be passed
        bool listed = false;
        std::unordered_map<std::string, unsigned char> types; // of its entries, by name
    };

    Opened root;
    std::map<std::string, Opened> folders; // by path below the root

    // Walks down from the root one folder at a time (a loop: the list is a stranger's, and its
    // names may be deep), opening each folder not yet open.
    Opened& Folder(const std::string& path)
    {
        Opened* parent = &root;
        for (size_t start = 0;;)
        {
            size_t slash = path.find('/', start);
            size_t end = slash == std::string::npos ? path.size() : slash;
            auto [folder, added] = folders.try_emplace(path.substr(0, end));
            if (added && parent->fd >= 0 && end > start)
                folder->second.fd = openat(parent->fd, path.substr(start, end - start).c_str(),
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            parent = &folder->second;
            if (slash == std::string::npos)
                return *parent;
            start = slash + 1;
        }
    }

    static void List(Opened& folder)
    {
        folder.listed = true;
        int listing = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
        if (!dir)
        {
            if (listing >= 0)
                close(listing);
            return;
        }
        while (dirent* entry = readdir(dir))
            folder.types[entry->d_name] = entry->d_type;
        closedir(dir);
    }

    void Forget()
    {
        for (const auto& [path, folder] : folders)
        {
            if (folder.fd >= 0)
                close(folder.fd);
        }
        folders.clear();
    }
};

// What a refresh needs of an asset package: its entries in writing order, each by key and by the
// name it was stored under, and the file's identity when they were read.
struct PackageListing
{
    struct stat file = {};
    std::vector<std::pair<std::string, std::string>> entries;
};

// The listings the last refresh read, by package path. Opening a package reads its whole directory
// and converts every entry's time, which costs more than checking the installed files; a package
// whose file is the same as then is not opened again unless an entry is to be written.
std::map<std::string, PackageListing>& Listings()
{
    static std::map<std::string, PackageListing> listings;
    return listings;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

PackageListing ListPackage(Package* package, const struct stat& file)
{
    PackageListing listing{file, {}};
    for (const std::string& key : EntryOrder(package))
        listing.entries.emplace_back(key,
                                     String::Replace(std::string(package->entries.at(key)->name), "\\", "/"));
    return listing;
}

// Whether the installed copy of an entry is older than the package or missing. The add-on folder
// comes resolved, so the file as the package names it costs one status call; only a file not found
// that way is looked for in any letter case, as every file on disk is.
bool Outdated(const std::string& resolved, const std::string& addon, const std::string& key,
              const std::string& stored, uint32_t packagetime)
{
    // The stored name is the package's own: one that could lead out of the folder is not used.
    struct stat info;
    if (StaysInside(stored) && stat((resolved + "/" + stored).c_str(), &info) == 0 &&
        (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return packagetime > uint32_t(info.st_mtime);
    std::string installed = addon + "/" + key;
    return packagetime > uint32_t(FileSystem::GetFileTime(installed)) ||
           FileSystem::GetFileType(installed) == 0;
}

} // namespace

bool Steamworks::InstallWorkshopItem(uint64_t id, InstallCallback callback)
{
    std::string path = WorkshopItems[id].path;
    if (path.empty())
        return false;
    std::unique_ptr<Package, Object::Releaser> package(Package::Load(path, "", true));
    if (!package)
    {
        System::Print("Error: Failed to load package \"" + path + "\".");
        return false;
    }
    std::string folder = FileSystem::GetDir();
    for (const std::string& name : EntryOrder(package.get()))
    {
        if (FileSystem::ExtractExt(name).empty())
            continue;
        ExtractEntry(package.get(), name, folder);
        if (callback)
            callback(name.c_str());
    }
    return true;
}

bool Steamworks::RefreshAddOns(bool force)
{
    std::string workshop = GetWorkshopPath();
    std::vector<std::string> packages;
    bool listed = !workshop.empty() && FileSystem::ListDir(workshop, packages);
    // The add-ons of every asset package there stay installed, whether refreshed or not.
    std::set<std::string> kept;
    std::map<std::string, PackageListing> read;
    for (const std::string& name : packages)
    {
        std::vector<std::string> parts = WorkshopItem::SplitPackageName(name);
        if (parts.size() <= 3 || parts[0] != "Asset")
            continue;
        std::string title = FileSystem::StripExt(parts[3]);
        kept.insert(title);
        // A title that is not one name would make the add-on folder the root folder, the current
        // one or one above it.
        std::string addon = AddOnFolder + "/" + title;
        if (!WorkshopItem::IsListedName(title) || !IsOwnFolder(addon) ||
            FileSystem::GetFileType(addon + "/" + InstalledList) != FileSystem::File)
            continue;
        std::string path = workshop + "/" + name;
        std::unique_ptr<Package, Object::Releaser> package;
        struct stat file = {};
        auto known = Listings().find(path);
        bool same =
            stat(path.c_str(), &file) == 0 && known != Listings().end() && SameFile(known->second.file, file);
        if (!same)
        {
            package.reset(Package::Load(path, "", false));
            if (!package)
                continue;
        }
        PackageListing& listing = read[path] =
            same ? std::move(known->second) : ListPackage(package.get(), file);
        // Taken out of the last listings at once: should this refresh stop before it ends, that
        // package is read again next time rather than known with no entries.
        if (same)
            Listings().erase(known);
        uint32_t packagetime = uint32_t(listing.file.st_mtime);
        std::string resolved = FileFactory::ResolvePath(addon);
        for (const auto& [key, stored] : listing.entries)
        {
            if (!force && !Outdated(resolved, addon, key, stored, packagetime))
                continue;
            if (!package)
                package.reset(Package::Load(path, "", false));
            if (package)
                ExtractEntry(package.get(), key, addon);
        }
    }
    Listings().swap(read);
    // Without the Workshop's listing nothing is known to be kept: every add-on would go.
    if (!listed)
        return true;
    std::vector<std::string> addons;
    FileSystem::ListDir(AddOnFolder, addons);
    for (const std::string& name : addons)
    {
        std::string addon = AddOnFolder + "/" + name;
        if (!kept.count(name) && IsOwnFolder(addon) &&
            FileSystem::GetFileType(addon + "/" + InstalledList) == FileSystem::File)
            UninstallPackage(addon);
    }
    return true;
}

bool Steamworks::UninstallPackage(const std::string& folder)
{
    System::Print("Uninstalling Workshop package \"" + FileSystem::StripDir(folder) + "\"...");
    std::string list = folder + "/" + InstalledList;
    if (FileSystem::GetFileType(list) != FileSystem::File)
        return false;
    if (std::unique_ptr<Stream, Object::Releaser> stream{FileSystem::ReadFile(list)})
    {
        FolderDeletion deletion(folder);
        bool header = false;
        while (!stream->EOF())
        {
            std::string line = stream->ReadLine();
            if (line.empty())
                continue;
            if (line == "}")
                break;
            if (!header)
            {
                header = line == "installedfiles {";
                continue;
            }
            // The list comes with the package: a name may not reach outside the folder. A name
            // found as written is settled through the opened folders; another letter case is
            // looked for as every file on disk is, once no link stands on its way.
            std::string name = String::Replace(String::Replace(String::Trim(line), "\"", ""), "\\", "/");
            // No file has a name longer than a path may be.
            if (!StaysInside(name) || name.size() >= PATH_MAX || deletion.Settle(name))
                continue;
            if (!Package::PassesLink(folder, name))
                FileSystem::DeleteFile(folder + "/" + name);
        }
    }
    if (!FileSystem::DeleteFile(list))
        return false;
    std::vector<std::string> names;
    if (FileSystem::ListDir(folder, names) && names.empty())
        FileSystem::DeleteDir(folder);
    return true;
}

} // namespace Tandrevel
