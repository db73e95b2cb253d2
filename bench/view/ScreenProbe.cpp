// Watches a few small boxes of an X screen and times what a person would see
// there: a program started until its picture is on the screen, a key press
// until the screen first changes and until the next picture is whole, and
// the frames of the transition a key starts. Each box is averaged, so the
// noise of a picture does not count as a change; the final pixels are
// compared exactly, against the boxes of a settled screen saved before.
// While a started program loads, it can also press a key that changes the
// window's title at a steady pace and time each press to the title's change:
// how long the program's window thread keeps a person waiting.
// Driven by bench/view/screen_latency.sh and its siblings; prints plain numbers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using TColor3 = std::array<int, 3>;

constexpr int kBoxRadius = 4;  // 9 x 9 pixels a box
constexpr auto kPollInterval = std::chrono::milliseconds(2);
// Averaged over a box, a still screen reads the same every time: a change of
// this much in any channel is the screen moving.
constexpr int kChangeThreshold = 2;

// A box of the screen: given as X,Y, the 9 x 9 pixels around that point.
struct TPoint {
    int x = 0;
    int y = 0;
    unsigned width = 2 * kBoxRadius + 1;
    unsigned height = 2 * kBoxRadius + 1;
};

// What the boxes show: each box's mean colour and its pixels.
struct TFrame {
    std::vector<TColor3> means;
    std::vector<std::vector<TColor3>> pixels;
};

struct TOptions {
    std::vector<TPoint> points;
    std::vector<TColor3> expect;
    std::vector<TColor3> otherThan;
    int tolerance = 40;
    int timeoutMs = 20000;
    int quietMs = 150;
    int repeat = 1;
    std::string key;
    std::string log = "/dev/null";
    std::string save;                // settle: where the still boxes' pixels go
    std::vector<std::string> final;  // launch, key: the pixels to wait for, one a step
    std::string stallKey;            // launch: the key pressed at a steady pace
    int stallEveryMs = 100;
    std::vector<std::string> stallTitles;  // the title's endings the presses alternate between
    Window window = 0;
    pid_t thread = 0;  // frames: the thread whose CPU time is read
    std::vector<char*> command;
};

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "screen_probe: %s\n", message.c_str());
    std::exit(2);
}

double MsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find(separator, begin), text.size());
        if (end > begin)
            parts.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> values;
    for (const std::string& part : Split(text, ',')) {
        char* end = nullptr;
        const long value = std::strtol(part.c_str(), &end, 10);
        if (*end != '\0' || value < 0 || value > 65535)
            Fail("not a number: '" + part + "'");
        values.push_back(static_cast<int>(value));
    }
    return values;
}

int Number(const char* text)
{
    return Numbers(text).at(0);
}

TOptions ParseOptions(int argc, char** argv)
{
    TOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--") {
            options.command.assign(argv + i + 1, argv + argc);
            options.command.push_back(nullptr);
            break;
        }
        if (i + 1 >= argc)
            Fail("option without a value: " + std::string(name));
        const char* value = argv[++i];
        if (name == "--points") {
            for (const std::string& point : Split(value, ';')) {
                const std::vector<int> box = Numbers(point);
                if (box.size() == 2)
                    options.points.push_back({box[0] - kBoxRadius, box[1] - kBoxRadius});
                else if (box.size() == 4 && box[2] > 0 && box[3] > 0)
                    options.points.push_back({box[0],
                                              box[1],
                                              static_cast<unsigned>(box[2]),
                                              static_cast<unsigned>(box[3])});
                else
                    Fail("a box is X,Y or X,Y,WIDTH,HEIGHT: '" + point + "'");
            }
        } else if (name == "--expect" || name == "--other-than") {
            for (const std::string& colour : Split(value, ';')) {
                const std::vector<int> rgb = Numbers(colour);
                if (rgb.size() != 3)
                    Fail("a colour is R,G,B: '" + colour + "'");
                (name == "--expect" ? options.expect : options.otherThan)
                    .push_back({rgb[0], rgb[1], rgb[2]});
            }
        } else if (name == "--tolerance") {
            options.tolerance = Number(value);
        } else if (name == "--timeout") {
            options.timeoutMs = Number(value);
        } else if (name == "--quiet") {
            options.quietMs = Number(value);
        } else if (name == "--repeat") {
            options.repeat = std::max(1, Number(value));
        } else if (name == "--key") {
            options.key = value;
        } else if (name == "--log") {
            options.log = value;
        } else if (name == "--save") {
            options.save = value;
        } else if (name == "--final") {
            options.final = Split(value, ';');
        } else if (name == "--stall-key") {
            options.stallKey = value;
        } else if (name == "--stall-every") {
            options.stallEveryMs = std::max(1, Number(value));
        } else if (name == "--stall-titles") {
            options.stallTitles = Split(value, ';');
        } else if (name == "--thread") {
            options.thread = static_cast<pid_t>(Number(value));
        } else if (name == "--window") {
            options.window = static_cast<Window>(std::strtoul(value, nullptr, 0));
        } else {
            Fail("unknown option " + std::string(name));
        }
    }
    return options;
}

