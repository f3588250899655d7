/*
 * Enters the temporary folder on construction and returns to the previous directory before the
 * TempFolder base is destroyed.
 */
#include "CurrentFolder.h"

#include "platform/FileSystem.h"

#include <stdexcept>

namespace Tandrevel
{

CurrentFolder::CurrentFolder() : previous(FileSystem::GetDir())
{
    if (!FileSystem::SetDir(Path()))
        throw std::runtime_error("cannot enter " + Path());
    base = FileSystem::GetDir();
}

CurrentFolder::~CurrentFolder()
{
    FileSystem::SetDir(previous);
}

} // namespace Tandrevel
