// The frames of animated GIF, APNG, WebP, AVIF and JPEG XL files, each
// written at test time by another program (make_animations.py: Pillow,
// avifenc, cjxl), and the APNG composing against Pillow's own frames.
#include "imaging/AnimationFrames.h"
#include "imaging/ApngWalk.h"

#include "core/FramePlayer.h"

#include "sys/Errors.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moravel {
namespace {

class AnimationFramesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fDir = new QTemporaryDir(QStringLiteral("/tmp/animations-frames-XXXXXX"));
        const std::string command =
            "/usr/bin/python3 '" MORAVEL_MAKE_ANIMATIONS "' '" + fDir->path().toStdString() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite()
    {
        delete fDir;
        fDir = nullptr;
    }
    static QString Path(const char* name) { return fDir->filePath(QString::fromLatin1(name)); }
    static bool Exists(const char* name) { return QFile::exists(Path(name)); }

    static QTemporaryDir* fDir;
};

QTemporaryDir* AnimationFramesTest::fDir = nullptr;

struct TPass {
    std::vector<QRgb> centres;
    std::vector<int> delays;
    int plays = -1;
};

TPass ReadPass(IFrameSource& source)
{
    TPass pass;
    while (std::optional<TAnimationFrame> frame = source.Next()) {
        const QImage& image = frame->image;
        pass.centres.push_back(image.pixel(image.width() / 2, image.height() / 2) | 0xFF000000u);
        // As the player counts them: readers differ in what they make of
        // the shortest (Qt's GIF reader gives 100 ms for 0).
        pass.delays.push_back(EffectiveFrameDelay(frame->delayMs));
        if (pass.centres.size() > 100)
            break;
    }
    pass.plays = source.Plays();
    return pass;
}

const std::vector<QRgb> kRedGreenBlue = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};

// Lossy or YUV codings may move a level or two.
bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(AnimationFramesTest, EachTypeGivesItsFramesWithTheirDelaysAndPlays)
{
    struct TCase {
        const char* name;
        std::vector<int> delays;
        int plays;
        int tolerance;
    };
    const TCase cases[] = {
        {"three.gif", {100, 200, 300}, 0, 0},
        {"three.png", {100, 200, 300}, 0, 0},
        {"three.webp", {100, 200, 300}, 0, 0},
        {"three.jxl", {100, 200, 300}, 0, 0},
        {"three.avif", {200, 200, 200}, 0, 3},
        {"zero.gif", {100, 100, 20}, 0, 0},
        // Played once; a GIF loop count of 1 is one more play, as browsers
        // count it.
        {"once.gif", {100, 200, 300}, 1, 0},
        {"twice.gif", {100, 200, 300}, 2, 0},
        {"once.png", {100, 200, 300}, 1, 0},
        {"once.webp", {100, 200, 300}, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Exists(c.name)) {
            ADD_FAILURE() << "not written: " << c.name;
            continue;
        }
        const std::unique_ptr<IFrameSource> source = OpenFrameSource(Path(c.name));
        ASSERT_NE(source, nullptr);
        // Two passes: the second after a rewind gives the same frames.
        for (int pass = 0; pass < 2; ++pass) {
            const TPass read = ReadPass(*source);
            ASSERT_EQ(read.centres.size(), 3u) << "pass " << pass;
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_TRUE(Near(read.centres[i], kRedGreenBlue[i], c.tolerance))
                    << "frame " << i << ": " << std::hex << read.centres[i];
            EXPECT_EQ(read.delays, c.delays);
            EXPECT_EQ(read.plays, c.plays);
            source->Rewind();
        }
    }
}

TEST_F(AnimationFramesTest, StillPicturesAndOtherTypesGiveNoAnimation)
{
    for (const char* name : {"still.png", "still.gif", "three.y4m"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenFrameSource(Path(name)), nullptr);
    }
    EXPECT_EQ(OpenFrameSource(Path("missing.gif")), nullptr);
}

