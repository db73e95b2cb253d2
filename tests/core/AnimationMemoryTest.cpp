// A long animation's memory: a 500-frame 1080p GIF (8 MB a frame, 4 GB for
// all of them) played through its feed holds a few frames at a time. The
// process's peak resident memory is measured over a whole pass.
#include "core/FrameFeed.h"
#include "imaging/AnimationFrames.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace moravel {
namespace {

// AddressSanitizer keeps freed memory from reuse for a while: up to 256 MB
// of it by default, resident all the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllocatorSlackKb = 256L * 1024;
#else
constexpr long kAllocatorSlackKb = 0;
#endif

// A line of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when absent.
long StatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

TEST(AnimationMemoryTest, A500FrameFullHdGifHoldsAFewFramesAtATime)
{
    QTemporaryDir dir(QStringLiteral("/tmp/animations-long-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("long.gif"));
    const std::string command = "/usr/bin/python3 '" MORAVEL_MAKE_ANIMATIONS
                                "' --long 1920 1080 500 '" +
                                path.toStdString() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::unique_ptr<IFrameSource> source = OpenFrameSource(path);
    ASSERT_NE(source, nullptr);
    // The peak from here on (the kernel's own count, reset).
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = StatusKb("VmRSS");
    const long peakBefore = StatusKb("VmHWM");
    TFrameFeed feed(std::move(source), TFeedLimits{}, {});
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (taken < 500 && std::chrono::steady_clock::now() < deadline) {
        std::optional<TAnimationFrame> frame = feed.Take();
        if (!frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_EQ(frame->image.size(), QSize(1920, 1080));
        ++taken;
    }
    ASSERT_EQ(taken, 500);
    EXPECT_FALSE(feed.Resident());
    const long peak = StatusKb("VmHWM");
    const std::size_t frameBytes = std::size_t(1920) * 1080 * 4;
    std::printf("resident before %ld kB; peak %ld kB before, %ld kB over the pass (+%ld MB); "
                "feed's peak %zu MB (%zu frames)\n",
                before,
                peakBefore,
                peak,
                (peak - before) / 1024,
                feed.PeakBytes() >> 20,
                feed.PeakBytes() / frameBytes);
    // The kept pass gives up at 64 MB, the frames ahead stop at 32 MB; Qt's
    // reader holds a canvas or two and the file is mapped (2 MB).
    EXPECT_LE(feed.PeakBytes(), TFeedLimits{}.residentBytes + frameBytes);
    EXPECT_LT(peak - before, 200L * 1024 + kAllocatorSlackKb);
}

}  // namespace
}  // namespace moravel
