#include "core/Object.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "platform/GCSuspendScope.h"
#include "platform/System.h"
#include "sound/SoundDriver.h"

#include "LoopbackSoundDriver.h"
#include "PrintCapture.h"
#include "TestContext.h"
#include "TestGraphicsDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

class SystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        System::commandlineproperties.clear();
        System::settingsproperties.clear();
        SandboxMode = false;
    }
    void TearDown() override
    {
        SandboxMode = false;
        System::SetPrintMode(true);
    }
};

void Parse(std::vector<const char*> arguments)
{
    System::ParseCommandLine(int(arguments.size()), arguments.data());
}

} // namespace

TEST_F(SystemTest, CommandLineProperties)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {{"prog", "+game", "mygame", "-fullscreen", "+x"}, {{"game", "mygame"}, {"fullscreen", "1"}}},
        {{"prog", "+a", "-b"}, {{"a", "-b"}}},
        {{"prog", "+", "-", "plain", "+k", "+v"}, {{"k", "+v"}}},
        {{"prog"}, {}},
        {{"-ignored", "-first"}, {{"first", "1"}}},
    };
    for (const Case& c : cases)
    {
        System::commandlineproperties.clear();
        Parse(c.arguments);
        EXPECT_EQ(System::commandlineproperties, c.expected) << c.arguments.size();
    }
}

TEST_F(SystemTest, PropertyPrecedenceAndRemoval)
{
    Parse({"prog", "+width", "800"});
    System::settingsproperties["width"] = "1024";
    EXPECT_EQ(System::GetProperty("width"), "800");
    EXPECT_EQ(System::GetProperty("height", "768"), "768");
    EXPECT_EQ(System::GetProperty("height"), "");
    EXPECT_EQ(System::settingsproperties.count("height"), 0u); // lookups never add keys

    System::SetProperty("width", "640");
    EXPECT_EQ(System::GetProperty("width"), "640");
    EXPECT_EQ(System::commandlineproperties.count("width"), 0u);
    EXPECT_EQ(System::settingsproperties.at("width"), "640");

    System::SetProperty("width", "");
    EXPECT_EQ(System::GetProperty("width", "none"), "none");
}

// The properties that steer the next start (the sandbox itself, the game package mounted, the
// debugger connected and the breakpoints file it reads) are kept from a sandboxed script, under
// any spacing that loading the settings trims away.
TEST_F(SystemTest, SandboxedScriptsCannotChangeWhatTheNextStartActsOn)
{
    const std::map<std::string, std::string> saved = {{"sandbox", "1"},
                                                      {"game", "own.zip"},
                                                      {"debuggerhostname", "localhost"},
                                                      {"debuggerport", "7777"},
                                                      {"breakpointsfile", "own.txt"}};
    System::settingsproperties = saved;
    SandboxMode = true;
    for (const auto& [key, value] : saved)
        for (const std::string& spaced : {key, key + " ", " " + key + "\t"})
        {
            System::SetProperty(spaced, "other");
            System::SetProperty(spaced, "");
        }
    EXPECT_EQ(System::settingsproperties, saved);
    System::SetProperty("other", "2");
    EXPECT_EQ(System::GetProperty("other"), "2");
    SandboxMode = false;
    for (const auto& [key, value] : saved)
    {
        System::SetProperty(key, "0");
        EXPECT_EQ(System::GetProperty(key), "0") << key;
    }
}

namespace
{
std::vector<std::string> hooklines;
void RecordLine(const char* line)
{
    hooklines.push_back(line);
}
void PrintingHook(const char* line)
{
    hooklines.push_back(std::string("nested:") + line);
    System::Print("inside hook");
}
void RemovingHook(const char*)
{
    hooklines.push_back("removing");
    System::RemoveHook(System::PrintHook, RecordLine);
}
} // namespace

TEST_F(SystemTest, PrintHooksSeeEveryLineInOrder)
{
    hooklines.clear();
    System::AddHook(System::PrintHook, RecordLine);
    System::AddHook(System::PrintHook, nullptr); // ignored
    System::Print("text");
    System::Print(int32_t(-42));
    System::Print(uint32_t(4000000000u));
    System::Print(0.5f);
    System::Print(2.0);
    System::Print(static_cast<Object*>(nullptr));
    Object object;
    System::Print(&object);
    System::Print(object);
    System::SetPrintMode(false);
    System::Print("hidden");
    System::SetPrintMode(true);
    System::RemoveHook(System::PrintHook, RecordLine);
    System::Print("after");
    EXPECT_EQ(hooklines, (std::vector<std::string>{"text", "-42", "4000000000", "0.5", "2", "0x00000000",
                                                   object.ToString(), object.ToString()}));
}

