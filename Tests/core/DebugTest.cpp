/*
 * Checks how a raised error travels: error hooks run first, then the lines are printed, then a
 * std::runtime_error is thrown. The hooks are free functions, so they record what they see in
 * file-level variables, which the fixture resets or points at its own PrintCapture. Tests that add
 * a hook remove it again, so that it does not run in later tests.
 */
#include "core/Debug.h"
#include "platform/System.h"

#include "PrintCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tandrevel;

namespace
{

std::vector<std::string> errorhookmessages;
size_t linesbeforehook = 0;
PrintCapture* capture = nullptr;

void ErrorHook(const char* message)
{
    errorhookmessages.push_back(message);
    // The count of lines captured so far shows whether the hook ran before the printing.
    linesbeforehook = capture ? capture->lines.size() : 0;
}

void ReraisingErrorHook(const char* message)
{
    errorhookmessages.push_back(message);
    System::Print("from hook");
    // The nested error still throws; it is swallowed here so that the outer one can finish.
    try
    {
        Debug::Error("nested");
    }
    catch (const std::runtime_error&)
    {
    }
}

std::string Raise(const std::string& message)
{
    try
    {
        Debug::Error(message);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no exception";
}

// The recorded messages outlive a test and are cleared before the next. capture points into the
// fixture, so it is reset before lines is destroyed.
class DebugTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        errorhookmessages.clear();
        capture = &lines;
    }
    void TearDown() override { capture = nullptr; }
    PrintCapture lines;
};

} // namespace

TEST_F(DebugTest, ErrorRunsHooksFirstThenPrintsTwoLinesAndThrows)
{
    System::AddHook(System::ErrorHook, ErrorHook);
    EXPECT_EQ(Raise("Something broke."), "Error: Something broke.");
    System::RemoveHook(System::ErrorHook, ErrorHook);

    EXPECT_EQ(errorhookmessages, std::vector<std::string>{"Something broke."});
    EXPECT_EQ(linesbeforehook, 0u);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Error: Something broke.", "Something broke."}));
}

// A failed assertion is an error that prints its line once: no second line of the message alone.
TEST_F(DebugTest, AssertReportsOnlyWhenFalse)
{
    Debug::Assert(true, "never");
    EXPECT_TRUE(lines.lines.empty());
    try
    {
        Debug::Assert(false);
        // Reached only if the assertion did not throw.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Error: Assert failed.");
    }
    EXPECT_THROW(Debug::Assert(false, "Custom."), std::runtime_error);
    EXPECT_THROW(Debug::Assert(false, std::string("Named.")), std::runtime_error);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Error: Assert failed.", "Error: Custom.", "Error: Named."}));
}

TEST_F(DebugTest, ErrorRaisedInsideAnErrorHookDoesNotRecurse)
{
    System::AddHook(System::ErrorHook, ReraisingErrorHook);
    EXPECT_EQ(Raise("outer"), "Error: outer");
    System::RemoveHook(System::ErrorHook, ReraisingErrorHook);

    // The nested error ran no hook, or "nested" would be listed too. It still printed its two
    // lines, ahead of the outer error's.
    EXPECT_EQ(errorhookmessages, std::vector<std::string>{"outer"});
    // Lines printed from the error hook still reach the print hooks.
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"from hook", "Error: nested", "nested", "Error: outer",
                                                     "outer"}));
}

TEST_F(DebugTest, StopOutsideScriptsDoesNothing)
{
    Debug::Stop();
    EXPECT_TRUE(lines.lines.empty());
}
