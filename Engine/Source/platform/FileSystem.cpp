#include "platform/FileSystem.h"

#include "core/Bank.h"
#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/FileFactory.h"
#include "platform/FolderWatch.h"
#include "platform/Package.h"
#include "platform/PackageFactory.h"
#include "platform/PackageFile.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "steam/Steamworks.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

namespace Tandrevel
{

namespace
{

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0])
        return FileSystem::FixPath(home);
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        return FileSystem::FixPath(found->pw_dir);
    return "";
}

bool IsFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and its missing parents, as the system's own per-user folders are made
// whether or not the sandbox is on.
bool MakeFolders(const std::string& folder)
{
    // Asked at every use of the folder: one look when it is there already.
    if (IsFolder(folder))
        return true;
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0777);
    mkdir(folder.c_str(), 0777);
    return IsFolder(folder);
}

// The documents folder named in the user's folder settings, or "".
std::string NamedDocumentsFolder(const std::string& home)
{
    std::ifstream settings(home + "/.config/user-dirs.dirs", std::ios::binary);
    const std::string key = "XDG_DOCUMENTS_DIR=";
    for (std::string line; std::getline(settings, line);)
    {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return FileSystem::FixPath(value);
    }
    return "";
}

template <typename Call> Stream* FirstStream(const std::vector<FileFactory*>& factories, Call call)
{
    for (FileFactory* factory : factories)
    {
        if (Stream* stream = call(factory))
            return stream;
    }
    return nullptr;
}

template <typename Call> bool FirstTrue(const std::vector<FileFactory*>& factories, Call call)
{
    for (FileFactory* factory : factories)
    {
        if (call(factory))
            return true;
    }
    return false;
}

// A package of the Workshop folder that names an item.
struct WorkshopPackage
{
    std::string name;
    std::string id; // part 1 as written: an item matches only its own decimal form
    uint64_t item = 0;
};

// The Workshop folder's packages in listing order, kept while a watch on the folder reports no
// change, so that a look-up neither lists nor splits its names again; null when the folder cannot
// be listed. Only the names are kept: each look-up opens the package as it now is.
const std::vector<WorkshopPackage>* ListWorkshopPackages(const std::string& folder)
{
    static std::string listed;
    static FolderWatch watch;
    static std::vector<WorkshopPackage> packages;
    if (!listed.empty() && listed == folder && !watch.Changed())
        return &packages;
    listed.clear();
    packages.clear();
    // Watched before it is listed, so that a change made during the listing is reported.
    bool watched = watch.Watch(FileSystem::RealPath(folder));
    std::vector<std::string> names;
    if (!FileSystem::ListDir(folder, names))
    {
        watch.Stop();
        return nullptr;
    }
    for (std::string& name : names)
    {
        std::vector<std::string> parts = WorkshopItem::SplitPackageName(name);
        // 0 is no item: a package that names none is not one.
        uint64_t item = parts.size() < 2 ? 0 : String::UInt64(parts[1]);
        if (item != 0)
            packages.push_back({std::move(name), std::move(parts[1]), item});
    }
    if (watched)
        listed = folder;
    return &packages;
}

// The files of the Workshop folder that failed to open as packages, each with its status then: a
// look-up passes such a file over, reported once, until it is replaced or changed.
std::map<std::string, struct stat>& UnreadableWorkshopFiles()
{
    static std::map<std::string, struct stat> files;
    return files;
}

bool SameFileVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

const std::vector<FileFactory*>& FileSystem::GetFactories()
{
    // Made once and never freed: files may be asked for until the very end of the process.
    static const std::vector<FileFactory*>* factories =
        new std::vector<FileFactory*>{new FileFactory, new PackageFactory};
    return *factories;
}

std::string FileSystem::FixPath(const std::string& path)
{
    std::string fixed;
    fixed.reserve(path.size());
    for (char c : path)
    {
        if (c == '\\')
            c = '/';
        if (c == '/' && !fixed.empty() && fixed.back() == '/')
            continue;
        fixed += c;
    }
    if (fixed.size() > 1 && fixed.back() == '/')
        fixed.pop_back();
    return fixed;
}

