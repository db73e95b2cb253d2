// The soak run: the real main window on Qt's offscreen platform, over a
// folder of mixed pictures (JPEGs with and without EXIF, one stored on its
// side, TIFF, BMP, GIF and broken files), with random transitions of a short
// duration, the EXIF overlay on and the slide show running. It makes a given
// number of picture changes through the show's tick, lets the event loop
// run each transition to its end, and samples the resident memory every so
// many changes. It fails when the program reports anything but the broken
// files, when a transition does not end, or when the resident memory grows
// more than the bound after the warm-up.
//   moravel_soak [--changes N] [--every K] [--warmup W] [--bound-mib M] [--duration MS]
#include "app/SlideMain.h"
#include "transitions/TransitionEngine.h"
#include "widgets/ErrorReport.h"
#include "widgets/OverlayLabel.h"
#include "widgets/PictureView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace moravel;

namespace {

// The files of the album.
constexpr int kAlbumSize = 14;

struct TOptions {
    long changes = 10000;
    long every = 500;
    long warmup = 2000;
    long boundMiB = 16;
    int duration = 20;
};

bool ParseOptions(int argc, char** argv, TOptions& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            return false;
        if (!std::strcmp(argv[i], "--changes"))
            options.changes = value;
        else if (!std::strcmp(argv[i], "--every"))
            options.every = value;
        else if (!std::strcmp(argv[i], "--warmup"))
            options.warmup = value;
        else if (!std::strcmp(argv[i], "--bound-mib"))
            options.boundMiB = value;
        else if (!std::strcmp(argv[i], "--duration"))
            options.duration = static_cast<int>(value);
        else
            return false;
    }
    return argc % 2 == 1;
}

// Resident memory in KiB, from the kernel's page counts.
long ResidentKiB()
{
    long size = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the allocator has handed out and not had back, in KiB: live heap,
// whatever the allocator keeps resident around it. Counts the main arena
// and the large blocks mapped apart; other threads' arenas only with
// MALLOC_ARENA_MAX=1.
long HeapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

bool Copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (QFile::copy(from, to))
        return true;
    std::fprintf(stderr, "cannot copy %s\n", qPrintable(from));
    return false;
}

// A picture of a given size with bands and a diagonal, so no two look alike
// and the codecs do real work.
QImage Drawn(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    for (int y = 0; y < height; y += 40)
        painter.fillRect(0, y, width, 20, colour.darker(150));
    painter.setPen(QPen(Qt::white, 9));
    painter.drawLine(0, 0, width, height);
    return image;
}

// The folder the show goes round: what the picture list steps through
// (*.jpg, *.tif, *.bmp, *.gif), broken files included. The number of broken
// files goes to `broken`.
bool MakeAlbum(const QString& folder, int& broken)
{
    const QString source = QStringLiteral(MORAVEL_SOURCE_DIR);
    const QString album = source + QStringLiteral("/assets/sample-album/");
    const QString exif = source + QStringLiteral("/tests/fixtures/exif/");
    const QString pictures = source + QStringLiteral("/tests/fixtures/pictures/");
    const struct {
        QString from;
        const char* to;
    } copies[] = {
        {album + "01-dawn.jpg", "01-dawn.jpg"},
        {album + "02-meadow.jpg", "02-meadow.jpg"},
        {album + "04-tower.jpg", "04-tower-orientation6.jpg"},
        {exif + "digicam-Canon_PowerShotG2-IMG_0308.JPG", "05-canon.jpg"},
        {exif + "digicam-Olympus_C-3000-PA250004.JPG", "06-olympus.jpg"},
        {pictures + "orient6.tif", "07-orient6.tif"},
        {pictures + "pattern.gif", "08-pattern.gif"},
        {pictures + "pattern.bmp", "09-pattern.bmp"},
        {pictures + "cut-in-tables.jpg", "10-cut-in-tables.jpg"},
    };
    for (const auto& copy : copies)
        if (!Copy(copy.from, folder + QLatin1Char('/') + QLatin1String(copy.to)))
            return false;
    if (!Drawn(1600, 1200, QColor(40, 90, 160)).save(folder + "/11-large.bmp") ||
        !Drawn(1024, 768, QColor(160, 90, 40)).save(folder + "/12-drawn.tif") ||
        !Drawn(2000, 1500, QColor(60, 140, 60)).save(folder + "/13-large.jpg", "JPEG", 85))
        return false;
    // Broken: bytes that are no picture behind a picture's name, and an
    // empty file.
    QFile garbage(folder + "/14-garbage.gif");
    if (!garbage.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < 5000; ++i)
        garbage.putChar(static_cast<char>((i * 7919) & 0xFF));
    garbage.close();
    QFile empty(folder + "/15-empty.bmp");
    if (!empty.open(QIODevice::WriteOnly))
        return false;
    empty.close();
    broken = 3;  // the cut JPEG, the garbage GIF and the empty BMP
    return QDir(folder).entryList(QDir::Files).size() == kAlbumSize;
}

}  // namespace

