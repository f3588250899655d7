#include "platform/FileFactory.h"

#include "core/String.h"
#include "platform/ConfinedFolders.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>

namespace Tandrevel
{

namespace
{

using StreamHolder = std::unique_ptr<Stream, Object::Releaser>;

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string Parent(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::optional<std::vector<std::string>> ReadFolder(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), FileFactory::ListingLess);
    return names;
}

// Listings of the folders that case-insensitive lookups have searched, by absolute path. A
// listing can be stale: a match is checked on disk, and a lookup that finds nothing reads
// the folder again (modification times can miss changes made milliseconds apart).
class FolderCache
{
public:
    std::string FindVariant(const std::string& folder, const std::string& name)
    {
        auto it = folders.find(folder);
        if (it != folders.end())
        {
            std::string match = FirstVariant(it->second, name);
            if (!match.empty() && Exists(FileFactory::Join(folder, match)))
                return match;
        }
        std::optional<std::vector<std::string>> names = ReadFolder(folder);
        if (!names)
        {
            folders.erase(folder);
            return "";
        }
        std::string match = FirstVariant(*names, name);
        Store(folder, std::move(*names));
        return match;
    }

    void Store(const std::string& folder, std::vector<std::string> names)
    {
        // A bound, so that a program that walks many folders does not keep them all.
        if (folders.size() >= 4096)
            folders.clear();
        folders[folder] = std::move(names);
    }

private:
    static std::string FirstVariant(const std::vector<std::string>& names, const std::string& name)
    {
        for (const std::string& candidate : names)
        {
            if (FileFactory::SameIgnoringCase(candidate, name))
                return candidate;
        }
        return "";
    }

    std::unordered_map<std::string, std::vector<std::string>> folders;
};

FolderCache& Cache()
{
    static FolderCache cache;
    return cache;
}

// Hands an open file out as a stream with its size measured.
Stream* StreamOf(FILE* file, int32_t mode)
{
    if (!file)
        return nullptr;
    struct stat info;
    // Positions and sizes of streams are 32-bit.
    if (fstat(fileno(file), &info) != 0 || info.st_size > INT32_MAX)
    {
        std::fclose(file);
        return nullptr;
    }
    Stream* stream = new Stream;
    stream->file = file;
    stream->mode = mode;
    stream->size = static_cast<int32_t>(info.st_size);
    return stream;
}

// Opens the resolved path and hands it out as a stream.
Stream* OpenStream(const std::string& path, const char* how, int32_t mode)
{
    return StreamOf(std::fopen(path.c_str(), how), mode);
}

} // namespace

std::string FileFactory::Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool FileFactory::SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    }
    return true;
}