std::string FileSystem::DropDotComponents(const std::string& path)
{
    std::string fixed = FixPath(path);
    std::string result = !fixed.empty() && fixed[0] == '/' ? "/" : "";
    for (size_t start = result.size(); start < fixed.size();)
    {
        size_t end = std::min(fixed.find('/', start), fixed.size());
        if (fixed.compare(start, end - start, ".") != 0)
            result = FileFactory::Join(result, fixed.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool FileSystem::ClimbsAbove(const std::string& path)
{
    int32_t depth = 0;
    std::string fixed = FixPath(path);
    for (size_t start = 0; start < fixed.size();)
    {
        size_t end = std::min(fixed.find('/', start), fixed.size());
        std::string name = fixed.substr(start, end - start);
        if (name == ".." && --depth < 0)
            return true;
        if (name != ".." && name != "." && !name.empty())
            ++depth;
        start = end + 1;
    }
    return false;
}

std::string FileSystem::RealPath(const std::string& path)
{
    std::string fixed = FixPath(path);
    if (fixed.empty() || fixed[0] != '/')
    {
        std::string current = GetDir();
        if (current.empty())
            return "";
        fixed = FixPath(FileFactory::Join(current, fixed));
    }
    // The kept components are written straight into the result, a ".." taking back the last: a
    // path of a megabyte of components costs one pass, not an allocation per component.
    std::string result;
    result.reserve(fixed.size());
    size_t start = 1;
    while (start < fixed.size())
    {
        size_t end = fixed.find('/', start);
        if (end == std::string::npos)
            end = fixed.size();
        const std::string_view name(fixed.data() + start, end - start);
        if (name == "..")
        {
            if (result.empty())
                return ""; // climbed above the root
            result.resize(result.rfind('/'));
        }
        else if (name != "." && !name.empty())
        {
            result += '/';
            result += name;
        }
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

std::string FileSystem::CasedPath(const std::string& path)
{
    std::string fixed = FixPath(path);
    if (fixed.empty())
        return "";
    const bool absolute = fixed[0] == '/';
    std::string result = absolute ? "/" : "";
    // The folder listed for the next component, as RealPath gives it, kept as the path grows: made
    // again from the whole path at each component, a path of a megabyte of components took
    // minutes. Empty once a ".." climbs above the root, where no folder can be listed.
    std::string folder = RealPath(absolute ? "/" : ".");
    for (size_t start = absolute ? 1 : 0; start < fixed.size();)
    {
        size_t end = fixed.find('/', start);
        if (end == std::string::npos)
            end = fixed.size();
        const std::string name = fixed.substr(start, end - start);
        std::string cased = name;
        if (name == "..")
        {
            if (folder == "/")
                folder.clear();
            else if (!folder.empty())
                folder.resize(std::max<size_t>(folder.rfind('/'), 1));
        }
        else if (name != ".")
        {
            cased = CasedNameIn(folder, name);
            if (cased.empty())
                return "";
            if (!folder.empty())
                folder += folder.back() == '/' ? cased : "/" + cased;
        }
        if (!result.empty() && result.back() != '/')
            result += '/';
        result += cased;
        start = end + 1;
    }
    return result;
}

std::string FileSystem::FindCasedName(const std::string& directory, const std::string& name, bool appendslash)
{
    if (name == "." || name == "..")
        return name;
    return CasedNameIn(RealPath(appendslash ? directory + "/" : directory), name);
}

std::string FileSystem::CasedNameIn(const std::string& folder, const std::string& name)
{
    std::vector<std::string> names;
    if (!ListDir(folder, names))
        return "";
    // A name spelled exactly as asked wins over its case variants.
    std::string variant;
    for (const std::string& candidate : names)
    {
        if (candidate == name)
            return candidate;
        if (variant.empty() && FileFactory::SameIgnoringCase(candidate, name))
            variant = candidate;
    }
    return variant;
}

std::string FileSystem::ExtractDir(const std::string& path)
{
    std::string fixed = FixPath(path);
    size_t slash = fixed.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : fixed.substr(0, slash);
}

std::string FileSystem::ExtractExt(const std::string& path)
{
    size_t dot = path.find_last_of('.');
    return dot == std::string::npos ? "" : path.substr(dot + 1);
}

bool FileSystem::HasExtension(const std::string& path, std::string_view extension)
{
    // The extension follows the last dot: the path ends with a dot and the extension.
    if (path.size() <= extension.size())
        return false;
    const size_t dot = path.size() - extension.size() - 1;
    if (path[dot] != '.')
        return false;
    for (size_t i = 0; i < extension.size(); ++i)
    {
        const char c = path[dot + 1 + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != extension[i])
            return false;
    }
    return true;
}

std::string FileSystem::StripDir(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileSystem::StripExt(const std::string& path)
{
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

std::string FileSystem::StripAll(const std::string& path)
{
    return StripExt(StripDir(path));
}

std::string FileSystem::FindProgram(const std::string& command)
{
    std::string found = command;
    if (command.find('/') == std::string::npos)
    {
        found.clear();
        const char* variable = std::getenv("PATH");
        const std::string folders = variable ? variable : "";
        for (size_t start = 0; variable && found.empty() && start <= folders.size();)
        {
            const size_t end = std::min(folders.find(':', start), folders.size());
            const std::string folder = folders.substr(start, end - start);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + command;
            struct stat info;
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                found = candidate;
            start = end + 1;
        }
        if (found.empty())
            return command;
    }
    char* real = realpath(found.c_str(), nullptr);
    if (!real)
        return found;
    std::string result = real;
    std::free(real);
    return result;
}

std::string FileSystem::GetDir()
{
    // Asked for by every relative path: a buffer of the system's own allocation costs a page each time.
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)))
        return buffer;
    char* current = errno == ERANGE ? getcwd(nullptr, 0) : nullptr;
    if (!current)
    {
        System::Print("Warning: Failed to get current directory.  Check directory permissions.");
        return "";
    }
    std::string result = current;
    std::free(current);
    return result;
}

bool FileSystem::SetDir(const std::string& path)
{
    std::string fixed = FixPath(path);
    return !fixed.empty() && chdir(fixed.c_str()) == 0;
}

std::string FileSystem::GetAppDataPath()
{
    std::string folder;
    bool usable = false;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
    {
        folder = FixPath(data);
        usable = folder != "/" && MakeFolders(folder);
    }
    else
    {
        // Only the folders below the home are made: a home that is missing or no folder is unusable,
        // and nothing is made at the root in its place.
        std::string home = HomeFolder();
        usable = !home.empty() && IsFolder(home);
        folder = usable ? FileFactory::Join(home, ".local/share") : home;
        usable = usable && MakeFolders(folder);
    }
    if (usable)
        return folder;
    // Asked for every printed line and setting: the folder that failed is named once.
    static std::string reported = "\n";
    if (reported != folder)
    {
        reported = folder;
        System::Print("Error: Failed to use the user data folder \"" + folder +
                      "\"; settings and the log are not written.");
    }
    return "";
}

std::string FileSystem::GetDocumentsPath()
{
    std::string home = HomeFolder();
    if (home.empty() || !IsFolder(home))
        return "";
    std::string named = NamedDocumentsFolder(home);
    if (!named.empty())
        return named;
    std::string documents = FileFactory::Join(home, "Documents");
    return IsFolder(documents) ? documents : home;
}

Stream* FileSystem::ReadFile(const std::string& path)
{
    if (path.empty())
        return nullptr;
    std::string real = RealPath(path);
    if (real.empty())
        return nullptr;
    return FirstStream(GetFactories(), [&](FileFactory* f) { return f->ReadFile(real); });
}

Stream* FileSystem::WriteFile(const std::string& path)
{
    if (SandboxMode)
        return nullptr;
    std::string real = RealPath(path);
    if (real.empty())
        return nullptr;
    return FirstStream(GetFactories(), [&](FileFactory* f) { return f->WriteFile(real); });
}

Stream* FileSystem::OpenFile(const std::string& path)
{
    if (SandboxMode)
        return nullptr;
    return FirstStream(GetFactories(), [&](FileFactory* f) { return f->OpenFile(path); });
}

bool FileSystem::CreateFile(const std::string& path)
{
    if (SandboxMode)
        return false;
    std::string real = RealPath(path);
    return !real.empty() && FirstTrue(GetFactories(), [&](FileFactory* f) { return f->CreateFile(real); });
}

bool FileSystem::DeleteFile(const std::string& path)
{
    if (SandboxMode)
        return false;
    return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->DeleteFile(path); });
}

bool FileSystem::CopyFile(const std::string& source, const std::string& destination)
{
    if (SandboxMode)
        return false;
    return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->CopyFile(source, destination); });
}

