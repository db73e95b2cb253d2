// moravel-decode TYPE [WIDTHxHEIGHT]: decodes the picture on standard input
// (the file, or a memfd the viewer filled; a pipe is read to its end) as TYPE
// and writes the pixels to descriptor 3 as decode/DecodeProtocol.h lays out;
// the size, when given, is the one the picture will be shown at.
// moravel-decode TYPE --first-frame WIDTHxHEIGHT gives the picture's first
// frame for a view of that size instead, or exits with kNoFirstFrameStatus
// when it has none. Started once
// per picture by the viewer, which treats any exit but 0 as a picture that
// does not decode. The helper sandboxes itself (decode/Sandbox.h) before it
// reads the picture's first byte.
#include "decode/ColorProfiles.h"
#include "decode/DecodeProtocol.h"
#include "decode/Decoders.h"
#include "decode/FrameServer.h"
#include "decode/FramesProtocol.h"
#include "decode/PhotoDecoders.h"
#include "decode/Sandbox.h"

#include <Magick++.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace {

using namespace moravel::decode;

constexpr int kOutputFd = 3;

// Only the benchmark's second build of the helper, which measures what the
// sandbox costs, leaves it out; nothing a file or the viewer passes can.
#ifdef MORAVEL_DECODE_UNSANDBOXED
constexpr bool kSandboxed = false;
#else
constexpr bool kSandboxed = true;
#endif

bool Limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

// Limits set before any byte of the file is looked at, hard ones included,
// so nothing later can raise them again. One malloc arena for every thread:
// each further one reserves 64 MiB of address space, so a grid picture
// decoded on eight threads would take a gigabyte of the limit for heaps it
// hardly uses (its threads allocate a few large buffers per tile).
bool LimitSelf()
{
    return ::mallopt(M_ARENA_MAX, 1) == 1 &&
           Limit(RLIMIT_AS, kAddressSpaceLimit, kAddressSpaceLimit) &&
           Limit(RLIMIT_CPU, kProcessCpuSecondsLimit, kProcessCpuSecondsLimit + 1) &&
           Limit(RLIMIT_FSIZE, kMaxInputBytes, kMaxInputBytes) && Limit(RLIMIT_CORE, 0, 0);
}

// Maps descriptor 3, sized for the picture, and lets the decoder write its
// bands straight into it.
class TMemfdSink final : public IPixelSink {
public:
    ~TMemfdSink()
    {
        if (fMapping != MAP_FAILED)
            ::munmap(fMapping, fSize);
    }
    bool Begin(std::uint32_t width, std::uint32_t height, EPixelFormat format) override
    {
        fWidth = width;
        fSize = static_cast<std::size_t>(kPixelOffset + std::uint64_t(width) * height * 4);
        if (::ftruncate(kOutputFd, static_cast<off_t>(fSize)) != 0)
            return false;
        // Populated in one go: a page fault per 4 KB costs more than the
        // decoding on some machines.
        fMapping =
            ::mmap(nullptr, fSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, kOutputFd, 0);
        if (fMapping == MAP_FAILED)
            return false;
        THeader header{};
        std::memcpy(header.magic, kMagic, sizeof kMagic);
        header.width = width;
        header.height = height;
        header.format = static_cast<std::uint32_t>(format);
        std::memcpy(fMapping, &header, sizeof header);
        return true;
    }
    std::uint32_t* Band(std::uint32_t firstRow, std::uint32_t) override
    {
        return reinterpret_cast<std::uint32_t*>(static_cast<char*>(fMapping) + kPixelOffset) +
               std::size_t(firstRow) * fWidth;
    }
    bool EndBand() override { return true; }
    // Once the pixels are in: how the viewer is to turn them.
    void SetOrientation(int orientation)
    {
        if (fMapping == MAP_FAILED)
            return;
        THeader header{};
        std::memcpy(&header, fMapping, sizeof header);
        header.orientation = static_cast<std::uint32_t>(orientation);
        std::memcpy(fMapping, &header, sizeof header);
    }
    // Once the pixels are in: the whole picture's size when they stand in
    // for it (checked by FullSizeValid before).
    void SetFullSize(std::uint32_t width, std::uint32_t height)
    {
        if (fMapping == MAP_FAILED)
            return;
        THeader header{};
        std::memcpy(&header, fMapping, sizeof header);
        header.fullWidth = width;
        header.fullHeight = height;
        std::memcpy(fMapping, &header, sizeof header);
    }
    // Once the pixels are in: the profile they are in, after them.
    bool SetIccProfile(const std::string& profile)
    {
        if (fMapping == MAP_FAILED || profile.empty() || profile.size() > kMaxIccBytes)
            return true;
        if (::pwrite(kOutputFd, profile.data(), profile.size(), off_t(fSize)) !=
            ssize_t(profile.size()))
            return false;
        THeader header{};
        std::memcpy(&header, fMapping, sizeof header);
        header.iccBytes = static_cast<std::uint32_t>(profile.size());
        std::memcpy(fMapping, &header, sizeof header);
        return true;
    }

private:
    std::uint32_t fWidth = 0;
    std::size_t fSize = 0;
    void* fMapping = MAP_FAILED;
};

