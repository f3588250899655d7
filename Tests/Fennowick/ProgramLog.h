/*
 * Splits a log into lines and collects, in order, those reporting errors, so tests can expect an
 * empty list.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace Tandrevel
{

// The "Error:" lines of a program log.
inline std::vector<std::string> UnexpectedErrors(const std::string& log)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Searching back from position 0 matches only a prefix, not "Error:" later in the line.
        if (line.rfind("Error:", 0) == 0)
            errors.push_back(line);
    }
    return errors;
}

} // namespace Tandrevel
