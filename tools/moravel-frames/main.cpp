// moravel-frames: one frame of a slide transition, composed the way the
// engine composes it on screen.
//
//   moravel-frames --code C --progress P (--start A.png --target B.png | --width W --height H)
//                  --out F.png [--seed S] [--from-progress Q]
//
// The engine ticks at every progress value from Q (default 0) up to P, so the
// effects that build on the previous frame (random points, shredded,
// speckled) accumulate as they would; like the engine, the first frame is
// always drawn at progress 0. At progress 1024 the output is the target, the
// engine's final copy. --width/--height use a black start and a white target.
// --seed sets the program's random generator first (default 0).
// Exit status: 0 done, 1 the output could not be written, 2 bad arguments or
// an unreadable picture (also a FIFO, a folder or a device named as one).
#include "transitions/Effects.h"
#include "transitions/TransitionEngine.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"

#include <QImage>
#include <QString>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

using namespace moravel;

namespace {

// The usage text, with the codes of the effects table.
std::string Usage()
{
    std::string codes = "0";
    for (const TEffectEntry& e : kEffects)
        codes += (&e == &kEffects.back() ? " or " : ", ") + std::to_string(e.code);
    return "usage: moravel-frames --code C --progress P (--start A.png --target B.png | --width W "
           "--height H)\n"
           "                      --out F.png [--seed S] [--from-progress Q]\n"
           "  C: " +
           codes + "; P, Q: 0 .. 1024 with Q <= P\n";
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "moravel-frames: %s\n%s", message.c_str(), Usage().c_str());
    return 2;
}