// A pipe's bytes, up to the largest file the helper takes; empty when the
// pipe holds none, more, or cannot be read.
std::vector<unsigned char> ReadToEnd(int fd)
{
    std::vector<unsigned char> bytes;
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= kMaxInputBytes)
                return {};
            try {
                bytes.resize(std::min<std::size_t>(std::max<std::size_t>(bytes.size() * 2, 1 << 16),
                                                   kMaxInputBytes));
            } catch (const std::bad_alloc&) {
                return {};  // beyond the address-space limit
            }
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        filled += std::size_t(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    // First, while the process has a single thread.
    const bool networkNamespace = kSandboxed && EnterEmptyNetworkNamespace();
    if (!LimitSelf()) {
        std::perror("moravel-decode: setrlimit");
        return 2;
    }
    // An animation's frames, one at a time: a request of its own.
    if (argc >= 2 && std::strcmp(argv[1], kFramesRequest) == 0)
        return ServeFrames(argc, argv, kSandboxed, networkNamespace);
    // TYPE, TYPE WIDTHxHEIGHT (the wanted size) or TYPE --first-frame WIDTHxHEIGHT.
    const bool firstFrame = argc == 4 && argv[2] == kFirstFrameOption;
    std::optional<TRequestSize> size;
    if (argc == 3 || firstFrame)
        size = ParseRequestSize(argv[argc - 1]);
    if (argc < 2 || argc > 4 || (argc == 4 && !firstFrame) || !IsKnownType(argv[1]) ||
        (argc > 2 && !size)) {
        std::fprintf(stderr,
                     "usage: moravel-decode TYPE [[--first-frame] WIDTHxHEIGHT] <picture "
                     "3<>pixels\n");
        return 2;
    }
    if (size && !firstFrame)
        SetWantedSize(size->width, size->height);
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0)
        return 1;
    const bool piped = S_ISFIFO(input.st_mode);
    if (!piped && (input.st_size <= 0 || std::uint64_t(input.st_size) > kMaxInputBytes))
        return 1;
    auto bytes = static_cast<std::size_t>(input.st_size);
    void* data = nullptr;
    if (!piped) {
        data = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0);
        if (data == MAP_FAILED)
            return 1;
    }

    InitializeDecoders(argv[0]);
    // ImageMagick's own clock runs from the start of the process, so it
    // suits a process that decodes one picture.
    MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, kCpuSecondsLimit);
    if (kSandboxed) {
        PrepareDecoder(argv[1]);
        if (!LockDown(TSandboxDescriptors{STDIN_FILENO, kOutputFd}, networkNamespace).Enough()) {
            std::fprintf(stderr, "moravel-decode: the sandbox cannot be set\n");
            return 2;
        }
    }
    std::vector<unsigned char> pipedBytes;
    if (piped) {
        pipedBytes = ReadToEnd(STDIN_FILENO);
        if (pipedBytes.empty())
            return 1;
        data = pipedBytes.data();
        bytes = pipedBytes.size();
    }
    TMemfdSink sink;
    const TDecodeOutcome outcome = firstFrame ? DecodeFirstFrame(argv[1], data, bytes, *size, sink)
                                              : DecodePicture(argv[1], data, bytes, sink);
    if (!outcome.ok) {
        std::fprintf(stderr, "moravel-decode: %s\n", outcome.error.c_str());
        return outcome.noFirstFrame ? kNoFirstFrameStatus : 1;
    }
    if (!FullSizeValid(outcome.fullWidth, outcome.fullHeight))
        return 1;
    sink.SetOrientation(outcome.orientation);
    sink.SetFullSize(outcome.fullWidth, outcome.fullHeight);
    if (!outcome.toneMapped && !sink.SetIccProfile(EmbeddedIccProfile(argv[1], data, bytes)))
        return 1;
    return 0;
}
