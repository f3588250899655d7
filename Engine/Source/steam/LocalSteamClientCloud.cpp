// The local client's cloud files, read whole and written as streams.
#include "steam/LocalSteamClient.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Tandrevel
{

// Maps cloud names to paths under the cloud folder and serves file queries, reads, deletes and
// streamed writes from there. GetCloudPath gives an empty string for a name it refuses, and its
// callers treat that as failure. A write stream gathers its chunks in a separate streams folder,
// and FileWriteStreamClose moves the finished file to its cloud path, so an unfinished write does
// not show up among the cloud files. ClearStreams removes leftovers that no open stream owns.
std::string LocalSteamClient::GetCloudPath(const std::string& name) const
{
    std::string cloud = folder + "/cloud";
    // A zero byte would end the path early once it reaches the system as a C string.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return "";
    std::string path = cloud;
    for (size_t start = 0;;)
    {
        size_t end = name.find('/', start);
        std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        path += "/" + component;
        std::error_code error;
        // Each prefix is checked as it grows: "saves/a" tests "saves" and then "saves/a". Names
        // such as "a//b", "a/" and "../a" are refused. A path that does not exist yet is not a
        // link, so new names pass.
        if (component.empty() || component == "." || component == ".." ||
            std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)))
            return "";
        if (end == std::string::npos)
            return path;
        start = end + 1;
    }
}

bool LocalSteamClient::FileExists(const std::string& name)
{
    Log("FileExists", name);
    std::string path = GetCloudPath(name);
    std::error_code error;
    return running && !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool LocalSteamClient::FileDelete(const std::string& name)
{
    Log("FileDelete", name);
    std::string path = GetCloudPath(name);
    std::error_code error;
    // The regular file test matters because remove would also delete an empty folder.
    return Affirm("FileDelete") && !path.empty() && std::filesystem::is_regular_file(path, error) &&
           std::filesystem::remove(path, error);
}

bool LocalSteamClient::GetQuota(int32_t& total, int32_t& available)
{
    Log("GetQuota");
    if (!Affirm("GetQuota"))
        return false;
    int64_t used = 0;
    std::error_code error;
    // With no cloud folder the iterator starts with an error, the loop is skipped and the whole
    // quota counts as available.
    for (std::filesystem::recursive_directory_iterator file(folder + "/cloud", error), end;
         !error && file != end; file.increment(error))
    {
        if (file->is_regular_file(error))
            used += int64_t(file->file_size(error));
    }
    total = settings.cloudquota;
    // Worked out in 64 bits and held at zero: a quota of 1000 with 1200 bytes used gives 0, not
    // -200.
    available = int32_t(std::clamp<int64_t>(total - used, 0, total));
    return true;
}

int32_t LocalSteamClient::GetFileSize(const std::string& name)
{
    Log("GetFileSize", name);
    if (!running)
        return 0;
    // A size set in this table wins over the disk, even when the file does not exist.
    auto reported = reportedsizes.find(name);
    if (reported != reportedsizes.end())
        return reported->second;
    std::string path = GetCloudPath(name);
    std::error_code error;
    uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, error);
    // Sizes beyond the 32-bit range are cut to INT32_MAX, and a missing file gives 0.
    return error ? 0 : int32_t(std::min<uintmax_t>(size, INT32_MAX));
}

// The buffer must have room for capacity bytes. A 10-byte file read with capacity 64 returns 10,
// and a file that cannot be opened returns 0.
int32_t LocalSteamClient::FileRead(const std::string& name, void* buffer, int32_t capacity)
{
    Log("FileRead", name, capacity);
    std::string path = GetCloudPath(name);
    if (!Affirm("FileRead") || path.empty() || capacity <= 0)
        return 0;
    std::ifstream file(path, std::ios::binary);
    file.read(static_cast<char*>(buffer), capacity);
    return int32_t(file.gcount());
}

uint64_t LocalSteamClient::FileWriteStreamOpen(const std::string& name)
{
    Log("FileWriteStreamOpen", name);
    if (!Affirm("FileWriteStreamOpen") || GetCloudPath(name).empty())
        return 0;
    uint64_t stream = MakeHandle();
    std::error_code error;
    std::filesystem::create_directories(folder + "/streams", error);
    // The entry owns the open file from here on, so a failed open has to take it out again.
    WriteStream& written = writestreams[stream];
    written.name = name;
    written.pending = folder + "/streams/" + std::to_string(stream);
    written.file.open(written.pending, std::ios::binary | std::ios::trunc);
    if (written.file)
        return stream;
    writestreams.erase(stream);
    return 0;
}

bool LocalSteamClient::FileWriteStreamWriteChunk(uint64_t stream, const void* bytes, int32_t size)
{
    Log("FileWriteStreamWriteChunk", stream, size);
    auto found = writestreams.find(stream);
    if (!Affirm("FileWriteStreamWriteChunk") || found == writestreams.end() || size < 0)
        return false;
    // A failed write stays in the stream's state, so later chunks fail too and the close drops the
    // file.
    return bool(found->second.file.write(static_cast<const char*>(bytes), std::streamsize(size)));
}

bool LocalSteamClient::FileWriteStreamClose(uint64_t stream)
{
    Log("FileWriteStreamClose", stream);
    auto found = writestreams.find(stream);
    if (found == writestreams.end())
        return false;
    // Moved out of the table first, so the handle is spent whether or not the close succeeds.
    WriteStream written = std::move(found->second);
    writestreams.erase(found);
    // Closing flushes the last bytes, so a failure there is seen by the check below.
    written.file.close();
    std::string path = GetCloudPath(written.name);
    if (!Affirm("FileWriteStreamClose") || path.empty() || !written.file)
        return DropPending(written);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // Checked again once the folders are there: a link on the way would take the bytes elsewhere.
    if (GetCloudPath(written.name).empty())
        return DropPending(written);
    // Replaces an existing file of that name, which keeps its old content up to this point.
    std::filesystem::rename(written.pending, path, error);
    return !error || DropPending(written);
}

// Always returns false, so a failing close can clean up and report in one statement.
bool LocalSteamClient::DropPending(WriteStream& written)
{
    written.file.close();
    std::error_code error;
    std::filesystem::remove(written.pending, error);
    return false;
}

void LocalSteamClient::ClearStreams()
{
    std::error_code error;
    // Paths are gathered first and removed afterwards, because changing a folder while walking it
    // leaves unspecified what the iterator sees.
    std::vector<std::filesystem::path> left;
    for (std::filesystem::directory_iterator entry(folder + "/streams", error), end; !error && entry != end;
         entry.increment(error))
        if (std::none_of(writestreams.begin(), writestreams.end(),
                         [&](const auto& open) { return entry->path() == open.second.pending; }))
            left.push_back(entry->path());
    for (const std::filesystem::path& path : left)
        std::filesystem::remove_all(path, error);
}

} // namespace Tandrevel
