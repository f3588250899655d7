#include "platform/PackageFactory.h"

#include "platform/Stream.h"

namespace Tandrevel
{

// No package registry exists yet, so no path names an entry or a mounted package root.
Stream* PackageFactory::ReadFile(const std::string&)
{
    return nullptr;
}

int32_t PackageFactory::GetFileType(const std::string&)
{
    return 0;
}

Stream* PackageFactory::WriteFile(const std::string&)
{
    return nullptr;
}

Stream* PackageFactory::OpenFile(const std::string&)
{
    return nullptr;
}

bool PackageFactory::DeleteFile(const std::string&)
{
    return false;
}

bool PackageFactory::CreateFile(const std::string&)
{
    return false;
}

bool PackageFactory::CopyFile(const std::string&, const std::string&)
{
    return false;
}

bool PackageFactory::RenameFile(const std::string&, const std::string&)
{
    return false;
}

bool PackageFactory::DeleteDir(const std::string&, bool)
{
    return false;
}

bool PackageFactory::CreateDir(const std::string&)
{
    return false;
}

bool PackageFactory::RenameDir(const std::string&, const std::string&)
{
    return false;
}

// -1, as for a path that exists nowhere, so that a missing file never reports size 0.
int32_t PackageFactory::GetFileSize(const std::string&)
{
    return -1;
}

int32_t PackageFactory::GetFileTime(const std::string&)
{
    return 0;
}

int32_t PackageFactory::GetFileMode(const std::string&)
{
    return 0;
}

bool PackageFactory::SetFileMode(const std::string&, int32_t)
{
    return false;
}

std::unique_ptr<std::vector<std::string>> PackageFactory::LoadDir(const std::string&)
{
    return nullptr;
}

} // namespace Tandrevel
