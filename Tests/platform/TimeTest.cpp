#include "platform/Time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Tandrevel;

namespace
{

// A clock the tests move by hand; sleeping advances it, so no test waits for real time.
uint32_t fakenow = 0;
std::vector<uint32_t> sleeps;

uint32_t FakeClock()
{
    return fakenow;
}

void FakeSleep(uint32_t milliseconds)
{
    sleeps.push_back(milliseconds);
    fakenow += milliseconds;
}

class TimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakenow = 1000;
        sleeps.clear();
        Time::SetClock(FakeClock, FakeSleep);
        // Reset leaves a pause running; every test starts unpaused.
        Time::Resume();
        Time::Reset();
    }
    void TearDown() override
    {
        Time::Resume();
        Time::Reset();
        Time::SetClock(nullptr, nullptr);
    }

    // Runs Update(rate) once per frame, each frame lasting frame milliseconds.
    static void RunFrames(int count, uint32_t frame, int32_t rate = 60)
    {
        for (int i = 0; i < count; ++i)
        {
            fakenow += frame;
            Time::Update(rate);
        }
    }
};

} // namespace

TEST_F(TimeTest, FirstUpdateOnlyStartsTheClock)
{
    EXPECT_EQ(Time::GetCurrent(), 0);
    Time::Update();
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);
    EXPECT_EQ(Time::GetCurrent(), 0);
    fakenow += 40;
    Time::Update();
    EXPECT_EQ(Time::GetCurrent(), 40);
}

TEST_F(TimeTest, SpeedAveragesTheLastSpeedWithThisFrame)
{
    Time::Update(60);
    fakenow += 33;
    Time::Update(60);
    // 0.5 + 0.5 * 33 / (1000 / 60)
    EXPECT_NEAR(Time::GetSpeed(), 1.49f, 1e-6f);
}

TEST_F(TimeTest, SpeedSettlesOnTheRatioOfFrameTimeToTheReferenceRate)
{
    struct Case
    {
        int32_t rate;
        uint32_t frame;
        float speed;
    };
    const Case cases[] = {
        {50, 20, 1.0f}, // exactly the reference rate
        {50, 40, 2.0f}, // half the rate: each step must be twice as long
        {50, 10, 0.5f}, // twice the rate
        {1, 1000, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Time::Reset();
        Time::Update(c.rate);
        RunFrames(40, c.frame, c.rate);
        EXPECT_NEAR(Time::GetSpeed(), c.speed, 1e-5f);
        EXPECT_NEAR(Time::UPS(c.rate), float(c.rate) / c.speed, 1e-3f);
        EXPECT_EQ(Time::GetCurrent(), int32_t(40 * c.frame));
    }
}

TEST_F(TimeTest, UpdatesInTheSameMillisecondCountAsOne)
{
    Time::Update(50);
    Time::Update(50);
    // 0.5 * 1 + 0.5 * (1 / 20)
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 0.525f);
}

TEST_F(TimeTest, RateBelowOneCountsAsOne)
{
    for (int32_t rate : {0, -5})
    {
        SCOPED_TRACE(rate);
        Time::Reset();
        Time::Update(rate);
        fakenow += 500;
        Time::Update(rate);
        // A one-second frame time: 0.5 + 0.5 * 500 / 1000
        EXPECT_FLOAT_EQ(Time::GetSpeed(), 0.75f);

        sleeps.clear();
        const int32_t before = Time::GetCurrent();
        Time::Step(rate);
        EXPECT_EQ(Time::GetCurrent(), before + 1000);
        EXPECT_EQ(sleeps, std::vector<uint32_t>{1000});
    }
}

TEST_F(TimeTest, UpsDividesTheRateBySpeed)
{
    Time::Update(60);
    fakenow += 50;
    Time::Update(60); // speed 0.5 + 0.5 * 3 = 2
    ASSERT_FLOAT_EQ(Time::GetSpeed(), 2.0f);
    EXPECT_FLOAT_EQ(Time::UPS(60), 30.0f);
}

TEST_F(TimeTest, PausedSpansAreLeftOutOfTheGameTime)
{
    Time::Update();
    fakenow += 100;
    Time::Update();
    ASSERT_EQ(Time::GetCurrent(), 100);
    const float speed = Time::GetSpeed();

    Time::Pause();
    fakenow += 5000;
    Time::Update(); // changes nothing while paused
    EXPECT_EQ(Time::GetCurrent(), 100);
    EXPECT_EQ(Time::GetSpeed(), speed);
    Time::Pause(); // a second pause does not move the pause's start
    fakenow += 5000;
    Time::Resume();

    fakenow += 20;
    Time::Update();
    EXPECT_EQ(Time::GetCurrent(), 120);
    // The frame measured across the pause lasted only its unpaused 20 ms.
    EXPECT_FLOAT_EQ(Time::GetSpeed(), float(0.5f * speed + 0.5 * double(20.0f / float(1000.0 / 60))));
}