bool FileSystem::RenameFile(const std::string& source, const std::string& destination)
{
    if (SandboxMode)
        return false;
    return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->RenameFile(source, destination); });
}

bool FileSystem::CreateDir(const std::string& path, bool recursive)
{
    if (SandboxMode)
        return false;
    std::string real = RealPath(path);
    if (real.empty())
        return false;
    if (!recursive)
        return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->CreateDir(real); });
    // Every level is made in turn (whether it was there already does not matter) and must
    // then be a folder.
    for (size_t slash = real.find('/', 1);; slash = real.find('/', slash + 1))
    {
        std::string prefix = real.substr(0, slash);
        CreateDir(prefix, false);
        if (GetFileType(prefix) != Dir)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool FileSystem::DeleteDir(const std::string& path, bool recursive)
{
    if (SandboxMode)
        return false;
    return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->DeleteDir(path, recursive); });
}

bool FileSystem::RenameDir(const std::string& source, const std::string& destination)
{
    if (SandboxMode)
        return false;
    return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->RenameDir(source, destination); });
}

bool FileSystem::CopyDir(const std::string& source, const std::string& destination)
{
    if (SandboxMode)
        return false;
    std::string from = FixPath(source);
    std::string to = FixPath(destination);
    // A copy into the source's own tree would copy itself again and again until the disk
    // is full.
    std::string outer = FileFactory::CanonicalPath(RealPath(from));
    std::string inner = FileFactory::CanonicalPath(RealPath(to));
    if (outer.empty() || outer == "/" || inner.compare(0, outer.size() + 1, outer + "/") == 0)
    {
        System::Print("Error: Failed to copy folder \"" + from + "\" into itself.");
        return false;
    }
    if (GetFileType(to) != Dir && !CreateDir(to, true))
        return false;
    std::unique_ptr<std::vector<std::string>> names = LoadDir(from);
    if (!names)
        return false;
    for (const std::string& name : *names)
    {
        std::string child = FileFactory::Join(from, name);
        std::string target = FileFactory::Join(to, name);
        int32_t type = GetFileType(child);
        // A link to a folder is not descended into: it could lead anywhere, even back here.
        if (type == Dir && FileFactory::IsLink(child))
            continue;
        bool copied = type == File ? CopyFile(child, target) : type == Dir ? CopyDir(child, target) : true;
        if (!copied)
            return false;
    }
    return true;
}

