#include "transitions/TransitionEngine.h"

#include "FakeHost.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"
#include "transitions/Effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace moravel;
using namespace moravel::test;

namespace {

class Engine : public ::testing::Test {
protected:
    TFakeView View;
    TFakeTimer Timer;
    TFakeClock Clock;
    std::unique_ptr<TTransitionEngine> E;
    std::vector<int> Steps;
    int Stops = 0;

    void SetUp() override
    {
        E = std::make_unique<TTransitionEngine>(View, Timer, Clock);
        E->OnTransitionStep = [this](ITransitionHost* sender, int step) {
            EXPECT_EQ(sender, &View);
            Steps.push_back(step);
        };
        E->OnTransitionStop = [this](ITransitionHost* sender) {
            EXPECT_EQ(sender, &View);
            ++Stops;
        };
    }

    // The old display black, the new one white.
    void Show(int w, int h)
    {
        View.Width = w;
        View.Height = h;
        View.Display = [](TFrame& f) { f.Fill(0, 0, 0); };
        SnapshotForTransition(*E);
        View.Display = [](TFrame& f) { f.Fill(255, 255, 255); };
    }

    static bool AllBytes(const TPresented& p, std::uint8_t v)
    {
        for (std::uint8_t b : p.Pixels)
            if (b != v)
                return false;
        return !p.Pixels.empty();
    }

    // Ticks with the clock moving by step ms until the engine stops; returns the ticks taken.
    int RunToEnd(std::uint32_t step, int limit = 100000)
    {
        int ticks = 0;
        while (E->Running && ticks < limit) {
            E->TransitionTick();
            Clock.Now += step;
            ++ticks;
        }
        return ticks;
    }
};

}  // namespace

TEST_F(Engine, ConstructionLeavesItIdle)
{
    EXPECT_EQ(Timer.Interval, 1);
    EXPECT_FALSE(Timer.Enabled);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(E->Code, 0);
    EXPECT_EQ(E->Duration, 1000);
    EXPECT_EQ(E->StartFrame.Width(), 1);
    EXPECT_EQ(E->CurrentFrame.Height(), 1);
    EXPECT_FALSE(E->RepaintAtEnd);
}

TEST_F(Engine, FramesFollowTheClockAndEndOnTheTarget)
{
    Show(64, 40);
    Clock.Now = 1000;
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_TRUE(E->Running);
    EXPECT_TRUE(Timer.Enabled);
    EXPECT_EQ(View.SuspendCount, 1);
    EXPECT_EQ(E->StartTick, 1000u);
    EXPECT_EQ(E->StartRows.size(), 40u);

    E->TransitionTick();  // at the start: progress 0, the old display
    Clock.Now = 1150;
    E->TransitionTick();  // still draws 0, then reads 150 ms = 512
    EXPECT_EQ(E->Progress, 512);
    Clock.Now = 1200;
    E->TransitionTick();  // draws 512
    Clock.Now = 1300;
    E->TransitionTick();  // draws 682, time is up: the target, then the stop

    EXPECT_EQ(Steps, (std::vector<int>{0, 0, 512, 682}));
    ASSERT_EQ(View.Presented.size(), 5u);
    EXPECT_TRUE(AllBytes(View.Presented[0], 0));
    EXPECT_TRUE(AllBytes(View.Presented[2], 127));
    EXPECT_TRUE(AllBytes(View.Presented[3], (255 * 682) >> 10));
    EXPECT_TRUE(AllBytes(View.Presented[4], 255));
    EXPECT_EQ(View.Presented[4].Width, 64);
    EXPECT_FALSE(E->Running);
    EXPECT_FALSE(Timer.Enabled);
    EXPECT_EQ(View.SuspendCount, 0);
    EXPECT_EQ(View.Refreshes, 1);
    EXPECT_EQ(Stops, 1);
    EXPECT_EQ(E->StartFrame.Width(), 1);  // memory released
    EXPECT_EQ(E->TargetFrame.Height(), 1);
    // The order on the view: the last frame, the target, then resume, refresh.
    const std::vector<std::string> tail(View.Log.end() - 4, View.Log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"present", "present", "resume", "refresh"}));
    // Further ticks (a timer message already queued) do nothing.
    E->TransitionTick();
    EXPECT_EQ(View.Presented.size(), 5u);
    EXPECT_EQ(Stops, 1);
}

