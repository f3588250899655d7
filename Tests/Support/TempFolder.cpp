#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace Tandrevel
{

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrevel-test-XXXXXX").string();
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!mkdtemp(text.data()))
        throw std::runtime_error("cannot make a temporary folder");
    root = text.data();
}

TempFolder::~TempFolder()
{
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
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

std::string TempFolder::Read(const std::string& name) const
{
    std::ifstream file(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace Tandrevel
