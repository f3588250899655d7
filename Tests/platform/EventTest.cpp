/*
 * Checks events as values and the static queue that carries them. Emit puts a copy at the back,
 * Peek tells whether an event is waiting, and Wait removes and returns the oldest. An event also
 * watches its source, so that destroying the object clears the pointer in queued events and in
 * copies held elsewhere.
 */
#include "platform/Event.h"
#include "core/Object.h"
#include "platform/EventQueue.h"

#include "PrintCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The queue is shared by the whole process: an event left over from one test would come out first
// in the next.
class EventTest : public ::testing::Test
{
protected:
    void SetUp() override { EventQueue::Flush(); }
    void TearDown() override { EventQueue::Flush(); }
};

} // namespace

TEST_F(EventTest, IdsAreNumberedFromOneInTheirFixedOrder)
{
    const std::vector<int32_t> ids = {
        Event::TouchDown,  Event::TouchMove,    Event::TouchUp,        Event::WindowClose,
        Event::WindowSize, Event::WindowMove,   Event::WindowActivate, Event::WindowDeactivate,
        Event::KeyDown,    Event::KeyUp,        Event::MouseDown,      Event::MouseUp,
        Event::MouseMove,  Event::WidgetAction, Event::WidgetSelect,
    };
    // The id is the position counted from one, TouchDown 1 to WidgetSelect 15, which leaves 0 to
    // the default event.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], int32_t(i + 1)) << "position " << i;
}

TEST_F(EventTest, ConstructorKeepsItsFieldsAndDefaultsToZero)
{
    Object window;
    Event event(Event::MouseDown, &window, 3, 10.0f, 20.0f, 30.0f);
    EXPECT_EQ(event.id, Event::MouseDown);
    EXPECT_EQ(event.source, &window);
    EXPECT_EQ(event.data, 3);
    EXPECT_EQ(event.x, 10);
    EXPECT_EQ(event.y, 20);
    EXPECT_EQ(event.z, 30);
    EXPECT_EQ(event.GetClassName(), "Event");

    Event empty;
    EXPECT_EQ(empty.id, 0);
    EXPECT_EQ(empty.source, nullptr);
    EXPECT_EQ(empty.data, 0);
    EXPECT_EQ(empty.x, 0);
    EXPECT_EQ(empty.y, 0);
    EXPECT_EQ(empty.z, 0);
}

TEST_F(EventTest, CoordinatesTruncateTowardZeroAndStayInRange)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        int32_t expected;
    };
    // Casting a NaN or an out-of-range float to int32_t is undefined in C++, so these values need
    // a fixed answer: the nearer limit, or 0 for NaN. Floats just below 2^31 lie 128 apart, so
    // 2147483520 is the last that fits and INT32_MAX has no float of its own.
    const Case cases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {0.99f, 0},
        {-0.5f, 0},
        {std::nanf(""), 0},
        {-std::nanf(""), 0},
        {infinity, INT32_MAX},
        {-infinity, INT32_MIN},
        {3.0e9f, INT32_MAX},
        {-3.0e9f, INT32_MIN},
        {2147483648.0f, INT32_MAX},  // 2^31, just past the range
        {2147483520.0f, 2147483520}, // the largest float below 2^31
        {-2147483648.0f, INT32_MIN}, // exactly representable
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        Event event(Event::WindowSize, nullptr, 0, c.value, c.value, c.value);
        EXPECT_EQ(event.x, c.expected);
        EXPECT_EQ(event.y, c.expected);
        EXPECT_EQ(event.z, c.expected);
    }
}

TEST_F(EventTest, DebugText)
{
    // The text shows the stored integers, so 1024.5 prints as 1024 and -768.9 as -768.
    EXPECT_EQ(Event(Event::MouseDown, nullptr, 1).Debug(), "{id=11,source=0x00000000,data=1,x=0,y=0,z=0}");
    EXPECT_EQ(Event(Event::WindowSize, nullptr, -7, 1024.5f, -768.9f, 2.0f).Debug(),
              "{id=5,source=0x00000000,data=-7,x=1024,y=-768,z=2}");
    Object widget;
    // The address changes from run to run, so the expected text is built from the same object.
    EXPECT_EQ(Event(Event::WidgetAction, &widget, 2).Debug(),
              "{id=14,source=" + Object::GetAddress(&widget) + ",data=2,x=0,y=0,z=0}");
}

TEST_F(EventTest, QueueHandsEventsOutInArrivalOrder)
{
    EXPECT_FALSE(EventQueue::Peek());
    Object window;
    EventQueue::Emit(Event(Event::MouseDown, &window, 1, 5.0f, 6.0f));
    EventQueue::Emit(Event(Event::MouseUp, &window, 1));
    EventQueue::Emit(Event(Event::WindowClose));

    std::vector<int32_t> ids;
    // Wait throws on an empty queue, so Peek has to come before each call.
    while (EventQueue::Peek())
        ids.push_back(EventQueue::Wait().id);
    EXPECT_EQ(ids, (std::vector<int32_t>{Event::MouseDown, Event::MouseUp, Event::WindowClose}));
}