TEST_F(Engine, EveryEffectStartsOnTheOldDisplayAndNeverDraws1024)
{
    for (const TEffectEntry& effect : kEffects) {
        const std::uint8_t code = effect.code;
        SCOPED_TRACE(effect.name);
        View.Presented.clear();
        Steps.clear();
        Stops = 0;
        Show(90, 50);
        PlayTransition(*E, code, 200);
        const int ticks = RunToEnd(3);
        EXPECT_LE(ticks, 70);
        EXPECT_EQ(Stops, 1);
        ASSERT_GE(View.Presented.size(), 3u);
        EXPECT_TRUE(AllBytes(View.Presented.front(), 0));
        EXPECT_TRUE(AllBytes(View.Presented.back(), 255));
        EXPECT_EQ(Steps.front(), 0);
        for (int s : Steps)
            EXPECT_LT(s, 1024);
        // Something in between was neither the old nor the new display.
        bool between = false;
        for (std::size_t i = 1; i + 1 < View.Presented.size(); ++i)
            between |= !AllBytes(View.Presented[i], 0) && !AllBytes(View.Presented[i], 255);
        EXPECT_TRUE(between);
    }
}

TEST_F(Engine, AccumulatingEffectsNeverHideWhatTheyRevealed)
{
    for (std::uint8_t code : {ttRandomPoints,
                              ttShreddedFromTop,
                              ttSpeckledWipeFromTop,
                              ttSweepClockwise,
                              ttHorizontalBlinds}) {
        SCOPED_TRACE(static_cast<int>(code));
        View.Presented.clear();
        Show(120, 100);
        SetRandSeed(5);
        PlayTransition(*E, code, 500);
        RunToEnd(7);
        for (std::size_t i = 1; i + 1 < View.Presented.size(); ++i)
            for (std::size_t k = 0; k < View.Presented[i].Pixels.size(); ++k)
                if (View.Presented[i - 1].Pixels[k] == 255) {
                    ASSERT_EQ(View.Presented[i].Pixels[k], 255) << "frame " << i;
                }
    }
}

TEST_F(Engine, DurationZeroOrOneShowsNoIntermediateFrame)
{
    for (int duration : {0, 1, -5}) {
        View.Presented.clear();
        Steps.clear();
        Show(16, 16);
        Clock.Now = 50;
        PlayTransition(*E, ttCrossDissolve, duration);
        EXPECT_EQ(E->Duration, 1);
        Clock.Now = 51;
        E->TransitionTick();
        EXPECT_FALSE(E->Running);
        ASSERT_EQ(View.Presented.size(), 2u);
        EXPECT_TRUE(AllBytes(View.Presented[0], 0));
        EXPECT_TRUE(AllBytes(View.Presented[1], 255));
        EXPECT_EQ(Steps, std::vector<int>{0});
    }
}

TEST_F(Engine, TickCounterThatWraps)
{
    Show(16, 16);
    Clock.Now = 0xFFFFFF00u;
    PlayTransition(*E, ttHorizontalBlinds, 1000);
    Clock.Now = 0x10;  // 0x110 = 272 ms later
    E->TransitionTick();
    EXPECT_EQ(E->Progress, 272 * 1024 / 1000);
    EXPECT_TRUE(E->Running);
    Clock.Now = 0xFFFFFF00u + 1000;
    E->TransitionTick();
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(E->Progress, 1024);
}

