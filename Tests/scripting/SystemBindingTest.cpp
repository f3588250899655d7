/*
 * Runs Lua snippets against the bindings of the static classes System, Time and VR and compares
 * the outcome with expected text or with engine state read from C++. ExpectValues pairs an
 * expression with its value as text, and ExpectErrors pairs a call with its message. The state
 * behind these classes is static and outlives a test, so names, flags and the test property are
 * set again before the next test runs. Time reads FakeClock, which the tests advance by hand.
 */
#include "BindingCaseTest.h"
#include "FakeClock.h"

#include "platform/System.h"
#include "platform/Time.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The static classes System, Time and VR; the game clock and sleeps are the test's own.
class SystemBindingTest : public BindingCaseTest
{
protected:
    // Setting the empty value removes the key, so a test that stops halfway leaves no
    // 'bindingtest' property to the next one.
    void TearDown() override
    {
        System::SetProperty("bindingtest", "");
        BindingCaseTest::TearDown();
    }

    FakeClock clock{true};
};

TEST_F(SystemBindingTest, PrintChoosesItsOverloadByTheArgument)
{
    Interpreter::ExecuteString("results = select('#', System:Print(nil))");
    // '007' is printed as 7: a string that reads as a number goes to the number form, so only
    // other text reaches the string form.
    Interpreter::ExecuteString("System:Print('007') System:Print(2.5) System:Print(Vec3(1, 2, 3))");
    Interpreter::ExecuteString("given = System:Print('hi')");
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"0x00000000", "7", "2.5", "1.000000, 2.000000, 3.000000", "hi"}));
    // Only the string form hands its argument back; nil and numbers return nothing. The last case
    // prints too, so it has to come after the comparison of the collected lines.
    ExpectValues({{"results", "0"}, {"given", "hi"}, {"select('#', System:Print(1))", "0"}});
    // Argument places count self as 1, so the first written argument is 2. Called with a dot, 'x'
    // itself lands in place 1.
    ExpectErrors({
        {"System:Print(true)", Mismatch("Print", 2, "boolean", "string")},
        {"System:Print()", Mismatch("Print", 2, "[no object]", "string")},
        {"System:Print({})", Mismatch("Print", 2, "table", "string")},
        {"System:Print('a', 'b')", Mismatch("Print", 3, "string", "[no object]")},
        {"System.Print('x')", Mismatch("Print", 1, "string", "System")},
    });
}

TEST_F(SystemBindingTest, PropertiesGiveBackTheirKeysAndAnEmptyValueRemovesOne)
{
    // The cases depend on their order. The default '800' is returned but not stored, and it no
    // longer counts once 640 is set.
    ExpectValues({
        {"select('#', System:GetProperty('bindingtest'))", "2"},
        {"System:GetProperty('bindingtest')", ""},
        {"select(2, System:GetProperty('bindingtest'))", "bindingtest"},
        {"System:GetProperty('bindingtest', '800')", "800"},
        {"table.concat({System:SetProperty('bindingtest', 640)}, ',')", "bindingtest,640"},
        {"System:GetProperty('bindingtest', '800')", "640"},
        {"table.concat({System:SetProperty('bindingtest', '')}, ',')", "bindingtest,"},
        {"System:GetProperty('bindingtest', 'gone')", "gone"},
    });
    EXPECT_EQ(System::GetProperty("bindingtest", "unset"), "unset");
}

// A sandboxed script that renames the program or moves its folder moves none of the engine's
// files: the settings stay where the names of the sandbox's start put them.
TEST_F(SystemBindingTest, ASandboxedRenameMovesNoSettings)
{
    const std::string settings = System::GetSettingsPath();
    // With an empty path the comparison after the rename would prove nothing.
    ASSERT_NE(settings, "");
    const std::string name = System::AppName;
    const std::string path = System::AppPath;
    Interpreter::ExecuteString("System.AppName = 'AnyName' System.AppPath = '/elsewhere'");
    EXPECT_EQ(System::GetSettingsPath(), settings);
    EXPECT_EQ(System::FileAppName(), name);
    EXPECT_EQ(System::FileAppPath(), path);
    System::AppName = name;
    System::AppPath = path;
}

