#include "platform/System.h"

#include "core/Debug.h"
#include "core/Object.h"
#include "core/PlatformHooks.h"
#include "core/String.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/VR.h"
#include "platform/EngineWork.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/Video.h"
#include "sound/SoundDriver.h"
#include "steam/Steamworks.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace Tandrevel
{

bool SandboxMode = false;

std::string System::AppName = "Tandrevel";
std::string System::AppPath;
bool System::IgnoreOpenGLErrors = false;
std::map<std::string, std::string> System::commandlineproperties;
std::map<std::string, std::string> System::settingsproperties;

namespace
{
bool printenabled = true;
std::multimap<int32_t, System::HookFunction> globalhooks;
std::vector<int32_t> hooksrunning; // ids whose hooks are being called right now
System::CallbackFunction callbacks[4] = {};
int32_t gcdepth = 0;
std::vector<Object*> pendingreleases;
// The lists that collections under way are destroying, innermost last: a destruction may start a
// collection of its own, and TakePendingReleases reaches what the outer ones have yet to destroy.
std::vector<std::vector<Object*>*> collectingbatches;
// References whose release waits for deletion to resume (System::ReleaseWhenResumed).
std::vector<Object*> resumereleases;
std::map<const void*, int32_t> trackedblocks;
bool messageboxes = true;
std::vector<iVec2> graphicsmodes;

// The C library hands the free top of the heap back to the system once it passes 128 KB, and a
// model spawned and released (a few hundred kilobytes of small blocks) then makes the system take
// its pages back and fault them in again every time; so did a software GL's frames (llvmpipe bins
// every triangle into new 64 KB blocks, freed when the next frame starts). The heap keeps up to 64 MB free at its top
// and grows 16 MB past what it needs; blocks from 32 MB up, the largest size from which the
// library's own rule would map them, are still mapped. Settings the process was started with
// (GLIBC_TUNABLES naming a malloc setting) are left as they are.
struct HeapSettings
{
    HeapSettings()
    {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if (tunables && std::strstr(tunables, "glibc.malloc."))
            return;
        constexpr int megabyte = 1024 * 1024;
        mallopt(M_MMAP_THRESHOLD, 32 * megabyte);
        mallopt(M_TRIM_THRESHOLD, 64 * megabyte);
        mallopt(M_TOP_PAD, 16 * megabyte);
    }
} heapsettings;

// The log file: opened by the first printed line, kept open for the run.
Stream* logstream = nullptr;
bool logstopped = false; // opening or writing failed: no more logging in this run
bool inlog = false;      // lines printed while the log is opened or written stay out of it
bool quiet = false;      // lines raised by a failing log write are not printed at all

using StreamHolder = std::unique_ptr<Stream, Object::Releaser>;

// AppName and AppPath as the sandbox found them when it was switched on (KeepAppNames).
bool appnameskept = false;
std::string keptappname;
std::string keptapppath;

// The application name the engine's files go by (FileAppName), as a place OpenLog can tidy.
std::string& FileAppNameSlot()
{
    return appnameskept ? keptappname : System::AppName;
}

// The engine's own files (log, settings) are written even while scripts are sandboxed.
class SandboxLifted
{
public:
    SandboxLifted() : saved(SandboxMode) { SandboxMode = false; }
    ~SandboxLifted() { SandboxMode = saved; }
    SandboxLifted(const SandboxLifted&) = delete;
    SandboxLifted& operator=(const SandboxLifted&) = delete;

private:
    bool saved;
};

void OpenLog(const std::string& appdata)
{
    // The tidied name is the one the engine's files go by from here on.
    std::string& used = FileAppNameSlot();
    std::string name = FileSystem::StripAll(used);
    const std::string debugsuffix = ".debug";
    if (name.size() >= debugsuffix.size() &&
        name.compare(name.size() - debugsuffix.size(), debugsuffix.size(), debugsuffix) == 0)
        name.erase(name.size() - debugsuffix.size());
    used = name;
    std::string folder = appdata + "/" + name;
    SandboxLifted lifted;
    if (FileSystem::GetFileType(folder) == 0)
        FileSystem::CreateDir(folder);
    logstream = FileSystem::WriteFile(folder + "/" + name + ".log");
}

void WriteLog(const std::string& text)
{
    if (logstopped || inlog)
        return;
    inlog = true;
    struct Leave
    {
        ~Leave() { inlog = false; }
    } leave;
    // Without a user data folder there is no log; the folder's failure is said by the look-up, on
    // the console, once.
    std::string appdata = logstream ? "" : FileSystem::GetAppDataPath();
    if (!logstream && appdata.empty())
    {
        logstopped = true;
        return;
    }
    // A log that cannot be opened or written must not report into itself (that would repeat
    // forever) nor retry with every line: the run goes on without it, the console says so once.
    bool failed = false;
    quiet = true;
    try
    {
        if (!logstream)
            OpenLog(appdata);
        if (!logstream)
            failed = true;
        else
        {
            logstream->WriteLine(text);
            // Flushed per line, so that the log is complete up to a crash.
            failed = std::fflush(logstream->file) != 0;
        }
    }
    catch (const std::exception&)
    {
        failed = true;
    }
    if (failed)
    {
        logstopped = true;
        StreamHolder closing(logstream);
        logstream = nullptr;
        closing.reset();
    }
    quiet = false;
    if (failed)
    {
        const char line[] = "Error: Failed to write the log file; logging stopped.\n";
        std::fwrite(line, 1, sizeof(line) - 1, stdout);
        std::fflush(stdout);
    }
}

// What a settings line must not hold to load back as the same key and value.
bool Savable(const std::string& key, const std::string& value)
{
    const std::string breaks("\r\n\0", 3);
    return key.find_first_of(breaks) == std::string::npos &&
           value.find_first_of(breaks) == std::string::npos && key.find('=') == std::string::npos;
}

std::string Printable(const std::string& text)
{
    std::string shown;
    for (char c : text)
        shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    return shown;
}

void CallErrorCallback(const std::string& message)
{
    if (System::CallbackFunction callback = System::GetCallback(2))
    {
        std::vector<char> copy(message.begin(), message.end());
        copy.push_back('\0');
        callback(copy.data());
    }
}

bool DeferDeletion(Object* object)
{
    if (gcdepth == 0)
        return false;
    pendingreleases.push_back(object);
    return true;
}

void InstallPlatformHooks()
{
    PlatformHooks::Print = [](const std::string& text) { System::Print(text); };
    PlatformHooks::CallErrorHooks = [](const std::string& message) { System::CallHooks(System::ErrorHook, message); };
    PlatformHooks::CallErrorCallback = CallErrorCallback;
    PlatformHooks::DeferDeletion = DeferDeletion;
    PlatformHooks::ReadAssetFile = [](const std::string& path) -> ByteStream* { return FileSystem::ReadAssetFile(path); };
}

// Core prints, reports errors, defers deletion and reads asset files through the platform's
// hooks, installed while the program's statics start, before its main makes or releases objects.
[[maybe_unused]] const bool platformhooksinstalled = (InstallPlatformHooks(), true);

} // namespace

void System::Print(const std::string& text)
{
    if (!printenabled || quiet)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    WriteLog(text);
    CallHooks(PrintHook, text);
}

void System::Print(const char* text)
{
    Print(std::string(text ? text : ""));
}

void System::Print(int32_t value)
{
    Print(String(value));
}

void System::Print(uint32_t value)
{
    Print(String(value));
}

void System::Print(float value)
{
    Print(String(double(value)));
}

void System::Print(double value)
{
    Print(String(value));
}

void System::Print(Object* object)
{
    Print(object ? object->ToString() : Object::GetAddress(nullptr));
}

void System::Print(Object& object)
{
    Print(object.ToString());
}

void System::SetPrintMode(bool enabled)
{
    printenabled = enabled;
}

std::string System::GetProperty(const std::string& key, const std::string& defaultvalue)
{
    auto it = commandlineproperties.find(key);
    if (it != commandlineproperties.end())
        return it->second;
    it = settingsproperties.find(key);
    if (it != settingsproperties.end())
        return it->second;
    return defaultvalue;
}

void System::SetProperty(const std::string& key, const std::string& value)
{
    // A sandboxed script must not steer the next run through the saved settings: lift its
    // sandbox, mount a game package, or connect a debugger that reads a breakpoints file. Keys are
    // trimmed when the settings load, so "sandbox " counts too.
    static const std::string startkeys[] = {"sandbox", "game", "debuggerhostname", "debuggerport", "breakpointsfile"};
    if (SandboxMode && std::find(std::begin(startkeys), std::end(startkeys), String::Trim(key)) != std::end(startkeys))
        return;
    commandlineproperties.erase(key);
    if (value.empty())
        settingsproperties.erase(key);
    else
        settingsproperties[key] = value;
}

bool System::LoadSettings(const std::string& path)
{
    StreamHolder stream;
    {
        SandboxLifted lifted;
        stream.reset(FileSystem::ReadFile(path));
    }
    if (!stream)
        return false;
    while (!stream->EOF())
    {
        // Split at the first "=" only, so that values may hold "=" themselves.
        std::string line = stream->ReadLine();
        size_t equals = line.find('=');
        if (equals == std::string::npos || equals + 1 == line.size())
            continue;
        settingsproperties[String::Trim(line.substr(0, equals))] = String::Trim(line.substr(equals + 1));
    }
    return true;
}

bool System::SaveSettings(const std::string& path)
{
    StreamHolder stream;
    {
        SandboxLifted lifted;
        stream.reset(FileSystem::WriteFile(path));
    }
    if (!stream)
        return false;
    for (const auto& [key, value] : settingsproperties)
    {
        if (value.empty())
            continue;
        // Such an entry would load back as other properties, which start-up acts on.
        if (!Savable(key, value))
        {
            Print(
                "Warning: Setting \"" + Printable(key) +
                "\" not saved: a line break or NUL in it, or \"=\" in its key, would change it on loading.");
            continue;
        }
        stream->WriteLine(key + "=" + value);
    }
    // A full disk may only show when the buffered lines are written.
    if (std::fflush(stream->file) != 0)
    {
        Print("Error: Failed to write file \"" + path + "\".");
        return false;
    }
    return true;
}

std::string System::GetSettingsPath()
{
    std::string appdata = FileSystem::GetAppDataPath();
    if (appdata.empty())
        return "";
    return appdata + "/" + FileAppName() + "/" + FileAppName() + ".cfg";
}

const std::string& System::FileAppName()
{
    return FileAppNameSlot();
}

const std::string& System::FileAppPath()
{
    return appnameskept ? keptapppath : AppPath;
}

void System::KeepAppNames(bool keep)
{
    appnameskept = keep;
    keptappname = keep ? AppName : std::string();
    keptapppath = keep ? AppPath : std::string();
}

void System::ParseCommandLine(int argc, const char* const* argv)
{
    std::string pending;
    bool haspending = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i] ? argv[i] : "";
        if (haspending)
        {
            commandlineproperties[pending] = argument;
            haspending = false;
            continue;
        }
        if (argument.size() <= 1)
            continue;
        if (argument[0] == '+')
        {
            pending = argument.substr(1);
            haspending = true;
        }
        else if (argument[0] == '-')
        {
            commandlineproperties[argument.substr(1)] = std::string(1, '1');
        }
    }
}

