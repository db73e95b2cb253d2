// The moravel-frames tool, run as a program: its arguments, its errors and
// that its frames are the engine's.
#include "transitions/TransitionEngine.h"

#include "FakeHost.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"
#include "transitions/Effects.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace moravel;
using namespace moravel::test;

namespace {

// Status holds the exit code, or -1 when the program did not exit normally; Errors holds all it
// wrote to standard error.
struct TRun {
    int Status;
    QString Errors;
};

// Blocks until the tool ends, for at most 30 s. The wait is checked with EXPECT because a fatal
// ASSERT can only be used in a function that returns void.
TRun RunTool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(MORAVEL_FRAMES_TOOL), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    // -1 marks a crash and equals none of the statuses 0, 1 and 2 that the tests expect, so a
    // crash can't pass for a refusal.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// The frame the engine composes in process, ticking at progress 0 .. p.
std::vector<std::uint8_t> EngineFrame(std::uint8_t code, int p, std::uint32_t seed,
                                      const QImage& start, const QImage& target)
{
    // The fake timer never fires and the fake clock stays at 0, so the frames advance only through
    // the ComposeFrame calls below.
    TFakeView view;
    TFakeTimer timer;
    TFakeClock clock;
    view.Width = start.width();
    view.Height = start.height();
    // The inner lambda holds its own QImage, as view.Display keeps it after paint returns. Rows
    // are copied one by one because QImage may pad its lines; the picture must be RGB888 and as
    // large as the frame.
    auto paint = [](const QImage& img) {
        return [img](TFrame& f) {
            for (int y = 0; y < f.Height(); ++y)
                std::memcpy(
                    f.Row(y), img.constScanLine(y), 3 * static_cast<std::size_t>(f.Width()));
        };
    };
    // Seeded before the engine exists, so its draws start from the same point as those of a tool
    // run given the same --seed.
    SetRandSeed(seed);
    TTransitionEngine e(view, timer, clock);
    // The view must show the start picture while the snapshot is taken and the target by the time
    // the transition is played; swapped, the effect would run backwards.
    view.Display = paint(start);
    SnapshotForTransition(e);
    view.Display = paint(target);
    PlayTransition(e, code, 1024);
    // An effect may build on what its earlier frames left behind, so each step is composed in
    // turn: p = 300 makes 301 calls, 0 to 300.
    for (int q = 0; q <= p; ++q)
        e.ComposeFrame(q);
    return PixelsOf(e.CurrentFrame);
}

// Gives the same layout as PixelsOf, so the two can be compared directly. An image that failed to
// load is null and gives an empty vector.
std::vector<std::uint8_t> PixelsOfImage(const QImage& img)
{
    // A loaded PNG need not come back as RGB888, and the row copy below counts on three bytes a
    // pixel.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> v;
    for (int y = 0; y < rgb.height(); ++y)
        v.insert(v.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
    return v;
}

// Red is the column, green the row and blue the tag, so a pixel tells its place and its picture.
// Places stay distinct up to 256 in each direction.
QImage Gradient(int w, int h, int tag)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uchar* p = img.scanLine(y) + 3 * x;
            p[0] = static_cast<uchar>(x);
            p[1] = static_cast<uchar>(y);
            p[2] = static_cast<uchar>(tag);
        }
    return img;
}

}  // namespace

