// Transition frame costs, as ratios to a memcpy of one frame measured in the
// same run, and against the obvious Qt way of drawing the same frame (QPainter
// on the same 24-bit frames: drawImage with opacity, drawImage at an offset,
// setPixel, or a QRegion built rectangle by rectangle or from a QPolygon as
// the clip of a drawImage). Single thread; run it pinned to one core for
// steady figures: taskset -c 1 ./transitions_bench
//
// Region effects are timed as the engine's tick from the state of the tick
// before it (they copy only what that tick did not); the notes give the
// region's building time and the whole region copied for comparison.
//
//   transitions_bench [--quick | --4k] [--effect NAME]
//   (--quick: 1920 x 1080 only, shorter timing; --effect: the effects whose
//   Options caption contains NAME in any case, "present" for the presenting rows)
#include "transitions/CpuFeatures.h"
#include "transitions/Effects.h"
#include "transitions/FramePresent.h"
#include "transitions/TransitionEngine.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

using namespace moravel;

namespace {

double gMinSeconds = 0.25;

// Fastest time of one call, in milliseconds (the machine is shared, and the
// fastest run is the one least disturbed by others). setup runs before every call,
// outside the timing.
double TimeMs(const std::function<void()>& body, const std::function<void()>& setup = {})
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> samples;
    if (setup)
        setup();
    body();  // warm up: page faults, caches
    const auto begin = Clock::now();
    while (samples.size() < 5 ||
           (std::chrono::duration<double>(Clock::now() - begin).count() < gMinSeconds &&
            samples.size() < 2000)) {
        if (setup)
            setup();
        const auto t0 = Clock::now();
        body();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return *std::min_element(samples.begin(), samples.end());
}

class TBenchHost final : public ITransitionHost {
public:
    int W = 0, H = 0;
    bool Target = false;
    int ClientWidth() const override { return W; }
    int ClientHeight() const override { return H; }
    void RenderDisplayTo(TFrame& f) override
    {
        // Two different pictures with some structure (diagonal bands).
        for (int y = 0; y < f.Height(); ++y) {
            std::uint8_t* p = f.Row(y);
            for (int x = 0; x < f.Width(); ++x, p += 3) {
                const int v = Target ? (x + 2 * y) : (3 * x - y);
                p[0] = static_cast<std::uint8_t>(v);
                p[1] = static_cast<std::uint8_t>(v >> 1);
                p[2] = static_cast<std::uint8_t>(Target ? 200 : 30);
            }
        }
    }
    void SuspendPainting() override {}
    void ResumePainting() override {}
    void RefreshDisplay() override {}
    void PresentFrame(const TFrame&) override {}
};

class TNoTimer final : public ITransitionTimer {
public:
    void SetInterval(int) override {}
    void SetEnabled(bool) override {}
};

class TNoClock final : public ITickCounter {
public:
    std::uint32_t TickCount() override { return 0; }
};

QImage Wrap(TFrame& f)
{
    return QImage(
        f.Bits(), f.Width(), f.Height(), static_cast<qsizetype>(f.Stride()), QImage::Format_RGB888);
}

// Whether `filter` (from --effect) picks `name`: none given, or a part of the
// name in any case.
bool Picks(const char* filter, std::string_view name)
{
    if (filter == nullptr)
        return true;
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    return lower(name).find(lower(filter)) != std::string::npos;
}

// The obvious Qt way to draw one frame of an effect into current.
void QtWay(std::uint8_t code, int p, QImage& current, const QImage& start, const QImage& target)
{
    const int W = current.width(), H = current.height();
    if (code == ttRandomPoints) {
        // The per-pixel way: setPixel with the target's pixel, same draws as ours.
        return;
    }
    QPainter painter(&current);
    switch (code) {
    case ttCrossDissolve:
        painter.drawImage(0, 0, start);
        painter.setOpacity(p / 1024.0);
        painter.drawImage(0, 0, target);
        return;
    // Two sub-images, each drawn where it shows.
    case ttMoveLeftRight1: {
        const int c = (p * W) >> 10;
        painter.drawImage(QRect(0, 0, c, H), target, QRect(W - c, 0, c, H));
        painter.drawImage(QRect(c, 0, W - c, H), start, QRect(0, 0, W - c, H));
        return;
    }
    case ttMoveRightLeft1: {
        const int c = ((1024 - p) * W) >> 10;
        painter.drawImage(QRect(0, 0, c, H), start, QRect(W - c, 0, c, H));
        painter.drawImage(QRect(c, 0, W - c, H), target, QRect(0, 0, W - c, H));
        return;
    }
    default:
        break;
    }
    const TRect frame{0, 0, W, H};
    const int percent = PercentOfProgress(p);
    const TEffectGeometry g = EffectGeometry(frame, percent);
    QRegion rgn;
    switch (code) {
    case ttHorizontalBlinds: {
        const int pitch = BlindsPitch(g.H, g.StepUnit), open = pitch * percent / 100;
        for (int y = 0; y < H; y += pitch)
            rgn += QRect(0, y, W, open);
        break;
    }
    case ttVerticalBlinds: {
        const int pitch = BlindsPitch(g.W, g.StepUnit), open = pitch * percent / 100;
        for (int x = 0; x < W; x += pitch)
            rgn += QRect(x, 0, open, H);
        break;
    }
    case ttSweepClockwise: {
        TPoint pts[102];
        const std::size_t n = SectorPolygon(frame, percent, pts);
        QPolygon poly;
        for (std::size_t i = 0; i < n; ++i)
            poly << QPoint(pts[i].X, pts[i].Y);
        rgn = QRegion(poly, Qt::WindingFill);
        break;
    }
    case ttShreddedFromTop: {
        const int c = WipeParams(g.H, g.RevealHeight).ShredJitter;
        for (int x = 0; x < W; x += 5) {
            const int d1 = static_cast<int>(Random(c)), d2 = static_cast<int>(Random(c));
            const int bottom = g.RevealHeight + d1 - d2;
            if (bottom > 0)
                rgn += QRect(x, 0, 5 + W % 5, bottom);
        }
        break;
    }
    case ttSpeckledWipeFromTop: {
        const TWipeParams w = WipeParams(g.H, g.RevealHeight);
        const int f = w.SpeckleSize, Y = g.RevealHeight;
        for (int x = 0; x < W; x += f / 2) {
            if (Y > 0)
                rgn += QRect(x, 0, f, Y);
            for (int i = w.SpeckleCells; i >= 1; --i) {
                const std::uint32_t r = Random(i);
                if (r == 0 || (r == 1 && i <= w.SpeckleThreshold))
                    rgn += QRect(x, Y + (i - 1) * f, f, f);
            }
        }
        break;
    }
    }
    painter.setClipRegion(rgn);
    painter.drawImage(0, 0, target);
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false, only4k = false;
    const char* only = nullptr;  // effects whose name contains this
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--4k") == 0)
            only4k = true;
        else if (std::strcmp(argv[i], "--effect") == 0 && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: transitions_bench [--quick | --4k] [--effect NAME]\n");
            return 2;
        }
    }
    if (quick)
        gMinSeconds = 0.05;
    std::printf("cross fade kernel: %s; single thread; best of repeated runs\n\n",
                CrossFadeKernelName());

