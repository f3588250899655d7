#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace Tandrevel
{

// The "Error:" lines of a program log, less those allowed: the terrain shaders the terrain
// drawing does not ship yet fail to load, and say so, whenever a terrain is made.
inline std::vector<std::string> UnexpectedErrors(const std::string& log)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Error:", 0) != 0)
            continue;
        const bool terrainshader = line.rfind("Error: Failed to load shader \"", 0) == 0 &&
                                   line.find("/Shaders/Terrain/") != std::string::npos;
        if (!terrainshader)
            errors.push_back(line);
    }
    return errors;
}

} // namespace Tandrevel
