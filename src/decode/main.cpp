// moravel-decode TYPE: decodes the picture on standard input (a memfd the
// viewer filled) as TYPE and writes the pixels to descriptor 3 as
// decode/DecodeProtocol.h lays out. Started once per picture by the viewer,
// which treats any exit but 0 as a picture that does not decode.
#include "decode/DecodeProtocol.h"
#include "decode/Decoders.h"

#include <Magick++.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace moravel::decode;

constexpr int kOutputFd = 3;

bool Limit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

// Limits set before any byte of the file is looked at; both soft and hard, so
// nothing later can raise them again.
bool LimitSelf()
{
    const rlimit cpu{kCpuSecondsLimit, kCpuSecondsLimit + 1};
    return Limit(RLIMIT_AS, kAddressSpaceLimit) && ::setrlimit(RLIMIT_CPU, &cpu) == 0 &&
           Limit(RLIMIT_FSIZE, kPixelOffset + kMaxPixels * 4) && Limit(RLIMIT_CORE, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!LimitSelf()) {
        std::perror("moravel-decode: setrlimit");
        return 2;
    }
    if (argc != 2 || !IsKnownType(argv[1])) {
        std::fprintf(stderr, "usage: moravel-decode TYPE <picture 3>pixels\n");
        return 2;
    }
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || input.st_size <= 0)
        return 1;
    const auto inputSize = static_cast<std::size_t>(input.st_size);
    void* data = ::mmap(nullptr, inputSize, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (data == MAP_FAILED)
        return 1;

    InitializeDecoders(argv[0]);
    // ImageMagick's own clock runs from the start of the process, so it
    // suits a process that decodes one picture.
    MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, kCpuSecondsLimit);
    void* output = MAP_FAILED;
    std::size_t outputSize = 0;
    const auto sink = [&](std::uint32_t width, std::uint32_t height) -> std::uint32_t* {
        const std::uint64_t bytes = std::uint64_t(width) * height * 4;
        outputSize = static_cast<std::size_t>(kPixelOffset + bytes);
        if (::ftruncate(kOutputFd, static_cast<off_t>(outputSize)) != 0)
            return nullptr;
        output = ::mmap(
            nullptr, outputSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, kOutputFd, 0);
        if (output == MAP_FAILED)
            return nullptr;
        return reinterpret_cast<std::uint32_t*>(static_cast<char*>(output) + kPixelOffset);
    };
    const TDecodeOutcome outcome = DecodePicture(argv[1], data, inputSize, sink);
    if (!outcome.ok) {
        std::fprintf(stderr, "moravel-decode: %s\n", outcome.error.c_str());
        return 1;
    }
    THeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.width = outcome.width;
    header.height = outcome.height;
    header.format = static_cast<std::uint32_t>(outcome.format);
    std::memcpy(output, &header, sizeof header);
    return 0;
}