TEST_F(EventTest, QueueStoresCopies)
{
    Object window;
    Event event(Event::MouseDown, &window, 2, 7.0f, 8.0f, 9.0f);
    EventQueue::Emit(event);
    // If the queue kept a reference to the event, these 99s would come out below.
    event.data = 99;
    event.x = 99;

    Event out = EventQueue::Wait();
    EXPECT_EQ(out.id, Event::MouseDown);
    EXPECT_EQ(out.source, &window);
    EXPECT_EQ(out.data, 2);
    EXPECT_EQ(out.x, 7);
    EXPECT_EQ(out.y, 8);
    EXPECT_EQ(out.z, 9);
    EXPECT_FALSE(EventQueue::Peek());
}

TEST_F(EventTest, FullQueueDropsTheOldest)
{
    // The data number the events: of 150, the first 50 are pushed out and 51 to 150 remain, which
    // fits a MaxEvents of 100.
    for (int32_t i = 1; i <= 150; ++i)
        EventQueue::Emit(Event(Event::KeyDown, nullptr, i));
    std::vector<int32_t> kept;
    while (EventQueue::Peek())
        kept.push_back(EventQueue::Wait().data);
    ASSERT_EQ(kept.size(), size_t(EventQueue::MaxEvents));
    EXPECT_EQ(kept.front(), 51);
    EXPECT_EQ(kept.back(), 150);
    // Steps of one show that nothing was lost or reordered between the two ends.
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1);
}

TEST_F(EventTest, FlushEmptiesAFullQueue)
{
    for (int32_t i = 0; i < EventQueue::MaxEvents; ++i)
        EventQueue::Emit(Event(Event::MouseMove));
    EventQueue::Flush();
    EXPECT_FALSE(EventQueue::Peek());
    // KeyUp must come out first, which shows that no MouseMove survived the flush.
    EventQueue::Emit(Event(Event::KeyUp));
    EXPECT_EQ(EventQueue::Wait().id, Event::KeyUp);
}

TEST_F(EventTest, WaitOnAnEmptyQueueIsAnError)
{
    PrintCapture capture;
    // Caught by hand, as the message is checked along with the type.
    try
    {
        EventQueue::Wait();
        FAIL() << "Wait returned from an empty queue";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Error: Event queue error.");
    }
    // The error is printed twice, first with the prefix that what() carries and then without;
    // comparing the whole list also rules out further lines.
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"Error: Event queue error.", "Event queue error."}));

    // The queue is still usable afterwards.
    EventQueue::Emit(Event(Event::WindowClose));
    EXPECT_EQ(EventQueue::Wait().id, Event::WindowClose);
}

TEST_F(EventTest, DestroyedEmitterLeavesNoDanglingSource)
{
    auto* gone = new Object;
    Object stays;
    EventQueue::Emit(Event(Event::WidgetAction, gone, 1));
    EventQueue::Emit(Event(Event::WidgetAction, &stays, 2));
    EventQueue::Emit(Event(Event::WidgetAction, gone, 3));
    // Drops the only reference and so destroys the object while two of its events are queued. Both
    // keep their place with a null source, and the event between them is untouched.
    gone->Release();

    std::vector<Object*> sources;
    while (EventQueue::Peek())
        sources.push_back(EventQueue::Wait().source);
    EXPECT_EQ(sources, (std::vector<Object*>{nullptr, &stays, nullptr}));

    // A copy kept out of the queue is watched as well.
    auto* window = new Object;
    Event kept(Event::WindowClose, window);
    // The copy needs a watch of its own: with the bare pointer alone, its source would dangle
    // after the Release below.
    Event copy = kept;
    window->Release();
    EXPECT_EQ(kept.source, nullptr);
    EXPECT_EQ(copy.source, nullptr);
}

// A program may end with events still queued whose emitter lives on (a window never closed) and is
// watched elsewhere too: the queue lets them go at exit, after the statics of every function, and
// must end cleanly.
TEST_F(EventTest, AProgramEndsCleanlyWithWatchedEventsStillQueued)
{
    // EXPECT_EXIT runs the block in a child process, so std::exit ends only that one. It runs the
    // destructors of statics, the queue's among them, and a crash there would change the exit
    // status.
    EXPECT_EXIT(
        {
            auto* window = new Object;
            new WatchedLink(window); // a holder that outlives the program, as a script's value may
            EventQueue::Emit(Event(Event::WindowClose, window));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
