/*
 * Runs script snippets against the Event, EventQueue and Device bindings and compares the text of
 * their results, or of their errors, with fixed strings. The queue and the device orientation are
 * reached through static calls, so their state outlives a test and the fixture resets it on both
 * sides. One test covers values and argument errors inside the process. The other covers errors
 * that exit the program, so its snippets run in child processes judged by exit code and standard
 * error.
 */
#include "BindingCaseTest.h"
#include "ZipBuilder.h"

#include "core/Object.h"
#include "platform/Device.h"
#include "platform/EventQueue.h"
#include "platform/Package.h"
#include "scripting/Sandbox.h"

#include <memory>
#include <string>

using namespace Tandrevel;

namespace
{

// Event, EventQueue and Device; the queue and the device start empty and leave so.
class EventBindingTest : public BindingCaseTest
{
protected:
    void SetUp() override
    {
        BindingCaseTest::SetUp();
        EventQueue::Flush();
    }

    void TearDown() override
    {
        // The orientation needs its own reset: the value test leaves it at 1, while one of its
        // rows expects to read 0 from an untouched device.
        EventQueue::Flush();
        Device::SetOrientation(0);
        BindingCaseTest::TearDown();
    }
};

} // namespace

TEST_F(EventBindingTest, EventsAreMadeQueuedAndTakenBack)
{
    // The rows run in order on one queue, so each must drain what it emits or the next Peek row
    // fails. Wait returns a new event value, not the emitted one, though its source is still the
    // same object. The queue keeps 100 events and drops the oldest: of ids 1 to 101, 100 come out
    // and the first is 2.
    ExpectValues({
        {"(function() local e = Event() return e.id .. tostring(e.source) .. e.data end)()", "0nil0"},
        {"(function() local e = Event:new() local id = e.id e:Release() return id end)()", "0"},
        {"(function() local e = Event:new(1, nil, 2, 3.7, -3.7, 0.5) local id = e.id e:Release() return id end)()",
         "1"},
        {"EventQueue:Peek()", "false"},
        {"(function() local v = Vec3() EventQueue:Emit(Event(5, v, 6)) local w = EventQueue:Wait() "
         "return w.id .. ' ' .. tostring(rawequal(w.source, v)) .. ' ' .. w.data end)()",
         "5 true 6"},
        {"EventQueue:Peek()", "false"},
        {"(function() local e = Event(7) EventQueue:Emit(e) return rawequal(EventQueue:Wait(), e) end)()", "false"},
        {"(function() for i = 1, 101 do EventQueue:Emit(Event(i)) end local n = 0 local first "
         "while EventQueue:Peek() do local e = EventQueue:Wait() first = first or e.id n = n + 1 end "
         "return n .. ' ' .. first end)()",
         "100 2"},
        {"(function() EventQueue:Emit(Event(1)) EventQueue:Flush() return EventQueue:Peek() end)()", "false"},
        {"Device:GetOrientation()", "0"},
        {"(function() Device:SetOrientation(1.9) return Device:GetOrientation() end)()", "1"},
        {"Device:GetAcceleration():ToString()", "0.000000, 0.000000, 0.000000"},
        {"rawequal(Device:GetAcceleration(), Device:GetAcceleration())", "false"},
    });
    // The constructor truncates the coordinates it is given.
    Interpreter::ExecuteString("EventQueue:Emit(Event(1, nil, 2, 3.7, -3.7, 0.5))");
    // Taken on the C++ side to read the stored coordinates. Truncation goes toward zero, so -3.7
    // becomes -3 where rounding down would give -4.
    Event e = EventQueue::Wait();
    EXPECT_EQ(e.x, 3);
    EXPECT_EQ(e.y, -3);
    EXPECT_EQ(e.z, 0);
    // Argument positions count the receiver as 1, so the bad source in Event:new(1, 2) is number 3
    // and the surplus value in the seven-argument call is number 8. Calling Event directly reports
    // its errors under the name new. A missing argument and an explicit nil give different texts.
    ExpectErrors({
        {"Event:new(1, 2)", Mismatch("new", 3, "number", "Object")},
        {"Event(1, nil, 2, 3, 4, 5, 6)", Mismatch("new", 8, "number", "[no object]")},
        {"EventQueue:Emit()", Mismatch("Emit", 2, "[no object]", "const Event")},
        {"EventQueue:Emit(nil)", Mismatch("Emit", 2, "nil", "value")},
        {"Device:SetOrientation()", Mismatch("SetOrientation", 2, "[no object]", "number")},
        {"EventQueue.Peek()", Mismatch("Peek", 1, "[no object]", "EventQueue")},
    });
}

// Engine errors in a script call end the program: each case in a child process.
TEST_F(EventBindingTest, EngineErrorsEndTheProgram)
{
    struct ExitCase
    {
        const char* code;
        // Becomes a regular expression anchored at the start of standard error, so nothing may be
        // printed ahead of it.
        const char* message;
    };
    // In the sandbox OpenFile returns nil, and the last case would then fail on the nil value
    // before reaching Write.
    Sandbox::SetMode(false);
    folder.Write("three.bin", "abc");
    ZipBuilder().Add("entry.bin", "x").Write(folder.Path("game.zip"));
    std::unique_ptr<Package, Object::Releaser> package(Package::Load("game.zip"));
    ASSERT_TRUE(package);
    // The archive entry is one byte long, so the first ReadUChar succeeds and the second overruns.
    // The negative sizes come with a nil buffer and still report the size, so the size is checked
    // before the buffer.
    const ExitCase cases[] = {
        {"EventQueue:Flush() EventQueue:Wait()", "Error: Event queue error."},
        {"local s = FileSystem:ReadFile('entry.bin') s:ReadUChar() s:ReadUChar()", "Error: Bankstream overrun error."},
        {"FileSystem:ReadFile('three.bin'):Read(nil, -1)", "Error: Illegal stream read size."},
        {"FileSystem:OpenFile('three.bin'):Write(nil, -1)", "Error: Illegal stream write size."},
    };
    for (const ExitCase& c : cases)
        EXPECT_EXIT(
            {
                PrintToStandardError();
                Interpreter::ExecuteString(c.code);
            },
            ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n")
            << c.code;
}