void System::AddHook(int32_t id, HookFunction function)
{
    if (function)
        globalhooks.insert({id, function});
}

void System::RemoveHook(int32_t id, HookFunction function)
{
    auto [first, last] = globalhooks.equal_range(id);
    for (auto it = first; it != last; ++it)
    {
        if (it->second == function)
        {
            globalhooks.erase(it);
            return;
        }
    }
}

void System::CallHooks(int32_t id, const std::string& text)
{
    if (std::find(hooksrunning.begin(), hooksrunning.end(), id) != hooksrunning.end())
        return;
    std::vector<HookFunction> snapshot;
    auto [first, last] = globalhooks.equal_range(id);
    for (auto it = first; it != last; ++it)
        snapshot.push_back(it->second);
    if (snapshot.empty())
        return;

    hooksrunning.push_back(id);
    struct Running
    {
        int32_t id;
        ~Running() { hooksrunning.erase(std::find(hooksrunning.begin(), hooksrunning.end(), id)); }
    } running{id};
    for (HookFunction function : snapshot)
    {
        // Each hook gets its own copy, so one that writes into it cannot change the next one's.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        function(copy.data());
    }
}

void System::SetCallback(int32_t kind, CallbackFunction function)
{
    if (kind >= 1 && kind <= 4)
        callbacks[kind - 1] = function;
}