int main(int argc, char** argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: moravel_soak [--changes N] [--every K] [--warmup W] [--bound-mib M] "
                     "[--duration MS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 2;
    // Settings of its own: random transitions, the overlay opaque, looping
    // so the show goes on for ever, pictures turned upright.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    QDir(scratch.path()).mkpath(QStringLiteral("Tarnwick"));
    QDir(scratch.path()).mkpath(QStringLiteral("album"));
    {
        QFile conf(scratch.path() + QStringLiteral("/Tarnwick/Moravel.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return 2;
        conf.write("[General]\nImageTime=2\nTransitionType=10\nTransitionSpeed=100\nBGColor=0\n"
                   "AutoLoop=1\nAutoRotate=1\nEXIFBackground=1\n");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Moravel"));
    QApplication::setOrganizationName(QStringLiteral("Tarnwick"));

    const QString folder = scratch.path() + QStringLiteral("/album");
    int brokenFiles = 0;
    if (!MakeAlbum(folder, brokenFiles)) {
        std::fprintf(stderr, "cannot make the album in %s\n", qPrintable(folder));
        return 2;
    }

    // The error report and plain messages are recorded, not shown.
    long errors = 0;
    long plain = 0;
    std::set<QString> texts;
    SetMessageRecorder([&](TMessageKind kind, const QString& text) {
        ++(kind == TMessageKind::Error ? errors : plain);
        texts.insert(text);
    });

    TfrmMoraSlideShow w(QStringList{folder + QStringLiteral("/01-dawn.jpg")});
    w.show();
    QElapsedTimer clock;
    clock.start();
    while (w.FirstShown == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (w.FirstShown == 0) {
        std::fprintf(stderr, "FAIL the start-up never ran\n");
        return 1;
    }
    w.SetTransitionDuration(options.duration);
    w.ShowEXIF1->trigger();
    w.Auto1->trigger();
    if (!w.Timer1->isActive()) {
        std::fprintf(stderr, "FAIL the slide show did not start\n");
        return 1;
    }
    long ownTicks = 0;
    QObject::connect(w.Timer1, &QTimer::timeout, [&] { ++ownTicks; });

    TTransitionEngine& engine = w.Image1->Engine();
    std::set<int> codes;
    long stuck = 0;
    // Resident memory is read after every change; each sample line gives it
    // as it stands and the highest it stood since the last line. Which
    // picture is shown at a sample moves the first by up to the largest
    // picture's size; the highest over a stretch does not. During the
    // warm-up the allocator's arenas and the prefetch cache settle (the
    // plateau can rise by one large picture); the highest then is the
    // baseline the rest of the run is held to.
    long baseline = 0;
    long peakAfterWarmup = 0;
    long stretchPeak = 0;
    std::printf(
        "%8s %12s %16s %13s %9s\n", "changes", "RSS KiB", "highest RSS KiB", "heap KiB", "seconds");
    std::printf("%8d %12ld %16s %13ld %9.1f\n", 0, ResidentKiB(), "", HeapInUseKiB(), 0.0);
    // A tick changed the picture when the view announced a new one (a
    // picture turned upright announces itself twice); a broken file's tick
    // changes nothing.
    long announced = 0;
    QObject::connect(w.Image1, &TPictureView::ImageChange, [&] { ++announced; });
    long changes = 0;
    long ticks = 0;
    long nextSample = options.every;
    clock.restart();
    while (changes < options.changes) {
        // The show's tick, as the timer runs it.
        const long before = announced;
        RunReported([&] { w.Timer1Timer(); });
        ++ticks;
        QElapsedTimer transition;
        transition.start();
        // A picture the worker had not prepared comes through the event
        // loop, and its transition starts then.
        while (w.Session().Pending() && transition.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        codes.insert(w.CurrentTransition);
        while (engine.Running && transition.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (engine.Running || w.Session().Pending())
            ++stuck;
        if (announced > before)
            ++changes;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long rss = ResidentKiB();
        stretchPeak = std::max(stretchPeak, rss);
        if (changes < nextSample)
            continue;
        std::printf("%8ld %12ld %16ld %13ld %9.1f\n",
                    nextSample,
                    rss,
                    stretchPeak,
                    HeapInUseKiB(),
                    static_cast<double>(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
        if (nextSample <= options.warmup)
            baseline = std::max(baseline, stretchPeak);
        else
            peakAfterWarmup = std::max(peakAfterWarmup, stretchPeak);
        stretchPeak = 0;
        nextSample += options.every;
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    SetMessageRecorder({});

    int failures = 0;
    std::printf("%ld picture changes from %ld ticks in %.1f s (%.1f ms a change); the show's own "
                "timer ticked %ld times among them\n",
                changes,
                ticks,
                seconds,
                1000.0 * seconds / static_cast<double>(changes),
                ownTicks);
    std::printf("reports: %ld errors, %ld plain messages; transition codes drawn: %zu\n",
                errors,
                plain,
                codes.size());
    for (const QString& text : texts)
        std::printf("  report: %s\n", qPrintable(text));
    // Each broken file is reported on each visit, and nothing else is: the
    // reports come in the broken files' kinds only, about once a round.
    const long rounds = ticks / kAlbumSize;
    if (errors + plain < rounds * brokenFiles) {
        std::printf("FAIL %ld reports in %ld rounds of %d broken files\n",
                    errors + plain,
                    rounds,
                    brokenFiles);
        ++failures;
    }
    if (texts.size() > static_cast<std::size_t>(brokenFiles)) {
        std::printf("FAIL more kinds of report than broken files\n");
        ++failures;
    }
    if (codes.size() < 9 && changes >= 200) {
        std::printf("FAIL only %zu of the nine random transitions were drawn\n", codes.size());
        ++failures;
    }
    if (stuck > 0) {
        std::printf("FAIL %ld changes did not end within 5 s\n", stuck);
        ++failures;
    }
    if (!w.lblEXIF->isVisible() || !w.Timer1->isActive() ||
        !w.windowTitle().endsWith(QStringLiteral(") Slideshow"))) {
        std::printf("FAIL the overlay or the show is off at the end: %s\n",
                    qPrintable(w.windowTitle()));
        ++failures;
    }
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine: resident memory says
    // nothing about leaks there (its leak check at exit does).
    const bool boundApplies = false;
#else
    const bool boundApplies = baseline > 0;
#endif
    if (baseline > 0) {
        const long growth = std::max(0L, peakAfterWarmup - baseline);
        std::printf("highest RSS up to %ld changes %ld KiB, after them %ld KiB: growth %ld KiB, "
                    "bound %ld KiB%s\n",
                    options.warmup,
                    baseline,
                    peakAfterWarmup,
                    growth,
                    options.boundMiB * 1024,
                    boundApplies ? "" : " (not applied under the address sanitizer)");
        if (boundApplies && growth > options.boundMiB * 1024) {
            std::printf("FAIL resident memory grew beyond the bound\n");
            ++failures;
        }
    }
    std::printf(failures ? "soak FAILED\n" : "soak passed\n");
    return failures ? 1 : 0;
}