TEST_F(Engine, SecondPlayWithoutSnapshotRestartsAndHoldsPaintingOnce)
{
    Show(32, 20);
    PlayTransition(*E, ttVerticalBlinds, 300);
    Clock.Now += 100;
    E->TransitionTick();
    Clock.Now += 100;
    E->TransitionTick();
    EXPECT_GT(E->Progress, 0);
    const int renders = View.Renders;
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_EQ(View.Renders, renders + 1);  // a newly rendered target
    EXPECT_EQ(View.SuspendCount, 1);
    EXPECT_TRUE(E->Running);
    EXPECT_EQ(E->Progress, 0);
    EXPECT_EQ(Stops, 0);
    RunToEnd(10);
    EXPECT_EQ(View.SuspendCount, 0);
    EXPECT_EQ(Stops, 1);
}

TEST_F(Engine, NewSnapshotStopsWithoutTheFinalCopy)
{
    Show(32, 20);
    PlayTransition(*E, ttShreddedFromTop, 300);
    E->TransitionTick();
    Clock.Now += 100;
    E->TransitionTick();
    const std::size_t presented = View.Presented.size();
    View.Width = 40;  // the next picture, in a window of another size
    View.Display = [](TFrame& f) { f.Fill(255, 255, 255); };
    SnapshotForTransition(*E);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(View.Presented.size(), presented);  // no copy of the target
    EXPECT_EQ(Stops, 1);
    EXPECT_EQ(View.Refreshes, 1);
    EXPECT_EQ(View.SuspendCount, 0);
    EXPECT_EQ(E->StartFrame.Width(), 40);
    EXPECT_EQ(E->StartFrame.Row(19)[119], 255);  // taken from the complete display
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_TRUE(E->Running);
    EXPECT_EQ(View.SuspendCount, 1);
}

TEST_F(Engine, ResizeEndsTheTransitionAndShowsTheNewPicture)
{
    Show(32, 20);
    PlayTransition(*E, ttSweepClockwise, 300);
    E->TransitionTick();
    const std::size_t presented = View.Presented.size();
    TransitionHostResized(*E);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(View.Presented.size(), presented);
    EXPECT_EQ(View.SuspendCount, 0);
    EXPECT_EQ(View.Refreshes, 2);  // the stop's, then the view's own
    EXPECT_EQ(Stops, 1);
}

TEST_F(Engine, NothingAnimatesWithoutAPreparedSnapshot)
{
    // Never a snapshot.
    View.Width = 30;
    View.Height = 30;
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_FALSE(E->Running);
    EXPECT_FALSE(Timer.Enabled);
    EXPECT_EQ(View.SuspendCount, 0);
    // After a finished transition, a play without a new snapshot.
    Show(30, 30);
    PlayTransition(*E, ttCrossDissolve, 1);
    Clock.Now += 1;
    E->TransitionTick();
    ASSERT_FALSE(E->Running);
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_FALSE(E->Running);
    EXPECT_FALSE(Timer.Enabled);
    EXPECT_EQ(View.SuspendCount, 0);
    // A one-row client: the 1 by 1 frames left by a stop must not pass for prepared ones.
    Show(30, 1);
    PlayTransition(*E, ttCrossDissolve, 1);
    Clock.Now += 1;
    E->TransitionTick();
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(View.SuspendCount, 0);
}

TEST_F(Engine, CodeZeroAndEmptyClientAreaDoNothing)
{
    Show(30, 30);
    PlayTransition(*E, ttNone, 300);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(View.SuspendCount, 0);
    EXPECT_FALSE(Timer.Enabled);

    View.Width = 0;
    const int renders = View.Renders;
    SnapshotForTransition(*E);
    PlayTransition(*E, ttCrossDissolve, 300);
    EXPECT_EQ(View.Renders, renders);
    EXPECT_FALSE(E->Running);

    // Code 0 while a transition runs ends it rather than leaving painting held.
    Show(30, 30);
    PlayTransition(*E, ttCrossDissolve, 300);
    ASSERT_TRUE(E->Running);
    PlayTransition(*E, ttNone, 300);
    EXPECT_FALSE(E->Running);
    EXPECT_EQ(View.SuspendCount, 0);
    EXPECT_FALSE(Timer.Enabled);
}

