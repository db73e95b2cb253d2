// The animation's rules with a fake clock and timer: delays, plays, holds
// during transitions, frames that come late, stepping away; and the feed
// that decodes ahead, with a fake source, for its passes and its memory.
#include "core/FramePlayer.h"
#include "core/FrameFeed.h"

#include "sys/Errors.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace moravel {
namespace {

// A frame whose one pixel says which it is.
TAnimationFrame Frame(int id, int delayMs, QSize size = {1, 1})
{
    TAnimationFrame frame;
    frame.image = QImage(size, QImage::Format_RGB32);
    frame.image.fill(QColor::fromRgb(QRgb(0xFF000000u | unsigned(id))));
    frame.delayMs = delayMs;
    return frame;
}

int IdOf(const QImage& image)
{
    return int(image.pixel(0, 0) & 0xFFFFFF);
}

class TFakeFeed final : public IFrameFeed {
public:
    std::optional<TAnimationFrame> Take() override
    {
        if (frames.empty())
            return std::nullopt;
        TAnimationFrame frame = frames.front();
        frames.pop_front();
        return frame;
    }
    bool Ended() const override { return ended && frames.empty(); }

    std::deque<TAnimationFrame> frames;
    bool ended = false;
};

class TFakeTimer final : public IAnimationTimer {
public:
    explicit TFakeTimer(const std::int64_t& now) : fNow(now) {}
    void Start(int ms) override { due = fNow + ms; }
    void Stop() override { due = -1; }
    std::int64_t due = -1;  // when it goes off, -1 when stopped

private:
    const std::int64_t& fNow;
};

class FramePlayerTest : public ::testing::Test {
protected:
    FramePlayerTest() : timer(now), player(feed, timer, [this] { return now; })
    {
        player.SetShow([this](const QImage& frame) { shown.push_back({now, IdOf(frame)}); });
    }
    // Runs the clock on to each timer due within `ms`.
    void Pass(std::int64_t ms)
    {
        const std::int64_t end = now + ms;
        while (timer.due >= 0 && timer.due <= end) {
            now = timer.due;
            timer.due = -1;
            player.TimerFired();
        }
        now = end;
    }
    struct TShown {
        std::int64_t at;
        int id;
        bool operator==(const TShown&) const = default;
    };

    std::int64_t now = 1000;
    TFakeFeed feed;
    TFakeTimer timer;
    TFramePlayer player;
    std::vector<TShown> shown;
};

TEST_F(FramePlayerTest, EachFrameShowsForItsDelayAndTheShortestForAHundredMs)
{
    // Stored delays: 0, 10 and 11 ms and a plain 250 (the first, 40 ms,
    // is already on the screen).
    for (const auto& [id, delay] : {std::pair{0, 40}, {1, 0}, {2, 10}, {3, 11}, {4, 250}, {5, 30}})
        feed.frames.push_back(Frame(id, delay));
    feed.ended = true;
    player.Start();
    Pass(2000);
    const std::vector<TShown> expected = {{1040, 1}, {1140, 2}, {1240, 3}, {1251, 4}, {1501, 5}};
    EXPECT_EQ(shown, expected);
    // Played once: it stays on its last frame.
    EXPECT_EQ(player.State(), TFramePlayer::EState::Ended);
    EXPECT_EQ(timer.due, -1);
}

TEST_F(FramePlayerTest, AHeldPlayerStandsStillAndShowsTheWholeDelayWhenLetGo)
{
    for (int id = 0; id < 3; ++id)
        feed.frames.push_back(Frame(id, 100));
    feed.ended = true;
    player.Start();
    // A transition starts at once and runs 300 ms: the first frame stays.
    player.SetHeld(true);
    Pass(300);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(player.State(), TFramePlayer::EState::Held);
    player.SetHeld(false);
    Pass(99);
    EXPECT_TRUE(shown.empty());
    Pass(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (TShown{1400, 1}));
}

TEST_F(FramePlayerTest, AFrameStillDecodingShowsAsSoonAsItComes)
{
    feed.frames.push_back(Frame(0, 100));
    player.Start();
    Pass(150);
    EXPECT_EQ(player.State(), TFramePlayer::EState::Waiting);
    feed.frames.push_back(Frame(1, 100));
    player.FrameArrived();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (TShown{1150, 1}));
    // Its delay counts from then.
    feed.frames.push_back(Frame(2, 100));
    Pass(99);
    EXPECT_EQ(shown.size(), 1u);
    Pass(1);
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(FramePlayerTest, AFirstFrameNotYetDecodedCountsFromTheStart)
{
    player.Start();
    Pass(60);
    feed.frames.push_back(Frame(0, 100));
    feed.frames.push_back(Frame(1, 100));
    player.FrameArrived();
    Pass(39);
    EXPECT_TRUE(shown.empty());
    Pass(1);
    EXPECT_EQ(shown, (std::vector<TShown>{{1100, 1}}));
}

TEST_F(FramePlayerTest, SteppingAwayStopsIt)
{
    for (int id = 0; id < 4; ++id)
        feed.frames.push_back(Frame(id, 100));
    player.Start();
    Pass(150);
    player.Stop();
    EXPECT_EQ(timer.due, -1);
    player.FrameArrived();
    player.TimerFired();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(player.State(), TFramePlayer::EState::Stopped);
}

// A first frame that is not the still picture shows when playing starts.
TEST_F(FramePlayerTest, AFirstFrameUnlikeTheStillPictureShowsAtTheStart)
{
    player.SetShowFirstFrame(true);
    feed.frames.push_back(Frame(7, 100));
    feed.frames.push_back(Frame(8, 100));
    player.Start();
    Pass(100);
    EXPECT_EQ(shown, (std::vector<TShown>{{1000, 7}, {1100, 8}}));
}

// ---------------------------------------------------------------------------
// The feed.

class TFakeSource final : public IFrameSource {
public:
    TFakeSource(int frames, int plays, QSize size) : fFrames(frames), fPlays(plays), fSize(size) {}
    int Plays() const override { return fPlays; }
    std::optional<TAnimationFrame> Next() override
    {
        if (failAt >= 0 && made >= failAt)
            throw EInvalidGraphic("damaged");
        if (fIndex == fFrames)
            return std::nullopt;
        ++made;
        return Frame(fIndex++, 100, fSize);
    }
    void Rewind() override
    {
        fIndex = 0;
        ++rewinds;
    }

