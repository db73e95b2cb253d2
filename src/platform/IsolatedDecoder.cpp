/*
 * Decodes picture bytes in a separate helper process, so that a crash or a hang there ends as an
 * error here. DecodeIsolatedWith starts the helper, feeds it the data through a socket and reads a
 * header and raw pixels back through a pipe, both in one poll loop. TAnswer decides where each
 * piece of the answer goes and checks the header before the picture is allocated. One deadline
 * covers start, transfer and exit, and a picture is returned only after the helper has ended with
 * status 0. Until then TFd and TChild clean up on every exception.
 */
#include "platform/IsolatedDecoder.h"

#include "decode/DecodeProtocol.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace moravel {
namespace {

using namespace std::chrono;

// Both ends must agree on the limit, or one would produce pictures that the other refuses.
static_assert(decode::kMaxPixels == std::uint64_t(kMaxPicturePixels));

// Sole owner of a descriptor, -1 meaning none; not copyable, since a second owner would close the
// same number twice.
class TFd {
public:
    explicit TFd(int fd = -1) : fFd(fd) {}
    ~TFd()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fFd; }
    // Closing before the destructor matters for the socket and the pipe: the other end sees end of
    // file once the last copy is closed.
    void Reset()
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = -1;
    }

private:
    int fFd;
};

[[noreturn]] void Fail(const std::string& type, const std::string& why)
{
    throw EInvalidGraphic("the " + type + " data does not decode (" + why + ")");
}

// The running helper; killed and reaped when left early.
class TChild {
public:
    explicit TChild(pid_t pid) : fPid(pid) {}
    ~TChild()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            int status = 0;
            // A signal can interrupt the wait, so it is repeated; without the wait the killed
            // helper would stay a zombie.
            while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    pid_t Get() const { return fPid; }
    // Must follow a successful wait: the system may then reuse the number, and the destructor
    // would kill a stranger.
    void Reaped() { fPid = -1; }

private:
    pid_t fPid;
};

// Waits for `child` to end, at most until `deadline`. Returns its wait
// status, or -1 when it is still running then.
int WaitWithDeadline(TChild& child, steady_clock::time_point deadline)
{
    // A pidfd becomes readable when the process ends, so the poll below wakes at once instead of
    // at the next look.
    TFd pidFd(int(::syscall(SYS_pidfd_open, child.Get(), 0)));
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child.Get(), &status, WNOHANG);
        if (done == child.Get()) {
            child.Reaped();
            return status;
        }
        if (done < 0 && errno != EINTR) {
            child.Reaped();  // someone else reaped it: its status is lost
            // A wait status keeps the exit code in its second byte: 0x7F00 reads as a normal exit
            // with 127, which the caller treats as a failure.
            return 0x7F00;
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        // Tested after waitpid, so a helper that has already ended yields its status even when the
        // deadline is past.
        if (left <= 0)
            return -1;
        if (pidFd.Get() >= 0) {
            pollfd p{pidFd.Get(), POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left, 1000)));
        } else {
            // No pidfd (an old kernel): look again shortly.
            std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 2)));
        }
    }
}

std::string DescribeStatus(int status, int wallTimeMs)
{
    // -1 is the value WaitWithDeadline uses for "still running", and the read loop passes it when
    // its own time is up.
    if (status == -1)
        return "the decoder took longer than " + std::to_string(wallTimeMs) + " ms";
    if (WIFSIGNALED(status))
        return std::string("the decoder stopped on signal ") + ::strsignal(WTERMSIG(status));
    return "the decoder exited with status " + std::to_string(WEXITSTATUS(status));
}

// The helper's answer as it arrives: the header, checked before anything is
// allocated, then the pixels straight into the picture.
class TAnswer {
public:
    explicit TAnswer(std::string type) : fType(std::move(type)) {}

