// Cloud file bytes and the size the client reports for them: the input's first four bytes are
// the reported size (held to a few times the bytes; -1 in them: the file's own), the rest the file.
// The file is read back, then saved again from what came back in both forms; a save holds exactly
// what was read, and what was read is never more than the file.
#include "FuzzInput.h"
#include "platform/Stream.h"
#include "steam/LocalSteamClient.h"
#include "steam/Steamworks.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const TempFolder& scratch = FuzzInput::Folder();
    int32_t reported = 0;
    std::memcpy(&reported, data, 4);
    std::string bytes = FuzzInput::Bytes(data + 4, size - 4);
    // A size far beyond the bytes would only make the target allocate more.
    if (reported > int32_t(4 * bytes.size() + 16))
        reported = int32_t(4 * bytes.size() + 16);
    std::filesystem::remove_all(scratch.Path("client"));
    scratch.Write("client/cloud/Saves/file.sav", bytes);

    LocalSteamClient client(scratch.Path("client"), LocalSteamClient::Settings());
    Steamworks::SetClient(&client);
    if (reported != -1)
        client.reportedsizes["Saves/file.sav"] = reported;
    std::unique_ptr<Stream, Object::Releaser> read(Steamworks::ReadFile("Saves/file.sav"));
    if (read)
    {
        std::string back(size_t(read->GetSize()), '\0');
        if (back.size() > bytes.size() || read->GetPos() != 0)
            std::abort();
        read->Read(back.data(), int32_t(back.size()));
        if (back != bytes.substr(0, back.size()))
            std::abort();
        if (!Steamworks::SaveFile(read.get(), "Saves/copy.sav", nullptr) ||
            scratch.Read("client/cloud/Saves/copy.sav") != back || read->GetPos() != int32_t(back.size()))
            std::abort();
        if (!Steamworks::SaveFile("Saves/memory.sav", back.data(), int32_t(back.size()),
                                  [](float) { return 1; }) ||
            scratch.Read("client/cloud/Saves/memory.sav") != back)
            std::abort();
    }
    else if (reported >= 0)
        std::abort();
    Steamworks::SetClient(nullptr);
    return 0;
}
