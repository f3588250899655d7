#include "platform/FolderWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Tandrevel
{

namespace
{

constexpr uint32_t Events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool Identify(const std::string& path, dev_t& device, ino_t& inode)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

} // namespace

FolderWatch::~FolderWatch()
{
    Stop();
}

bool FolderWatch::Watch(const std::string& folder)
{
    Stop();
    dev_t before = 0;
    ino_t beforeinode = 0;
    int created = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (created < 0)
        return false;
    // The folder must be the same one on both sides of the watch, or the watch may be on
    // another folder than the one the path leads to.
    if (!Identify(folder, before, beforeinode) || inotify_add_watch(created, folder.c_str(), Events) < 0 ||
        !Identify(folder, device, inode) || device != before || inode != beforeinode)
    {
        close(created);
        return false;
    }
    descriptor = created;
    path = folder;
    return true;
}

bool FolderWatch::Changed()
{
    if (descriptor < 0)
        return true;
    // Any report at all (an entry, the folder going, an overflowed queue) is a change; only an
    // empty queue is not.
    alignas(inotify_event) char reports[4096];
    ssize_t read = ::read(descriptor, reports, sizeof reports);
    dev_t nowdevice = 0;
    ino_t nowinode = 0;
    if (read >= 0 || errno != EAGAIN || !Identify(path, nowdevice, nowinode) || nowdevice != device ||
        nowinode != inode)
    {
        Stop();
        return true;
    }
    return false;
}

void FolderWatch::Stop()
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
    path.clear();
}

} // namespace Tandrevel
