#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tandrevel
{

class FileFactory;
class PackageFile;
class Stream;

// Paths and file operations. Paths are byte strings with forward slashes and no trailing
// slash; one that begins with "/" is absolute, anything else is relative to the current
// directory. Operations ask the file back ends in order (the disk first, then the mounted
// packages) and report failure by their result. While the sandbox is on, every operation
// that could change the disk is refused.
class FileSystem
{
public:
    // File types.
    static constexpr int32_t File = 1;
    static constexpr int32_t Dir = 2;

    static std::string FixPath(const std::string& path);
    // The path normalised by FixPath with every "." component dropped ("a/./b" is "a/b", "." is "").
    // A ".." is kept as written: which folder it leaves depends on links that only the disk knows.
    static std::string DropDotComponents(const std::string& path);
    // Whether a ".." of the path climbs above the folder the path starts from.
    static bool ClimbsAbove(const std::string& path);
    static std::string RealPath(const std::string& path);
    static std::string CasedPath(const std::string& path);
    static std::string FindCasedName(const std::string& directory, const std::string& name, bool appendslash);
    // The entry of the folder (a path as RealPath gives it) named so, letter case aside; "" when
    // there is none or the folder cannot be listed.
    static std::string CasedNameIn(const std::string& folder, const std::string& name);
    static std::string ExtractDir(const std::string& path);
    static std::string ExtractExt(const std::string& path);
    // Whether ExtractExt of the path is the extension (given in lower case), letter case aside; it
    // reads only the path's end, where a loader asks it of a path that many records name.
    static bool HasExtension(const std::string& path, std::string_view extension);
    static std::string StripDir(const std::string& path);
    static std::string StripExt(const std::string& path);
    static std::string StripAll(const std::string& path);
    // The program file that a command names, found as the shell finds it: a command without "/"
    // is looked for in the folders of PATH (an empty entry is the current folder), where the first
    // executable file of that name is the one, and symbolic links are then followed. The command
    // itself when nothing is found.
    static std::string FindProgram(const std::string& command);
    static std::string GetDir();
    static bool SetDir(const std::string& path);
    static std::string GetAppDataPath();
    static std::string GetDocumentsPath();

    static Stream* ReadFile(const std::string& path);
    static Stream* WriteFile(const std::string& path);
    static Stream* OpenFile(const std::string& path);
    static bool CreateFile(const std::string& path);
    static bool DeleteFile(const std::string& path);
    static bool CopyFile(const std::string& source, const std::string& destination);
    static bool RenameFile(const std::string& source, const std::string& destination);
    static bool CreateDir(const std::string& path, bool recursive = false);
    static bool DeleteDir(const std::string& path, bool recursive = false);
    static bool RenameDir(const std::string& source, const std::string& destination);
    static bool CopyDir(const std::string& source, const std::string& destination);
    static int32_t GetFileSize(const std::string& path);
    static int32_t GetFileTime(const std::string& path);
    static int32_t GetFileType(const std::string& path, uint64_t workshopitem = 0);
    static int32_t GetFileMode(const std::string& path);
    static bool SetFileMode(const std::string& path, int32_t mode);
    // The names in a folder, sorted, for the caller to keep; null when no back end lists it.
    static std::unique_ptr<std::vector<std::string>> LoadDir(const std::string& path);
    // Appends the names in a folder to the list; false (the list untouched) when it cannot.
    static bool ListDir(const std::string& path, std::vector<std::string>& names);
    static std::string LoadText(const std::string& path);
    // Opens an asset: an entry of a mounted package registered under the path is preferred to a
    // file on disk; null when the path opens nowhere. With a Workshop item it reads the entry
    // named by the path's file name from the first of the item's packages that holds it.
    static Stream* ReadAssetFile(const std::string& path, uint64_t workshopitem = 0);
    // Finds the package of a Workshop item that holds the file named by the path; on success the
    // path becomes that lower-case file name and the item id is written.
    static bool FindWorkshopFile(std::string& path, uint64_t& workshopitem);

private:
    static const std::vector<FileFactory*>& GetFactories();
    // Looks for the path's file name among the entries of the Workshop item's packages (any
    // item's for 0), in listing order, while Steam runs; calls found with the first entry and its
    // item.
    static bool FindWorkshopEntry(const std::string& path, uint64_t workshopitem,
                                  const std::function<void(PackageFile*, uint64_t)>& found);
};

} // namespace Tandrevel
