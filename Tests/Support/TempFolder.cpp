/*
 * Gives a test its own directory on disk and reads and writes whole files in it. The constructor
 * makes the directory and keeps its path in root, the file methods build their paths through Path,
 * and the destructor deletes the tree. Failing to make the folder or write a file throws, while
 * errors during cleanup are dropped.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace Tandrevel
{

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrevel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!mkdtemp(text.data()))
        throw std::runtime_error("cannot make a temporary folder");
    root = text.data();
}

TempFolder::~TempFolder()
{
    // Passing an error_code stops filesystem failures from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    // Tests take write permission away from some folders; give it back so they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root, ignored);
}

std::string TempFolder::Path(const std::string& name) const
{
    return name.empty() ? root : root + "/" + name;
}

void TempFolder::Write(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path path(Path(name));
    std::filesystem::create_directories(path.parent_path());
    // Plain calls: fuzzing loops write a file per case, and a stream's buffer and locale cost
    // more than the write under the sanitizers.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool written = file >= 0;
    // write may take only part of the bytes: if 6 of 10 are taken, the next pass offers the
    // remaining 4.
    for (size_t done = 0; written && done < bytes.size();)
    {
        const ssize_t n = write(file, bytes.data() + done, bytes.size() - done);
        written = n > 0;
        done += written ? size_t(n) : 0;
    }
    // close can report a delayed write error, so its failure counts as well.
    if (file >= 0 && close(file) != 0)
        written = false;
    if (!written)
        throw std::runtime_error("cannot write " + path.string());
}

std::string TempFolder::Read(const std::string& name) const
{
    std::ifstream file(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace Tandrevel