    std::atomic<int> made{0};
    std::atomic<int> rewinds{0};
    int failAt = -1;

private:
    const int fFrames;
    const int fPlays;
    const QSize fSize;
    int fIndex = 0;
};

// Waits for a state the feed reaches and keeps (its worker runs on).
template <class Condition>
bool Eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every frame in order until the feed ends (at most `limit`).
std::vector<int> TakeAll(TFrameFeed& feed, std::size_t limit)
{
    std::vector<int> ids;
    while (ids.size() < limit) {
        if (std::optional<TAnimationFrame> frame = feed.Take()) {
            ids.push_back(IdOf(frame->image));
            continue;
        }
        if (feed.Ended())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ids;
}

TEST(FrameFeedTest, AShortAnimationIsDecodedOnceAndPlaysFromMemory)
{
    auto owned = std::make_unique<TFakeSource>(3, 2, QSize(4, 4));
    TFakeSource& source = *owned;
    TFrameFeed feed(std::move(owned), TFeedLimits{}, {});
    EXPECT_EQ(TakeAll(feed, 20), (std::vector<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_TRUE(feed.Resident());
    EXPECT_EQ(source.made, 3);
    EXPECT_EQ(source.rewinds, 0);
}

TEST(FrameFeedTest, ALongAnimationIsDecodedAgainEachPassWithinItsBudget)
{
    // 40 frames of 400 KB against 2 MB ahead and 4 MB kept: never whole.
    const QSize size(320, 320);
    const std::size_t frameBytes = std::size_t(size.width()) * size.height() * 4;
    auto owned = std::make_unique<TFakeSource>(40, 3, size);
    TFakeSource& source = *owned;
    TFrameFeed feed(std::move(owned), TFeedLimits{2 << 20, 4 << 20}, {});
    // Taken slowly, so the worker fills what it may.
    std::vector<int> ids;
    while (ids.size() < 200) {
        ASSERT_TRUE(Eventually([&] { return feed.HeldBytes() > 0 || feed.Ended(); }));
        std::optional<TAnimationFrame> frame = feed.Take();
        if (!frame) {
            if (feed.Ended())
                break;
            continue;
        }
        ids.push_back(IdOf(frame->image));
    }
    ASSERT_EQ(ids.size(), 120u);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], int(i % 40)) << i;
    EXPECT_FALSE(feed.Resident());
    EXPECT_EQ(source.rewinds, 2);
    // The kept pass gives up at its budget, the frames ahead stop at theirs.
    EXPECT_LE(feed.PeakBytes(), std::size_t(4 << 20) + frameBytes);
}

TEST(FrameFeedTest, ForEverKeepsComingAndASinglePictureIsNoAnimation)
{
    {
        TFrameFeed feed(std::make_unique<TFakeSource>(2, 0, QSize(2, 2)), TFeedLimits{}, {});
        EXPECT_EQ(TakeAll(feed, 9), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1, 0}));
        EXPECT_FALSE(feed.Ended());
    }
    {
        TFrameFeed feed(std::make_unique<TFakeSource>(1, 0, QSize(2, 2)), TFeedLimits{}, {});
        EXPECT_EQ(TakeAll(feed, 9), (std::vector<int>{0}));
        EXPECT_TRUE(feed.Ended());
    }
}

TEST(FrameFeedTest, AFrameThatDoesNotDecodeEndsTheAnimationThere)
{
    auto owned = std::make_unique<TFakeSource>(5, 0, QSize(2, 2));
    owned->failAt = 3;
    TFrameFeed feed(std::move(owned), TFeedLimits{}, {});
    EXPECT_EQ(TakeAll(feed, 20), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(feed.Ended());
}

// A source that waits until it is cancelled, as the helper's does for a
// frame it is slow to give.
class TStuckSource final : public IFrameSource {
public:
    int Plays() const override { return 0; }
    std::optional<TAnimationFrame> Next() override
    {
        while (!fCancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw EInvalidGraphic("cancelled");
    }
    void Rewind() override {}
    void Cancel() override { fCancelled = true; }

private:
    std::atomic<bool> fCancelled{false};
};

TEST(FrameFeedTest, SteppingAwayCancelsAFrameTheSourceIsAt)
{
    const auto start = std::chrono::steady_clock::now();
    {
        TFrameFeed feed(std::make_unique<TStuckSource>(), TFeedLimits{}, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace moravel