void CheckBoxes(const TOptions& options)
{
    if (options.points.empty())
        Fail("no --points");
    if (!options.expect.empty() && options.expect.size() != options.points.size())
        Fail("--expect needs one colour for each box");
}

class TScreen {
public:
    TScreen()
    {
        fDisplay = XOpenDisplay(nullptr);
        if (!fDisplay)
            Fail("cannot open the display");
        // A started program must not inherit the connection.
        ::fcntl(ConnectionNumber(fDisplay), F_SETFD, FD_CLOEXEC);
        fRoot = DefaultRootWindow(fDisplay);
    }
    ~TScreen() { XCloseDisplay(fDisplay); }
    TScreen(const TScreen&) = delete;
    TScreen& operator=(const TScreen&) = delete;

    Display* Handle() const { return fDisplay; }

    TFrame Read(const std::vector<TPoint>& points) const
    {
        TFrame frame;
        for (const TPoint& point : points) {
            frame.pixels.push_back(Pixels(point));
            std::array<long, 3> sum{};
            for (const TColor3& pixel : frame.pixels.back())
                for (std::size_t c = 0; c < 3; ++c)
                    sum[c] += pixel[c];
            const long count = static_cast<long>(frame.pixels.back().size());
            TColor3 mean{};
            for (std::size_t c = 0; c < 3; ++c)
                mean[c] = static_cast<int>((sum[c] + count / 2) / count);
            frame.means.push_back(mean);
        }
        return frame;
    }

    std::vector<TColor3> Sample(const std::vector<TPoint>& points) const
    {
        return Read(points).means;
    }

    // The root window's own colour, where no window covers it.
    void PaintRoot(const TColor3& colour) const
    {
        XSetWindowBackground(fDisplay,
                             fRoot,
                             static_cast<unsigned long>(colour[0]) << 16 |
                                 static_cast<unsigned long>(colour[1]) << 8 |
                                 static_cast<unsigned long>(colour[2]));
        XClearWindow(fDisplay, fRoot);
        XSync(fDisplay, False);
    }

private:
    std::vector<TColor3> Pixels(const TPoint& box) const
    {
        XImage* image =
            XGetImage(fDisplay, fRoot, box.x, box.y, box.width, box.height, AllPlanes, ZPixmap);
        if (!image)
            Fail("cannot read the screen at " + std::to_string(box.x) + "," +
                 std::to_string(box.y));
        std::vector<TColor3> pixels;
        pixels.reserve(std::size_t{box.width} * box.height);
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                pixels.push_back({static_cast<int>((pixel & image->red_mask) >> 16),
                                  static_cast<int>((pixel & image->green_mask) >> 8),
                                  static_cast<int>(pixel & image->blue_mask)});
            }
        XDestroyImage(image);
        return pixels;
    }

    Display* fDisplay = nullptr;
    Window fRoot = 0;
};

int Distance(const TColor3& a, const TColor3& b)
{
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(a[c] - b[c]));
    return worst;
}

