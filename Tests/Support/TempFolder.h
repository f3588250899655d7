#pragma once

#include <string>

namespace Tandrevel
{

// A fresh folder under the system's temporary folder, removed with everything in it (links
// are removed, never followed) when the object goes away.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path, or the path of name inside it.
    std::string Path(const std::string& name = "") const;
    // Writes bytes to a file inside the folder, creating its missing parent folders.
    void Write(const std::string& name, const std::string& bytes) const;
    // The bytes of a file inside the folder ("" when it cannot be read).
    std::string Read(const std::string& name) const;

private:
    std::string root;
};

} // namespace Tandrevel