// Our frames (premultiplied by then) against Pillow's: its reader's frames
// of compose.png, and its alpha_composite over the frames of overlay.png,
// level for level but for the rounding of the two.
TEST_F(AnimationFramesTest, ApngFramesAreComposedAsPillowComposesThem)
{
    for (const char* name : {"compose", "overlay"}) {
        SCOPED_TRACE(name);
        const std::unique_ptr<IFrameSource> source =
            OpenFrameSource(Path((std::string(name) + ".png").c_str()));
        ASSERT_NE(source, nullptr);
        int count = 0;
        for (;; ++count) {
            std::optional<TAnimationFrame> frame = source->Next();
            const QString reference =
                Path((std::string(name) + "-" + std::to_string(count) + ".png").c_str());
            if (!frame) {
                EXPECT_FALSE(QFile::exists(reference)) << "frame " << count << " missing";
                break;
            }
            SCOPED_TRACE("frame " + std::to_string(count));
            const QImage ours = frame->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage theirs =
                QImage(reference).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_EQ(ours.size(), theirs.size());
            int worst = 0;
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width(); ++x) {
                    const QRgb a = ours.pixel(x, y);
                    const QRgb b = theirs.pixel(x, y);
                    worst = std::max({worst,
                                      std::abs(qAlpha(a) - qAlpha(b)),
                                      std::abs(qRed(a) - qRed(b)),
                                      std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_LE(worst, 1);
        }
        EXPECT_EQ(count, std::string(name) == "compose" ? 5 : 4);
    }
}

TEST_F(AnimationFramesTest, ApngDefaultPictureOutsideTheAnimationIsNotItsFirstFrame)
{
    const std::unique_ptr<IFrameSource> source = OpenFrameSource(Path("hidden.png"));
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->FirstFrameIsStill());
    const TPass read = ReadPass(*source);
    EXPECT_EQ(read.centres, kRedGreenBlue);
}

// Each broken rule ends the animation before the chunk that breaks it.
TEST_F(AnimationFramesTest, ApngWalkEndsAtTheFirstBrokenRule)
{
    QFile file(Path("three.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    const auto walk = [](const QByteArray& bytes) {
        return WalkApng(TByteView(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  std::size_t(bytes.size())));
    };
    const std::optional<TApngLayout> whole = walk(good);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frames.size(), 3u);
    EXPECT_TRUE(whole->defaultIsFrame);

    // The second frame control chunk, after the first.
    const qsizetype second = good.indexOf("fcTL", good.indexOf("fcTL") + 4);
    ASSERT_GT(second, 0);
    struct TCase {
        const char* what;
        qsizetype at;  // from the chunk type
        char value;
        std::size_t frames;
    };
    const TCase cases[] = {
        // x offset 1 for a frame as wide as the canvas: outside.
        {"frame outside the canvas", 4 + 4 + 8 + 3, 1, 1},
        {"sequence number out of turn", 4 + 3, 9, 1},
        {"unknown dispose operation", 4 + 24, 3, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bad = good;
        bad[second + c.at] = c.value;
        const std::optional<TApngLayout> layout = walk(bad);
        // A single frame left is no animation.
        EXPECT_EQ(layout ? layout->frames.size() : 1u, c.frames);
    }
    // Cut short inside the third frame's data: two frames stay.
    const qsizetype third = good.indexOf("fdAT", good.indexOf("fcTL", second + 4));
    const std::optional<TApngLayout> cut = walk(good.left(third + 6));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->frames.size(), 2u);
}

// A file cut short or damaged after the first frames: the frames that are
// whole play, the rest end the pass or fail, and nothing worse happens.
TEST_F(AnimationFramesTest, DamagedAnimationsEndWhereTheirDamageBegins)
{
    for (const char* name : {"three.gif", "three.png", "three.webp", "three.jxl"}) {
        SCOPED_TRACE(name);
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        for (const qsizetype keep : {whole.size() * 2 / 3, whole.size() - 8}) {
            const QString cut = Path((std::string("cut-") + name).c_str());
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(whole.left(keep));
            out.close();
            const std::unique_ptr<IFrameSource> source = OpenFrameSource(cut);
            if (!source)
                continue;  // too little left to be an animation
            std::size_t frames = 0;
            try {
                while (source->Next() && frames < 10)
                    ++frames;
            } catch (const EInvalidGraphic&) {
            }
            EXPECT_LE(frames, 3u);
        }
    }
}

// This process's children that are frames helpers.
int FramesHelpers()
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, name, state;
        long parent = 0;
        if (!(stat >> pid >> name >> state >> parent) || parent != long(::getpid()))
            continue;
        std::ifstream command(std::string("/proc/") + entry->d_name + "/cmdline");
        const std::string line((std::istreambuf_iterator<char>(command)), {});
        if (line.find("--frames") != std::string::npos)
            ++count;
    }
    if (proc)
        ::closedir(proc);
    return count;
}

// One helper per pass while it plays, none once the pass is over, the
// animation rewound or the source gone.
TEST_F(AnimationFramesTest, TheHelperLivesOnlyWhileItsPassPlays)
{
    ASSERT_EQ(FramesHelpers(), 0);
    {
        const std::unique_ptr<IFrameSource> source = OpenFrameSource(Path("three.webp"));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(FramesHelpers(), 0) << "started before a frame was asked for";
        ASSERT_TRUE(source->Next());
        EXPECT_EQ(FramesHelpers(), 1);
        source->Rewind();
        EXPECT_EQ(FramesHelpers(), 0);
        ASSERT_TRUE(source->Next());
        ASSERT_TRUE(source->Next());
        EXPECT_EQ(FramesHelpers(), 1);
    }
    EXPECT_EQ(FramesHelpers(), 0);
}

}  // namespace
}  // namespace moravel