    // Where the next bytes go and how many are wanted there.
    std::pair<char*, std::size_t> Room()
    {
        if (fHeaderGot < sizeof fHeader)
            return {reinterpret_cast<char*>(&fHeader) + fHeaderGot, sizeof fHeader - fHeaderGot};
        if (fPixelsGot < fPixelBytes)
            return {reinterpret_cast<char*>(fImage.bits()) + fPixelsGot, fPixelBytes - fPixelsGot};
        // A read of zero bytes could not tell end of file from surplus data, so even a complete
        // picture leaves some room; a byte that lands here makes Received fail.
        return {fSpare, sizeof fSpare};
    }

    void Received(std::size_t bytes)
    {
        // The cases mirror those of Room(), so each call must report bytes read into the room last
        // returned, and no more than it offered.
        if (fHeaderGot < sizeof fHeader) {
            fHeaderGot += bytes;
            if (fHeaderGot == sizeof fHeader)
                Allocate();
        } else if (fPixelsGot < fPixelBytes) {
            fPixelsGot += bytes;
        } else {
            Fail(fType,
                 "the decoder sent more than the " + std::to_string(fPixelBytes) +
                     " bytes of pixels its header claims");
        }
    }

    QImage Finish()
    {
        if (fHeaderGot < sizeof fHeader)
            Fail(fType, "the decoder gave no picture");
        if (fPixelsGot < fPixelBytes)
            Fail(fType,
                 "the decoder sent " + std::to_string(fPixelsGot) + " of the " +
                     std::to_string(fPixelBytes) + " bytes of pixels its header claims");
        return std::move(fImage);
    }

private:
    void Allocate()
    {
        if (std::memcmp(fHeader.magic, decode::kMagic, sizeof fHeader.magic) != 0)
            Fail(fType, "the decoder gave no picture");
        const std::int64_t width = fHeader.width;
        const std::int64_t height = fHeader.height;
        // Each side is bounded before the multiplication, so the product stays within 64 bits.
        if (width <= 0 || height <= 0 || width > kMaxPicturePixels || height > kMaxPicturePixels ||
            width * height > kMaxPicturePixels)
            Fail(fType,
                 "the decoder claims " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, outside the limit of " +
                     std::to_string(kMaxPicturePixels / 1'000'000) + " megapixels");
        QImage::Format format = QImage::Format_RGB32;
        if (fHeader.format == std::uint32_t(decode::EPixelFormat::kPremultiplied))
            format = QImage::Format_ARGB32_Premultiplied;
        else if (fHeader.format != std::uint32_t(decode::EPixelFormat::kOpaque))
            Fail(fType, "the decoder gave an unknown pixel format");
        fImage = AllocatePicture(int(width), int(height), format);
        // The pixels arrive as one run without row padding, so the rows must adjoin: a width of 3
        // needs exactly 12 bytes per line.
        if (fImage.isNull() || fImage.bytesPerLine() != width * 4)
            throw std::bad_alloc();
        // Set last: Room() hands out picture memory only once this is above zero. A 3 x 2 picture
        // expects 24 bytes.
        fPixelBytes = std::size_t(width * height) * 4;
    }

    std::string fType;
    decode::THeader fHeader{};
    std::size_t fHeaderGot = 0;
    QImage fImage;
    std::size_t fPixelBytes = 0;
    std::size_t fPixelsGot = 0;
    char fSpare[64];
};

}  // namespace

// The helper next to the running program wins; the path fixed at build time is the fallback when
// none there is executable.
QString IsolatedDecoderPath()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink adds no terminating zero, so the length comes from its result.
        std::string beside(self, std::size_t(n));
        // Keeps the directory with its slash: "/opt/bin/viewer" becomes "/opt/bin/".
        beside.resize(beside.rfind('/') + 1);
        beside += "moravel-decode";
        if (::access(beside.c_str(), X_OK) == 0)
            return FileNameFromBytes(beside);
    }
    return QStringLiteral(MORAVEL_DECODE_BUILD_PATH);
}

TDecodedPicture DecodeIsolated(const QByteArray& data, const char* type)
{
    return DecodeIsolatedWith(data, type, TIsolatedDecoderSetup{});
}

