#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tandrevel
{

class Stream;

// A file back end; this base class is the one that works on the disk. FileSystem asks its
// back ends in order and takes the first answer that counts.
//
// Asset names come in any letter case, so every disk operation resolves its path first: each
// existing component is taken as written when it exists so, else its first case variant in
// listing order; a component that does not exist keeps the spelling given. While the sandbox
// is on, every operation that could change the disk is refused, and a file is read only as
// ConfinedFolders allows.
class FileFactory
{
public:
    virtual Stream* ReadFile(const std::string& path);
    virtual Stream* WriteFile(const std::string& path);
    virtual Stream* OpenFile(const std::string& path);
    virtual bool DeleteFile(const std::string& path);
    virtual bool CreateFile(const std::string& path);
    virtual bool CopyFile(const std::string& source, const std::string& destination);
    virtual bool RenameFile(const std::string& source, const std::string& destination);
    virtual bool DeleteDir(const std::string& path, bool recursive);
    virtual bool CreateDir(const std::string& path);
    virtual bool RenameDir(const std::string& source, const std::string& destination);
    virtual int32_t GetFileSize(const std::string& path);
    virtual int32_t GetFileType(const std::string& path);
    virtual int32_t GetFileTime(const std::string& path);
    virtual int32_t GetFileMode(const std::string& path);
    virtual bool SetFileMode(const std::string& path, int32_t mode);
    // The names in a folder, sorted, without "." and ".."; null when it cannot be listed.
    virtual std::unique_ptr<std::vector<std::string>> LoadDir(const std::string& path);

    // The path as it exists on disk (see above), made absolute.
    static std::string ResolvePath(const std::string& path);
    // The resolved path with every link of its existing part followed.
    static std::string CanonicalPath(const std::string& path);
    // Whether the resolved path is a symbolic link.
    static bool IsLink(const std::string& path);
    // Listing order: names compared as upper case, then by bytes when they differ only in case.
    static bool ListingLess(const std::string& a, const std::string& b);
    // Whether two names differ at most in ASCII letter case.
    static bool SameIgnoringCase(const std::string& a, const std::string& b);
    // The name inside the folder, with one slash between them ("" stands for no folder).
    static std::string Join(const std::string& folder, const std::string& name);

private:
    static bool Rename(const std::string& source, const std::string& destination);
    static bool RemoveFolder(const std::string& folder, bool recursive);
};

} // namespace Tandrevel