int32_t FileSystem::GetFileSize(const std::string& path)
{
    std::string real = RealPath(path);
    for (FileFactory* factory : GetFactories())
    {
        int32_t size = factory->GetFileSize(real);
        if (size >= 0)
            return size;
    }
    return -1;
}

int32_t FileSystem::GetFileTime(const std::string& path)
{
    std::string real = RealPath(path);
    for (FileFactory* factory : GetFactories())
    {
        int32_t time = factory->GetFileTime(real);
        if (time > 0)
            return time;
    }
    return 0;
}

int32_t FileSystem::GetFileType(const std::string& path, uint64_t workshopitem)
{
    if (workshopitem != 0)
        return FindWorkshopEntry(path, workshopitem, [](PackageFile*, uint64_t) {}) ? File : 0;
    std::string real = RealPath(path);
    if (real.empty())
        return 0;
    for (FileFactory* factory : GetFactories())
    {
        int32_t type = factory->GetFileType(real);
        if (type > 0)
            return type;
    }
    return 0;
}

int32_t FileSystem::GetFileMode(const std::string& path)
{
    std::string real = RealPath(path);
    for (FileFactory* factory : GetFactories())
    {
        int32_t mode = factory->GetFileMode(real);
        if (mode > 0)
            return mode;
    }
    return 0;
}

