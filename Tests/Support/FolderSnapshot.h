#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace Tandrevel
{

// Every file, folder and link under the root, by relative name, with its bytes, "folder" or its
// target; links are recorded, never followed. The skipped names and everything below them are
// left out: what a case may change, so that a comparison shows what it must not.
inline std::map<std::string, std::string> FolderSnapshot(const std::string& root,
                                                         const std::vector<std::string>& skipped = {})
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    fs::path base = root;
    for (auto entry = fs::recursive_directory_iterator(base); entry != fs::recursive_directory_iterator();
         ++entry)
    {
        std::string name = fs::relative(entry->path(), base).string();
        bool skip = false;
        for (const std::string& below : skipped)
            skip = skip || name == below || name.rfind(below + "/", 0) == 0;
        if (skip)
        {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_symlink())
            tree[name] = "link " + fs::read_symlink(entry->path()).string();
        else if (entry->is_directory())
            tree[name] = "folder";
        else
        {
            std::ifstream file(entry->path(), std::ios::binary);
            tree[name] = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

} // namespace Tandrevel