    struct TSize {
        int W, H;
    };
    const std::vector<TSize> sizes = quick    ? std::vector<TSize>{{1920, 1080}}
                                     : only4k ? std::vector<TSize>{{3840, 2160}}
                                              : std::vector<TSize>{{1920, 1080}, {3840, 2160}};
    const int progresses[] = {256, 512, 1000};
    constexpr int kTickStep = 16;  // one 60 Hz display frame of a 1000 ms transition

    for (const TSize sz : sizes) {
        TBenchHost host;
        host.W = sz.W;
        host.H = sz.H;
        TNoTimer timer;
        TNoClock clock;
        TTransitionEngine e(host, timer, clock);

        // Baseline: memcpy of one frame between two frames of this size.
        TFrame a(sz.W, sz.H), b(sz.W, sz.H);
        std::memset(a.Bits(), 1, a.SizeBytes());
        // The baseline is timed longer than the rows below: every ratio rests on it.
        const double savedMin = gMinSeconds;
        gMinSeconds = std::max(1.0, 4 * gMinSeconds);
        const double memcpyMs = TimeMs([&] { std::memcpy(b.Bits(), a.Bits(), a.SizeBytes()); });
        gMinSeconds = savedMin;
        std::printf("== %d x %d: one frame %.1f MB, memcpy %.3f ms ==\n",
                    sz.W,
                    sz.H,
                    static_cast<double>(a.SizeBytes()) / 1e6,
                    memcpyMs);
        std::printf("%-18s %5s %10s %8s %10s %9s   %s\n",
                    "effect",
                    "p",
                    "ours ms",
                    "x memcpy",
                    "Qt way ms",
                    "Qt / ours",
                    "notes");

        for (const TEffectEntry& effect : kEffects) {
            const std::uint8_t code = effect.code;
            if (!Picks(only, effect.caption))
                continue;
            for (int p : progresses) {
                host.Target = false;
                SnapshotForTransition(e);
                host.Target = true;
                PlayTransition(e, code, 1000);
                // Build the state up as the ticks would, then time one tick's frame.
                SetRandSeed(12345);
                for (int q = 0; q < p; q += kTickStep)
                    e.ComposeFrame(q);
                const int prev = std::max(0, p - kTickStep);
                std::string notes;
                double ours;
                if (code == ttRandomPoints) {
                    const std::int32_t before = RandomPointsTotal(sz.W, prev);
                    e.ComposeFrame(prev);
                    ours = TimeMs([&] { e.ComposeFrame(p); }, [&] { e.PointsDrawn = before; });
                    const double draws = double(RandomPointsTotal(sz.W, p) - before) * sz.H;
                    char buf[96];
                    std::snprintf(buf,
                                  sizeof buf,
                                  "%.0f draws (p %d..%d), %.2f ms per million draws",
                                  draws,
                                  prev,
                                  p,
                                  ours / draws * 1e6);
                    notes = buf;
                } else if (FindEffect(code) && FindEffect(code)->Draw) {
                    // The engine's tick from the state of the tick before it
                    // (which it reaches again before every timed one): the
                    // region effects copy only what that tick did not.
                    ours = TimeMs([&] { e.ComposeFrame(p); }, [&] { e.ComposeFrame(prev); });
                } else {
                    ours = TimeMs([&] { e.ComposeFrame(p); });
                }
                // Region building alone, and the whole region copied every
                // tick as a surface without the engine's bookkeeping does.
                if (FindEffect(code) && FindEffect(code)->Draw) {
                    TRegionBuilder builder;
                    TEffectScratch scratch;
                    TRegion region;
                    const TRect frame{0, 0, sz.W, sz.H};
                    const int percent = PercentOfProgress(p);
                    const double buildMs = TimeMs([&] {
                        switch (code) {
                        case ttHorizontalBlinds:
                            HorizontalBlindsRegion(builder, region, frame, percent);
                            break;
                        case ttVerticalBlinds:
                            VerticalBlindsRegion(builder, region, frame, percent);
                            break;
                        case ttSweepClockwise:
                            SectorRegion(builder, region, frame, percent);
                            break;
                        case ttShreddedFromTop:
                            ShredRegion(scratch, region, frame, percent);
                            break;
                        case ttSpeckledWipeFromTop:
                            SpeckleRegion(builder, scratch, region, frame, percent);
                            break;
                        }
                    });
                    TFrameSurface whole;
                    whole.Frame = &e.CurrentFrame;
                    const double wholeMs = TimeMs(
                        [&] { FindEffect(code)->Draw(whole, e.TargetFrame, frame, percent); });
                    char buf[160];
                    std::snprintf(buf,
                                  sizeof buf,
                                  "region %.3f ms, %zu bands, %zu boxes; whole region copied %.3f "
                                  "ms = %.2f x memcpy",
                                  buildMs,
                                  region.Bands().size(),
                                  region.Spans().size(),
                                  wholeMs,
                                  wholeMs / memcpyMs);
                    notes = buf;
                }

                // The obvious Qt way on the same frames.
                QImage cur = Wrap(e.CurrentFrame);
                const QImage start = Wrap(e.StartFrame), target = Wrap(e.TargetFrame);
                double qt;
                if (code == ttRandomPoints) {
                    const std::int32_t n =
                        RandomPointsTotal(sz.W, p) - RandomPointsTotal(sz.W, prev);
                    qt = TimeMs([&] {
                        for (int y = 0; y < sz.H; ++y)
                            for (int k = 0; k < n; ++k) {
                                const int x = static_cast<int>(Random(sz.W));
                                cur.setPixel(x, y, target.pixel(x, y));
                            }
                    });
                } else {
                    qt = TimeMs([&] { QtWay(code, p, cur, start, target); });
                }
                std::printf("%-18s %5d %10.3f %8.2f %10.3f %9.1f   %s\n",
                            effect.caption,
                            p,
                            ours,
                            ours / memcpyMs,
                            qt,
                            qt / ours,
                            notes.c_str());
                std::fflush(stdout);
            }
        }

        // Cross fade kernels side by side (p = 512).
        if (Picks(only, FindEffectByCode(ttCrossDissolve)->caption)) {
            host.Target = false;
            SnapshotForTransition(e);
            host.Target = true;
            PlayTransition(e, ttCrossDissolve, 1000);
            const std::size_t bytes = 3 * static_cast<std::size_t>(sz.W);
            auto kernelMs = [&](TCrossFadeRun run) {
                return TimeMs([&] {
                    for (int y = 0; y < sz.H; ++y)
                        run(e.CurrentRows[y], e.StartRows[y], e.TargetRows[y], bytes, 512);
                    CrossFadeStreamFence();
                });
            };
            std::vector<std::pair<const char*, TCrossFadeRun>> kernels{
                {"scalar", &CrossFadeRunScalar}};
#if defined(__x86_64__) || defined(__i386__)
            kernels.push_back({"sse2", &CrossFadeRunSse2});
            if (CpuHas(TInstructionSet::Avx2)) {
                kernels.push_back({"avx2", &CrossFadeRunAvx2});
                kernels.push_back({"avx2 nt", &CrossFadeRunAvx2Stream});
            }
            if (CpuHas(TInstructionSet::Avx512)) {
                kernels.push_back({"avx512", &CrossFadeRunAvx512});
                kernels.push_back({"avx512 nt", &CrossFadeRunAvx512Stream});
            }
#endif
            for (auto& [name, run] : kernels) {
                const double ms = kernelMs(run);
                std::printf("cross fade %-9s %10.3f ms  %6.2f x memcpy\n", name, ms, ms / memcpyMs);
            }
        }

        // Presenting: the 24-bit frame painted into window-format images.
        if (Picks(only, "present")) {
            host.Target = false;
            SnapshotForTransition(e);
            const QImage frame = Wrap(e.StartFrame);
            for (QImage::Format fmt : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                QImage window(sz.W, sz.H, fmt);
                window.fill(Qt::black);
                const double ms = TimeMs([&] {
                    QPainter painter(&window);
                    painter.drawImage(0, 0, frame);
                });
                std::printf("present RGB888 -> %-28s %8.3f ms  %6.2f x memcpy\n",
                            fmt == QImage::Format_RGB32 ? "RGB32" : "ARGB32_Premultiplied",
                            ms,
                            ms / memcpyMs);
            }
            // Our conversion into a window-format image, and with the blit of
            // that image into the window's surface that painting it costs.
            {
                QImage converted(sz.W, sz.H, QImage::Format_RGB32);
                const double convertMs = TimeMs([&] {
                    ConvertFrameToXrgb32(
                        e.StartFrame, converted.bits(), converted.bytesPerLine(), sz.W, sz.H);
                });
                std::printf("present ConvertFrameToXrgb32 -> %-14s %8.3f ms  %6.2f x memcpy\n",
                            "RGB32",
                            convertMs,
                            convertMs / memcpyMs);
                QImage window(sz.W, sz.H, QImage::Format_ARGB32_Premultiplied);
                const double blitMs = TimeMs([&] {
                    QPainter painter(&window);
                    painter.drawImage(0, 0, converted);
                });
                std::printf("  + drawImage RGB32 -> ARGB32_Premultiplied %8.3f ms, together %6.2f "
                            "x memcpy\n",
                            blitMs,
                            (convertMs + blitMs) / memcpyMs);
            }
            // For comparison: the same frame in blue, green, red order.
            const QImage bgr(e.StartFrame.Bits(),
                             sz.W,
                             sz.H,
                             static_cast<qsizetype>(e.StartFrame.Stride()),
                             QImage::Format_BGR888);
            QImage window(sz.W, sz.H, QImage::Format_RGB32);
            const double ms = TimeMs([&] {
                QPainter painter(&window);
                painter.drawImage(0, 0, bgr);
            });
            std::printf("present BGR888 -> %-28s %8.3f ms  %6.2f x memcpy (byte order not used)\n",
                        "RGB32",
                        ms,
                        ms / memcpyMs);
        }
        std::printf("\n");
    }
    return 0;
}
