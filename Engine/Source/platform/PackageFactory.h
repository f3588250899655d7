/*
 * Declares a file factory whose answers come from the table of registered package records. The
 * class declares no fields: a path is known here once its record has been registered, and is
 * forgotten when the package's records are destroyed, unless another record stands under the same
 * path.
 */
#pragma once

#include "platform/FileFactory.h"

namespace Tandrevel
{

// The back end of mounted packages: it reads and types their entries and refuses every
// other operation.
class PackageFactory : public FileFactory
{
public:
    Stream* ReadFile(const std::string& path) override;
    Stream* WriteFile(const std::string& path) override;
    Stream* OpenFile(const std::string& path) override;
    bool DeleteFile(const std::string& path) override;
    bool CreateFile(const std::string& path) override;
    bool CopyFile(const std::string& source, const std::string& destination) override;
    bool RenameFile(const std::string& source, const std::string& destination) override;
    bool DeleteDir(const std::string& path, bool recursive) override;
    bool CreateDir(const std::string& path) override;
    bool RenameDir(const std::string& source, const std::string& destination) override;
    int32_t GetFileSize(const std::string& path) override;
    // 1 for an entry, 2 for a package's root, 0 when the path is not registered.
    int32_t GetFileType(const std::string& path) override;
    int32_t GetFileTime(const std::string& path) override;
    int32_t GetFileMode(const std::string& path) override;
    bool SetFileMode(const std::string& path, int32_t mode) override;
    std::unique_ptr<std::vector<std::string>> LoadDir(const std::string& path) override;
};

} // namespace Tandrevel