bool FileFactory::ListingLess(const std::string& a, const std::string& b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
    {
        unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

std::string FileFactory::ResolvePath(const std::string& path)
{
    std::string fixed = FileSystem::FixPath(path);
    if (fixed.empty())
        return fixed;
    if (fixed[0] != '/')
    {
        std::string current = FileSystem::GetDir();
        if (current.empty())
            return fixed; // no folder to resolve against: the system takes the path as given
        fixed = Join(current, fixed);
    }
    if (Exists(fixed))
        return fixed; // every component exists as written

    std::string result = "/";
    bool missing = false;
    size_t start = 1;
    while (start < fixed.size())
    {
        size_t end = fixed.find('/', start);
        if (end == std::string::npos)
            end = fixed.size();
        std::string name = fixed.substr(start, end - start);
        std::string candidate = Join(result, name);
        if (!missing && name != "." && name != ".." && !Exists(candidate))
        {
            std::string variant = Cache().FindVariant(result, name);
            if (variant.empty())
                missing = true; // nothing below a missing folder can exist
            else
                candidate = Join(result, variant);
        }
        result = candidate;
        start = end + 1;
    }
    return result;
}

std::string FileFactory::CanonicalPath(const std::string& path)
{
    std::string head = ResolvePath(path);
    std::string tail;
    while (true)
    {
        if (char* real = realpath(head.c_str(), nullptr))
        {
            std::string canonical = real;
            std::free(real);
            return tail.empty() ? canonical : Join(canonical, tail);
        }
        if (head.empty() || head == "/")
            return ResolvePath(path);
        size_t slash = head.find_last_of('/');
        std::string last = head.substr(slash + 1);
        tail = tail.empty() ? last : last + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool FileFactory::IsLink(const std::string& path)
{
    struct stat info;
    return lstat(ResolvePath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Stream* FileFactory::ReadFile(const std::string& path)
{
    std::string real = ResolvePath(path);
    // In the sandbox a path inside its folders is opened beneath them, never by name.
    const ConfinedFolders* confined = SandboxMode ? ConfinedFolders::Held() : nullptr;
    if (confined && confined->Contains(real))
    {
        int fd = -1;
        if (confined->Open(real, fd) != ConfinedFolders::Opening::Opened)
            return nullptr;
        FILE* file = fdopen(fd, "rb");
        if (!file)
            close(fd);
        return StreamOf(file, 1);
    }
    // Outside them it opens only what the engine names itself: not a path that a script gave, nor
    // one that an asset a script loaded names.
    if (confined && !ConfinedFolders::EngineReading())
        return nullptr;
    struct stat info;
    if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    return OpenStream(real, "rb", 1);
}

Stream* FileFactory::WriteFile(const std::string& path)
{
    if (SandboxMode)
        return nullptr;
    Stream* stream = OpenStream(ResolvePath(path), "w+b", 2);
    if (!stream)
        System::Print("fwrite error " + String(int32_t(errno)));
    return stream;
}

Stream* FileFactory::OpenFile(const std::string& path)
{
    if (SandboxMode)
        return nullptr;
    return OpenStream(ResolvePath(path), "r+b", 3);
}

bool FileFactory::DeleteFile(const std::string& path)
{
    if (SandboxMode)
        return false;
    // unlink, unlike remove, never takes an empty folder away.
    return unlink(ResolvePath(path).c_str()) == 0;
}

bool FileFactory::CreateFile(const std::string& path)
{
    if (SandboxMode)
        return false;
    FILE* file = std::fopen(ResolvePath(path).c_str(), "wb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

bool FileFactory::CopyFile(const std::string& source, const std::string& destination)
{
    if (SandboxMode)
        return false;
    std::string from = FileSystem::FixPath(source);
    std::string to = FileSystem::FixPath(destination);
    StreamHolder in(FileFactory::ReadFile(from));
    if (!in)
    {
        System::Print("Error: Failed to read file \"" + from + "\".");
        return false;
    }
    // Opening the destination for writing truncates it: a copy onto the file itself (under
    // another spelling, case or link) must not get that far.
    struct stat insource, atdestination;
    if (fstat(fileno(in->file), &insource) == 0 && stat(ResolvePath(to).c_str(), &atdestination) == 0 &&
        insource.st_dev == atdestination.st_dev && insource.st_ino == atdestination.st_ino)
        return true;
    StreamHolder out(FileFactory::WriteFile(to));
    if (!out)
    {
        System::Print("Error: Failed to write file \"" + to + "\".");
        return false;
    }
    char buffer[1024];
    for (int32_t left = in->GetSize(); left > 0;)
    {
        int32_t chunk = std::min<int32_t>(left, sizeof(buffer));
        in->Read(buffer, chunk);
        out->Write(buffer, chunk);
        left -= chunk;
    }
    // A full disk may only show when the buffered tail is written.
    if (std::fflush(out->file) != 0)
    {
        System::Print("Error: Failed to write file \"" + to + "\".");
        return false;
    }
    return true;
}

bool FileFactory::Rename(const std::string& source, const std::string& destination)
{
    if (SandboxMode)
        return false;
    std::string from = ResolvePath(source);
    std::string to = ResolvePath(destination);
    if (to == from)
    {
        // The destination names the source itself: only the letter case changes, and the
        // new name keeps the spelling given.
        to = Join(Parent(from), FileSystem::StripDir(FileSystem::FixPath(destination)));
        if (to == from)
            return Exists(from);
    }
    // The rename fails when the destination exists, checked by the system so it cannot race.
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool FileFactory::RenameFile(const std::string& source, const std::string& destination)
{
    return Rename(source, destination);
}

bool FileFactory::RenameDir(const std::string& source, const std::string& destination)
{
    return Rename(source, destination);
}

bool FileFactory::RemoveFolder(const std::string& folder, bool recursive)
{
    if (recursive)
    {
        struct stat info;
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        std::optional<std::vector<std::string>> names = ReadFolder(folder);
        if (!names)
            return false;
        for (const std::string& name : *names)
        {
            // A link is removed itself, never followed out of the tree.
            std::string child = Join(folder, name);
            if (lstat(child.c_str(), &info) != 0)
                return false;
            bool removed = S_ISDIR(info.st_mode) ? RemoveFolder(child, true) : unlink(child.c_str()) == 0;
            if (!removed)
                return false;
        }
    }
    return rmdir(folder.c_str()) == 0;
}

bool FileFactory::DeleteDir(const std::string& path, bool recursive)
{
    if (SandboxMode)
        return false;
    return RemoveFolder(ResolvePath(path), recursive);
}

bool FileFactory::CreateDir(const std::string& path)
{
    if (SandboxMode)
        return false;
    return mkdir(ResolvePath(path).c_str(), 0777) == 0;
}

int32_t FileFactory::GetFileSize(const std::string& path)
{
    struct stat info;
    if (stat(ResolvePath(path).c_str(), &info) != 0)
        return -1;
    if (S_ISDIR(info.st_mode))
        return 0;
    return info.st_size > INT32_MAX ? -1 : static_cast<int32_t>(info.st_size);
}

int32_t FileFactory::GetFileType(const std::string& path)
{
    struct stat info;
    if (stat(ResolvePath(path).c_str(), &info) != 0)
        return 0;
    if (S_ISDIR(info.st_mode))
        return FileSystem::Dir;
    return S_ISREG(info.st_mode) ? FileSystem::File : 0;
}

int32_t FileFactory::GetFileTime(const std::string& path)
{
    struct stat info;
    if (stat(ResolvePath(path).c_str(), &info) != 0)
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(info.st_mtime));
}

int32_t FileFactory::GetFileMode(const std::string& path)
{
    struct stat info;
    if (stat(ResolvePath(path).c_str(), &info) != 0)
        return -1;
    return static_cast<int32_t>(info.st_mode);
}

bool FileFactory::SetFileMode(const std::string& path, int32_t mode)
{
    if (SandboxMode)
        return false;
    return chmod(ResolvePath(path).c_str(), mode_t(mode) & 07777) == 0;
}

std::unique_ptr<std::vector<std::string>> FileFactory::LoadDir(const std::string& path)
{
    std::string folder = ResolvePath(path);
    std::optional<std::vector<std::string>> names = ReadFolder(folder);
    if (!names)
        return nullptr;
    Cache().Store(folder, *names);
    return std::make_unique<std::vector<std::string>>(std::move(*names));
}

} // namespace Tandrevel
