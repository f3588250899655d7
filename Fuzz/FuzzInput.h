#pragma once

#include "TempFolder.h"
#include "platform/System.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tandrevel
{

// What every fuzz target shares: a quiet engine (no console lines, no log) and one scratch folder
// per process for the files the readers open.
class FuzzInput
{
public:
    // The scratch folder, made on first use and removed at exit.
    static const TempFolder& Folder()
    {
        static const TempFolder folder = [] {
            System::SetPrintMode(false);
            return TempFolder();
        }();
        return folder;
    }

    static std::string Bytes(const uint8_t* data, size_t size)
    {
        return std::string(reinterpret_cast<const char*>(data), size);
    }

    // Writes the input to the named file of the scratch folder; its path.
    static std::string File(const std::string& name, const uint8_t* data, size_t size)
    {
        Folder().Write(name, Bytes(data, size));
        return Folder().Path(name);
    }
};

} // namespace Tandrevel
