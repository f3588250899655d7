#pragma once

#include <sys/types.h>

#include <string>

namespace Tandrevel
{

// Tells whether the names in a folder may have changed since it was watched: the kernel reports
// each entry made, removed or renamed in it and the folder itself moved or removed, and a path
// that now leads to another folder counts as a change too. The reports are exact however close
// together the changes come, which modification times are not. A folder that cannot be watched
// always counts as changed, so a listing kept beside a watch is never trusted when it may be stale.
class FolderWatch
{
public:
    FolderWatch() = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch();

    // Watches the folder from now on in place of any other; false when it cannot be watched.
    bool Watch(const std::string& path);
    // True when the folder may have changed since Watch, or when nothing is watched; it then
    // stays true until the next Watch.
    bool Changed();
    void Stop();

private:
    int descriptor = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

} // namespace Tandrevel