// The largest difference in any channel of any box.
int Distance(const std::vector<TColor3>& a, const std::vector<TColor3>& b)
{
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, Distance(a[i], b[i]));
    return worst;
}

// Whether the boxes show what the options wait for: with --other-than, one
// pixel unlike every colour given (the first dots of a picture coming in);
// otherwise every box's mean within the tolerance of --expect.
bool Reached(const TFrame& frame, const TOptions& options)
{
    if (options.otherThan.empty())
        return Distance(frame.means, options.expect) <= options.tolerance;
    for (const std::vector<TColor3>& box : frame.pixels)
        for (const TColor3& pixel : box)
            if (std::all_of(
                    options.otherThan.begin(), options.otherThan.end(), [&](const TColor3& known) {
                        return Distance(pixel, known) > options.tolerance;
                    }))
                return true;
    return false;
}

std::string Text(const std::vector<TColor3>& colours)
{
    std::string text;
    for (const TColor3& colour : colours) {
        if (!text.empty())
            text += ';';
        text += std::to_string(colour[0]) + ',' + std::to_string(colour[1]) + ',' +
                std::to_string(colour[2]);
    }
    return text;
}

// The boxes as given, so a saved screen is only compared with the same boxes.
std::string BoxesText(const std::vector<TPoint>& points)
{
    std::string text;
    for (const TPoint& point : points)
        text += std::to_string(point.x) + ',' + std::to_string(point.y) + ',' +
                std::to_string(point.width) + ',' + std::to_string(point.height) + ';';
    return text;
}

using TPixels = std::vector<std::vector<TColor3>>;

// A settled screen's boxes: a line naming the boxes, then three bytes a pixel.
void SavePixels(const std::string& path, const TOptions& options, const TPixels& pixels)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << BoxesText(options.points) << '\n';
    for (const std::vector<TColor3>& box : pixels)
        for (const TColor3& pixel : box)
            for (const int channel : pixel)
                file.put(static_cast<char>(channel));
    if (!file.flush())
        Fail("cannot write " + path);
}

TPixels LoadPixels(const std::string& path, const TOptions& options)
{
    std::ifstream file(path, std::ios::binary);
    std::string boxes;
    if (!std::getline(file, boxes))
        Fail("cannot read " + path);
    if (boxes != BoxesText(options.points))
        Fail(path + " holds other boxes: " + boxes);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    TPixels pixels;
    std::size_t at = 0;
    for (const TPoint& point : options.points) {
        const std::size_t count = std::size_t{point.width} * point.height;
        if (bytes.size() - at < count * 3)
            Fail(path + " is short");
        std::vector<TColor3>& box = pixels.emplace_back(count);
        for (TColor3& pixel : box)
            for (int& channel : pixel)
                channel = static_cast<unsigned char>(bytes[at++]);
    }
    if (at != bytes.size())
        Fail(path + " is long");
    return pixels;
}

std::vector<TPixels> LoadFinals(const TOptions& options)
{
    std::vector<TPixels> finals;
    for (const std::string& path : options.final)
        finals.push_back(LoadPixels(path, options));
    return finals;
}

// Polls until done(frame) holds; the time since start, or nothing at the
// time-out or when the watched process has ended.
template <typename TDone>
std::optional<double> PollUntil(const TScreen& screen, const TOptions& options,
                                TClock::time_point start, TDone done, pid_t child = 0)
{
    while (MsSince(start) < options.timeoutMs) {
        const TFrame frame = screen.Read(options.points);
        const double at = MsSince(start);
        if (done(frame))
            return at;
        if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "screen_probe: the program ended after %.0f ms\n", at);
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    std::fprintf(stderr,
                 "screen_probe: nothing after %d ms; the screen shows %s\n",
                 options.timeoutMs,
                 Text(screen.Sample(options.points)).c_str());
    return std::nullopt;
}

