#include "platform/ConfinedFolders.h"

#include "platform/FileFactory.h"
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <utility>

namespace Tandrevel
{

namespace
{

// Links one opening follows, as many as the kernel follows in one path.
constexpr int MaxConfinedLinks = 40;
// Bounds of the look for the program folder's links: an installed program has none, a build
// folder's program a few dozen near its top.
constexpr size_t MaxProgramEntries = 4096;
constexpr int MaxProgramDepth = 8;

std::unique_ptr<ConfinedFolders> heldfolders;

// The EngineRead scopes living on this thread: counted per thread, so that what other threads
// read meanwhile stays confined.
thread_local int enginereads = 0;

// Set once the kernel answered that it has no openat2: every opening walks then.
bool noopenat2 = false;

// What one walk from a folder's handle came to: a link leading on, or the opening's end.
struct WalkStep
{
    bool followed = false;
    ConfinedFolders::Opening opening = ConfinedFolders::Opening::Refused;
    std::string next; // where the link leads, with the rest of the path, when followed
};

std::string CanonicalOrEmpty(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real ? real : "";
    std::free(real);
    return result;
}

// The end of an opening at a descriptor that came from a walk or from openat2.
ConfinedFolders::Opening Settle(int opened, int& fd)
{
    struct stat info;
    if (fstat(opened, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
    {
        close(opened);
        return ConfinedFolders::Opening::Refused;
    }
    if (S_ISDIR(info.st_mode))
    {
        close(opened);
        return ConfinedFolders::Opening::Folder;
    }
    // Opened without blocking, so that a pipe put in a file's place never holds the caller.
    fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    fd = opened;
    return ConfinedFolders::Opening::Opened;
}

constexpr int FinalFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The kernel's own walk beneath the folder, refusing every link (ELOOP: the walk below takes over).
int OpenWithoutLinks(int folder, const std::string& relative)
{
    open_how how = {};
    how.flags = FinalFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return int(syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof(how)));
}

// Walks the relative path a name at a time from the folder's handle, opening each name without
// following a link. A link met is read through the handle of the folder holding it and ends the
// walk with where it leads.
WalkStep Walk(int folder, const std::string& folderpath, const std::string& relative, int& fd)
{
    WalkStep step;
    std::string walked = folderpath;
    int at = folder;
    for (size_t start = 0;;)
    {
        size_t slash = relative.find('/', start);
        bool last = slash == std::string::npos;
        std::string name = relative.substr(start, last ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == "..")
            break;
        int opened = openat(at, name.c_str(),
                            last ? FinalFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        if (opened >= 0)
        {
            if (at != folder)
                close(at);
            if (last)
            {
                step.opening = Settle(opened, fd);
                return step;
            }
            at = opened;
            walked = FileFactory::Join(walked, name);
            start = slash + 1;
            continue;
        }
        char text[PATH_MAX];
        ssize_t length = error == ELOOP || error == ENOTDIR ? readlinkat(at, name.c_str(), text, sizeof(text)) : -1;
        if (length > 0 && size_t(length) < sizeof(text))
        {
            std::string target(text, size_t(length));
            std::string joined = target[0] == '/' ? target : FileFactory::Join(walked, target);
            step.next = FileSystem::RealPath(last ? joined : joined + "/" + relative.substr(slash + 1));
            step.followed = !step.next.empty();
        }
        else if (error == ENOENT)
        {
            step.opening = ConfinedFolders::Opening::Missing;
        }
        break;
    }
    if (at != folder)
        close(at);
    return step;
}

} // namespace

ConfinedFolders::ConfinedFolders(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
    {
        std::string canonical = path.empty() ? "" : CanonicalOrEmpty(path);
        bool known = std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return f.path == canonical; });
        if (canonical.empty() || known)
            continue;
        int fd = open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            folders.push_back({canonical, fd});
    }
}

ConfinedFolders::~ConfinedFolders()
{
    for (const Folder& folder : folders)
        close(folder.fd);
}

const ConfinedFolders::Folder* ConfinedFolders::Holding(const std::string& path) const
{
    const Folder* best = nullptr;
    for (const Folder& folder : folders)
    {
        bool inside = path == folder.path || folder.path == "/" ||
                      (path.compare(0, folder.path.size(), folder.path) == 0 && path[folder.path.size()] == '/');
        if (inside && (!best || folder.path.size() > best->path.size()))
            best = &folder;
    }
    return best;
}

bool ConfinedFolders::Contains(const std::string& path) const
{
    return !path.empty() && path[0] == '/' && Holding(FileSystem::RealPath(path));
}

ConfinedFolders::Opening ConfinedFolders::Open(const std::string& path, int& fd) const
{
    fd = -1;
    std::string current = path.empty() || path[0] != '/' ? "" : FileSystem::RealPath(path);
    for (int links = 0; links <= MaxConfinedLinks && !current.empty(); ++links)
    {
        const Folder* folder = Holding(current);
        if (!folder)
            return Opening::Refused;
        std::string relative = current.substr(std::min(current.size(), folder->path.size()));
        relative.erase(0, relative.find_first_not_of('/'));
        if (relative.empty())
            return Opening::Folder;
        if (!noopenat2)
        {
            int opened = OpenWithoutLinks(folder->fd, relative);
            if (opened >= 0)
                return Settle(opened, fd);
            if (errno == ENOENT)
                return Opening::Missing;
            noopenat2 = errno == ENOSYS;
            if (errno != ELOOP && errno != EXDEV && !noopenat2)
                return Opening::Refused;
        }
        WalkStep step = Walk(folder->fd, folder->path, relative, fd);
        if (!step.followed)
            return step.opening;
        current = step.next;
    }
    return Opening::Refused;
}

const std::vector<std::string>& ConfinedFolders::ProgramFolders()
{
    static const std::vector<std::string> found = []
    {
        std::vector<std::string> folders;
        std::string program = CanonicalOrEmpty("/proc/self/exe");
        if (program.empty())
            return folders;
        folders.push_back(FileSystem::ExtractDir(program));
        // Breadth first, so that the links near the top (a build's data links) are found within the bound.
        std::deque<std::pair<std::string, int>> pending = {{folders[0], 0}};
        size_t seen = 0;
        while (!pending.empty() && seen < MaxProgramEntries)
        {
            auto [folder, depth] = pending.front();
            pending.pop_front();
            DIR* dir = opendir(folder.c_str());
            while (dirent* entry = dir ? readdir(dir) : nullptr)
            {
                std::string name = entry->d_name;
                if (name == "." || name == ".." || ++seen > MaxProgramEntries)
                    continue;
                std::string child = FileFactory::Join(folder, name);
                struct stat info;
                if (lstat(child.c_str(), &info) != 0)
                    continue;
                if (S_ISDIR(info.st_mode) && depth < MaxProgramDepth)
                    pending.push_back({child, depth + 1});
                std::string target = S_ISLNK(info.st_mode) ? CanonicalOrEmpty(child) : "";
                if (target.empty() || stat(target.c_str(), &info) != 0)
                    continue;
                // A linked file allows the folder it lies in; a linked folder is looked through in turn.
                std::string allowed = S_ISDIR(info.st_mode) ? target : FileSystem::ExtractDir(target);
                if (std::find(folders.begin(), folders.end(), allowed) != folders.end())
                    continue;
                folders.push_back(allowed);
                if (S_ISDIR(info.st_mode) && depth < MaxProgramDepth)
                    pending.push_back({target, depth + 1});
            }
            if (dir)
                closedir(dir);
        }
        return folders;
    }();
    return found;
}

const ConfinedFolders* ConfinedFolders::Held()
{
    return heldfolders.get();
}

void ConfinedFolders::Hold(std::unique_ptr<ConfinedFolders> folders)
{
    heldfolders = std::move(folders);
}

ConfinedFolders::EngineRead::EngineRead()
{
    ++enginereads;
}

ConfinedFolders::EngineRead::~EngineRead()
{
    --enginereads;
}

bool ConfinedFolders::EngineReading()
{
    return enginereads > 0;
}

} // namespace Tandrevel
