#include "steam/Steamworks.h"

#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <memory>
#include <set>

namespace Tandrevel
{

namespace
{

const std::string AddOnFolder = "AddOns";
const std::string InstalledList = "workshop.dat";

// A package's entry names in the order they are written: every other entry before the ".meta"
// files, which describe them; the root's empty name is left out.
std::vector<std::string> EntryOrder(Package* package)
{
    std::vector<std::string> names;
    std::vector<std::string> metas;
    for (int32_t index = 0; index < package->CountFiles(); ++index)
    {
        std::string name = package->GetFileName(index);
        if (!name.empty())
            (String::Lower(FileSystem::ExtractExt(name)) == "meta" ? metas : names).push_back(name);
    }
    names.insert(names.end(), metas.begin(), metas.end());
    return names;
}

// Writes the entry into the folder. The package keeps a name from the root on inside the folder;
// the Workshop's packages are strangers' and such a name is refused as one leading out is.
void ExtractEntry(Package* package, const std::string& name, const std::string& folder)
{
    if (name[0] == '/')
        System::Print("Error: Failed to write file \"" +
                      FileSystem::FixPath(FileSystem::RealPath(folder) + name) + "\"");
    else
        package->ExtractFile(name, folder, false, false);
}

// Whether an add-on folder, and the add-on folder root, are folders of their own here rather than
// links elsewhere: a refresh writes into it, an uninstall deletes in it.
bool IsOwnFolder(const std::string& addon)
{
    return !Package::PassesLink(FileSystem::GetDir(), addon);
}

// Whether a name from an installed-files list stays inside the folder: no ".." component, no
// start at the root or a drive, and no link on the way.
bool StaysInside(const std::string& folder, const std::string& relative)
{
    return !relative.empty() && relative[0] != '/' && !Package::LeavesFolder(relative) &&
           !Package::PassesLink(folder, relative);
}

} // namespace

bool Steamworks::InstallWorkshopItem(uint64_t id, InstallCallback callback)
{
    std::string path = WorkshopItems[id].path;
    if (path.empty())
        return false;
    std::unique_ptr<Package, Object::Releaser> package(Package::Load(path, "", true));
    if (!package)
    {
        System::Print("Error: Failed to load package \"" + path + "\".");
        return false;
    }
    std::string folder = FileSystem::GetDir();
    for (const std::string& name : EntryOrder(package.get()))
    {
        if (FileSystem::ExtractExt(name).empty())
            continue;
        ExtractEntry(package.get(), name, folder);
        if (callback)
            callback(name.c_str());
    }
    return true;
}

bool Steamworks::RefreshAddOns(bool force)
{
    std::string workshop = GetWorkshopPath();
    std::vector<std::string> packages;
    bool listed = !workshop.empty() && FileSystem::ListDir(workshop, packages);
    // The add-ons of every asset package there stay installed, whether refreshed or not.
    std::set<std::string> kept;
    for (const std::string& name : packages)
    {
        std::vector<std::string> parts = WorkshopItem::SplitPackageName(name);
        if (parts.size() <= 3 || parts[0] != "Asset")
            continue;
        std::string title = FileSystem::StripExt(parts[3]);
        kept.insert(title);
        // A title that is not one name would make the add-on folder the root folder, the current
        // one or one above it.
        std::string addon = AddOnFolder + "/" + title;
        if (!WorkshopItem::IsListedName(title) || !IsOwnFolder(addon) ||
            FileSystem::GetFileType(addon + "/" + InstalledList) != FileSystem::File)
            continue;
        std::string path = workshop + "/" + name;
        std::unique_ptr<Package, Object::Releaser> package(Package::Load(path, "", false));
        if (!package)
            continue;
        uint32_t packagetime = uint32_t(FileSystem::GetFileTime(path));
        for (const std::string& entry : EntryOrder(package.get()))
        {
            std::string installed = addon + "/" + entry;
            if (force || packagetime > uint32_t(FileSystem::GetFileTime(installed)) ||
                FileSystem::GetFileType(installed) == 0)
                ExtractEntry(package.get(), entry, addon);
        }
    }
    // Without the Workshop's listing nothing is known to be kept: every add-on would go.
    if (!listed)
        return true;
    std::vector<std::string> addons;
    FileSystem::ListDir(AddOnFolder, addons);
    for (const std::string& name : addons)
    {
        std::string addon = AddOnFolder + "/" + name;
        if (!kept.count(name) && IsOwnFolder(addon) &&
            FileSystem::GetFileType(addon + "/" + InstalledList) == FileSystem::File)
            UninstallPackage(addon);
    }
    return true;
}

bool Steamworks::UninstallPackage(const std::string& folder)
{
    System::Print("Uninstalling Workshop package \"" + FileSystem::StripDir(folder) + "\"...");
    std::string list = folder + "/" + InstalledList;
    if (FileSystem::GetFileType(list) != FileSystem::File)
        return false;
    if (std::unique_ptr<Stream, Object::Releaser> stream{FileSystem::ReadFile(list)})
    {
        bool header = false;
        while (!stream->EOF())
        {
            std::string line = stream->ReadLine();
            if (line.empty())
                continue;
            if (line == "}")
                break;
            if (!header)
            {
                header = line == "installedfiles {";
                continue;
            }
            // The list comes with the package: a name may not reach outside the folder.
            std::string name = String::Replace(String::Replace(String::Trim(line), "\"", ""), "\\", "/");
            if (StaysInside(folder, name))
                FileSystem::DeleteFile(folder + "/" + name);
        }
    }
    if (!FileSystem::DeleteFile(list))
        return false;
    std::vector<std::string> names;
    if (FileSystem::ListDir(folder, names) && names.empty())
        FileSystem::DeleteDir(folder);
    return true;
}

} // namespace Tandrevel
