// What the prefetch worker costs the window's thread, and through what.
//
// A stand-in for the window's thread composes a 1920 x 1080 cross fade every
// 16.7 ms (blending two 24-bit frames, converting the result to 32 bits and
// handing it to a stand-in for the X server, a thread that copies each frame
// as Xvfb copies a PutImage), and records the gap between two frames and
// how late each comes. Each step of a walk takes the next picture, drops the
// old one and asks for the neighbours as the viewer does, then runs a 1000 ms
// transition and rests 500 ms. The scenarios, in turns within one run:
//   baseline      the frames alone
//   walk          the real TPictureCache prefetching a 24-megapixel JPEG a
//                 step, as the viewer runs it (worker at a lower priority,
//                 held while frames are due, picture buffers reused)
//   walk-nopause  the same without the hold
//   walk-nopool   the same without reusing buffers
//   walk-nice0    no hold, the worker put back to nice 0 (needs root)
//   walk-idle     no hold, the worker under SCHED_IDLE
//   walk-bare     no hold, no pool, nice 0: the worker as it was
//   cpu           a thread decoding the same JPEG again and again into one
//                 buffer: a worker's CPU alone, no fresh memory
//   fresh         a thread allocating 96 MB buffers as pictures were before
//                 the pool, touching every page and freeing them: a worker's
//                 fresh memory alone, no decoding
//   trim          a thread calling malloc_trim(0) every 20 ms with a decoded
//                 picture's worth of freed heap behind it
//   suspects      (not a frame run)
// and the costs of picture memory alone: first touch of a fresh buffer, its
// munmap, the pool's reuse, malloc_trim(0) after a picture.
//
// Usage: bench_worker_stall [--steps N] [--rounds R] [--period-ms P (16.667)]
//                           [--only a,b,...] (all by default)
//        bench_worker_stall --rss-walk N [--no-pool]   (peak memory of a walk)
#include "TestJpeg.h"
#include "core/PictureCache.h"
#include "core/Rendition.h"
#include "imaging/PictureBuffers.h"
#include "imaging/PictureCodecs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;
using namespace moravel::bench;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
// A frame each refresh of a 60 Hz screen; --period-ms 1 gives the 1 ms timer
// the transitions ran on before they were paced.
Clock::duration gPeriod = std::chrono::microseconds(16'667);
constexpr auto kTransition = std::chrono::milliseconds(1000);
constexpr auto kRest = std::chrono::milliseconds(500);
constexpr int kPictures = 4;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The time this thread has spent runnable but waiting for a CPU (the
// kernel's schedstat), in ms.
double ThreadQueuedMs()
{
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    unsigned long long run = 0, queued = 0;
    if (f) {
        if (std::fscanf(f, "%llu %llu", &run, &queued) != 2)
            queued = 0;
        std::fclose(f);
    }
    return double(queued) / 1e6;
}

long ThreadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The X server's share of a frame: a copy of the 32-bit frame into its own.
class TServerStandIn {
public:
    TServerStandIn() : fScreen(std::size_t(kFrameWidth) * kFrameHeight * 4)
    {
        fThread = std::thread([this] { Run(); });
    }
    ~TServerStandIn()
    {
        {
            const std::lock_guard lock(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    void Put(const std::vector<std::uint8_t>& frame)
    {
        {
            const std::lock_guard lock(fMutex);
            fFrame = &frame;
            ++fPosted;
        }
        fWake.notify_all();
    }
    // Waits until the server has copied every frame put (the frames are let
    // go after a transition).
    void Sync()
    {
        std::unique_lock lock(fMutex);
        fCopiedAll.wait(lock, [&] { return fCopied == fPosted; });
    }

private:
    void Run()
    {
        std::unique_lock lock(fMutex);
        std::uint64_t seen = 0;
        for (;;) {
            fWake.wait(lock, [&] { return fStop || fPosted != seen; });
            if (fStop)
                return;
            seen = fPosted;
            const std::vector<std::uint8_t>* frame = fFrame;
            lock.unlock();
            std::memcpy(fScreen.data(), frame->data(), std::min(frame->size(), fScreen.size()));
            lock.lock();
            fCopied = seen;
            fCopiedAll.notify_all();
        }
    }
    std::vector<std::uint8_t> fScreen;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::condition_variable fCopiedAll;
    const std::vector<std::uint8_t>* fFrame = nullptr;
    std::uint64_t fPosted = 0;
    std::uint64_t fCopied = 0;
    bool fStop = false;
    std::thread fThread;
};

struct TFrameRecord {
    double gapMs = 0;       // from the end of the frame before
    double latenessMs = 0;  // start after its due time
    double workMs = 0;      // wall time of composing it
    double workCpuMs = 0;   // the thread's CPU time in it
    double prevWorkMs = 0;  // wall time of composing the frame before
    long faults = 0;
    double queuedMs = 0;  // runnable, waiting for a CPU, since the frame before
    double atMs = 0;      // since the transition's start
};

// The window's thread during one transition: frames of a cross fade from
// `from` to `to` (24-bit), each due a period after the one before; a late
// frame skips to the next period still ahead.
class TFrameLoop {
public:
    explicit TFrameLoop(TServerStandIn& server) : fServer(server) {}

    // `eachFrame` runs before each frame is composed, as the view's
    // TransitionStep signal does.
    void Transition(const QImage& target, std::vector<TFrameRecord>& records,
                    const std::function<void()>& eachFrame = {})
    {
        // The engine's frames are made for each transition and let go after
        // it, as TTransitionEngine does.
        const std::size_t bytes24 = std::size_t(kFrameWidth) * kFrameHeight * 3;
        std::vector<std::uint8_t> start(bytes24), goal(bytes24), current(bytes24);
        std::vector<std::uint8_t> shown(std::size_t(kFrameWidth) * kFrameHeight * 4);
        std::memcpy(start.data(), fLast.empty() ? goal.data() : fLast.data(), bytes24);
        RenderTarget(target, goal);
        // No growth of the records while frames are due (the bench's own
        // mappings would wait on the memory map's lock like anyone's).
        records.reserve(records.size() + std::size_t(kTransition / gPeriod) + 16);

        const Clock::time_point begin = Clock::now();
        Clock::time_point due = begin;
        Clock::time_point lastEnd = begin;
        bool first = true;
        double prevWork = 0;
        double queuedBefore = ThreadQueuedMs();
        while (Clock::now() - begin < kTransition) {
            std::this_thread::sleep_until(due);
            const Clock::time_point woke = Clock::now();
            const double cpu = ThreadCpuMs();
            const long faults = ThreadFaults();
            if (eachFrame)
                eachFrame();
            const int alpha = int(std::min<std::int64_t>(
                256,
                std::chrono::duration_cast<std::chrono::milliseconds>(woke - begin).count() * 256 /
                    1000));
            Blend(start, goal, current, alpha);
            ToXrgb(current, shown);
            // The small allocations of a paint (events, painter state).
            for (int i = 0; i < 32; ++i) {
                std::unique_ptr<char[]> small(new char[4096]);
                small[0] = char(i);
                fSink += small[0];
            }
            fServer.Put(shown);
            const Clock::time_point end = Clock::now();
            TFrameRecord r;
            r.gapMs = first ? 0 : Ms(end - lastEnd);
            r.latenessMs = Ms(woke - due);
            r.workMs = Ms(end - woke);
            r.workCpuMs = ThreadCpuMs() - cpu;
            r.faults = ThreadFaults() - faults;
            const double queuedNow = ThreadQueuedMs();
            r.queuedMs = queuedNow - queuedBefore;
            queuedBefore = queuedNow;
            r.atMs = Ms(end - begin);
            r.prevWorkMs = prevWork;
            prevWork = r.workMs;
            if (!first)
                records.push_back(r);
            first = false;
            lastEnd = end;
            due += gPeriod;
            while (due < Clock::now())
                due += gPeriod;
        }
        fServer.Sync();
        fLast = std::move(goal);
    }

    // The frames alone, without a picture: a flat target.
    void Transition(std::vector<TFrameRecord>& records)
    {
        static const QImage flat = [] {
            QImage image(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            return image;
        }();
        Transition(flat, records);
    }

private:
    static void RenderTarget(const QImage& picture, std::vector<std::uint8_t>& goal)
    {
        if (picture.isNull())
            return;
        const int w = std::min(kFrameWidth, picture.width());
        const int h = std::min(kFrameHeight, picture.height());
        for (int y = 0; y < h; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            std::uint8_t* dst = goal.data() + std::size_t(y) * kFrameWidth * 3;
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = std::uint8_t(qRed(src[x]));
                dst[3 * x + 1] = std::uint8_t(qGreen(src[x]));
                dst[3 * x + 2] = std::uint8_t(qBlue(src[x]));
            }
        }
    }
    static void Blend(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      std::vector<std::uint8_t>& out, int alpha)
    {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::uint8_t((a[i] * (256 - alpha) + b[i] * alpha) >> 8);
    }
    static void ToXrgb(const std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& xrgb)
    {
        const std::size_t pixels = rgb.size() / 3;
        for (std::size_t i = 0; i < pixels; ++i) {
            xrgb[4 * i] = rgb[3 * i + 2];
            xrgb[4 * i + 1] = rgb[3 * i + 1];
            xrgb[4 * i + 2] = rgb[3 * i];
            xrgb[4 * i + 3] = 0xff;
        }
    }

    TServerStandIn& fServer;
    std::vector<std::uint8_t> fLast;
    int fSink = 0;
};

// Waits on the process's memory map lock, as any thread that maps or unmaps
// memory (the window's too) would meet them: a 1 MB mapping made, touched and
// removed every 5 ms on a thread of its own, timed.
class TMapProbe {
public:
    TMapProbe()
    {
        fThread = std::thread([this] {
            while (!fStop) {
                const Clock::time_point t = Clock::now();
                void* p = ::mmap(nullptr,
                                 std::size_t(1) << 20,
                                 PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS,
                                 -1,
                                 0);
                if (p != MAP_FAILED) {
                    static_cast<volatile char*>(p)[0] = 1;
                    ::munmap(p, std::size_t(1) << 20);
                }
                fTimes.push_back(Ms(Clock::now() - t));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // The times taken, once stopped.
    std::vector<double> Stop()
    {
        fStop = true;
        fThread.join();
        return std::move(fTimes);
    }

private:
    std::atomic<bool> fStop{false};
    std::vector<double> fTimes;
    std::thread fThread;
};

struct TStepCosts {
    std::vector<double> takeMs, dropMs, prefetchMs;
};

struct TScenarioResult {
    std::vector<TFrameRecord> frames;
    TStepCosts steps;
    std::vector<double> mapMs;  // TMapProbe's times
};

// A thread doing `work` over and over until stopped.
class TBackground {
public:
    explicit TBackground(std::function<void()> work) : fWork(std::move(work))
    {
        fThread = std::thread([this] {
            while (!fStop)
                fWork();
        });
    }
    ~TBackground()
    {
        fStop = true;
        fThread.join();
    }

private:
    std::function<void()> fWork;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

template <class F>
TScenarioResult Probed(const F& run)
{
    TMapProbe probe;
    TScenarioResult result = run();
    result.mapMs = probe.Stop();
    return result;
}

void Rest()
{
    std::this_thread::sleep_for(kRest);
}

TScenarioResult RunFramesOnly(TFrameLoop& loop, int steps)
{
    TScenarioResult result;
    for (int s = 0; s < steps; ++s) {
        loop.Transition(result.frames);
        Rest();
    }
    return result;
}

// How a walk runs: as the viewer runs it, or with one of its defences
// against stalls taken away.
struct TWalkOptions {
    bool pause = true;  // the worker held while frames are due
    bool pool = true;   // picture buffers reused
    // The worker put back to this nice value (needs the privilege to raise
    // a priority); unset: as the cache sets it.
    std::optional<int> workerNice;
    bool idleScheduling = false;  // the worker under SCHED_IDLE instead
};

TScenarioResult RunWalk(TFrameLoop& loop, int steps, const QStringList& paths,
                        const TWalkOptions& options)
{
    TScenarioResult result;
    const TPictureBufferLimits limits = PictureBufferLimits();
    if (!options.pool)
        SetPictureBufferLimits({0, 0, limits.idle});
    {
        TPictureCache cache(std::size_t(512) << 20, {}, [options](const QString& path) {
            if (options.workerNice && ::setpriority(PRIO_PROCESS, 0, *options.workerNice) != 0)
                std::printf("    (cannot set the worker's nice value to %d)\n",
                            *options.workerNice);
            if (options.idleScheduling) {
                const sched_param none{};
                ::sched_setscheduler(0, SCHED_IDLE, &none);
            }
            return DecodePictureFile(path);
        });
        cache.SetViewSize(QSize(kFrameWidth, kFrameHeight));
        const int n = int(paths.size());
        // Shown: the first, prepared before the walk begins.
        cache.Prefetch({paths[0]}, {}, true);
        std::optional<TPreparedPicture> shown = cache.CopyPrepared(paths[0]);
        cache.Prefetch({paths[1], paths[n - 1]}, {paths[0]});
        cache.WaitIdle();
        for (int s = 1; s <= steps; ++s) {
            const int i = s % n;
            std::optional<TPreparedPicture> taken;
            result.steps.takeMs.push_back(Ms([&] {
                const Clock::time_point t = Clock::now();
                taken = cache.CopyPrepared(paths[i]);
                if (!taken) {  // not prepared: decoded here, as the view would
                    std::printf("    step %d: not prepared\n", s);
                    taken.emplace();
                    taken->decoded = *DecodePictureFile(paths[i]);
                }
                return Clock::now() - t;
            }()));
            result.steps.dropMs.push_back(Ms([&] {
                const Clock::time_point t = Clock::now();
                shown = std::move(taken);
                return Clock::now() - t;
            }()));
            // As the window does: the hold as the transition starts, then the
            // session's request for the neighbours.
            if (options.pause)
                cache.SetForegroundBusy(true);
            result.steps.prefetchMs.push_back(Ms([&] {
                const Clock::time_point t = Clock::now();
                cache.Prefetch({paths[(i + 1) % n], paths[(i + n - 1) % n]}, {paths[i]});
                return Clock::now() - t;
            }()));
            std::function<void()> eachFrame;
            if (options.pause)
                eachFrame = [&] { cache.SetForegroundBusy(true); };
            loop.Transition(shown ? shown->fitted : QImage(), result.frames, eachFrame);
            if (options.pause)
                cache.SetForegroundBusy(false);
            Rest();
        }
    }
    SetPictureBufferLimits(limits);
    return result;
}

// The same JPEG decoded again and again into one buffer that stays mapped.
std::function<void()> DecodeLoop(const std::string& path)
{
    return [path] {
        static thread_local QImage keep;
        std::optional<TDecodedPicture> decoded = DecodePictureFile(QString::fromStdString(path));
        // Held until the next decode is done, then dropped on this thread:
        // keeps one picture's pages mapped the whole time.
        keep = std::move(decoded->image);
    };
}

void Report(const char* name, const TScenarioResult& r, const TScenarioResult& base)
{
    std::vector<double> gaps, late, queued;
    double queuedTotal = 0, gapTotal = 0;
    for (const TFrameRecord& f : r.frames) {
        gaps.push_back(f.gapMs);
        late.push_back(f.latenessMs);
        queued.push_back(f.queuedMs);
        queuedTotal += f.queuedMs;
        gapTotal += f.gapMs;
    }
    const auto worst =
        std::max_element(r.frames.begin(), r.frames.end(), [](const auto& a, const auto& b) {
            return a.gapMs < b.gapMs;
        });
    std::vector<double> baseGaps;
    for (const TFrameRecord& f : base.frames)
        baseGaps.push_back(f.gapMs);
    int over = 0;
    for (const double g : gaps)
        over += g > 34.0;
    std::printf("  %-12s frames %4zu  gap median %5.1f p99 %6.1f max %6.1f ms (%.2fx baseline's "
                "max)  over 34 ms: %d  lateness max %6.1f ms\n",
                name,
                gaps.size(),
                Percentile(gaps, 0.5),
                Percentile(gaps, 0.99),
                Percentile(gaps, 1.0),
                Percentile(gaps, 1.0) / std::max(0.001, Percentile(baseGaps, 1.0)),
                over,
                Percentile(late, 1.0));
    if (worst != r.frames.end())
        std::printf(
            "            worst frame at %6.1f ms into its transition: woke %5.1f ms late, "
            "composed in %5.1f ms wall, %5.1f ms CPU, %ld page faults; the frame before took %5.1f "
            "ms\n",
            worst->atMs,
            worst->latenessMs,
            worst->workMs,
            worst->workCpuMs,
            worst->faults,
            worst->prevWorkMs);
    std::printf("            waiting for a CPU: %.1f %% of the time, between two frames p99 %.2f "
                "max %.2f ms (%.2f ms in the worst gap)\n",
                100.0 * queuedTotal / std::max(0.001, gapTotal),
                Percentile(queued, 0.99),
                Percentile(queued, 1.0),
                worst != r.frames.end() ? worst->queuedMs : 0.0);
    if (!r.mapMs.empty())
        std::printf(
            "            a 1 MB mmap + munmap on another thread every 5 ms: median %.3f p99 "
            "%.2f max %.2f ms\n",
            Percentile(r.mapMs, 0.5),
            Percentile(r.mapMs, 0.99),
            Percentile(r.mapMs, 1.0));
    if (!r.steps.takeMs.empty())
        std::printf("            step on the window's thread: copy median %.2f max %.2f ms, "
                    "drop the shown picture median %.2f max %.2f ms, Prefetch median %.2f max "
                    "%.2f ms\n",
                    Median(r.steps.takeMs),
                    Percentile(r.steps.takeMs, 1.0),
                    Median(r.steps.dropMs),
                    Percentile(r.steps.dropMs, 1.0),
                    Median(r.steps.prefetchMs),
                    Percentile(r.steps.prefetchMs, 1.0));
}

void Append(TScenarioResult& into, TScenarioResult&& from)
{
    into.frames.insert(into.frames.end(), from.frames.begin(), from.frames.end());
    into.mapMs.insert(into.mapMs.end(), from.mapMs.begin(), from.mapMs.end());
    auto add = [](std::vector<double>& a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
    };
    add(into.steps.takeMs, from.steps.takeMs);
    add(into.steps.dropMs, from.steps.dropMs);
    add(into.steps.prefetchMs, from.steps.prefetchMs);
}

// The costs of picture memory, each timed alone with nothing beside it.
void TimeSuspects(const std::string& jpeg)
{
    constexpr int kRepeats = 7;
    const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
    std::vector<double> freshHuge, freshSmall, again, dropHuge, dropSmall, dropPopulated;
    std::vector<double> poolDrop, poolTake, poolTouch, trimAfter, trimIdle;
    for (int r = 0; r < kRepeats; ++r) {
        // A fresh 96 MB buffer as pictures had it before the pool (2 MB
        // aligned, marked for huge pages), and plain malloc's: first touch,
        // touching again, and the free (munmap).
        unsigned char* huge = NewBuffer(bytes, true);
        freshHuge.push_back(Milliseconds([&] { std::memset(huge, r, bytes); }));
        again.push_back(Milliseconds([&] { std::memset(huge, r + 1, bytes); }));
        dropHuge.push_back(Milliseconds([&] { std::free(huge); }));
        unsigned char* small = NewBuffer(bytes, false);
        freshSmall.push_back(Milliseconds([&] { std::memset(small, r, bytes); }));
        dropSmall.push_back(Milliseconds([&] { std::free(small); }));
        void* populated = ::mmap(nullptr,
                                 bytes,
                                 PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                                 -1,
                                 0);
        if (populated != MAP_FAILED)
            dropPopulated.push_back(Milliseconds([&] { ::munmap(populated, bytes); }));
        // Through the pool: the drop, the next picture's allocation, its
        // first touch.
        QImage picture = AllocatePicture(kWidth, kHeight, QImage::Format_RGB32);
        std::memset(picture.bits(), r, bytes);
        poolDrop.push_back(Milliseconds([&] { picture = QImage(); }));
        poolTake.push_back(Milliseconds(
            [&] { picture = AllocatePicture(kWidth, kHeight, QImage::Format_RGB32); }));
        poolTouch.push_back(Milliseconds([&] { std::memset(picture.bits(), r + 1, bytes); }));
        picture = QImage();
        // malloc_trim(0) as the worker calls it: after a picture it decoded
        // and rendered was dropped on another thread.
        TDecodedPicture decoded;
        QImage fitted;
        std::thread([&] {
            decoded = *DecodePictureFile(QString::fromStdString(jpeg));
            const double zoom = FittedZoom(decoded.image.size(), QSize(kFrameWidth, kFrameHeight));
            fitted = MakeRendition(
                decoded.image, zoom / 100.0, DisplaySizeAt(decoded.image.size(), zoom));
        }).join();
        decoded = TDecodedPicture();
        fitted = QImage();
        std::thread([&] {
            trimAfter.push_back(Milliseconds([] { ::malloc_trim(0); }));
            trimIdle.push_back(Milliseconds([] { ::malloc_trim(0); }));
        }).join();
    }
    std::printf("  picture memory timed alone, %d repeats, median (max):\n", kRepeats);
    auto line = [](const char* what, const std::vector<double>& v) {
        std::printf("    %-66s %7.2f ms (%7.2f)\n", what, Median(v), Percentile(v, 1.0));
    };
    line("first touch of a fresh 96 MB buffer marked for huge pages", freshHuge);
    line("first touch of a fresh 96 MB buffer, plain malloc", freshSmall);
    line("touching a buffer again (no faults)", again);
    line("free of the buffer marked for huge pages (munmap)", dropHuge);
    line("free of the plain malloc'd buffer (munmap)", dropSmall);
    line("munmap of a 96 MB mapping made with MAP_POPULATE", dropPopulated);
    line("dropping a pooled picture (back to the pool)", poolDrop);
    line("AllocatePicture served by the pool", poolTake);
    line("first touch of the pooled picture", poolTouch);
    line("malloc_trim(0) after a decoded picture was dropped", trimAfter);
    line("malloc_trim(0) again, nothing new freed", trimIdle);
}

// The process's memory figure `field` of /proc/self/status ("VmHWM:") in MB.
double StatusMb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    double kb = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            kb = std::atof(line + std::strlen(field));
    if (f)
        std::fclose(f);
    return kb / 1024.0;
}

// A walk of `steps` steps as fast as the worker prepares them, no frames:
// the peak resident memory it leaves, with the pool or without.
void RssWalk(int steps, const QStringList& paths, bool pool)
{
    if (!pool)
        SetPictureBufferLimits({0, 0, PictureBufferLimits().idle});
    TPictureCache cache(std::size_t(512) << 20);
    cache.SetViewSize(QSize(kFrameWidth, kFrameHeight));
    const int n = int(paths.size());
    std::optional<TPreparedPicture> shown;
    for (int s = 0; s <= steps; ++s) {
        const int i = s % n;
        shown = cache.CopyPrepared(paths[i]);
        if (!shown) {
            shown.emplace();
            shown->decoded = *DecodePictureFile(paths[i]);
        }
        cache.Prefetch({paths[(i + 1) % n], paths[(i + n - 1) % n]}, {paths[i]});
        cache.WaitIdle();
        if (s == 4 || s == steps)
            std::printf("  after %3d steps: VmRSS %6.1f MB, peak (VmHWM) %6.1f MB\n",
                        s,
                        StatusMb("VmRSS:"),
                        StatusMb("VmHWM:"));
    }
    const TPictureBufferStats stats = PictureBufferStats();
    std::printf("  pool %s: %llu buffers mapped, %llu reused, %llu unmapped, %zu held (%.1f MB)\n",
                pool ? "on" : "off",
                static_cast<unsigned long long>(stats.mapped),
                static_cast<unsigned long long>(stats.reused),
                static_cast<unsigned long long>(stats.unmapped),
                stats.pooled,
                double(stats.pooledBytes) / double(1 << 20));
}

}  // namespace

int main(int argc, char* argv[])
{
    int steps = 8;
    int rounds = 2;
    std::string only;
    int rssWalk = 0;
    bool rssPool = true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no-pool")
            rssPool = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rss-walk")
            rssWalk = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--steps")
            steps = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--period-ms")
            gPeriod = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(std::max(0.1, std::atof(argv[i + 1]))));
        else if (flag == "--only")
            only = std::string(",") + argv[i + 1] + ",";
    }
    QCoreApplication app(argc, argv);
    auto wanted = [&](const char* name) {
        return only.empty() || only.find(std::string(",") + name + ",") != std::string::npos;
    };

    // The pictures, made once and kept in /tmp between runs.
    QStringList paths;
    for (int i = 0; i < kPictures; ++i) {
        const std::string path = "/tmp/moravel-stall-24mp-" + std::to_string(i) + ".jpg";
        if (!QFile::exists(QString::fromStdString(path)))
            WriteTestJpeg(path, unsigned(i));
        paths << QString::fromStdString(path);
    }
    if (rssWalk > 0) {
        std::printf("A walk of %d steps over 24-megapixel JPEGs, no frames:\n", rssWalk);
        RssWalk(rssWalk, paths, rssPool);
        return 0;
    }

    std::printf("Frames every %.1f ms of a 1920 x 1080 cross fade (1000 ms transitions, 500 ms "
                "rests) on the window thread's stand-in, %d steps x %d rounds, 24-megapixel "
                "JPEGs (%d x %d)\n",
                Ms(gPeriod),
                steps,
                rounds,
                kWidth,
                kHeight);
    TServerStandIn server;
    TFrameLoop loop(server);
    std::map<std::string, TScenarioResult> results;
    const std::string jpeg = paths[0].toStdString();
    for (int r = 0; r < rounds; ++r) {
        if (wanted("baseline"))
            Append(results["baseline"], Probed([&] { return RunFramesOnly(loop, steps); }));
        if (wanted("walk"))
            Append(results["walk"],
                   Probed([&] { return RunWalk(loop, steps, paths, TWalkOptions()); }));
        auto walk =
            [&](const char* name, bool pause, bool pool, std::optional<int> nice, bool idle) {
                if (wanted(name))
                    Append(results[name], Probed([&] {
                               return RunWalk(loop, steps, paths, {pause, pool, nice, idle});
                           }));
            };
        walk("walk-nopause", false, true, std::nullopt, false);
        walk("walk-nopool", true, false, std::nullopt, false);
        walk("walk-nice0", false, true, 0, false);
        walk("walk-idle", false, true, std::nullopt, true);
        walk("walk-bare", false, false, 0, false);
        if (wanted("cpu")) {
            const TBackground worker(DecodeLoop(jpeg));
            Append(results["cpu"], Probed([&] { return RunFramesOnly(loop, steps); }));
        }
        if (wanted("fresh")) {
            const TBackground worker([] {
                // As pictures were allocated before the pool: 2 MB aligned,
                // marked for huge pages, freed after.
                const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
                unsigned char* picture = NewBuffer(bytes, true);
                std::memset(picture, 1, bytes);
                std::free(picture);
            });
            Append(results["fresh"], Probed([&] { return RunFramesOnly(loop, steps); }));
        }
        if (wanted("trim")) {
            const TBackground worker([] {
                {
                    // A picture's worth of heap chunks, freed again.
                    std::vector<std::unique_ptr<char[]>> chunks;
                    for (int i = 0; i < 2000; ++i) {
                        chunks.emplace_back(new char[16384]);
                        std::memset(chunks.back().get(), 1, 16384);
                    }
                }
                ::malloc_trim(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
            Append(results["trim"], Probed([&] { return RunFramesOnly(loop, steps); }));
        }
    }
    const TScenarioResult base =
        results.count("baseline") ? results["baseline"] : TScenarioResult();
    for (const char* name : {"baseline",
                             "walk",
                             "walk-nopause",
                             "walk-nopool",
                             "walk-nice0",
                             "walk-idle",
                             "walk-bare",
                             "cpu",
                             "fresh",
                             "trim"})
        if (results.count(name))
            Report(name, results[name], base);
    if (wanted("suspects"))
        TimeSuspects(jpeg);
    return 0;
}