TDecodedPicture DecodeIsolatedWith(const QByteArray& data, const char* type,
                                   const TIsolatedDecoderSetup& setup)
{
    const std::string typeName(type);
    if (data.isEmpty())
        Fail(typeName, "the file is empty");
    const QByteArray helper =
        FileNameBytes(setup.helperPath.isEmpty() ? IsolatedDecoderPath() : setup.helperPath);

    // The file goes in through a socket (a send to a helper that has gone
    // fails instead of raising SIGPIPE), the pixels come out through a pipe.
    int input[2];
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        Fail(typeName, std::string("no socket: ") + std::strerror(errno));
    // Each descriptor gets its owner before the next call that can fail, so Fail leaks none.
    TFd inputOurs(input[0]);
    TFd inputTheirs(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0)
        Fail(typeName, std::string("no pipe: ") + std::strerror(errno));
    TFd outputOurs(output[0]);
    TFd outputTheirs(output[1]);
    ::fcntl(outputOurs.Get(), F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads when allowed
    ::fcntl(inputOurs.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(outputOurs.Get(), F_SETFL, O_NONBLOCK);

    // The helper gets its input, its output and /dev/null for the rest, and
    // nothing else of ours: no other descriptor, no environment.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputTheirs.Get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputTheirs.Get(), 3);
    // Comes last because the sources of the dup2 steps may be among the descriptors closed here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal handling and an unblocked mask, whatever the viewer set.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = helper.toStdString();
    std::string argument = typeName;
    std::string size = std::to_string(data.size());
    char* argv[] = {program.data(), argument.data(), size.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    // Taken before the spawn, so the helper's start counts against its time.
    const auto deadline = steady_clock::now() + milliseconds(setup.wallTimeMs);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0)
        Fail(typeName, "cannot start " + program + ": " + std::strerror(spawned));
    TChild child(pid);
    inputTheirs.Reset();
    // While our copy of the write end is open, the read below would never see end of file.
    outputTheirs.Reset();

    TAnswer answer(typeName);
    std::size_t sent = 0;
    bool sending = true;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            Fail(typeName, DescribeStatus(-1, setup.wallTimeMs));
        // Sending and reading share one loop: if all input were sent first, a helper blocked on a
        // full output pipe would stop reading and both sides would wait. An interrupted poll
        // leaves revents at zero, and the loop simply goes round again.
        pollfd fds[2] = {{outputOurs.Get(), POLLIN, 0}, {inputOurs.Get(), POLLOUT, 0}};
        if (::poll(fds, sending ? 2 : 1, int(left)) < 0 && errno != EINTR)
            Fail(typeName, std::string("poll: ") + std::strerror(errno));
        // Any event counts, errors and hang-ups included; send then reports what happened.
        if (sending && fds[1].revents) {
            const ssize_t put =
                ::send(inputOurs.Get(),
                       data.constData() + sent,
                       std::min<std::size_t>(std::size_t(data.size()) - sent, 1 << 20),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0)
                sent += std::size_t(put);
            // A helper that stops reading (one that fails early) ends the input.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) ||
                sent == std::size_t(data.size())) {
                sending = false;
                // The helper sees the end of its input. A failed send is no error yet, as the
                // answer and the exit status decide.
                inputOurs.Reset();
            }
        }
        if (fds[0].revents) {
            // The read is limited to the wanted bytes, so one that completes the header cannot run
            // on into pixels with no picture allocated.
            const auto [room, wanted] = answer.Room();
            const ssize_t got = ::read(outputOurs.Get(), room, wanted);
            if (got == 0)
                break;
            if (got > 0)
                answer.Received(std::size_t(got));
            else if (errno != EAGAIN && errno != EINTR)
                Fail(typeName,
                     std::string("the decoder's answer cannot be read: ") + std::strerror(errno));
        }
    }
    // End of file shows only that the output was closed; the helper may still be running, and gets
    // just the time that is left.
    const int status = WaitWithDeadline(child, deadline);
    // Checked before Finish(), so a crash is reported as such and not as missing pixels, and a
    // full picture from a failed helper is refused.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(typeName, DescribeStatus(status, setup.wallTimeMs));
    TDecodedPicture result;
    result.image = answer.Finish();
    return result;
}

}  // namespace moravel
