// Zip packages: mount, read every entry, extract everything into a scratch folder.
#include "FuzzInput.h"
#include "platform/BankStream.h"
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
            for (const auto& [key, file] : package->entries)
            {
                if (file->type != 1)
                    continue;
                if (BankStream* stream = file->Read())
                    stream->Release();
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
