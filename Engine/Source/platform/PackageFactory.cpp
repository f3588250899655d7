/*
 * Answers file queries from the global table of registered package entries instead of the disk.
 * Register fills that table for an open package, and ReadFile, GetFileType and GetFileSize look a
 * path up there through PackageFile::Find, which ignores letter case and gives the record
 * registered last. The other operations do no work and return a fixed refusal or zero.
 */
#include "platform/PackageFactory.h"

#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/PackageFile.h"

namespace Tandrevel
{

bool PackageFactory::Register(Package* package)
{
    // A closed package has nothing to register; without a current directory (already reported)
    // there is no path to mount at.
    if (!package || !package->root)
        return true;
    std::string directory = FileSystem::GetDir();
    if (directory.empty())
        return true;
    // The root goes in under the bare directory, its entries behind one slash: "/game" gives
    // "/game/textures/a.png", and "/" stays "/" instead of becoming "//".
    std::string prefix = directory.back() == '/' ? directory : directory + "/";
    package->root->Register(directory);
    for (const auto& entry : package->entries)
    {
        // An entry with the key "" gets the bare prefix, so a root kept under it is found as
        // "/game/" as well.
        entry.second->registeredpath = prefix;
        entry.second->registeredpath += entry.first;
        entry.second->Register(entry.second->registeredpath);
    }
    return true;
}

// Each call inflates the whole entry again into a new memory stream; null for an unknown path, a
// root, or an entry that cannot be read.
Stream* PackageFactory::ReadFile(const std::string& path)
{
    PackageFile* file = PackageFile::Find(path);
    return file ? file->Read() : nullptr;
}

int32_t PackageFactory::GetFileType(const std::string& path)
{
    PackageFile* file = PackageFile::Find(path);
    return file ? file->type : 0;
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

// An entry's recorded size; -1, as for a path that exists nowhere, for anything else, so that a
// missing file never reports size 0.
int32_t PackageFactory::GetFileSize(const std::string& path)
{
    PackageFile* file = PackageFile::Find(path);
    return file && file->type == FileSystem::File ? file->size : -1;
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