// Waits until the boxes have stayed the same for the quiet time; returns when
// the still picture began, measured from start. Exact: every pixel the same,
// not only the boxes' means (a first frame and the final picture can differ
// in their pixels alone).
std::optional<double> PollUntilStill(const TScreen& screen, const TOptions& options,
                                     TClock::time_point start, bool exact = false)
{
    TFrame last = screen.Read(options.points);
    double stillSince = MsSince(start);
    while (MsSince(start) < options.timeoutMs) {
        std::this_thread::sleep_for(kPollInterval);
        TFrame frame = screen.Read(options.points);
        const double at = MsSince(start);
        if (exact ? frame.pixels != last.pixels
                  : Distance(frame.means, last.means) >= kChangeThreshold) {
            last = std::move(frame);
            stillSince = at;
        } else if (at - stillSince >= options.quietMs) {
            return stillSince;
        }
    }
    std::fprintf(stderr, "screen_probe: the screen never stood still for %d ms\n", options.quietMs);
    return std::nullopt;
}

// Gives the screen's background the one colour of --expect and stays
// connected until it is stopped or the server goes (Xlib then ends the
// process): Xvfb resets the background when its last client leaves.
int Root(const TOptions& options)
{
    if (options.expect.size() != 1)
        Fail("root needs one colour in --expect");
    const TScreen screen;
    screen.PaintRoot(options.expect.front());
    for (;;) {
        XEvent event;
        XNextEvent(screen.Handle(), &event);
    }
}

int Sample(const TOptions& options)
{
    const TScreen screen;
    std::printf("%s\n", Text(screen.Sample(options.points)).c_str());
    return 0;
}

// The key code of a key's name, through XTEST.
KeyCode KeyCodeOf(Display* display, const std::string& key)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        Fail("the X server has no XTEST");
    const KeySym symbol = XStringToKeysym(key.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0)
        Fail("no key '" + key + "'");
    return code;
}