TEST_F(SystemTest, FreePrintFunctionsPrintThroughSystem)
{
    Object object;
    PrintCapture capture;
    Print("text");
    Print(std::string("string"));
    Print(int32_t(-7));
    Print(0.25f);
    Print(1e7);
    Print(&object);
    Print(static_cast<Object*>(nullptr));
    System::SetPrintMode(false);
    Print("hidden");
    System::SetPrintMode(true);
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"text", "string", "-7", "0.25", "1e+07",
                                                       object.ToString(), "0x00000000"}));
}

TEST_F(SystemTest, PrintHooksMayPrintAndRemoveHooks)
{
    hooklines.clear();
    System::AddHook(System::PrintHook, PrintingHook);
    System::AddHook(System::PrintHook, RemovingHook);
    System::AddHook(System::PrintHook, RecordLine);
    System::Print("line");
    System::Print("second");
    System::RemoveHook(System::PrintHook, PrintingHook);
    System::RemoveHook(System::PrintHook, RemovingHook);
    // The first walk runs over a snapshot, so RecordLine still sees "line"; the line printed
    // from inside a hook reaches no print hook.
    EXPECT_EQ(hooklines, (std::vector<std::string>{"nested:line", "removing", "line", "nested:second",
                                                   "removing"}));
}

TEST_F(SystemTest, CallbacksAndPlatformFacts)
{
    auto callback = [](const char* text) -> const char* { return text; };
    System::SetCallback(2, callback);
    System::SetCallback(5, callback);
    System::SetCallback(0, callback);
    EXPECT_EQ(System::GetCallback(2), callback);
    EXPECT_EQ(System::GetCallback(5), nullptr);
    System::SetCallback(2, nullptr);
    EXPECT_EQ(System::GetPlatformName(), "Linux");
    EXPECT_EQ(System::GetEngineVersion(), 360);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address and thread sanitizers' allocators keep no heap statistics of the C library's kind.
    EXPECT_GT(System::GetMemoryUsage(), 0);
#endif
    EXPECT_GT(GetWorkingSetSize(), 0);
    EXPECT_EQ(System::AppName, "Tandrevel");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers bring allocators of their own, without the C library's heap settings.
TEST_F(SystemTest, TheHeapKeepsWhatItFreesAtItsTop)
{
    // Megabytes of small blocks, as a spawned and released model leaves them: the free top of the
    // heap stays for the next spawn instead of going back to the system at 128 KB.
    if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables && std::strstr(tunables, "glibc.malloc."))
        GTEST_SKIP() << "the process was started with heap settings of its own";
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 4096; ++i)
        blocks.push_back(std::make_unique<char[]>(1000));
    while (!blocks.empty())
        blocks.pop_back();
    EXPECT_GE(mallinfo2().keepcost, size_t(2) << 20);
}
#endif

namespace
{
std::vector<int> destroyed;

class Probe : public Object
{
public:
    explicit Probe(int id, bool nested = false) : id(id), nested(nested) {}
    ~Probe() noexcept(false) override
    {
        destroyed.push_back(id);
        if (nested)
        {
            // A destructor that walks a list of its own re-enters the collection.
            GCSuspendScope scope;
            (new Probe(id * 10))->Release();
        }
    }
    int id;
    bool nested;
};

class Failing : public Object
{
public:
    ~Failing() noexcept(false) override
    {
        destroyed.push_back(-1);
        deleted = true; // makes the root destructor report "Object already deleted."
    }
};
} // namespace

TEST_F(SystemTest, DeferredDeletion)
{
    destroyed.clear();
    Probe* probe = new Probe(1);
    System::GCSuspend();
    System::GCSuspend();
    probe->Release();
    System::GCResume();
    EXPECT_TRUE(destroyed.empty());
    System::GCResume();
    EXPECT_EQ(destroyed, std::vector<int>{1});
    EXPECT_EQ(System::GCDepth(), 0);

    // A collection asked for inside a suspended walk leaves the pending objects alive until
    // the outermost resume; at depth 0 it collects at once.
    destroyed.clear();
    System::GCSuspend();
    System::GCSuspend();
    (new Probe(2))->Release();
    System::CollectGarbage();
    System::GCResume();
    System::CollectGarbage();
    EXPECT_TRUE(destroyed.empty());
    System::GCResume();
    EXPECT_EQ(destroyed, std::vector<int>{2});

    destroyed.clear();
    System::AddPendingRelease(new Probe(3));
    System::CollectGarbage();
    EXPECT_EQ(destroyed, std::vector<int>{3});
}

// A reference let go with ReleaseWhenResumed goes at once at depth 0; while deletion is suspended
// the object keeps its count until the outermost resume, so a reference taken meanwhile keeps it
// alive, and one that reaches 0 there is destroyed before the resume returns.
TEST_F(SystemTest, AReleaseHeldBackKeepsTheCountUntilDeletionResumes)
{
    destroyed.clear();
    System::ReleaseWhenResumed(new Probe(1));
    EXPECT_EQ(destroyed, std::vector<int>{1});

    destroyed.clear();
    auto* kept = new Probe(2);
    auto* dropped = new Probe(3);
    {
        GCSuspendScope outer;
        {
            GCSuspendScope inner;
            System::ReleaseWhenResumed(kept);
            System::ReleaseWhenResumed(dropped);
        }
        EXPECT_EQ(kept->GetRefCount(), 1);
        EXPECT_EQ(dropped->GetRefCount(), 1);
        kept->AddRef();
    }
    EXPECT_EQ(destroyed, std::vector<int>{3});
    EXPECT_EQ(kept->GetRefCount(), 1);
    kept->Release();
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2}));
}