System::CallbackFunction System::GetCallback(int32_t kind)
{
    return (kind >= 1 && kind <= 4) ? callbacks[kind - 1] : nullptr;
}

std::string System::GetPlatformName()
{
    return "Linux";
}

int32_t System::GetEngineVersion()
{
    return 360;
}

int32_t System::GetMemoryUsage()
{
    struct mallinfo2 info = mallinfo2();
    size_t used = info.uordblks + info.hblkhd;
    return static_cast<int32_t>(std::min<size_t>(used, INT32_MAX));
}

void System::MessageBox(const std::string& text)
{
    if (messageboxes && Video::Start() && !Video::IsVirtual() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "", text.c_str(), nullptr) == 0)
        return;
    Print(text);
}

void System::SetMessageBoxMode(bool enabled)
{
    messageboxes = enabled;
}

int32_t System::CountGraphicsModes()
{
    graphicsmodes.clear();
    if (!Video::Start())
        return 0;
    std::vector<DisplayMode> modes;
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i)
    {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) == 0)
            modes.push_back({mode.w, mode.h, int32_t(SDL_BYTESPERPIXEL(mode.format))});
    }
    graphicsmodes = SelectGraphicsModes(modes);
    return int32_t(graphicsmodes.size());
}

iVec2 System::GetGraphicsMode(int32_t index)
{
    if (index < 0 || size_t(index) >= graphicsmodes.size())
        return iVec2(0, 0);
    return graphicsmodes[size_t(index)];
}