template <class T>
std::optional<T> ParseNumber(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Reading a FIFO or a device would wait for a writer that may never come;
// only a regular file (or a link to one) is a picture. A missing file passes
// here and fails as unreadable.
bool IsOtherThanRegularFile(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// "None" or one of the nine effects.
bool IsKnownCode(long code)
{
    return code == ttNone ||
           (code > 0 && code <= 255 && FindEffectByCode(static_cast<int>(code)) != nullptr);
}

// The "view": it shows the start picture until the snapshot is taken, then
// the target. Frames are presented nowhere; the tool writes CurrentFrame.
class TPictureHost final : public ITransitionHost {
public:
    QImage Start, Target;
    bool ShowingTarget = false;

    int ClientWidth() const override { return Start.width(); }
    int ClientHeight() const override { return Start.height(); }
    void RenderDisplayTo(TFrame& frame) override
    {
        const QImage& img = ShowingTarget ? Target : Start;
        const int w = std::min(frame.Width(), img.width());
        for (int y = 0; y < std::min(frame.Height(), img.height()); ++y)
            std::memcpy(frame.Row(y), img.constScanLine(y), 3 * static_cast<std::size_t>(w));
    }
    void SuspendPainting() override {}
    void ResumePainting() override {}
    void RefreshDisplay() override {}
    void PresentFrame(const TFrame&) override {}
};

class TIdleTimer final : public ITransitionTimer {
public:
    void SetInterval(int) override {}
    void SetEnabled(bool) override {}
};

class TStoppedClock final : public ITickCounter {
public:
    std::uint32_t TickCount() override { return 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    std::optional<long> code, progress, fromProgress, width, height;
    std::optional<std::uint32_t> seed;
    std::optional<std::string> startPath, targetPath, outPath;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return Fail("missing value after " + std::string(arg));
        const std::string_view value = argv[++i];
        auto number = [&](std::optional<long>& slot) -> bool {
            if (slot)
                return false;
            slot = ParseNumber<long>(value);
            return slot.has_value();
        };
        auto text = [&](std::optional<std::string>& slot) -> bool {
            if (slot || value.empty())
                return false;
            slot = std::string(value);
            return true;
        };
        bool ok;
        if (arg == "--code")
            ok = number(code);
        else if (arg == "--progress")
            ok = number(progress);
        else if (arg == "--from-progress")
            ok = number(fromProgress);
        else if (arg == "--width")
            ok = number(width);
        else if (arg == "--height")
            ok = number(height);
        else if (arg == "--start")
            ok = text(startPath);
        else if (arg == "--target")
            ok = text(targetPath);
        else if (arg == "--out")
            ok = text(outPath);
        else if (arg == "--seed") {
            ok = !seed && (seed = ParseNumber<std::uint32_t>(value)).has_value();
        } else
            return Fail("unknown option " + std::string(arg));
        if (!ok)
            return Fail("bad or repeated value for " + std::string(arg) + ": '" +
                        std::string(value) + "'");
    }

    if (!code || !IsKnownCode(*code))
        return Fail(code ? "unknown transition code " + std::to_string(*code)
                         : "--code is required");
    if (!progress || *progress < 0 || *progress > 1024)
        return Fail("--progress must be 0 .. 1024");
    const long from = fromProgress.value_or(0);
    if (from < 0 || from > *progress)
        return Fail("--from-progress must be 0 .. the progress");
    if (!outPath)
        return Fail("--out is required");
    const bool files = startPath || targetPath;
    const bool sized = width || height;
    if (files == sized)
        return Fail("give either --start and --target, or --width and --height");

    TPictureHost host;
    if (files) {
        if (!startPath || !targetPath)
            return Fail("--start and --target go together");
        for (const std::string* path : {&*startPath, &*targetPath})
            if (IsOtherThanRegularFile(*path))
                return Fail("'" + *path + "' is not a regular file");
        host.Start = QImage(QString::fromStdString(*startPath));
        if (host.Start.isNull())
            return Fail("cannot read the start picture '" + *startPath + "'");
        host.Target = QImage(QString::fromStdString(*targetPath));
        if (host.Target.isNull())
            return Fail("cannot read the target picture '" + *targetPath + "'");
        if (host.Start.size() != host.Target.size())
            return Fail("the start and target pictures differ in size");
        host.Start = host.Start.convertToFormat(QImage::Format_RGB888);
        host.Target = host.Target.convertToFormat(QImage::Format_RGB888);
    } else {
        if (!width || !height)
            return Fail("--width and --height go together");
        if (*width < 1 || *height < 1 || *width > 16384 || *height > 16384 ||
            *width * *height > (64L << 20))
            return Fail("the size must be 1 .. 16384 on each side and at most 64 Mpixels");
        host.Start =
            QImage(static_cast<int>(*width), static_cast<int>(*height), QImage::Format_RGB888);
        host.Start.fill(Qt::black);
        host.Target =
            QImage(static_cast<int>(*width), static_cast<int>(*height), QImage::Format_RGB888);
        host.Target.fill(Qt::white);
    }

    SetRandSeed(seed.value_or(0));
    TIdleTimer timer;
    TStoppedClock clock;
    TTransitionEngine engine(host, timer, clock);
    SnapshotForTransition(engine);
    host.ShowingTarget = true;
    PlayTransition(engine, static_cast<std::uint8_t>(*code), 1024);

    const TFrame* result = &engine.TargetFrame;
    TFrame shown;
    if (engine.Running && *progress < 1024) {
        if (from > 0)
            engine.ComposeFrame(0);  // the engine's first frame
        for (long p = from; p <= *progress; ++p)
            engine.ComposeFrame(static_cast<int>(p));
        result = &engine.CurrentFrame;
    } else if (!engine.Running) {
        // No animation (code 0, a frame under 2 by 2): the view shows the new picture.
        shown.Resize(host.Target.width(), host.Target.height());
        host.RenderDisplayTo(shown);
        result = &shown;
    }

    const QImage out(result->Bits(),
                     result->Width(),
                     result->Height(),
                     static_cast<qsizetype>(result->Stride()),
                     QImage::Format_RGB888);
    if (!out.save(QString::fromStdString(*outPath))) {
        std::fprintf(stderr, "moravel-frames: cannot write '%s'\n", outPath->c_str());
        return 1;
    }
    return 0;
}
