#include "steam/Steamworks.h"

#include "core/Bank.h"
#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/System.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Tandrevel
{

namespace
{

// Chunk sizes: from a stream, and from memory without and with a progress callback.
constexpr int64_t StreamChunk = 1048576;
constexpr int64_t MemoryChunk = 94371840;
constexpr int64_t ProgressChunk = 10240;

enum class Upload
{
    Done,
    Failed,
    Aborted
};

// Writes the size's bytes to the open write stream in chunks, each taken from the source (null:
// it has none), telling the callback the chunks done so far after each. Counted in 64 bits: a size
// near the int range rounds up beyond it.
Upload WriteChunks(SteamClient* client, uint64_t handle, int64_t size, int64_t chunk,
                   Steamworks::ProgressCallback callback,
                   const std::function<const void*(int64_t offset, int32_t length)>& source)
{
    int64_t chunks = (size + chunk - 1) / chunk;
    for (int64_t i = 0; i < chunks; ++i)
    {
        int32_t length = int32_t(std::min(chunk, size - i * chunk));
        const void* bytes = source(i * chunk, length);
        if (!bytes || !client->FileWriteStreamWriteChunk(handle, bytes, length))
            return Upload::Failed;
        if (callback && callback(float(i) / float(chunks)) == 0)
            return Upload::Aborted;
    }
    return Upload::Done;
}

// A failed or aborted upload leaves no partial file.
bool Discard(SteamClient* client, uint64_t handle, const std::string& name)
{
    client->FileWriteStreamClose(handle);
    Steamworks::DeleteFile(name);
    return false;
}

void PrintQuotaWarning(int32_t available, int32_t total)
{
    System::Print("Warning: File quata exceeded (" + String(available) + " / " + String(total) +
                  " bytes available)");
}

// Reads the length's bytes into the buffer; false when the stream delivers fewer, as a file that
// shrank since its size was taken does (its stream raises the error).
bool ReadChunk(Stream* stream, void* buffer, int32_t length)
{
    int32_t before = stream->GetPos();
    try
    {
        stream->Read(buffer, length);
    }
    catch (const std::runtime_error&)
    {
        return false;
    }
    return stream->GetPos() - before == length;
}

} // namespace

bool Steamworks::SaveFile(Stream* stream, const std::string& name, ProgressCallback callback)
{
    if (!stream || !CheckReady())
        return false;
    int32_t position = stream->GetPos();
    stream->Seek(0);
    int64_t size = stream->GetSize();
    if (size < 0)
        return false;
    // The quota is asked first, counting the bytes the existing file's deletion frees: an upload
    // that cannot fit keeps the file it was to replace.
    int32_t total = 0;
    int32_t available = 0;
    if (!client->GetQuota(total, available))
    {
        System::Print("Error: Failed to retrieve account quota.");
        return false;
    }
    bool exists = client->FileExists(name);
    int64_t freed = exists ? std::max(client->GetFileSize(name), 0) : 0;
    if (available + freed < size)
    {
        PrintQuotaWarning(available, total);
        return false;
    }
    if (exists && !client->FileDelete(name))
        System::Print("Error: Failed to delete existing file " + name + ".");
    uint64_t handle = client->FileWriteStreamOpen(name);
    std::unique_ptr<Bank, Object::Releaser> buffer(Bank::Create(int32_t(StreamChunk)));
    Upload upload =
        WriteChunks(client, handle, size, StreamChunk, callback,
                    [&](int64_t, int32_t length)
                    { return ReadChunk(stream, buffer->buffer, length) ? buffer->buffer : nullptr; });
    buffer.reset();
    if (upload != Upload::Done)
    {
        if (upload == Upload::Failed)
            System::Print("Error: File write chunk failed.");
        return Discard(client, handle, name);
    }
    System::Print("Data uploaded, closing handle...");
    if (!client->FileWriteStreamClose(handle))
    {
        System::Print("Error: Failed to close remote stream.");
        return false;
    }
    System::Print("Handle closed.");
    stream->Seek(position);
    return true;
}

bool Steamworks::SaveFile(const std::string& name, const void* data, int32_t size, ProgressCallback callback)
{
    if (size < 0 || (!data && size > 0) || !CheckReady())
        return false;
    int32_t total = 0;
    int32_t available = 0;
    if (!client->GetQuota(total, available))
        return false;
    if (available < size)
    {
        PrintQuotaWarning(available, total);
        return false;
    }
    uint64_t handle = client->FileWriteStreamOpen(name);
    const char* bytes = static_cast<const char*>(data);
    Upload upload = WriteChunks(client, handle, size, callback ? ProgressChunk : MemoryChunk, callback,
                                [&](int64_t offset, int32_t) { return bytes + offset; });
    if (upload != Upload::Done)
        return Discard(client, handle, name);
    return client->FileWriteStreamClose(handle);
}

bool Steamworks::DeleteFile(const std::string& name)
{
    return CheckReady() && GetFileType(name) == 1 && client->FileDelete(name);
}

int32_t Steamworks::GetFileType(const std::string& name)
{
    return CheckReady() && client->FileExists(name) ? 1 : 0;
}

int32_t Steamworks::GetFileSize(const std::string& name)
{
    // Before Steam has started there is no one to ask.
    return initialized ? client->GetFileSize(name) : 0;
}

Stream* Steamworks::ReadFile(const std::string& name)
{
    if (!CheckReady() || GetFileType(name) == 0)
        return nullptr;
    int32_t size = client->GetFileSize(name);
    if (size < 0)
        return nullptr;
    Bank* bank = Bank::Create();
    BankStream* stream = BankStream::Create(bank, true);
    if (size > 0)
    {
        bank->Resize(size);
        // Exactly the bytes read: a short read leaves none the client never wrote.
        bank->Resize(std::clamp(client->FileRead(name, bank->buffer, size), 0, size));
    }
    return stream;
}

std::vector<std::string> Steamworks::GetNameList()
{
    CheckReady();
    return {};
}

} // namespace Tandrevel
