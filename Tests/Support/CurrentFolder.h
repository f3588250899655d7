#pragma once

#include "TempFolder.h"

#include <string>

namespace Tandrevel
{

// A fresh temporary folder that is the current directory while it lives.
class CurrentFolder : public TempFolder
{
public:
    CurrentFolder();
    ~CurrentFolder();

    // The current directory as the system names it (the mount point of packages).
    std::string base;

private:
    std::string previous;
};

} // namespace Tandrevel