std::vector<iVec2> System::SelectGraphicsModes(const std::vector<DisplayMode>& modes)
{
    std::vector<iVec2> selected;
    for (const DisplayMode& mode : modes)
    {
        if (mode.bytesperpixel == 4 && mode.width > mode.height)
            selected.emplace_back(mode.width, mode.height);
    }
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end(),
                               [](const iVec2& a, const iVec2& b) { return a.x == b.x && a.y == b.y; }),
                   selected.end());
    return selected;
}

void System::GCSuspend()
{
    ++gcdepth;
}

void System::GCResume()
{
    if (gcdepth == 0)
        Debug::Error("System garbage collection depth error.");
    --gcdepth;
    if (gcdepth == 0)
        CollectGarbage();
}

void System::CollectGarbage()
{
    // While deletion is suspended, walks up the stack hold raw pointers to what is pending (a
    // script or hook may call this from inside the world's update): the outermost resume collects.
    if (gcdepth > 0)
        return;
    // A destructor may suspend and resume deletion itself, which re-enters here, or release
    // more objects: take the list out before walking it, and go on until it stays empty.
    // Every pending object is destroyed even when one destructor raises an error; the first
    // error is raised again once the list is done. The references held back (ReleaseWhenResumed)
    // are let go first; what they take to 0 is destroyed at once.
    // A slot emptied meanwhile (TakePendingReleases) is passed over.
    std::exception_ptr firsterror;
    auto run = [&firsterror](std::vector<Object*>& batch, void (*end)(Object*))
    {
        for (Object* object : batch)
        {
            if (!object)
                continue;
            try
            {
                // Each end is work (see EngineWork): what script code that it runs releases waits
                // for it, or for the work the collection runs inside; a world destroyed later in
                // the batch ends the entities of its own that wait (those a Cleanup released).
                EngineWork work;
                end(object);
                work.Leave();
            }
            catch (...)
            {
                if (!firsterror)
                    firsterror = std::current_exception();
            }
        }
    };
    while (!pendingreleases.empty() || !resumereleases.empty())
    {
        std::vector<Object*> releases;
        releases.swap(resumereleases);
        run(releases, [](Object* object) { object->Release(); });
        std::vector<Object*> batch;
        batch.swap(pendingreleases);
        collectingbatches.push_back(&batch);
        run(batch, [](Object* object) { object->Destroy(); });
        collectingbatches.pop_back();
    }
    if (firsterror)
        std::rethrow_exception(firsterror);
}