TEST_F(TimeTest, ResumeWithoutPauseChangesNothing)
{
    Time::Update();
    fakenow += 30;
    Time::Resume();
    Time::Update();
    EXPECT_EQ(Time::GetCurrent(), 30);
}

TEST_F(TimeTest, PauseStartsTheClock)
{
    Time::Pause();
    fakenow += 70;
    Time::Resume();
    fakenow += 10;
    Time::Update(); // already started: this one measures
    EXPECT_EQ(Time::GetCurrent(), 10);
}

TEST_F(TimeTest, ResetWhilePausedKeepsGameTimeFromGoingNegative)
{
    // Reset leaves a running pause running; its span must not be charged against a clock
    // that starts afresh after the reset.
    Time::Update();
    Time::Pause();
    fakenow += 300;
    Time::Reset();
    fakenow += 200;
    Time::Resume();
    Time::Update(); // starts the clock
    fakenow += 50;
    Time::Update();
    EXPECT_EQ(Time::GetCurrent(), 50);

    // Started again while still paused: the pause counts from that start.
    Time::Pause();
    Time::Reset();
    fakenow += 100;
    Time::Pause(); // starts the clock, already paused
    fakenow += 80;
    Time::Resume();
    fakenow += 25;
    Time::Update();
    EXPECT_EQ(Time::GetCurrent(), 25);
}

TEST_F(TimeTest, StepSleepsOutTheFrameAndAdvancesWholeMilliseconds)
{
    for (int i = 1; i <= 5; ++i)
    {
        Time::Step(60);
        EXPECT_EQ(Time::GetCurrent(), 16 * i);
    }
    EXPECT_EQ(sleeps, std::vector<uint32_t>(5, 16));
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);
}

TEST_F(TimeTest, StepSleepsOnlyWhatIsLeftOfTheFrame)
{
    Time::Step(50);
    sleeps.clear();
    fakenow += 7;
    Time::Step(50);
    fakenow += 25; // a slow frame: no sleep at all
    Time::Step(50);
    fakenow += 20; // exactly one frame: nothing left to sleep
    Time::Step(50);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{13});
    EXPECT_EQ(Time::GetCurrent(), 4 * 20);
}

TEST_F(TimeTest, StepWhilePausedDoesNothing)
{
    Time::Step(60);
    Time::Pause();
    sleeps.clear();
    Time::Step(60);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(Time::GetCurrent(), 16);
    fakenow += 1000;
    Time::Resume();
    Time::Step(60); // the paused second is not a slow frame
    EXPECT_EQ(sleeps, std::vector<uint32_t>{16});
}

TEST_F(TimeTest, StepSetsSpeedBackToOne)
{
    Time::Update(60);
    fakenow += 50;
    Time::Update(60);
    ASSERT_NE(Time::GetSpeed(), 1.0f);
    Time::Step(60);
    EXPECT_EQ(Time::GetSpeed(), 1.0f);
}

TEST_F(TimeTest, DelaySleepsOnlyForPositiveSpans)
{
    for (int32_t milliseconds : {0, -1, INT32_MIN})
        Time::Delay(milliseconds);
    EXPECT_TRUE(sleeps.empty());
    Time::Delay(25);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{25});
}

TEST_F(TimeTest, MillisecsIsTheWrappingSystemCount)
{
    fakenow = 0x7FFFFFFFu;
    EXPECT_EQ(Time::Millisecs(), INT32_MAX);
    fakenow = 0x80000000u;
    EXPECT_EQ(Time::Millisecs(), INT32_MIN);
    fakenow = 0xFFFFFFFFu;
    EXPECT_EQ(Time::Millisecs(), -1);
}

TEST_F(TimeTest, ClockKeepsCountingAcrossTheWrap)
{
    fakenow = 0xFFFFFFF0u;
    Time::Update(50);
    RunFrames(3, 20, 50); // crosses 2^32 in the second frame
    EXPECT_EQ(Time::GetCurrent(), 60);
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);

    Time::Pause();
    fakenow += 1000;
    Time::Resume();
    fakenow += 20;
    Time::Update(50);
    EXPECT_EQ(Time::GetCurrent(), 80);

    Time::Reset();
    fakenow = 0xFFFFFFF8u;
    Time::Step(50); // its sleep carries the clock past 2^32
    Time::Step(50);
    EXPECT_EQ(Time::GetCurrent(), 40);
    EXPECT_EQ(sleeps, std::vector<uint32_t>(2, 20));
    EXPECT_EQ(fakenow, 0xFFFFFFF8u + 40u);
}

TEST_F(TimeTest, SystemClockNeverRunsBackwards)
{
    Time::SetClock(nullptr, nullptr);
    const uint32_t first = uint32_t(Time::Millisecs());
    const uint32_t second = uint32_t(Time::Millisecs());
    // Compared modulo 2^32, as the clock's users do.
    EXPECT_GE(int32_t(second - first), 0);
}
