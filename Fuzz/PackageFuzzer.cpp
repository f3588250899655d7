// Zip packages: mount, read every entry by itself and through the file system (files read, folders
// listed), extract everything into a scratch folder.
#include "FuzzInput.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/PackageFile.h"

#include <filesystem>
#include <stdexcept>

using namespace Tandrevel;

namespace
{
// The seed corpus encrypts some entries with this password.
const char* const Password = "fuzz";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string zip = FuzzInput::File("input.zip", data, size);
    std::string folder = FuzzInput::Folder().Path("extracted");
    try
    {
        if (Package* package = Package::Load(zip, Password))
        {
            // Each entry by itself, then as the file system sees it where it is mounted: files
            // read whole, folders listed.
            const std::string mount = FileSystem::GetDir() + "/";
            for (const auto& [key, file] : package->entries)
            {
                if (file->type == FileSystem::File)
                {
                    if (BankStream* stream = file->Read())
                        stream->Release();
                    FileSystem::LoadText(mount + std::string(key));
                }
                else
                    FileSystem::LoadDir(mount + std::string(key));
            }
            package->Extract(folder);
            package->Release();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    std::filesystem::remove_all(folder);
    return 0;
}