TEST(FramesTool, BadArgumentsAndUnreadableFilesExitWith2)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out.png");
    const QString a = dir.filePath("a.png"), b = dir.filePath("b.png"),
                  small = dir.filePath("small.png");
    ASSERT_TRUE(Gradient(20, 10, 1).save(a));
    ASSERT_TRUE(Gradient(20, 10, 2).save(b));
    // One pixel narrower than the others, so the size is the only thing wrong with it.
    ASSERT_TRUE(Gradient(19, 10, 2).save(small));
    const QString missing = dir.filePath("missing.png");
    // A valid size and output, appended so that a case fails for the argument it is about and not
    // for a missing one.
    const QStringList sized{"--width", "8", "--height", "4", "--out", out};
    // Each text is a fragment to be found in the error output. 257, -255 and 4294967297 would all
    // become 1, a real effect, if cut to a byte: 257 - 256, -255 + 256 and 2^32 + 1.
    const std::vector<std::pair<QStringList, const char*>> cases{
        {QStringList{"--progress", "3"} + sized, "--code is required"},
        {QStringList{"--code", "3", "--progress", "3"} + sized, "unknown transition code 3"},
        // Codes past a byte are not taken for the byte they end in.
        {QStringList{"--code", "257", "--progress", "3"} + sized, "unknown transition code 257"},
        {QStringList{"--code", "4294967297", "--progress", "3"} + sized,
         "unknown transition code 4294967297"},
        {QStringList{"--code", "-255", "--progress", "3"} + sized, "unknown transition code -255"},
        {QStringList{"--code", "1", "--progress", "1025"} + sized, "--progress must be"},
        {QStringList{"--code", "1", "--progress", "12x"} + sized, "bad or repeated value"},
        {QStringList{"--code", "1", "--progress", "10", "--from-progress", "11"} + sized,
         "--from-progress"},
        {QStringList{"--code", "1", "--progress", "10", "--seed", "-1"} + sized, "--seed"},
        {QStringList{"--code", "1", "--progress", "10", "--width", "8", "--out", out},
         "go together"},
        {QStringList{
             "--code", "1", "--progress", "10", "--width", "0", "--height", "5", "--out", out},
         "size"},
        {QStringList{"--code", "1", "--progress", "10", "--start", a, "--target", b} + sized,
         "either"},
        {QStringList{
             "--code", "1", "--progress", "10", "--start", missing, "--target", b, "--out", out},
         "cannot read the start picture"},
        {QStringList{
             "--code", "1", "--progress", "10", "--start", a, "--target", small, "--out", out},
         "differ in size"},
        {QStringList{"--code", "1", "--progress", "10", "--width", "8", "--height", "4"},
         "--out is required"},
        {QStringList{"--code", "1", "--code", "1", "--progress", "10"} + sized, "repeated"},
        {QStringList{"--bogus", "1"}, "unknown option"},
        {QStringList{"--code"}, "missing value"},
    };
    for (const auto& [args, message] : cases) {
        const TRun r = RunTool(args);
        EXPECT_EQ(r.Status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.Errors.contains(QString::fromUtf8(message))) << r.Errors.toStdString();
    }
    // Nothing before this point writes the file, so its presence would mean that a refused run
    // still produced output.
    EXPECT_FALSE(QFile::exists(out));

    // A FIFO would block the read for ever, a folder is no picture.
    const QString fifo = dir.filePath("fifo.png");
    // Nobody opens the FIFO for writing, so a tool that tried to read it would hang until
    // RunTool's time limit fails the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QStringList& pair : {QStringList{"--start", fifo, "--target", b},
                                    QStringList{"--start", a, "--target", fifo},
                                    QStringList{"--start", dir.path(), "--target", b}}) {
        const TRun r = RunTool(QStringList{"--code", "1", "--progress", "10", "--out", out} + pair);
        EXPECT_EQ(r.Status, 2) << pair.join(' ').toStdString();
        EXPECT_TRUE(r.Errors.contains("is not a regular file")) << r.Errors.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));

    // An output that cannot be written is a failure too, though not of the arguments.
    const TRun r = RunTool({"--code",
                            "1",
                            "--progress",
                            "3",
                            "--width",
                            "4",
                            "--height",
                            "4",
                            "--out",
                            dir.filePath("no/such/dir/out.png")});
    // The arguments here are valid and only the folder is missing, which sets status 1 apart from
    // the 2 for bad input.
    EXPECT_EQ(r.Status, 1);
}

TEST(FramesTool, BlackToWhiteSizes)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("f.png");
    struct Case {
        int code, progress;
        int want;
    };
    // Without pictures the tool goes from black to white. The cross fade at 512 of 1024 gives 255
    // * 512 / 1024 = 127.5, cut to 127. Code 0 is not in the effects table, yet it is accepted and
    // shows the target already at 100.
    for (const Case c :
         {Case{1, 512, 127}, Case{1, 0, 0}, Case{154, 1024, 255}, Case{0, 100, 255}}) {
        ASSERT_EQ(RunTool({"--code",
                           QString::number(c.code),
                           "--progress",
                           QString::number(c.progress),
                           "--width",
                           "9",
                           "--height",
                           "5",
                           "--out",
                           out})
                      .Status,
                  0);
        const QImage img(out);
        // Checked before the pixels: an unreadable file would give no pixels, and the loop would
        // pass without comparing anything.
        ASSERT_EQ(img.size(), QSize(9, 5));
        for (std::uint8_t v : PixelsOfImage(img))
            ASSERT_EQ(v, c.want) << c.code << " at " << c.progress;
    }
}

TEST(FramesTool, FramesAreTheEnginesWithTheirStateBuiltUp)
{
    QTemporaryDir dir;
    const QImage start = Gradient(64, 48, 10), target = Gradient(64, 48, 200);
    const QString a = dir.filePath("a.png"), b = dir.filePath("b.png"), out = dir.filePath("o.png");
    // PNG keeps pixels exactly, so the tool reads what EngineFrame gets from memory.
    ASSERT_TRUE(start.save(a));
    ASSERT_TRUE(target.save(b));
    for (const TEffectEntry& effect : kEffects) {
        const std::uint8_t code = effect.code;
        // Every effect writes to the same file, so a failed run must stop the test here, or the
        // previous effect's frame would be compared.
        ASSERT_EQ(RunTool({"--code",
                           QString::number(code),
                           "--progress",
                           "300",
                           "--start",
                           a,
                           "--target",
                           b,
                           "--seed",
                           "9",
                           "--out",
                           out})
                      .Status,
                  0);
        EXPECT_EQ(PixelsOfImage(QImage(out)), EngineFrame(code, 300, 9, start, target))
            << effect.name;
    }
    // Starting at a later progress skips the build-up: random points then
    // draws all its points at once, in another order.
    ASSERT_EQ(RunTool({"--code",
                       "25",
                       "--progress",
                       "300",
                       "--from-progress",
                       "300",
                       "--start",
                       a,
                       "--target",
                       b,
                       "--seed",
                       "9",
                       "--out",
                       out})
                  .Status,
              0);
    const auto jumped = PixelsOfImage(QImage(out));
    EXPECT_NE(jumped, EngineFrame(ttRandomPoints, 300, 9, start, target));
    // Rules out a run that drew nothing: an untouched start picture would also differ from the
    // engine's frame above.
    EXPECT_NE(jumped, PixelsOfImage(start));
}