bool FileSystem::SetFileMode(const std::string& path, int32_t mode)
{
    if (SandboxMode)
        return false;
    return FirstTrue(GetFactories(), [&](FileFactory* f) { return f->SetFileMode(path, mode); });
}

std::unique_ptr<std::vector<std::string>> FileSystem::LoadDir(const std::string& path)
{
    std::string real = RealPath(path);
    if (real.empty())
        return nullptr;
    for (FileFactory* factory : GetFactories())
    {
        if (std::unique_ptr<std::vector<std::string>> names = factory->LoadDir(real))
            return names;
    }
    return nullptr;
}

bool FileSystem::ListDir(const std::string& path, std::vector<std::string>& names)
{
    std::unique_ptr<std::vector<std::string>> found = LoadDir(path);
    if (!found)
        return false;
    names.insert(names.end(), found->begin(), found->end());
    return true;
}

std::string FileSystem::LoadText(const std::string& path)
{
    std::unique_ptr<Stream, Object::Releaser> stream(ReadFile(path));
    if (!stream)
        return "";
    std::string text(size_t(stream->GetSize()), '\0');
    stream->Read(text.data(), stream->GetSize());
    return text;
}

Stream* FileSystem::ReadAssetFile(const std::string& path, uint64_t workshopitem)
{
    if (workshopitem != 0)
    {
        Stream* stream = nullptr;
        FindWorkshopEntry(path, workshopitem, [&](PackageFile* file, uint64_t) { stream = file->Read(); });
        return stream;
    }
    if (path.empty())
        return nullptr;
    // An entry that cannot be read (damaged, wrong password) falls back to a loose file.
    if (PackageFile* file = PackageFile::Find(path))
    {
        if (Stream* stream = file->Read())
            return stream;
    }
    // The asset readers take their files value by value: a loose file comes whole into memory in
    // one read, as an entry does.
    std::unique_ptr<Stream, Object::Releaser> file(ReadFile(path));
    if (!file)
        return nullptr;
    std::unique_ptr<Bank, Object::Releaser> bank(Bank::Create(file->GetSize()));
    if (bank->size > 0)
        file->Read(bank->buffer, bank->size);
    return BankStream::Create(bank.release(), true);
}

bool FileSystem::FindWorkshopFile(std::string& path, uint64_t& workshopitem)
{
    return FindWorkshopEntry(path, 0,
                             [&](PackageFile*, uint64_t item)
                             {
                                 path = String::Lower(StripDir(path));
                                 workshopitem = item;
                             });
}

bool FileSystem::FindWorkshopEntry(const std::string& path, uint64_t workshopitem,
                                   const std::function<void(PackageFile*, uint64_t)>& found)
{
    // The folder exists only while Steam runs.
    std::string folder = Steamworks::GetWorkshopPath();
    std::string name = String::Lower(StripDir(path));
    const std::vector<WorkshopPackage>* listed =
        folder.empty() || name.empty() ? nullptr : ListWorkshopPackages(folder);
    if (!listed)
        return false;
    std::string wanted = String::UInt64ToString(workshopitem);
    // Copied out before any is opened: opening may print, and what prints may look again.
    std::vector<WorkshopPackage> candidates;
    for (const WorkshopPackage& package : *listed)
    {
        if (workshopitem == 0 || package.id == wanted)
            candidates.push_back(package);
    }
    for (const WorkshopPackage& package : candidates)
    {
        const std::string file = folder + "/" + package.name;
        struct stat info = {};
        const bool known = stat(file.c_str(), &info) == 0;
        auto& unreadable = UnreadableWorkshopFiles();
        if (auto failed = unreadable.find(file);
            known && failed != unreadable.end() && SameFileVersion(failed->second, info))
            continue;
        // Looked into without registering its entries, so no key is added or taken away.
        std::unique_ptr<Package, Object::Releaser> opened(Package::Load(file, "", false));
        if (!opened)
        {
            if (known)
                unreadable[file] = info;
            continue;
        }
        unreadable.erase(file);
        auto entry = opened->entries.find(name);
        if (entry != opened->entries.end() && entry->second->type == File)
        {
            found(entry->second, package.item);
            return true;
        }
    }
    return false;
}

} // namespace Tandrevel
