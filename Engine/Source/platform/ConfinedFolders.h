#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tandrevel
{

// A set of folders that reads are held to, each opened once when the set is made, and the opening
// of files beneath them. A path is walked from a folder's handle and a link on the way is never
// followed by name: its text, read through the handle of the folder that holds it, must lead into
// one of the folders, and the walk goes on from that folder's handle. A link swapped in while a
// file is being opened therefore leads nowhere outside, and the file opened is the one checked.
//
// While the sandbox is on, the set that Hold was given confines every disk read (FileFactory asks
// Held): a path inside it is opened beneath it, and a path outside it is not opened at all, whatever
// named it (a script, or a material, model, map or prefab a script loaded), unless the read is one
// of the engine's own (EngineRead).
class ConfinedFolders
{
public:
    // While one lives, the disk reads of its thread are the engine's own and may open a path outside
    // the held folders by name, as outside the sandbox: files that the engine names itself, never a
    // script, such as the system font Context draws text with.
    class EngineRead
    {
    public:
        EngineRead();
        ~EngineRead();
        EngineRead(const EngineRead&) = delete;
        EngineRead& operator=(const EngineRead&) = delete;
    };

    enum class Opening
    {
        Opened,  // a regular file beneath the folders, open for reading
        Folder,  // a folder beneath them (or one of them)
        Missing, // the path leads, so far as it exists, beneath the folders
        Refused  // outside them, through a link leading out, or neither file nor folder
    };

    // The folders as given (absolute paths); each is made canonical and opened now. Those that do
    // not open as folders are left out.
    explicit ConfinedFolders(const std::vector<std::string>& folders);
    ~ConfinedFolders();
    ConfinedFolders(const ConfinedFolders&) = delete;
    ConfinedFolders& operator=(const ConfinedFolders&) = delete;

    // Whether the absolute path, free of "." and "..", lies by its name inside one of the folders.
    bool Contains(const std::string& path) const;
    // Opens such a path for reading; fd receives the descriptor (the caller's to close) when
    // Opened, else -1.
    Opening Open(const std::string& path, int& fd) const;

    // The folder of the running program and the folders its links lead to, resolved once, from
    // /proc/self/exe: where the program's data lies wherever the program was copied or moved to.
    static const std::vector<std::string>& ProgramFolders();

    // The set that confines disk reads while the sandbox is on; null (the default) for none.
    static const ConfinedFolders* Held();
    static void Hold(std::unique_ptr<ConfinedFolders> folders);
    // Whether an EngineRead lives on this thread.
    static bool EngineReading();

private:
    struct Folder
    {
        std::string path; // canonical
        int fd = -1;      // O_PATH handle
    };

    std::vector<Folder> folders;

    // The folder holding the path by its name, the longest when they nest; null for none.
    const Folder* Holding(const std::string& path) const;
};

} // namespace Tandrevel
