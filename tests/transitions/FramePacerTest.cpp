// The pacer alone, and the engine on the paced timer against a simulated
// clock and event loop: one tick per refresh on the refresh boundaries, a late
// tick followed by the next boundary still to come (no burst), the end at the
// duration on the target frame.
#include "transitions/FramePacer.h"

#include "FakeHost.h"

#include "common/TransitionTypes.h"
#include "transitions/TransitionEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

using namespace moravel;
using namespace moravel::test;

namespace {

TEST(FramePacer, PeriodFromTheRefreshRate)
{
    const struct {
        double hz;
        std::int64_t period;
    } cases[] = {
        {60.0, 16667},
        {144.0, 6944},
        {59.94, 16683},
        {30.0, 33333},
        {1000.0, 1000},
        // What screens report when they do not know: 60 Hz.
        {0.0, 16667},
        {-60.0, 16667},
        {19.9, 16667},
        {1000.5, 16667},
        {std::numeric_limits<double>::quiet_NaN(), 16667},
        {std::numeric_limits<double>::infinity(), 16667},
    };
    for (const auto& c : cases) {
        TFramePacer pacer;
        pacer.SetRefreshRate(c.hz);
        EXPECT_EQ(pacer.Period(), c.period) << c.hz << " Hz";
    }
}

TEST(FramePacer, NextTickIsTheFirstBoundaryAfterTheTickAndItsDueTime)
{
    // 1000 Hz: boundaries at 10000 + k * 1000 µs.
    const struct {
        std::int64_t due;  // when the tick was due
        std::int64_t now;  // when it was done
        std::int64_t next;
    } cases[] = {
        {10000, 10000, 11000},  // done at once
        {10000, 10999, 11000},  // done just before the next boundary
        {10000, 11000, 12000},  // done on the next boundary: that refresh has begun
        {10000, 11500, 12000},  // late by half a period: the boundary after it
        {10000, 13999, 14000},  // late by almost four: three boundaries skipped, none made up
        {13000, 12500, 14000},  // woken before its due time: still the boundary after that
        {10000, 9900, 11000},   // a clock that reads before the start
    };
    for (const auto& c : cases) {
        TFramePacer pacer;
        pacer.SetRefreshRate(1000.0);
        pacer.Start(10000);
        while (pacer.Due() < c.due)
            pacer.TickDone(pacer.Due());
        ASSERT_EQ(pacer.Due(), c.due);
        EXPECT_EQ(pacer.TickDone(c.now), c.next) << "due " << c.due << " now " << c.now;
        EXPECT_EQ(pacer.Due(), c.next);
    }
}

TEST(FramePacer, AFrameSignalMovesTheBoundaries)
{
    TFramePacer pacer;
    pacer.SetRefreshRate(50.0);  // 20 ms
    pacer.Start(0);
    EXPECT_EQ(pacer.TickDone(1000), 20000);
    // The display's frame came 7 ms after the boundary the clock expected:
    // the ticks follow it, on time there even though earlier than due.
    pacer.AlignTo(27000);
    EXPECT_EQ(pacer.Due(), 27000);
    EXPECT_EQ(pacer.TickDone(28000), 47000);
    pacer.AlignTo(45000);
    EXPECT_EQ(pacer.TickDone(46000), 65000);
}

// The simulated time, in microseconds; the engine reads it in milliseconds.
class TSimClock final : public IMicroClock, public ITickCounter {
public:
    std::int64_t Now = 0;
    std::int64_t NowMicroseconds() override { return Now; }
    std::uint32_t TickCount() override { return static_cast<std::uint32_t>(Now / 1000); }
};

class TFakeWaker final : public IFrameWaker {
public:
    bool Pending = false;
    std::int64_t Due = 0;
    TWakeBy By = TWakeBy::Clock;
    void WakeAt(std::int64_t due, TWakeBy by) override
    {
        Pending = true;
        Due = due;
        By = by;
    }
    void CancelWake() override { Pending = false; }
};

// How the simulated event loop treats tick i: woken Late µs after its due
// time, and the tick itself taking Work µs.
struct TTiming {
    std::map<int, std::int64_t> Late;
    std::map<int, std::int64_t> Work;
    std::int64_t DefaultWork = 500;
};

class PacedEngine : public ::testing::Test {
protected:
    TFakeView View;
    TSimClock Clock;
    TFakeWaker Waker;
    TPacedTimer Timer{Clock, Waker};
    std::unique_ptr<TTransitionEngine> E;
    std::vector<std::int64_t> Starts, Ends;  // of each tick
    int Stops = 0;
    std::int64_t Work = 0;