int32_t System::GCDepth()
{
    return gcdepth;
}

void System::AddPendingRelease(Object* object)
{
    pendingreleases.push_back(object);
}

void System::ReleaseWhenResumed(Object* object)
{
    if (gcdepth > 0)
        resumereleases.push_back(object);
    else
        object->Release();
}

std::vector<Object*> System::TakePendingReleases(const std::unordered_set<const Object*>& objects)
{
    std::vector<Object*> taken;
    auto take = [&](std::vector<Object*>& list)
    {
        for (Object*& object : list)
            if (object && objects.count(object) > 0)
            {
                taken.push_back(object);
                object = nullptr;
            }
    };
    for (std::vector<Object*>* batch : collectingbatches)
        take(*batch);
    take(pendingreleases);
    return taken;
}

bool System::IsPendingRelease(const Object* object)
{
    return std::find(pendingreleases.begin(), pendingreleases.end(), object) != pendingreleases.end();
}

bool System::AnyPendingRelease()
{
    return !pendingreleases.empty();
}

int32_t System::TrackedSize(const void* block)
{
    auto it = trackedblocks.find(block);
    return it == trackedblocks.end() ? 0 : it->second;
}

void* System::MemAlloc(int32_t size)
{
    Debug::Assert(size >= 0);
    void* block = std::malloc(size > 0 ? size_t(size) : 1);
    if (!block)
        Debug::Error("Out of memory.");
    trackedblocks[block] = size;
    return block;
}

void System::MemFree(void* block)
{
    Debug::Assert(trackedblocks.count(block) > 0);
    trackedblocks.erase(block);
    std::free(block);
}

void System::MemCopy(void* destination, const void* source, int32_t size)
{
    // A negative size would pass the checks below as a huge length.
    Debug::Assert(size >= 0 && size <= TrackedSize(source));
    Debug::Assert(size <= TrackedSize(destination));
    std::memcpy(destination, source, size_t(size));
}

void System::MemSet(void* block, int32_t value, int32_t size)
{
    Debug::Assert(size >= 0 && size <= TrackedSize(block));
    std::memset(block, value & 0xFF, size_t(size));
}

void System::Shutdown()
{
    VR::Shutdown();
    if (GraphicsDriver* graphics = GraphicsDriver::current)
    {
        // The background context goes first and the driver stays; then the driver's shaders,
        // freed while their context still exists.
        if (Context* background = graphics->backgroundcontext)
        {
            background->Release();
            graphics->backgroundcontext = nullptr;
        }
        graphics->ReleaseResources();
    }
    SoundDriver::Shutdown();
    Steamworks::Shutdown();
}

void Print(const std::string& text)
{
    System::Print(text);
}

void Print(int32_t value)
{
    System::Print(value);
}

void Print(float value)
{
    System::Print(value);
}

void Print(double value)
{
    System::Print(value);
}

void Print(Object* object)
{
    System::Print(object);
}

int32_t GetWorkingSetSize()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    long long pages = 0, resident = 0;
    int fields = std::fscanf(file, "%lld %lld", &pages, &resident);
    std::fclose(file);
    if (fields != 2 || resident < 0)
        return 0;
    return static_cast<int32_t>(std::min<long long>(resident * sysconf(_SC_PAGESIZE), INT32_MAX));
}

} // namespace Tandrevel