TEST_F(Engine, TinyFramesNeitherFaultNorStall)
{
    const std::pair<int, int> sizes[] = {
        {1, 1}, {1, 2}, {2, 1}, {1, 7}, {3, 3}, {44, 44}, {30, 20}, {1920, 3}, {6, 400}};
    for (auto [w, h] : sizes)
        for (const TEffectEntry& effect : kEffects) {
            const std::uint8_t code = effect.code;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + effect.name);
            View.Presented.clear();
            Show(w, h);
            PlayTransition(*E, code, 100);
            const bool animates = w >= 2 || h >= 2;
            EXPECT_EQ(E->Running, animates);
            RunToEnd(1, 200);
            EXPECT_FALSE(E->Running);
            if (animates) {
                ASSERT_FALSE(View.Presented.empty());
                EXPECT_TRUE(AllBytes(View.Presented.back(), 255));
            }
        }
}

TEST_F(Engine, DrawRegionEffectAtProgressZeroCopiesTheStart)
{
    Show(20, 10);
    PlayTransition(*E, ttHorizontalBlinds, 300);
    E->CurrentFrame.Fill(9, 9, 9);
    E->DrawRegionEffect(ttHorizontalBlinds, 0);
    EXPECT_EQ(PixelsOf(E->CurrentFrame), PixelsOf(E->StartFrame));
    E->DrawRegionEffect(ttHorizontalBlinds, 1024);
    EXPECT_EQ(PixelsOf(E->CurrentFrame), PixelsOf(E->TargetFrame));
    E->CurrentFrame.Fill(9, 9, 9);
    E->DrawRegionEffect(2, 512);  // a code with no routine draws nothing
    EXPECT_EQ(E->CurrentFrame.Row(0)[0], 9);
}

TEST_F(Engine, StepHandlerMayStopTheTransition)
{
    Show(20, 10);
    PlayTransition(*E, ttRandomPoints, 300);
    E->OnTransitionStep = [this](ITransitionHost*, int) { E->StopTransition(); };
    E->TransitionTick();
    EXPECT_FALSE(E->Running);
    EXPECT_TRUE(View.Presented.empty());
    EXPECT_EQ(Stops, 1);
}

TEST_F(Engine, DestructionDisablesTheTimerWithoutStopping)
{
    Show(20, 10);
    PlayTransition(*E, ttCrossDissolve, 300);
    E.reset();
    EXPECT_FALSE(Timer.Enabled);
    EXPECT_EQ(Stops, 0);
    EXPECT_EQ(View.Refreshes, 0);
}