TEST_F(SystemBindingTest, StaticVariablesAndTheRemainingEntries)
{
    std::string name = System::AppName;
    ExpectValues({
        {"System.AppName == System:GetPlatformName() or System.AppName ~= nil", "true"},
        {"System:GetPlatformName()", "Linux"},
        {"System.IgnoreOpenGLErrors", "false"},
        {"type(System:GetMemoryUsage())", "number"},
        {"type(System:CountGraphicsModes())", "number"},
    });
    // A string variable takes nil as empty text and 5 as "5", but refuses a table; the boolean one
    // refuses even 1.
    Interpreter::ExecuteString("System.AppName = nil System.IgnoreOpenGLErrors = true System.AppPath = 5");
    EXPECT_EQ(System::AppName, "");
    EXPECT_TRUE(System::IgnoreOpenGLErrors);
    EXPECT_EQ(System::AppPath, "5");
    ExpectErrors({
        {"System.IgnoreOpenGLErrors = 1",
         "invalid type in variable assignment.\n     value is 'number'; 'boolean' expected.\n"},
        {"System.AppName = {}",
         "invalid type in variable assignment.\n     value is 'table'; 'string' expected.\n"},
    });
    System::AppName = name;
    System::AppPath = "";
    System::IgnoreOpenGLErrors = false;

    // Deferred deletion suspends and resumes in balance; one resume too many is the engine's error.
    EXPECT_EQ(Failure("System:GCSuspend() System:GCResume() System:CollectGarbage()"), "");
    EXPECT_EQ(System::GCDepth(), 0);
    // The exit happens in a child process, so neither it nor the unbalanced depth touches this
    // one. The error must go to standard error, the only stream EXPECT_EXIT matches.
    EXPECT_EXIT(
        {
            PrintToStandardError();
            Interpreter::ExecuteString("System:GCResume()");
        },
        ::testing::ExitedWithCode(1), "^Error: System garbage collection depth error.\n$");
}

TEST_F(SystemBindingTest, GraphicsModesOutsideTheListAreZero)
{
    // The NaN index 0/0 acts as index 0. Comparing the two results holds whatever modes the
    // machine lists.
    ExpectValues({
        {"tolua.type(System:GetGraphicsMode(0))", "iVec2"},
        {"System:GetGraphicsMode(-1).x", "0"},
        {"System:GetGraphicsMode(1e300).y", "0"},
        {"System:GetGraphicsMode(0/0).x == System:GetGraphicsMode(0).x", "true"},
    });
    ExpectErrors({{"System:GetGraphicsMode()", Mismatch("GetGraphicsMode", 2, "[no object]", "number")}});
    // A collected result is not the script's to release.
    EXPECT_EQ(ErrorText("System:GetGraphicsMode(0):Release()"), "Object is not held by the script.");
}

TEST_F(SystemBindingTest, TimeTakesItsDefaultsAndTruncatesFrameRates)
{
    ExpectValues({
        {"Time:GetCurrent()", "0"},
        {"Time:GetSpeed()", "1"},
        {"Time:UPS()", "60"},
        {"Time:Millisecs()", "1000"},
    });
    // Time:Update() is Update(60) and 59.9 is 59: the first update starts the clock, the
    // next one measures the frame against the rate.
    Interpreter::ExecuteString("Time:Update()");
    FakeClock::now += 100;
    Interpreter::ExecuteString("Time:Update(59.9)");
    EXPECT_EQ(Eval("Time:GetCurrent()"), std::to_string(Time::GetCurrent()));
    // std::to_string writes a float with six decimals, so the script formats with '%f' to give the
    // same text.
    EXPECT_EQ(Eval("string.format('%f', Time:GetSpeed())"), std::to_string(Time::GetSpeed()));
    Interpreter::ExecuteString("Time:Pause()");
    EXPECT_TRUE(Time::IsPaused());
    Interpreter::ExecuteString("Time:Resume() Time:Step() Time:Step(30.7)");
    EXPECT_FALSE(Time::IsPaused());
    // Drops whatever sleeps the updates above may have recorded, so that exactly one entry, 25.9
    // cut to 25, is expected below.
    FakeClock::sleeps.clear();
    Interpreter::ExecuteString("Time:Delay(25.9)");
    EXPECT_EQ(FakeClock::sleeps, std::vector<uint32_t>{25});
    // Delay has no default, and a written nil does not stand for Update's default of 60.
    ExpectErrors({
        {"Time:Delay()", Mismatch("Delay", 2, "[no object]", "number")},
        {"Time:Update(nil)", Mismatch("Update", 2, "nil", "number")},
        {"Time.GetCurrent()", Mismatch("GetCurrent", 1, "[no object]", "Time")},
    });
}

TEST_F(SystemBindingTest, TheHeadIsStillWithoutADisplay)
{
    ExpectValues({
        {"VR:GetHeadPosition():ToString()", "0.000000, 0.000000, 0.000000"},
        {"VR:GetHeadRotation():ToString()", "0.000000, 0.000000, 0.000000"},
        {"select('#', VR:Recenter())", "0"},
        {"select('#', VR:HideWarning())", "0"},
    });
    ExpectErrors({{"VR:Recenter(1)", Mismatch("Recenter", 2, "number", "[no object]")}});
}

} // namespace
