#pragma once

#include <string>

namespace Tandrevel
{

class ByteStream;
class Object;

// The calls core makes into the platform services, which are built on core: System installs them
// before the program's main runs, so core includes nothing above it. A program that links no
// platform code keeps them null; core then prints to standard output, runs no hooks and deletes
// at once.
class PlatformHooks
{
public:
    // Prints one console and log line.
    static inline void (*Print)(const std::string& text) = nullptr;
    // Runs the program's global error hooks with the message.
    static inline void (*CallErrorHooks)(const std::string& message) = nullptr;
    // Hands the message to the program's error callback, where one is set.
    static inline void (*CallErrorCallback)(const std::string& message) = nullptr;
    // Takes an object released to zero while deletion is suspended, to delete it when the
    // outermost suspension ends; false, taking nothing, while deletion is not suspended.
    static inline bool (*DeferDeletion)(Object* object) = nullptr;
    // Opens an asset file for reading (one reference), or gives null after printing why.
    static inline ByteStream* (*ReadAssetFile)(const std::string& path) = nullptr;

    // Print when installed, else a line on standard output.
    static void PrintLine(const std::string& text);
};

} // namespace Tandrevel