void Press(Display* display, KeyCode code)
{
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// The key code of --key, with the focus given to --window when named.
KeyCode PrepareKey(Display* display, const TOptions& options)
{
    const KeyCode code = KeyCodeOf(display, options.key);
    if (options.window != 0) {
        XSetInputFocus(display, options.window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    return code;
}

// A window that went away between finding it and using it is no error here.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Presses --stall-key into the program's window from the moment it is on the
// screen, every --stall-every ms and each press only once the one before has
// been answered, and times each press to the window's title ending as that
// press makes it (--stall-titles alternates, as a toggle's presses do): the
// longest of these is the longest wait the window's thread gave. Driven from
// the launch's poll loop, on the same connection.
class TStallProbe {
public:
    TStallProbe(Display* display, const TOptions& options, pid_t program, TClock::time_point start)
        : fDisplay(display),
          fOptions(options),
          fProgram(program),
          fStart(start),
          fCode(KeyCodeOf(display, options.stallKey)),
          fPid(XInternAtom(display, "_NET_WM_PID", False)),
          fNetName(XInternAtom(display, "_NET_WM_NAME", False))
    {
        if (options.stallTitles.size() < 2)
            Fail("--stall-titles needs the title endings the presses alternate between");
        XSetErrorHandler(IgnoreErrors);
    }

    void Poll()
    {
        if (fWindow == 0) {
            FindWindow();
            if (fWindow == 0)
                return;
        }
        while (XPending(fDisplay) > 0) {
            XEvent event;
            XNextEvent(fDisplay, &event);
            if (event.type != PropertyNotify || !fPressed)
                continue;
            if (!EndsWith(Title(), fOptions.stallTitles[fPresses % fOptions.stallTitles.size()]))
                continue;
            fLongest = std::max(fLongest, MsSince(*fPressed));
            fPressed.reset();
            ++fPresses;
        }
        if (fStopped || fPressed || (fLastPress && MsSince(*fLastPress) < fOptions.stallEveryMs))
            return;
        if (EndsWith(Title(), fOptions.stallTitles[fPresses % fOptions.stallTitles.size()]))
            Fail("the title '" + Title() + "' ends as the next press should make it");
        XSetInputFocus(fDisplay, fWindow, RevertToParent, CurrentTime);
        fLastPress = fPressed = TClock::now();
        Press(fDisplay, fCode);
    }

    // No more presses; the one on its way may still be answered.
    void Stop() { fStopped = true; }
    bool Waiting() const { return fPressed.has_value(); }
    // The longest wait, counting a press not answered yet as far as it got.
    double Longest() const { return std::max(fLongest, fPressed ? MsSince(*fPressed) : 0.0); }
    int Answered() const { return fPresses; }
    std::optional<double> WindowAt() const { return fWindowAt; }

private:
    // The program's largest window on the screen (Qt marks its windows with
    // the process id); without a window manager they are the root's children.
    void FindWindow()
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(fDisplay, DefaultRootWindow(fDisplay), &root, &parent, &children, &count))
            return;
        long best = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(fDisplay, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            const long area = long{attributes.width} * attributes.height;
            if (area > best && PidOf(children[i]) == fProgram) {
                best = area;
                fWindow = children[i];
            }
        }
        if (children)
            XFree(children);
        if (fWindow != 0) {
            fWindowAt = MsSince(fStart);
            XSelectInput(fDisplay, fWindow, PropertyChangeMask);
            XSync(fDisplay, False);
        }
    }

    long PidOf(Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(fDisplay,
                               window,
                               fPid,
                               0,
                               1,
                               False,
                               XA_CARDINAL,
                               &type,
                               &format,
                               &items,
                               &after,
                               &data) == Success &&
            data && format == 32 && items == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    std::string Title() const
    {
        for (const Atom name : {fNetName, Atom{XA_WM_NAME}}) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            std::string text;
            const bool read = XGetWindowProperty(fDisplay,
                                                 fWindow,
                                                 name,
                                                 0,
                                                 4096,
                                                 False,
                                                 AnyPropertyType,
                                                 &type,
                                                 &format,
                                                 &items,
                                                 &after,
                                                 &data) == Success &&
                              data && format == 8;
            if (read)
                text.assign(reinterpret_cast<const char*>(data), items);
            if (data)
                XFree(data);
            if (read)
                return text;
        }
        return {};
    }

    static bool EndsWith(const std::string& text, const std::string& ending)
    {
        return text.size() >= ending.size() &&
               text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
    }

    Display* fDisplay;
    const TOptions& fOptions;
    pid_t fProgram;
    TClock::time_point fStart;
    KeyCode fCode;
    Atom fPid;
    Atom fNetName;
    Window fWindow = 0;
    std::optional<double> fWindowAt;
    std::optional<TClock::time_point> fPressed;
    std::optional<TClock::time_point> fLastPress;
    bool fStopped = false;
    int fPresses = 0;
    double fLongest = 0;
};

// Starts the command and prints its process id, the time until the boxes
// first change (the window coming up) and the time until they show the
// expected colours (without them, it returns at once); the program keeps
// running. With --final also the time until every pixel of the boxes is
// that saved screen's, and with --stall-key the longest wait for a press's
// answer until then and the number of presses answered.
int Launch(const TOptions& options)
{
    if (options.command.size() < 2)
        Fail("launch needs a command after --");
    const TScreen screen;
    const int log = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        Fail("cannot open " + options.log + ": " + std::strerror(errno));
    const std::vector<TPixels> finals = LoadFinals(options);
    const std::vector<TColor3> before = screen.Sample(options.points);
    const TClock::time_point start = TClock::now();
    const pid_t child = ::fork();
    if (child < 0)
        Fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execvp(options.command[0], options.command.data());
        std::fprintf(
            stderr, "screen_probe: cannot run %s: %s\n", options.command[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(log);
    const bool looks = !options.expect.empty() || !options.otherThan.empty();
    if (!looks && finals.empty() && options.stallKey.empty()) {
        std::printf("%d - -\n", static_cast<int>(child));
        return 0;
    }
    std::optional<TStallProbe> stall;
    if (!options.stallKey.empty())
        stall.emplace(screen.Handle(), options, child, start);
    std::optional<double> changed, shown, final;
    bool ended = false;
    while (MsSince(start) < options.timeoutMs) {
        const TFrame frame = screen.Read(options.points);
        const double at = MsSince(start);
        if (!changed && Distance(frame.means, before) >= kChangeThreshold)
            changed = at;
        if (looks && !shown && Reached(frame, options))
            shown = at;
        if (!finals.empty() && !final && frame.pixels == finals.front())
            final = at;
        const bool loaded = (!looks || shown) && (finals.empty() || final);
        if (stall) {
            if (loaded)
                stall->Stop();
            stall->Poll();
        }
        if (loaded && !(stall && stall->Waiting()))
            break;
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "screen_probe: the program ended after %.0f ms\n", at);
            ended = true;
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    const bool done =
        (!looks || shown) && (finals.empty() || final) && !(stall && stall->Waiting()) && !ended;
    if (!done && !ended)
        std::fprintf(stderr,
                     "screen_probe: not done after %d ms (%s%s%s); the screen shows %s\n",
                     options.timeoutMs,
                     looks && !shown ? "no expected look " : "",
                     !finals.empty() && !final ? "no final pixels " : "",
                     stall && stall->Waiting() ? "a press unanswered" : "",
                     Text(screen.Sample(options.points)).c_str());
    const auto text = [](std::optional<double> ms) { return ms ? std::to_string(*ms) : "-"; };
    std::printf("%d %s %s",
                static_cast<int>(child),
                text(changed ? changed : shown).c_str(),
                text(shown).c_str());
    if (!finals.empty())
        std::printf(" %s", text(final).c_str());
    if (stall)
        std::printf(" %s %d %s",
                    text(stall->Answered() > 0 || stall->Waiting()
                             ? std::optional<double>(stall->Longest())
                             : std::nullopt)
                        .c_str(),
                    stall->Answered(),
                    text(stall->WindowAt()).c_str());
    std::printf("\n");
    return done ? 0 : 1;
}

// Waits until the boxes show the expected colours; prints the time.
int Wait(const TOptions& options)
{
    if (options.expect.empty() && options.otherThan.empty())
        Fail("wait needs --expect or --other-than");
    const TScreen screen;
    const std::optional<double> shown =
        PollUntil(screen, options, TClock::now(), [&](const TFrame& frame) {
            return Reached(frame, options);
        });
    if (shown)
        std::printf("%f\n", *shown);
    return shown ? 0 : 1;
}

// Waits until the screen has stood still and prints what it shows; with
// --save, waits until every pixel stood still and keeps them in that file.
int Settle(const TOptions& options)
{
    const TScreen screen;
    if (!PollUntilStill(screen, options, TClock::now(), !options.save.empty()))
        return 1;
    const TFrame frame = screen.Read(options.points);
    if (!options.save.empty())
        SavePixels(options.save, options, frame.pixels);
    std::printf("%s\n", Text(frame.means).c_str());
    return 0;
}

// Presses and releases the key as the keyboard does, then, for each press,
// prints the time to the first change of the screen and the time until the
// new picture is whole: every pixel of the step's --final screen when given,
// else the expected colours when given, otherwise the start of a still
// screen.
int Key(const TOptions& options)
{
    const TScreen screen;
    Display* display = screen.Handle();
    const KeyCode code = PrepareKey(display, options);
    const std::vector<TPixels> finals = LoadFinals(options);
    for (int step = 0; step < options.repeat; ++step) {
        const std::vector<TColor3> before = screen.Sample(options.points);
        const TClock::time_point start = TClock::now();
        Press(display, code);
        const std::optional<double> changed =
            PollUntil(screen, options, start, [&](const TFrame& frame) {
                return Distance(frame.means, before) >= kChangeThreshold;
            });
        if (!changed) {
            std::fprintf(stderr, "screen_probe: step %d: the screen did not change\n", step + 1);
            return 1;
        }
        std::optional<double> whole;
        if (!finals.empty())
            whole = PollUntil(screen, options, start, [&](const TFrame& frame) {
                return frame.pixels == finals[static_cast<std::size_t>(step) % finals.size()];
            });
        else if (!options.expect.empty())
            whole = PollUntil(screen, options, start, [&](const TFrame& frame) {
                return Reached(frame, options);
            });
        else
            whole = PollUntilStill(screen, options, start);
        if (!whole) {
            std::fprintf(
                stderr, "screen_probe: step %d: the next picture never stood whole\n", step + 1);
            return 1;
        }
        // Once whole, the screen must also stand still before the next press
        // (final pixels are those of a screen that stood still).
        if (options.repeat > 1 && finals.empty() && !options.expect.empty() &&
            !PollUntilStill(screen, options, TClock::now()))
            return 1;
        std::printf("%f %f\n", *changed, *whole);
        std::fflush(stdout);
    }
    return 0;
}

// CPU time (user and system) the thread has used so far, in milliseconds;
// the kernel counts it in clock ticks.
double ThreadCpuMs(pid_t thread)
{
    if (thread <= 0)
        return 0;
    const std::string path =
        "/proc/" + std::to_string(thread) + "/task/" + std::to_string(thread) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        Fail("cannot read " + path);
    char text[1024] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // The fields after the command name, which may hold spaces: state is
    // field 3, utime 14 and stime 15.
    const char* rest = std::strrchr(text, ')');
    if (!rest || rest >= text + length)
        Fail("no fields in " + path);
    const std::vector<std::string> fields = Split(rest + 1, ' ');
    if (fields.size() < 13)
        Fail("short " + path);
    const double ticks =
        std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Presses the key and records every change of the boxes' pixels until they
// have stood still for the quiet time: each a frame that reached the screen.
// Prints, for each press: the frames seen, the time to the first and to the
// last, the largest gap between two, and the CPU time of --thread meanwhile.
int Frames(const TOptions& options)
{
    const TScreen screen;
    Display* display = screen.Handle();
    const KeyCode code = PrepareKey(display, options);
    for (int step = 0; step < options.repeat; ++step) {
        TFrame last = screen.Read(options.points);
        const double cpuBefore = ThreadCpuMs(options.thread);
        const TClock::time_point start = TClock::now();
        Press(display, code);
        std::vector<double> changes;
        for (;;) {
            const TFrame frame = screen.Read(options.points);
            const double at = MsSince(start);
            if (frame.pixels != last.pixels) {
                changes.push_back(at);
                last = frame;
            } else if (!changes.empty() && at - changes.back() >= options.quietMs) {
                break;
            }
            if (at > options.timeoutMs) {
                std::fprintf(stderr, "screen_probe: step %d: no still screen\n", step + 1);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double cpu = ThreadCpuMs(options.thread) - cpuBefore;
        double gap = 0;
        for (std::size_t i = 1; i < changes.size(); ++i)
            gap = std::max(gap, changes[i] - changes[i - 1]);
        std::printf("%zu %f %f %f %f\n", changes.size(), changes.front(), changes.back(), gap, cpu);
        std::fflush(stdout);
        if (step + 1 < options.repeat)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.quietMs));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: screen_probe sample|wait|settle|launch|key|frames --points "
                     "'X,Y|X,Y,W,H;...' [--expect 'R,G,B;...']\n"
                     "       [--other-than 'R,G,B;...'] [--tolerance N] [--timeout MS] "
                     "[--quiet MS] [--key KEYSYM] [--window ID]\n"
                     "       [--repeat N] [--thread TID] [--log FILE] [--save FILE] "
                     "[--final FILE;...]\n"
                     "       [--stall-key KEYSYM --stall-titles 'END;END' [--stall-every MS]] "
                     "[-- PROGRAM ARGS...]\n"
                     "       screen_probe root --expect R,G,B\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const TOptions options = ParseOptions(argc, argv);
    if (mode == "root")
        return Root(options);
    CheckBoxes(options);
    if (mode == "sample")
        return Sample(options);
    if (mode == "wait")
        return Wait(options);
    if (mode == "settle")
        return Settle(options);
    if (mode == "launch")
        return Launch(options);
    if (mode == "key")
        return Key(options);
    if (mode == "frames")
        return Frames(options);
    Fail("unknown mode " + std::string(mode));
}
