/*
 * Builds zip archives through libzip and damages finished ones byte by byte. The builder only
 * collects entries in memory; libzip first sees them when the archive is written, and reads
 * straight from the strings they hold. The forging and corrupting functions then load a whole
 * file, patch it in place without changing its length and save it over the old one. Failures to
 * write, to run a command or to find what should be changed are thrown as std::runtime_error.
 */
#include "ZipBuilder.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Tandrevel
{

namespace
{

// A file that cannot be opened gives an empty string, not an exception; ForgeEntrySize then
// reports a missing entry.
std::string Load(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void Save(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

// Little-endian, as zip headers hold their numbers: 0x01020304 becomes the bytes 04 03 02 01. The
// four bytes must already exist.
void PutUInt32(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

uint16_t GetUInt16(const std::string& bytes, size_t offset)
{
    // The uint8_t casts stop bytes from 0x80 up being sign-extended where char is signed. The
    // bytes 2C 01 give 300.
    return uint16_t(uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8));
}

} // namespace

ZipBuilder& ZipBuilder::Add(const std::string& name, const std::string& bytes, bool deflate,
                            const std::string& password)
{
    entries.push_back({name, bytes, deflate, password});
    return *this;
}

ZipBuilder& ZipBuilder::AddLink(const std::string& name, const std::string& target)
{
    // The target is the entry's content, stored as it is; the last value makes Write mark the
    // entry as a link.
    entries.push_back({name, target, false, "", true});
    return *this;
}

void ZipBuilder::Write(const std::string& path) const
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path);
    for (const Entry& entry : entries)
    {
        // The data must stay valid until the archive is closed, as the entries' strings do.
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW) : -1;
        // The Unix file mode goes in the upper 16 bits of the attributes: S_IFLNK | 0777 is
        // 0xA1FF, so a link gets 0xA1FF0000.
        if (index < 0 ||
            zip_set_file_compression(archive, zip_uint64_t(index),
                                     entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
            (!entry.password.empty() &&
             zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE,
                                     entry.password.c_str()) != 0) ||
            (entry.link && zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                            zip_uint32_t(S_IFLNK | 0777) << 16) != 0))
        {
            // Copied first, because the text belongs to the archive that is discarded below. The
            // archive owns a source only once it was added, so after a failed add it is freed
            // here.
            std::string message = zip_strerror(archive);
            if (index < 0 && source)
                zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name + ": " + message);
        }
    }
    // The entries are read, compressed and written only here. A failed close leaves the archive
    // open, so it still has to be discarded.
    if (zip_close(archive) != 0)
    {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
}

void RunCommand(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

void ForgeEntrySize(const std::string& path, const std::string& name, uint32_t size, int64_t compressed)
{
    std::string bytes = Load(path);
    bool local = false;
    bool central = false;
    // A central header has 46 fixed bytes and a local one 30, so one bound covers the fixed fields
    // of both. The letters PK may also occur in entry data, hence the checks of signature, name
    // length and name.
    for (size_t at = bytes.find("PK"); at != std::string::npos && at + 46 <= bytes.size();
         at = bytes.find("PK", at + 1))
    {
        if (bytes.compare(at, 4, "PK\x03\x04") == 0 && GetUInt16(bytes, at + 26) == name.size() &&
            bytes.compare(at + 30, name.size(), name) == 0)
        {
            if (compressed >= 0)
                PutUInt32(bytes, at + 18, uint32_t(compressed));
            PutUInt32(bytes, at + 22, size);
            local = true;
        }
        else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && GetUInt16(bytes, at + 28) == name.size() &&
                 bytes.compare(at + 46, name.size(), name) == 0)
        {
            if (compressed >= 0)
                PutUInt32(bytes, at + 20, uint32_t(compressed));
            PutUInt32(bytes, at + 24, size);
            central = true;
        }
    }
    if (!local || !central)
        throw std::runtime_error("no entry " + name + " in " + path);
    Save(path, bytes);
}

void CorruptText(const std::string& path, const std::string& text)
{
    std::string bytes = Load(path);
    size_t at = bytes.find(text);
    if (at == std::string::npos)
        throw std::runtime_error("no such text in " + path);
    // Flipping this bit always changes the byte, and for an ASCII letter only its case: A (0x41)
    // becomes a (0x61).
    bytes[at] = char(bytes[at] ^ 0x20);
    Save(path, bytes);
}

} // namespace Tandrevel
