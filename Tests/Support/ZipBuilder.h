#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// Writes zip archives for the tests with libzip: entries stored or deflated, optionally
// encrypted with the traditional PKWARE method.
class ZipBuilder
{
public:
    ZipBuilder& Add(const std::string& name, const std::string& bytes, bool deflate = true,
                    const std::string& password = "");
    // An entry stored as a symbolic link to the target, as Unix zip tools store one.
    ZipBuilder& AddLink(const std::string& name, const std::string& target);
    // Writes the archive; throws when libzip cannot.
    void Write(const std::string& path) const;

private:
    struct Entry
    {
        std::string name;
        std::string bytes;
        bool deflate;
        std::string password;
        bool link = false;
    };
    std::vector<Entry> entries;
};

// Runs a shell command (the zip tools of the system); throws when it fails.
void RunCommand(const std::string& command);

// Rewrites the uncompressed size recorded for the named entry, and the compressed size unless it
// is -1, in its local header and in the central directory, as a forged archive would.
void ForgeEntrySize(const std::string& path, const std::string& name, uint32_t size, int64_t compressed = -1);

// Changes one byte of the file at the first place where the text occurs.
void CorruptText(const std::string& path, const std::string& text);

} // namespace Tandrevel