// The engine's region effects copy only what the previous tick did not: the
// frames must come out exactly as the routines drawing their whole region
// every tick make them, through repeated, falling and final progress values,
// on a frame large enough for the streaming stores too.
TEST_F(Engine, RegionEffectsLeavingOutTheLastRegionDrawTheSameFrames)
{
    const int progresses[] = {0, 3, 40, 40, 41, 200, 150, 512, 513, 800, 1000, 1019, 1023, 1023};
    for (const std::uint8_t code : {ttShreddedFromTop,
                                    ttSweepClockwise,
                                    ttSpeckledWipeFromTop,
                                    ttHorizontalBlinds,
                                    ttVerticalBlinds})
        for (const auto& [w, h] : {std::pair{211, 97}, std::pair{1000, 720}}) {
            SCOPED_TRACE(std::to_string(code) + " at " + std::to_string(w));
            View.Width = w;
            View.Height = h;
            auto picture = [](std::uint8_t salt) {
                return [salt](TFrame& f) {
                    for (int y = 0; y < f.Height(); ++y)
                        for (int i = 0; i < 3 * f.Width(); ++i)
                            f.Row(y)[i] = static_cast<std::uint8_t>((i * 7 + y * 13) ^ salt);
                };
            };
            View.Display = picture(0x00);
            SnapshotForTransition(*E);
            View.Display = picture(0x5A);
            PlayTransition(*E, code, 1000);
            ASSERT_TRUE(E->Running);

            TFrame reference(w, h);
            TFrameSurface plain;  // draws its whole region every time
            plain.Frame = &reference;
            const TEffect* effect = FindEffect(code);
            ASSERT_TRUE(effect != nullptr && effect->Draw != nullptr);
            SetRandSeed(99);
            for (int p : progresses) {
                const std::uint32_t seed = RandSeed();
                E->ComposeFrame(p);
                const std::uint32_t after = RandSeed();
                SetRandSeed(seed);
                if (p == 0)
                    reference.CopyFrom(E->StartFrame);
                else
                    effect->Draw(plain, E->TargetFrame, TRect{0, 0, w, h}, PercentOfProgress(p));
                ASSERT_EQ(RandSeed(), after);
                ASSERT_TRUE(PixelsOf(E->CurrentFrame) == PixelsOf(reference)) << "progress " << p;
            }
            // A new transition on frames of the same size starts over.
            View.Display = picture(0x33);
            SnapshotForTransition(*E);
            View.Display = picture(0xC4);
            PlayTransition(*E, code, 1000);
            for (int p : {0, 600}) {
                const std::uint32_t seed = RandSeed();
                E->ComposeFrame(p);
                SetRandSeed(seed);
                if (p == 0)
                    reference.CopyFrom(E->StartFrame);
                else
                    effect->Draw(plain, E->TargetFrame, TRect{0, 0, w, h}, PercentOfProgress(p));
                ASSERT_TRUE(PixelsOf(E->CurrentFrame) == PixelsOf(reference))
                    << "second, progress " << p;
            }
        }
}

// A step must not fault in fresh memory for its three frames: the next
// transition of the same size takes the blocks the last one let go, and
// a kept block taken for another width of the same byte size gets its row
// padding back to zero.
TEST_F(Engine, NextTransitionTakesTheFramesTheLastOneLetGo)
{
    Show(700, 500);  // 1 MB and more a frame
    PlayTransition(*E, ttCrossDissolve, 100);
    const std::vector<const std::uint8_t*> first = {
        E->StartFrame.Bits(), E->TargetFrame.Bits(), E->CurrentFrame.Bits()};
    RunToEnd(10);
    ASSERT_FALSE(E->Running);
    EXPECT_EQ(TFrame::KeptBlocks(), 3u);

    Show(700, 500);
    PlayTransition(*E, ttCrossDissolve, 100);
    std::vector<const std::uint8_t*> second = {
        E->StartFrame.Bits(), E->TargetFrame.Bits(), E->CurrentFrame.Bits()};
    std::vector<const std::uint8_t*> sortedFirst = first;
    std::sort(sortedFirst.begin(), sortedFirst.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(second, sortedFirst);
    RunToEnd(10);

    // 699 pixels make 2097 bytes a row, padded to 2100: the byte size of
    // 700 pixels' rows, so the kept block serves and holds old pixels where
    // the padding now falls.
    TFrame narrower;
    narrower.Resize(699, 500);
    const std::uint8_t* row = narrower.Row(250);
    EXPECT_TRUE(std::find(first.begin(), first.end(), narrower.Bits()) != first.end());
    EXPECT_EQ(row[2097] | row[2098] | row[2099], 0);
}

// Blocks made ready in advance are the ones the next transition takes.
TEST_F(Engine, FramesTakeTheBlocksMadeReadyForTheirSize)
{
    TFrame::KeepBlocksFor(800, 600, 3);
    ASSERT_EQ(TFrame::KeptBlocks(), 3u);
    TFrame::KeepBlocksFor(800, 600, 3);  // nothing more while they wait
    EXPECT_EQ(TFrame::KeptBlocks(), 3u);
    Show(800, 600);
    PlayTransition(*E, ttCrossDissolve, 100);
    EXPECT_EQ(TFrame::KeptBlocks(), 0u);
    RunToEnd(10);
}
