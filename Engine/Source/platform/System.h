#pragma once

#include "core/iVec2.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace Tandrevel
{

class Object;

// While set, file operations that could change the disk are refused and the script state
// opens only its safe libraries. Set once by the program's start-up.
extern bool SandboxMode;

// Program-wide services: console output, properties, global hooks, callbacks, deferred
// deletion, tracked memory and shut-down.
class System
{
public:
    // Global hook ids.
    static constexpr int32_t PrintHook = 1;
    // Raised on the main thread just before a navigation tile replaces its tile in the navigation
    // mesh; its hooks get an empty text.
    static constexpr int32_t NavigationTileHook = 5;
    static constexpr int32_t ErrorHook = 100;

    // A global hook receives a private NUL-terminated copy of the line or message.
    using HookFunction = void (*)(const char* text);
    // Callback kinds 1 to 4; 2 is the error callback, 4 the material-path callback.
    using CallbackFunction = const char* (*)(const char* text);

    static std::string AppName;
    static std::string AppPath;
    static bool IgnoreOpenGLErrors;
    static std::map<std::string, std::string> commandlineproperties;
    static std::map<std::string, std::string> settingsproperties;

    static void Print(const std::string& text);
    static void Print(const char* text);
    static void Print(int32_t value);
    static void Print(uint32_t value);
    static void Print(float value);
    static void Print(double value);
    static void Print(Object* object);
    static void Print(Object& object);
    static void SetPrintMode(bool enabled);

    static std::string GetProperty(const std::string& key, const std::string& defaultvalue = "");
    static void SetProperty(const std::string& key, const std::string& value);
    static void ParseCommandLine(int argc, const char* const* argv);
    // The settings file: one "key=value" line per non-empty settings property, CR LF ended.
    static bool LoadSettings(const std::string& path);
    static bool SaveSettings(const std::string& path);
    // Where the settings live: the application-data folder, then FileAppName as folder and as
    // file name with ".cfg"; "" when there is no application-data folder.
    static std::string GetSettingsPath();
    // AppName and AppPath as the engine names its own files and folders by them (screenshots,
    // settings, log, DLC folder): while the sandbox is on, their values of the moment it was
    // switched on, since sandboxed scripts can write both variables; else the variables themselves.
    static const std::string& FileAppName();
    static const std::string& FileAppPath();
    // Sandbox::SetMode's part: on, keeps the current AppName and AppPath for FileAppName and
    // FileAppPath; off, lets them follow the variables again.
    static void KeepAppNames(bool keep);

    static void AddHook(int32_t id, HookFunction function);
    static void RemoveHook(int32_t id, HookFunction function);
    // Calls the hooks of id over a snapshot. A hook that raises the same id again (a line
    // printed from a print hook) does not reach that id's hooks a second time.
    static void CallHooks(int32_t id, const std::string& text);
    static void SetCallback(int32_t kind, CallbackFunction function);
    static CallbackFunction GetCallback(int32_t kind);

    static std::string GetPlatformName();
    static int32_t GetEngineVersion();
    static int32_t GetMemoryUsage();
    // A modal box with the text, an empty caption and an OK button, where a desktop can show
    // one and boxes are switched on; otherwise the text is printed.
    static void MessageBox(const std::string& text);
    // Tests switch boxes off: under a virtual X display a box would wait for a click forever.
    static void SetMessageBoxMode(bool enabled);

    // Full-screen display modes of the primary display: CountGraphicsModes lists them anew,
    // GetGraphicsMode reads that list ((0, 0) outside it).
    static int32_t CountGraphicsModes();
    static iVec2 GetGraphicsMode(int32_t index);
    // One mode as the display reports it.
    struct DisplayMode
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t bytesperpixel = 0;
    };
    // The modes worth offering: landscape ones of 4 bytes per pixel (what SDL reports as 24
    // bits is stored in 32), each size once, ordered by width and then height.
    static std::vector<iVec2> SelectGraphicsModes(const std::vector<DisplayMode>& modes);

    // Deferred deletion.
    static void GCSuspend();
    static void GCResume();
    static void CollectGarbage();
    static int32_t GCDepth();
    static void AddPendingRelease(Object* object);
    // Releases the reference now or, while deletion is suspended, when it resumes: until then the
    // object keeps its count, so that a cached asset let go inside a walk and loaded again in the
    // same walk is found alive instead of waiting at 0 in the asset map.
    static void ReleaseWhenResumed(Object* object);
    // ReleaseWhenResumed for the reference a field holds, leaving the field null.
    template <class T> static void ReleaseFieldWhenResumed(T*& field)
    {
        if (T* held = field)
        {
            field = nullptr;
            ReleaseWhenResumed(held);
        }
    }
    // Takes those of the objects that wait for deletion (in the pending-release list, or in what a
    // collection under way has yet to destroy) out of waiting, and returns them: the caller ends
    // them. An object that others point to ends those of them that wait so, before itself.
    static std::vector<Object*> TakePendingReleases(const std::unordered_set<const Object*>& objects);
    // Whether the object waits in the pending-release list; whether any object does.
    static bool IsPendingRelease(const Object* object);
    static bool AnyPendingRelease();

    // Tracked memory.
    static void* MemAlloc(int32_t size);
    static void MemFree(void* block);
    static void MemCopy(void* destination, const void* source, int32_t size);
    static void MemSet(void* block, int32_t value, int32_t size);

    static void Shutdown();

private:
    static int32_t TrackedSize(const void* block);
};

// Shorthands that print through System::Print.
void Print(const std::string& text);
void Print(int32_t value);
void Print(float value);
void Print(double value);
void Print(Object* object);

// Working-set (resident) size of the process in bytes, clamped to int32; 0 when the
// system cannot tell.
int32_t GetWorkingSetSize();

} // namespace Tandrevel
