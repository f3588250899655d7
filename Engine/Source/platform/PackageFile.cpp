#include "platform/PackageFile.h"

#include "core/Bank.h"
#include "core/String.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/System.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace Tandrevel
{

namespace
{

// Each registered key with the records registered under it, the last registered on top.
using Table = std::unordered_map<std::string, std::vector<PackageFile*>>;

Table& Registered()
{
    // Never freed: packages may go away during the process's own shut-down.
    static Table* table = new Table;
    return *table;
}

struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Whether the entry's recorded size is one its data can inflate to. Checked before any memory is
// allocated for it.
bool SizeFits(const zip_stat_t& info, uint64_t archivesize)
{
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((info.valid & needed) != needed || info.size > uint64_t(INT32_MAX) || info.comp_size > archivesize)
        return false;
    switch (info.comp_method)
    {
    case ZIP_CM_STORE:
        return info.size <= info.comp_size;
    case ZIP_CM_DEFLATE:
        // Deflate expands at most 1032 times: 258 bytes from a two-bit code.
        return info.size <= info.comp_size * 1032;
    default:
        // Other methods (bzip2) have no such bound: the bank grows only as their data arrives.
        return true;
    }
}

// The name of a compression method, for the line that says why an entry cannot be read.
std::string MethodName(int32_t method)
{
    switch (method)
    {
    case ZIP_CM_DEFLATE64:
        return "Deflate64";
    case ZIP_CM_BZIP2:
        return "bzip2";
    case ZIP_CM_LZMA:
        return "LZMA";
    case ZIP_CM_XZ:
        return "XZ";
    case ZIP_CM_PPMD:
        return "PPMd";
    default:
        return "method " + std::to_string(method);
    }
}

// The first room given to an entry's data: its compressed size (all of a stored entry), at
// least a small block, never more than the recorded size.
constexpr int64_t FirstRoom = 1 << 16;

} // namespace

PackageFile::~PackageFile()
{
    Table& table = Registered();
    for (const std::string& key : keys)
    {
        auto found = table.find(key);
        if (found == table.end())
            continue;
        std::vector<PackageFile*>& records = found->second;
        records.erase(std::remove(records.begin(), records.end(), this), records.end());
        if (records.empty())
            table.erase(found);
    }
}

void PackageFile::Register(const std::string& path)
{
    std::string key = String::Lower(path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return;
    keys.push_back(key);
    Registered()[key].push_back(this);
}

BankStream* PackageFile::Read()
{
    if (type != FileSystem::File || !package || !package->archive)
        return nullptr;
    zip_stat_t info;
    if (zip_stat_index(package->archive, index, 0, &info) != 0 || !SizeFits(info, package->archivesize))
        return nullptr;
    bool encrypted = (info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE;
    if (!zip_compression_method_supported(info.comp_method, 0))
    {
        System::Print("Error: Cannot decompress package file \"" + std::string(name) + "\" of \"" +
                      package->path + "\": " + MethodName(info.comp_method) +
                      " compression is not supported.");
        return nullptr;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index_encrypted(
        package->archive, index, 0, encrypted ? package->password.c_str() : nullptr));
    if (!file)
        return nullptr;
    // The bank grows as data arrives, up to the recorded size: a size that claims more than the
    // data holds costs no more memory than the data fills.
    const int64_t recorded = int64_t(info.size);
    std::unique_ptr<Bank, Object::Releaser> bank(
        Bank::Create(int32_t(std::min(recorded, std::max(FirstRoom, int64_t(info.comp_size))))));
    int64_t total = 0;
    while (total < recorded)
    {
        if (total == bank->size)
            bank->Resize(int32_t(std::min(recorded, total * 2)));
        zip_int64_t count = zip_fread(file.get(), bank->buffer + total, zip_uint64_t(bank->size - total));
        if (count <= 0)
            return nullptr;
        total += count;
    }
    // The read that meets the end checks the CRC: it catches damaged data, and a wrong password
    // that passed the one-byte check of the encryption header. More data than recorded fails too.
    char beyond;
    if (zip_fread(file.get(), &beyond, 1) != 0)
        return nullptr;
    return BankStream::Create(bank.release(), true);
}

PackageFile* PackageFile::Find(const std::string& path)
{
    if (path.empty())
        return nullptr;
    const Table& table = Registered();
    auto found = table.find(String::Lower(path));
    return found == table.end() ? nullptr : found->second.back();
}

uint32_t PackageFile::CRC32(const void* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    return uint32_t(crc32(0, static_cast<const Bytef*>(data), uInt(length)));
}

} // namespace Tandrevel
