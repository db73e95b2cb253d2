/*
 * Plays an animation by spawning a decoder process for each pass and trading small messages with
 * it over a socket, while the pixels travel through a shared memory file. Asking for a frame
 * starts the helper if none runs, sends one request byte, waits for the reply and copies the
 * pixels out of the mapping. Replies are checked before use, and a mismatch throws. The end of a
 * pass, a rewind and destruction go through the same teardown, which unmaps, closes the channel,
 * kills and reaps. The canvas size outlives a pass, so the next one can be compared with it.
 */
#include "imaging/IsolatedFrames.h"

#include "decode/FramesProtocol.h"
#include "imaging/IsolatedDecoder.h"
#include "imaging/PictureCodecs.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace moravel {

namespace {

using namespace std::chrono;

[[noreturn]] void Fail(const std::string& type, const std::string& why)
{
    throw EInvalidGraphic("the " + type + " frames do not decode (" + why + ")");
}

// A copy of `fd` numbered 10 or more, so that the helper's descriptors 0 to
// 5 are set from copies none of them can overwrite.
TUniqueFd HighCopy(int fd)
{
    // The copies close on exec; the duplicates that the spawn's dup2 actions make from them do
    // not, so the helper keeps just those.
    return TUniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
}

class THelperFrames final : public IFrameSource {
public:
    THelperFrames(std::unique_ptr<TMappedFile> file, std::string type, QString helperPath)
        : fFile(std::move(file)),
          fType(std::move(type)),
          fHelperPath(helperPath.isEmpty() ? IsolatedDecoderPath() : std::move(helperPath)),
          fCancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~THelperFrames() override { EndHelper(); }

    // Stays 0 until the first Next() has opened an animation, since the count arrives with the
    // helper's opening answer.
    int Plays() const override { return fPlays; }