    void SetUp() override
    {
        E = std::make_unique<TTransitionEngine>(View, Timer, Clock);
        E->OnTransitionStop = [this](ITransitionHost*) { ++Stops; };
        // Composing takes Work µs; the engine reads the clock after it.
        Timer.OnTick = [this] {
            Starts.push_back(Clock.Now);
            Clock.Now += Work;
            E->TransitionTick();
            Ends.push_back(Clock.Now);
        };
        View.Width = 16;
        View.Height = 8;
    }

    void Play(std::int64_t startUs, int durationMs, std::uint8_t code = ttCrossDissolve)
    {
        Clock.Now = startUs;
        View.Display = [](TFrame& f) { f.Fill(0, 0, 0); };
        SnapshotForTransition(*E);
        View.Display = [](TFrame& f) { f.Fill(255, 255, 255); };
        PlayTransition(*E, code, durationMs);
    }

    // The event loop: wakes the timer when asked, until nothing is asked.
    void Run(const TTiming& timing, int limit = 10000)
    {
        for (int i = 0; Waker.Pending && i < limit; ++i) {
            Waker.Pending = false;
            const auto late = timing.Late.find(i);
            Clock.Now =
                std::max(Clock.Now, Waker.Due) + (late == timing.Late.end() ? 0 : late->second);
            const auto work = timing.Work.find(i);
            Work = work == timing.Work.end() ? timing.DefaultWork : work->second;
            Timer.Fire(false);
        }
    }
};

TEST_F(PacedEngine, FramesOnTheRefreshBoundariesSkippingAheadWhenLateAndEndingAtTheDuration)
{
    const std::int64_t t0 = 5'000'000;
    const struct {
        const char* name;
        double hz;
        int durationMs;
        TTiming timing;
    } cases[] = {
        {"60 Hz on time", 60.0, 1000, {}},
        {"144 Hz on time", 144.0, 1000, {}},
        {"30 Hz, 300 ms", 30.0, 300, {}},
        {"rate unknown: 60 Hz", 0.0, 500, {}},
        {"one tick takes 40 ms", 60.0, 1000, {{}, {{10, 40'000}}}},
        {"one wake-up 25 ms late", 60.0, 1000, {{{5, 25'000}}, {}}},
        {"every tick takes 20 ms", 60.0, 1000, {{}, {}, 20'000}},
        {"late and slow together",
         60.0,
         700,
         {{{3, 50'000}, {20, 9'000}}, {{3, 17'000}, {7, 60'000}}}},
        {"shorter than a period", 60.0, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Starts.clear();
        Ends.clear();
        Stops = 0;
        View.Presented.clear();
        Timer.Pacer().SetRefreshRate(c.hz);
        const std::int64_t period = Timer.Pacer().Period();
        Play(t0, c.durationMs);
        ASSERT_TRUE(Waker.Pending);
        EXPECT_EQ(Waker.Due, t0);  // the first frame at once
        Run(c.timing);

        ASSERT_GE(Starts.size(), 2u);
        const auto boundaryAfter = [&](std::int64_t t) {
            return t0 + ((t - t0) / period + 1) * period;
        };
        for (std::size_t i = 0; i < Starts.size(); ++i) {
            const auto late = c.timing.Late.find(int(i));
            const std::int64_t lateBy = late == c.timing.Late.end() ? 0 : late->second;
            const std::int64_t due = i == 0 ? t0 : boundaryAfter(Ends[i - 1]);
            // Each tick at the first boundary after the one before it ended:
            // what passed meanwhile is skipped, nothing is made up.
            EXPECT_EQ(Starts[i], due + lateBy) << "tick " << i;
            if (i > 0) {
                EXPECT_GT((Starts[i] - t0) / period, (Starts[i - 1] - t0) / period)
                    << "two ticks in one refresh at tick " << i;
            }
        }
        // The stop comes at the first tick that ends at or after the duration.
        const auto elapsedMs = [&](std::int64_t t) { return t / 1000 - t0 / 1000; };
        EXPECT_GE(elapsedMs(Ends.back()), c.durationMs);
        EXPECT_LT(elapsedMs(Ends[Ends.size() - 2]), c.durationMs);
        EXPECT_EQ(Stops, 1);
        EXPECT_FALSE(E->Running);
        EXPECT_FALSE(Timer.Enabled());
        EXPECT_FALSE(Waker.Pending);
        // One frame a tick, and the target after the last.
        ASSERT_EQ(View.Presented.size(), Starts.size() + 1);
        for (std::uint8_t b : View.Presented.back().Pixels)
            ASSERT_EQ(b, 255);
    }
}

TEST_F(PacedEngine, SixtyFramesInASecondAtSixtyHertz)
{
    Timer.Pacer().SetRefreshRate(60.0);
    Play(1'000'000, 1000);
    Run({});
    // Boundaries 0 .. 1000.02 ms: 61 ticks, 16.667 ms apart.
    ASSERT_EQ(Starts.size(), 61u);
    for (std::size_t i = 1; i < Starts.size(); ++i)
        EXPECT_EQ(Starts[i] - Starts[i - 1], 16667);
}

TEST_F(PacedEngine, FrameSignalsPaceTheTicksAndOneTooSoonIsNoRefresh)
{
    Timer.Pacer().SetRefreshRate(60.0);
    Play(0, 1000);
    ASSERT_TRUE(Waker.Pending);
    EXPECT_EQ(Waker.By, TWakeBy::Display);
    Work = 2000;
    // The compositor's frames, 15 ms apart where the screen said 60 Hz.
    for (int i = 0; i < 5; ++i) {
        Clock.Now = 15000 * i;
        EXPECT_TRUE(Timer.Fire(true));
        EXPECT_EQ(Waker.By, TWakeBy::Display);
        // Without a signal the clock would tick a period after it.
        EXPECT_EQ(Waker.Due, 15000 * i + 16667);
    }
    ASSERT_EQ(Starts.size(), 5u);
    // A signal 3 ms after the last tick shows no new refresh: no tick, and
    // the timer asks to be woken by the clock at its due time.
    Clock.Now = 60000 + 3000;
    EXPECT_FALSE(Timer.Fire(true));
    EXPECT_EQ(Starts.size(), 5u);
    EXPECT_EQ(Waker.By, TWakeBy::Clock);
    EXPECT_EQ(Waker.Due, 60000 + 16667);
    Clock.Now = Waker.Due;
    EXPECT_TRUE(Timer.Fire(false));
    EXPECT_EQ(Starts.size(), 6u);
    EXPECT_EQ(Waker.By, TWakeBy::Display);
}

TEST_F(PacedEngine, ATransitionStartedFromTheStopKeepsThePace)
{
    // The next picture's transition begins in the stop handler of the one
    // before (as a slide show can): its first frame waits for the next
    // refresh instead of drawing in the same one.
    Timer.Pacer().SetRefreshRate(60.0);
    int restarts = 0;
    E->OnTransitionStop = [this, &restarts](ITransitionHost*) {
        ++Stops;
        if (restarts++ == 0) {
            View.Display = [](TFrame& f) { f.Fill(255, 255, 255); };
            SnapshotForTransition(*E);
            View.Display = [](TFrame& f) { f.Fill(0, 0, 0); };
            PlayTransition(*E, ttCrossDissolve, 100);
        }
    };
    Play(0, 100);
    Run({});
    EXPECT_EQ(Stops, 2);
    for (std::size_t i = 1; i < Starts.size(); ++i)
        EXPECT_EQ(Starts[i] - Starts[i - 1], 16667) << "tick " << i;
    // A second play while running keeps the pace as well: no extra wake-up now.
    Play(Clock.Now + 5000, 300);
    const std::int64_t due = Waker.Due;
    Clock.Now += 3000;
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_EQ(Waker.Due, due);
    EXPECT_TRUE(Timer.Enabled());
}

}  // namespace
