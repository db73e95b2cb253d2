/*
 * Serves one pass through an animation as a helper process, driven by one-byte requests on a
 * socket. ServeFrames maps the picture from standard input, locks the process down, opens the
 * decoder and sizes the shared output file before it announces the animation. From then on a
 * request makes the decoder overwrite the same canvas in shared memory, and the reply that follows
 * tells the viewer that the pixels are ready. Setup has to keep this order: mapping and
 * preparation before the sandbox, sizing before the first reply.
 */
#include "decode/FrameServer.h"

#include "decode/AnimationDecoders.h"
#include "decode/Decoders.h"
#include "decode/FramesProtocol.h"
#include "decode/Sandbox.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace moravel::decode {

namespace {

constexpr int kOutputFd = 3;

// The channel keeps message boundaries, so a reply goes out whole or not at all; a short write
// counts as failure, and an interrupted one is repeated.
bool Reply(const TFrameReply& reply)
{
    for (;;) {
        const ssize_t put = ::write(kFrameChannelFd, &reply, sizeof reply);
        if (put == ssize_t(sizeof reply))
            return true;
        if (put < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Fields that the kind doesn't use go out as 0, because the whole struct is zeroed first.
TFrameReply MakeReply(EFrameReply kind)
{
    TFrameReply reply{};
    std::memcpy(reply.magic, kFrameMagic, sizeof reply.magic);
    reply.kind = std::uint32_t(kind);
    return reply;
}

// The next request: true for a frame, false when the channel closed.
bool WaitForRequest()
{
    for (;;) {
        char request = 0;
        const ssize_t got = ::read(kFrameChannelFd, &request, 1);
        // A byte other than kNextFrame also ends the pass, just as a closed channel does.
        if (got == 1)
            return request == kNextFrame;
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

int Fail(const std::string& why)
{
    std::fprintf(stderr, "moravel-decode: %s\n", why.c_str());
    return 1;
}

}  // namespace

// Exits with 2 when the request or the sandbox cannot be set up, 1 when the input, decoding or a
// reply fails, and 0 after a finished pass, a still picture or a closed channel.
int ServeFrames(int argc, char** argv, bool sandboxed, bool networkNamespace)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: moravel-decode --frames TYPE <picture 3<>pixels 4<>channel\n");
        return 2;
    }
    const std::string_view type(argv[2]);
    std::unique_ptr<IAnimationDecoder> decoder = MakeAnimationDecoder(type);
    if (!decoder) {
        std::fprintf(stderr, "moravel-decode: no frames for %s\n", argv[2]);
        return 2;
    }
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode) || input.st_size <= 0 ||
        std::uint64_t(input.st_size) > kMaxInputBytes)
        return 1;
    const auto size = static_cast<std::size_t>(input.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0);
    if (data == MAP_FAILED)
        return 1;
    if (sandboxed) {
        // Has to run before LockDown, since the files it loads may be out of reach afterwards.
        PrepareDecoder(type);
        TSandboxDescriptors fds{STDIN_FILENO, kOutputFd};
        fds.channel = kFrameChannelFd;
        if (!LockDown(fds, networkNamespace).Enough()) {
            std::fprintf(stderr, "moravel-decode: the sandbox cannot be set\n");
            return 2;
        }
    }

    IAnimationDecoder::TInfo info;
    std::string error;
    if (!decoder->Open(data, size, info, error))
        return Fail(error);
    TFrameReply opened = MakeReply(EFrameReply::kOpened);
    opened.width = info.width;
    opened.height = info.height;
    opened.plays = info.plays;
    opened.animated = info.animated ? 1 : 0;
    // A still picture ends here with descriptor 3 never sized or written.
    if (!info.animated)
        return Reply(opened) ? 0 : 1;

    // The canvas, sized once: the viewer seals it at this size.
    const std::size_t words = std::size_t(info.width) * info.height;
    const std::size_t bytes = std::size_t(kPixelOffset) + words * 4;
    // The file must have its full length before it is mapped: touching mapped pages past its end
    // would raise SIGBUS.
    if (::ftruncate(kOutputFd, off_t(bytes)) != 0)
        return Fail("no room for the frames");
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kOutputFd, 0);
    if (mapping == MAP_FAILED)
        return Fail("no room for the frames");
    THeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.width = info.width;
    header.height = info.height;
    header.format = std::uint32_t(EPixelFormat::kPremultiplied);
    std::memcpy(mapping, &header, sizeof header);
    auto* pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(mapping) + kPixelOffset);
    if (!Reply(opened))
        return 1;

    while (WaitForRequest()) {
        TFrameReply frame = MakeReply(EFrameReply::kFrame);
        EPixelFormat format = EPixelFormat::kPremultiplied;
        // Next writes straight into the shared canvas, so the reply must follow it; the header's
        // format stays as set above, and the frame's own format travels in the reply.
        switch (decoder->Next(pixels, frame.delayMs, format, error)) {
        case IAnimationDecoder::ENext::kFrame:
            frame.format = std::uint32_t(format);
            if (!Reply(frame))
                return 1;
            break;
        case IAnimationDecoder::ENext::kEnd:
            return Reply(MakeReply(EFrameReply::kPassEnd)) ? 0 : 1;
        case IAnimationDecoder::ENext::kError:
            return Fail(error);
        }
    }
    return 0;
}

}  // namespace moravel::decode