    std::optional<TAnimationFrame> Next() override
    {
        // Once a pass has ended, further calls keep returning nullopt without starting a helper,
        // until Rewind() clears the flag.
        if (fPassOver)
            return std::nullopt;
        if (fPid <= 0)
            StartHelper();
        // Checked again because StartHelper() sets the flag, and has already ended the helper,
        // when the picture is a still one.
        if (fPassOver)
            return std::nullopt;
        const char request = decode::kNextFrame;
        // MSG_NOSIGNAL turns a write to a dead helper into an error return; otherwise SIGPIPE
        // could end the whole viewer.
        if (::send(fChannel.Get(), &request, 1, MSG_NOSIGNAL) != 1)
            Fail(fType, "the decoder is gone");
        const decode::TFrameReply reply = Await();
        if (reply.kind == std::uint32_t(decode::EFrameReply::kPassEnd)) {
            fPassOver = true;
            EndHelper();
            return std::nullopt;
        }
        if (reply.kind != std::uint32_t(decode::EFrameReply::kFrame))
            Fail(fType, "the decoder answered out of turn");
        const bool alpha = reply.format == std::uint32_t(decode::EPixelFormat::kPremultiplied);
        if (!alpha && reply.format != std::uint32_t(decode::EPixelFormat::kOpaque))
            Fail(fType, "the decoder gave an unknown pixel format");
        TAnimationFrame frame;
        frame.image = QImage(int(fWidth),
                             int(fHeight),
                             alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (frame.image.isNull())
            throw std::bad_alloc();
        // Copied out: the helper writes the next frame over this one.
        const auto* from = static_cast<const char*>(fPixels);
        // Both formats take 4 bytes a pixel and the helper's rows follow each other without
        // padding: at a width of 100, a row is 400 bytes and row 3 starts at byte 1200.
        const std::size_t row = std::size_t(fWidth) * 4;
        for (std::uint32_t y = 0; y < fHeight; ++y)
            std::memcpy(frame.image.scanLine(int(y)), from + y * row, row);
        // Capped so that the unsigned value fits an int: 4000000000 becomes 1073741824 instead of
        // turning negative.
        frame.delayMs = int(std::min<std::uint32_t>(reply.delayMs, 1u << 30));
        return frame;
    }

    void Rewind() override
    {
        // The helper cannot be sent back, so it is ended here and the next Next() starts a fresh
        // one at the first frame.
        EndHelper();
        fPassOver = false;
    }

    void Cancel() override
    {
        // Nothing reads the counter back, so a cancel is permanent: each later wait for an answer
        // fails too, even after a rewind.
        const std::uint64_t one = 1;
        if (fCancel.Valid())
            (void)!::write(fCancel.Get(), &one, sizeof one);
    }

private:
    void StartHelper()
    {
        // Without MFD_ALLOW_SEALING the seals added further down would be refused.
        TUniqueFd output(::memfd_create("moravel-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        int pair[2] = {-1, -1};
        // SOCK_SEQPACKET keeps message boundaries, so one recv takes one whole reply and never
        // part of it.
        if (!output.Valid() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            Fail(fType, std::string("no channel: ") + std::strerror(errno));
        fChannel = TUniqueFd(pair[0]);
        TUniqueFd theirs(pair[1]);
        // Closed here once the helper has them: its end of the channel must
        // be the helper's alone, or its end is never seen.
        TUniqueFd input = HighCopy(fFile->Descriptor());
        TUniqueFd pixels = HighCopy(output.Get());
        TUniqueFd channel = HighCopy(theirs.Get());
        theirs = TUniqueFd();
        if (!input.Valid() || !pixels.Valid() || !channel.Valid())
            Fail(fType, std::string("no descriptors: ") + std::strerror(errno));

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        if (posix_spawn_file_actions_init(&actions) != 0)
            Fail(fType, "cannot start the decoder");
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            Fail(fType, "cannot start the decoder");
        }
        int error = 0;
        // Keeps the first error only; the later steps still run, but the spawn is then skipped and
        // both spawn objects are destroyed on a single path.
        const auto check = [&error](int result) {
            if (error == 0)
                error = result;
        };
        // The actions run in the child in this order, so closing everything above the channel must
        // come last: it also closes the high-numbered copies the earlier steps read from.
        check(posix_spawn_file_actions_adddup2(&actions, input.Get(), 0));
        check(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
        check(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0));
        check(posix_spawn_file_actions_adddup2(&actions, pixels.Get(), 3));
        check(posix_spawn_file_actions_adddup2(&actions, channel.Get(), decode::kFrameChannelFd));
        check(posix_spawn_file_actions_addclosefrom_np(&actions, decode::kFrameChannelFd + 1));
        // Blocked and ignored signals are inherited through exec; resetting both gives the helper
        // the same start whichever thread spawns it.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        check(posix_spawnattr_setsigdefault(&attributes, &all));
        check(posix_spawnattr_setsigmask(&attributes, &none));
        check(
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
        std::string program = FileNameBytes(fHelperPath).toStdString();
        std::string request = decode::kFramesRequest;
        std::string type = fType;
        char* argv[] = {program.data(), request.data(), type.data(), nullptr};
        char* envp[] = {nullptr};
        pid_t pid = -1;
        // posix_spawn returns its error number rather than setting errno, hence strerror(error)
        // below.
        if (error == 0)
            error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            Fail(fType, "cannot start " + program + ": " + std::strerror(error));
        // Recorded before anything below can throw, so that EndHelper() can still kill and reap
        // the process.
        fPid = pid;
        input = TUniqueFd();
        pixels = TUniqueFd();
        channel = TUniqueFd();

        // The helper sends this first answer unasked; requests are only sent for frames.
        const decode::TFrameReply opened = Await();
        if (opened.kind != std::uint32_t(decode::EFrameReply::kOpened))
            Fail(fType, "the decoder answered out of turn");
        if (!opened.animated) {
            fPassOver = true;  // a still picture: no frames to play
            EndHelper();
            return;
        }
        if (!decode::WithinLimit(opened.width, opened.height))
            Fail(fType,
                 "the decoder claims " + std::to_string(opened.width) + " x " +
                     std::to_string(opened.height) + " pixels");
        // Every pass of one file has the same canvas.
        if (fWidth != 0 && (opened.width != fWidth || opened.height != fHeight))
            Fail(fType, "the canvas changed between passes");
        fWidth = opened.width;
        fHeight = opened.height;
        fPlays = int(std::min<std::uint32_t>(opened.plays, 1u << 30));
        // Nothing may resize the frames under the mapping once it is checked.
        const std::uint64_t bytes = decode::kPixelOffset + std::uint64_t(fWidth) * fHeight * 4;
        struct stat st {};
        // Sealing comes before measuring: a file shrunk after the check would make reads of the
        // mapping raise SIGBUS. Writing stays unsealed because the helper still has frames to
        // draw, and F_SEAL_SEAL stops further seals from being added.
        if (::fcntl(output.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
            ::fstat(output.Get(), &st) != 0 || std::uint64_t(st.st_size) != bytes)
            Fail(fType, "the decoder's canvas is not the size it claims");
        // The mapping keeps the memory alive after `output` closes on return, and MAP_SHARED lets
        // later frames show through it.
        void* mapping = ::mmap(nullptr, std::size_t(bytes), PROT_READ, MAP_SHARED, output.Get(), 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        fMapping = mapping;
        fMappingBytes = std::size_t(bytes);
        fPixels = static_cast<const char*>(mapping) + decode::kPixelOffset;
    }

    // The helper's next answer, within the wall-time limit; a cancel, an
    // early end or a malformed answer throws.
    decode::TFrameReply Await()
    {
        // One deadline covers the whole wait, so interrupted or empty polls cannot extend it.
        const auto deadline = steady_clock::now() + milliseconds(decode::kFrameWallTimeMs);
        for (;;) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0)
                Fail(fType,
                     "the decoder took longer than " + std::to_string(decode::kFrameWallTimeMs) +
                         " ms for a frame");
            pollfd watched[2] = {{fChannel.Get(), POLLIN, 0}, {fCancel.Get(), POLLIN, 0}};
            const int ready = ::poll(watched, 2, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                Fail(fType, std::strerror(errno));
            // Looked at before the channel, so a cancel wins over a reply that arrived at the same
            // moment.
            if (watched[1].revents)
                Fail(fType, "cancelled");
            // A poll that timed out also lands here; the next turn finds no time left and fails. A
            // hang-up sets revents too, so a dead helper goes on to recv, which returns 0.
            if (!watched[0].revents)
                continue;
            decode::TFrameReply reply{};
            const ssize_t got = ::recv(fChannel.Get(), &reply, sizeof reply, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got != ssize_t(sizeof reply) ||
                std::memcmp(reply.magic, decode::kFrameMagic, sizeof reply.magic) != 0)
                Fail(fType, got == 0 ? "the decoder ended" : "the decoder's answer is malformed");
            return reply;
        }
    }

    void EndHelper()
    {
        // Each part is skipped or harmless when already done, so this may run repeatedly or with
        // no helper started.
        if (fMapping) {
            ::munmap(fMapping, fMappingBytes);
            fMapping = nullptr;
            fPixels = nullptr;
        }
        fChannel = TUniqueFd();
        // SIGKILL cannot be ignored, so the wait below is not left to the helper's goodwill.
        // Reaping avoids a zombie, and resetting fPid keeps a later call from signalling a reused
        // process number.
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            int status = 0;
            while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {}
            fPid = -1;
        }
    }

    std::unique_ptr<TMappedFile> fFile;
    const std::string fType;
    const QString fHelperPath;
    // Made once and kept across passes, unlike the channel, so Cancel() has the same descriptor to
    // write to throughout.
    TUniqueFd fCancel;
    TUniqueFd fChannel;
    pid_t fPid = -1;
    void* fMapping = nullptr;
    std::size_t fMappingBytes = 0;
    const char* fPixels = nullptr;
    // 0 until the first animation opens; not reset between passes.
    std::uint32_t fWidth = 0;
    std::uint32_t fHeight = 0;
    int fPlays = 0;
    bool fPassOver = false;
};

}  // namespace

// Takes ownership of the mapped file, whose descriptor becomes the standard input of each pass's
// helper. An empty `helperPath` selects IsolatedDecoderPath().
std::unique_ptr<IFrameSource> OpenIsolatedFrames(std::unique_ptr<TMappedFile> file,
                                                 const std::string& type, const QString& helperPath)
{
    return std::make_unique<THelperFrames>(std::move(file), type, helperPath);
}

}  // namespace moravel