TEST_F(SystemTest, ResumeWithoutSuspendIsAnError)
{
    PrintCapture capture;
    EXPECT_THROW(System::GCResume(), std::runtime_error);
    EXPECT_EQ(capture.lines.at(0), "Error: System garbage collection depth error.");
    EXPECT_EQ(System::GCDepth(), 0);
}

TEST_F(SystemTest, CollectionReenteredFromADestructorDestroysEachObjectOnce)
{
    destroyed.clear();
    {
        GCSuspendScope scope;
        (new Probe(1, true))->Release();
        (new Probe(2, true))->Release();
        (new Probe(3))->Release();
    }
    EXPECT_EQ(destroyed, (std::vector<int>{1, 10, 2, 20, 3}));
    EXPECT_EQ(System::GCDepth(), 0);
}

TEST_F(SystemTest, ScopeResumesWhenAnErrorUnwindsAndKeepsCollecting)
{
    destroyed.clear();
    PrintCapture capture;
    try
    {
        GCSuspendScope scope;
        (new Failing)->Release();
        (new Probe(5))->Release();
        throw std::runtime_error("walk failed");
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "walk failed");
    }
    EXPECT_EQ(System::GCDepth(), 0);
    EXPECT_EQ(destroyed, (std::vector<int>{-1, 5}));
    EXPECT_EQ(capture.lines.at(0), "Error: Object already deleted.");

    // Without an exception in flight, the destructor's error reaches the caller after
    // every pending object is gone.
    destroyed.clear();
    try
    {
        GCSuspendScope scope;
        (new Failing)->Release();
        (new Probe(6))->Release();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Error: Object already deleted.");
    }
    EXPECT_EQ(destroyed, (std::vector<int>{-1, 6}));
    EXPECT_EQ(System::GCDepth(), 0);
}

TEST_F(SystemTest, TrackedMemoryChecksSizes)
{
    char* a = static_cast<char*>(System::MemAlloc(8));
    char* b = static_cast<char*>(System::MemAlloc(4));
    System::MemSet(a, 0x141, 8);
    EXPECT_EQ(a[7], 0x41);
    System::MemCopy(b, a, 4);
    EXPECT_EQ(b[3], 0x41);

    PrintCapture capture;
    char untracked[16] = {};
    EXPECT_THROW(System::MemCopy(b, a, 8), std::runtime_error);         // larger than the destination
    EXPECT_THROW(System::MemCopy(a, untracked, 1), std::runtime_error); // source without a record
    EXPECT_THROW(System::MemCopy(a, b, -1), std::runtime_error);
    EXPECT_THROW(System::MemSet(a, 0, 9), std::runtime_error);
    EXPECT_THROW(System::MemSet(a, 0, -1), std::runtime_error);
    EXPECT_THROW(System::MemFree(untracked), std::runtime_error);
    EXPECT_THROW(System::MemAlloc(-1), std::runtime_error);
    for (const std::string& line : capture.lines)
        EXPECT_EQ(line, "Error: Assert failed.");
    EXPECT_EQ(capture.lines.size(), 7u);

    System::MemFree(a);
    System::MemFree(b);
    EXPECT_THROW(System::MemFree(a), std::runtime_error); // freed blocks are forgotten
}

namespace
{
class TestSoundDriver : public LoopbackSoundDriver
{
public:
    ~TestSoundDriver() noexcept(false) override { destroyed.push_back(100); }
};
class RecordedContext : public TestContext
{
public:
    ~RecordedContext() noexcept(false) override { destroyed.push_back(200); }
};
} // namespace

TEST_F(SystemTest, ShutdownReleasesTheBackgroundContextAndSoundDriver)
{
    destroyed.clear();
    System::Shutdown(); // nothing exists: nothing happens
    EXPECT_TRUE(destroyed.empty());

    TestGraphicsDriver graphics;
    graphics.backgroundcontext = new RecordedContext;
    SoundDriver::current = SoundDriver::owned = new TestSoundDriver;
    System::Shutdown();
    EXPECT_EQ(destroyed, (std::vector<int>{200, 100}));
    EXPECT_EQ(SoundDriver::current, nullptr);
    EXPECT_EQ(SoundDriver::owned, nullptr);
    EXPECT_EQ(graphics.backgroundcontext, nullptr);
    EXPECT_EQ(GraphicsDriver::current, &graphics); // the driver itself stays
    GraphicsDriver::current = nullptr;
}
