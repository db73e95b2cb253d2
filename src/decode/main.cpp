// moravel-decode TYPE [WIDTHxHEIGHT]: decodes the picture on standard input
// (the file, or a memfd the viewer filled) as TYPE and writes the pixels to
// descriptor 3 as decode/DecodeProtocol.h lays out; the size, when given, is
// the one the picture will be shown at. Started once per picture by the viewer,
// which treats any exit but 0 as a picture that does not decode.
#include "decode/ColorProfiles.h"
#include "decode/DecodeProtocol.h"
#include "decode/Decoders.h"
#include "decode/PhotoDecoders.h"

#include <Magick++.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace moravel::decode;

constexpr int kOutputFd = 3;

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

// "WIDTHxHEIGHT", each side 1 to the pixel limit.
bool ParseWantedSize(const char* text, std::uint32_t& width, std::uint32_t& height)
{
    char* end = nullptr;
    const unsigned long w = std::strtoul(text, &end, 10);
    if (end == text || *end != 'x')
        return false;
    const char* second = end + 1;
    const unsigned long h = std::strtoul(second, &end, 10);
    if (end == second || *end != '\0' || w == 0 || h == 0 || w > kMaxPixels || h > kMaxPixels)
        return false;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!LimitSelf()) {
        std::perror("moravel-decode: setrlimit");
        return 2;
    }
    std::uint32_t wantedWidth = 0;
    std::uint32_t wantedHeight = 0;
    if (argc < 2 || argc > 3 || !IsKnownType(argv[1]) ||
        (argc == 3 && !ParseWantedSize(argv[2], wantedWidth, wantedHeight))) {
        std::fprintf(stderr, "usage: moravel-decode TYPE [WIDTHxHEIGHT] <picture 3<>pixels\n");
        return 2;
    }
    SetWantedSize(wantedWidth, wantedHeight);
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || input.st_size <= 0 ||
        std::uint64_t(input.st_size) > kMaxInputBytes)
        return 1;
    const auto size = static_cast<std::size_t>(input.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, STDIN_FILENO, 0);
    if (data == MAP_FAILED)
        return 1;

    InitializeDecoders(argv[0]);
    // ImageMagick's own clock runs from the start of the process, so it
    // suits a process that decodes one picture.
    MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, kCpuSecondsLimit);
    TMemfdSink sink;
    const TDecodeOutcome outcome = DecodePicture(argv[1], data, size, sink);
    if (!outcome.ok) {
        std::fprintf(stderr, "moravel-decode: %s\n", outcome.error.c_str());
        return 1;
    }
    sink.SetOrientation(outcome.orientation);
    if (!sink.SetIccProfile(EmbeddedIccProfile(argv[1], data, size)))
        return 1;
    return 0;
}
