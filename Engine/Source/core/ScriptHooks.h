#pragma once

#include <string>

namespace Tandrevel
{

class Object;

// The calls core makes into the scripting runtime, which is built on core: the runtime installs
// them as the program starts, so core builds, links and runs without Lua. Each hook is null in a
// program without scripts, which then has no script values, no script calls and no debugger.
class ScriptHooks
{
public:
    // Whether a protected script call is running: an engine error inside one ends the process.
    static inline bool (*InScriptCall)() = nullptr;
    // Stops the scripts in the connected remote debugger until it lets them go on, showing it the
    // error when there is one; false, doing nothing, without a connected debugger.
    static inline bool (*StopInDebugger)(const std::string* error) = nullptr;
    // Cuts every script value of an object being destroyed.
    static inline void (*ForgetObject)(Object* object) = nullptr;
    // Pushes the object as a value of the script type named; owned hands its reference to Lua.
    static inline void (*PushObject)(Object* object, const std::string& type, bool owned) = nullptr;
    // Enters the object into the script global "objecttable", or removes it, and records which.
    static inline void (*SetInObjectTable)(Object* object, bool present) = nullptr;
};

} // namespace Tandrevel
