// moravel-decode TYPE SIZE: decodes the SIZE bytes on standard input as the
// picture type TYPE and writes the pixels to descriptor 3 as
// decode/DecodeProtocol.h lays out. Started once per picture by the viewer,
// which treats any exit but 0 as a picture that does not decode.
#include "decode/DecodeProtocol.h"
#include "decode/Decoders.h"

#include <Magick++.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using namespace moravel::decode;

constexpr int kOutputFd = 3;

bool Limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

// Limits set before any byte of the file is looked at, hard ones included,
// so nothing later can raise them again.
bool LimitSelf()
{
    return Limit(RLIMIT_AS, kAddressSpaceLimit, kAddressSpaceLimit) &&
           Limit(RLIMIT_CPU, kCpuSecondsLimit, kCpuSecondsLimit + 1) &&
           Limit(RLIMIT_FSIZE, kMaxInputBytes, kMaxInputBytes) && Limit(RLIMIT_CORE, 0, 0);
}

struct TFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A buffer of `bytes` in transparent huge pages where the kernel allows
// them: a fresh buffer costs a page fault per 4 KB otherwise, which on some
// machines costs as much as the decoding.
std::unique_ptr<char, TFreeDeleter> AllocateLarge(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded ? rounded : kHugePage);
    if (p)
        ::madvise(p, rounded, MADV_HUGEPAGE);
    return std::unique_ptr<char, TFreeDeleter>(static_cast<char*>(p));
}

bool ReadAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, p, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        size -= std::size_t(put);
    }
    return true;
}

// Passes the pixels on to the viewer a band at a time.
class TPipeSink final : public IPixelSink {
public:
    bool Begin(std::uint32_t width, std::uint32_t height, EPixelFormat format) override
    {
        fWidth = width;
        THeader header{};
        std::memcpy(header.magic, kMagic, sizeof kMagic);
        header.width = width;
        header.height = height;
        header.format = static_cast<std::uint32_t>(format);
        return WriteAll(kOutputFd, &header, sizeof header);
    }
    std::uint32_t* Band(std::uint32_t, std::uint32_t rows) override
    {
        fBand.resize(std::size_t(fWidth) * rows);
        return fBand.data();
    }
    bool EndBand() override
    {
        return WriteAll(kOutputFd, fBand.data(), fBand.size() * sizeof(std::uint32_t));
    }

private:
    std::uint32_t fWidth = 0;
    std::vector<std::uint32_t> fBand;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!LimitSelf()) {
        std::perror("moravel-decode: setrlimit");
        return 2;
    }
    std::uint64_t size = 0;
    const std::string_view sizeText = argc == 3 ? argv[2] : "";
    if (argc != 3 || !IsKnownType(argv[1]) ||
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size).ec !=
            std::errc() ||
        size == 0 || size > kMaxInputBytes) {
        std::fprintf(stderr, "usage: moravel-decode TYPE SIZE <picture 3>pixels\n");
        return 2;
    }
    const auto input = AllocateLarge(std::size_t(size));
    if (!input || !ReadAll(STDIN_FILENO, input.get(), std::size_t(size)))
        return 1;
    ::close(STDIN_FILENO);

    InitializeDecoders(argv[0]);
    // ImageMagick's own clock runs from the start of the process, so it
    // suits a process that decodes one picture.
    MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, kCpuSecondsLimit);
    TPipeSink sink;
    const TDecodeOutcome outcome = DecodePicture(argv[1], input.get(), std::size_t(size), sink);
    if (!outcome.ok) {
        std::fprintf(stderr, "moravel-decode: %s\n", outcome.error.c_str());
        return 1;
    }
    return 0;
}
