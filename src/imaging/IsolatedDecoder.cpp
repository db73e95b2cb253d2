#include "imaging/IsolatedDecoder.h"

#include "decode/DecodeProtocol.h"
#include "sys/Errors.h"
#include "sys/FileNames.h"
#include "sys/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace moravel {
namespace {

using namespace std::chrono;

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
            while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    pid_t Get() const { return fPid; }
    void Reaped() { fPid = -1; }

private:
    pid_t fPid;
};

// The file actions and attributes of one start of the helper, destroyed
// however the start ends. Error() is set when they could not be made; Check()
// keeps the first error of the calls that fill them in, so a start with half
// its actions never happens.
class TSpawnSetup {
public:
    TSpawnSetup()
    {
        fError = posix_spawn_file_actions_init(&fActions);
        fHasActions = fError == 0;
        if (fHasActions) {
            fError = posix_spawnattr_init(&fAttributes);
            fHasAttributes = fError == 0;
        }
    }
    ~TSpawnSetup()
    {
        if (fHasAttributes)
            posix_spawnattr_destroy(&fAttributes);
        if (fHasActions)
            posix_spawn_file_actions_destroy(&fActions);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    // Only to be filled in when they were made (Error() 0 at first).
    posix_spawn_file_actions_t* Actions() { return &fActions; }
    posix_spawnattr_t* Attributes() { return &fAttributes; }
    void Check(int result)
    {
        if (fError == 0)
            fError = result;
    }
    int Error() const { return fError; }

private:
    posix_spawn_file_actions_t fActions{};
    posix_spawnattr_t fAttributes{};
    bool fHasActions = false;
    bool fHasAttributes = false;
    int fError = 0;
};

// Waits for `child` to end, at most until `deadline`. Returns its wait
// status, or -1 when it is still running then.
int WaitWithDeadline(TChild& child, steady_clock::time_point deadline)
{
    const TUniqueFd pidFd(int(::syscall(SYS_pidfd_open, child.Get(), 0)));
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child.Get(), &status, WNOHANG);
        if (done == child.Get()) {
            child.Reaped();
            return status;
        }
        if (done < 0 && errno != EINTR) {
            child.Reaped();  // someone else reaped it: its status is lost
            return 0x7F00;
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return -1;
        if (pidFd.Valid()) {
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
    if (status == -1)
        return "the decoder took longer than " + std::to_string(wallTimeMs) + " ms";
    if (WIFSIGNALED(status))
        return std::string("the decoder stopped on signal ") + ::strsignal(WTERMSIG(status));
    return "the decoder exited with status " + std::to_string(WEXITSTATUS(status));
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& type)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Fail(type, std::string("cannot pass the file to the decoder: ") + std::strerror(errno));
        }
        data += put;
        size -= std::size_t(put);
    }
}

// The bytes are usually a fresh mapping of the file; having the kernel map
// them in one call spares the copy a page fault per few pages, which costs
// more than the copy on some machines. Only a hint: older kernels refuse it.
void PopulateForReading(const char* data, std::size_t size)
{
#ifdef MADV_POPULATE_READ
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
#else
    (void)data;
    (void)size;
#endif
}

// Checks what the helper left in `fd` and maps its pixels as the picture.
QImage ReadAnswer(int fd, const std::string& type)
{
    // Nothing may shrink the file under the mapping once it is checked, not
    // even a leftover child of the helper.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        Fail(type, "the decoder's answer cannot be sealed");
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Fail(type, std::string("the decoder's answer cannot be read: ") + std::strerror(errno));
    // The fields after the orientation came later; an answer too short to
    // hold them has none (zeros).
    decode::THeader header{};
    const std::size_t headerBytes = st.st_size < off_t(sizeof header)
                                        ? std::size_t(std::max<off_t>(st.st_size, 0))
                                        : sizeof header;
    if (st.st_size < off_t(offsetof(decode::THeader, iccBytes)) ||
        ::pread(fd, &header, headerBytes, 0) != ssize_t(headerBytes) ||
        std::memcmp(header.magic, decode::kMagic, sizeof header.magic) != 0)
        Fail(type, "the decoder gave no picture");
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    if (width <= 0 || height <= 0 || AboveLimit(width, height))
        Fail(type,
             "the decoder claims " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels, outside the limit of " + std::to_string(kMaxPicturePixels / 1'000'000) +
                 " megapixels");
    QImage::Format format = QImage::Format_RGB32;
    if (header.format == std::uint32_t(decode::EPixelFormat::kPremultiplied))
        format = QImage::Format_ARGB32_Premultiplied;
    else if (header.format != std::uint32_t(decode::EPixelFormat::kOpaque))
        Fail(type, "the decoder gave an unknown pixel format");
    const std::uint64_t pixelBytes = std::uint64_t(width * height) * 4;
    if (header.iccBytes > decode::kMaxIccBytes)
        Fail(type, "the decoder gave a profile beyond the limit");
    if (std::uint64_t(st.st_size) != decode::kPixelOffset + pixelBytes + header.iccBytes)
        Fail(type,
             "the decoder's answer holds " + std::to_string(st.st_size) + " bytes, not the " +
                 std::to_string(decode::kPixelOffset + pixelBytes + header.iccBytes) +
                 " its header claims");
    if (!decode::FullSizeValid(header.fullWidth, header.fullHeight))
        Fail(type, "the decoder claims a whole picture outside the limit");
    // Shared, so populating it maps the helper's pages instead of copying
    // them; in one go, as a page fault per 4 KB costs more than the decoding
    // on some machines.
    void* address = ::mmap(nullptr,
                           std::size_t(pixelBytes),
                           PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE,
                           fd,
                           off_t(decode::kPixelOffset));
    if (address == MAP_FAILED)
        throw std::bad_alloc();
    return PictureOverMapping(
        address, std::size_t(pixelBytes), int(width), int(height), qsizetype(width) * 4, format);
}

// The orientation the helper's answer asks the viewer to turn the pixels by
// (its header is checked by now); 1 for anything outside 1 to 8.
int AnswerOrientation(int fd)
{
    decode::THeader header{};
    if (::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header) ||
        header.orientation < 1 || header.orientation > 8)
        return 1;
    return int(header.orientation);
}

// The whole picture's size the answer names when its pixels stand in for it
// (checked by now); empty when they are the whole picture.
QSize AnswerFullSize(int fd)
{
    decode::THeader header{};
    if (::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header) || header.fullWidth == 0 ||
        !decode::FullSizeValid(header.fullWidth, header.fullHeight))
        return {};
    return QSize(int(header.fullWidth), int(header.fullHeight));
}

// The ICC profile after the pixels (the answer's size is checked by now);
// empty when there is none.
QByteArray AnswerIccProfile(int fd)
{
    decode::THeader header{};
    if (::pread(fd, &header, sizeof header, 0) < ssize_t(offsetof(decode::THeader, iccBytes)) ||
        header.iccBytes == 0 || header.iccBytes > decode::kMaxIccBytes)
        return {};
    QByteArray profile(qsizetype(header.iccBytes), Qt::Uninitialized);
    const off_t at = off_t(decode::kPixelOffset + std::uint64_t(header.width) * header.height * 4);
    if (::pread(fd, profile.data(), std::size_t(profile.size()), at) != ssize_t(profile.size()))
        return {};
    return profile;
}

}  // namespace

QString IsolatedDecoderPath()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, std::size_t(n));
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

namespace {

// Runs the helper on the picture in `input` (a memfd or the file itself);
// for a first frame of a view of `firstFrameFor` pixels when that is not
// empty, then nullopt when the helper says there is none.
std::optional<TDecodedPicture> RunHelper(int input, const std::string& typeName,
                                         const TIsolatedDecoderSetup& setup,
                                         QSize firstFrameFor = {})
{
    const QByteArray helper =
        FileNameBytes(setup.helperPath.isEmpty() ? IsolatedDecoderPath() : setup.helperPath);
    TUniqueFd output(::memfd_create("moravel-decode-out", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!output.Valid())
        Fail(typeName, std::string("no memfd: ") + std::strerror(errno));

    // The helper gets its input, its output and /dev/null for the rest, and
    // nothing else of ours: no other descriptor.
    TSpawnSetup spawn;
    if (spawn.Error() != 0)
        Fail(typeName, std::string("cannot start the decoder: ") + std::strerror(spawn.Error()));
    spawn.Check(posix_spawn_file_actions_adddup2(spawn.Actions(), input, 0));
    spawn.Check(posix_spawn_file_actions_addopen(spawn.Actions(), 1, "/dev/null", O_WRONLY, 0));
    spawn.Check(posix_spawn_file_actions_addopen(spawn.Actions(), 2, "/dev/null", O_WRONLY, 0));
    spawn.Check(posix_spawn_file_actions_adddup2(spawn.Actions(), output.Get(), 3));
    spawn.Check(posix_spawn_file_actions_addclosefrom_np(spawn.Actions(), 4));
    // Default signal handling and an unblocked mask, whatever the viewer set.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    spawn.Check(posix_spawnattr_setsigdefault(spawn.Attributes(), &all));
    spawn.Check(posix_spawnattr_setsigmask(spawn.Attributes(), &none));
    spawn.Check(posix_spawnattr_setflags(spawn.Attributes(),
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    std::string program = helper.toStdString();
    std::string argument = typeName;
    // The sizes within the limit the helper holds them to as well.
    const QSize size = firstFrameFor.isEmpty() ? setup.wanted : firstFrameFor;
    std::string sizeText;
    if (decode::RequestSizeValid(std::uint64_t(std::max(size.width(), 0)),
                                 std::uint64_t(std::max(size.height(), 0))))
        sizeText = std::to_string(size.width()) + "x" + std::to_string(size.height());
    std::string option(decode::kFirstFrameOption);
    char* argv[5] = {program.data(), argument.data(), nullptr, nullptr, nullptr};
    if (!firstFrameFor.isEmpty()) {
        if (sizeText.empty())
            return std::nullopt;
        argv[2] = option.data();
        argv[3] = sizeText.data();
    } else if (!sizeText.empty()) {
        argv[2] = sizeText.data();
    }
    // None of the viewer's environment. A fresh process takes a page fault
    // per 4 KB of ImageMagick's pixel cache, which costs as much as a simple
    // decode on some machines, so glibc backs large allocations with huge
    // pages; not for JPEG 2000, whose many mid-sized allocations then stall
    // on memory compaction more than the faults cost.
    char hugePages[] = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const bool jpeg2000 = typeName == "jp2" || typeName == "j2k";
    char* envp[] = {jpeg2000 ? nullptr : hugePages, nullptr};
    pid_t pid = -1;
    const auto deadline = steady_clock::now() + milliseconds(setup.wallTimeMs);
    const int spawned =
        spawn.Error() != 0
            ? spawn.Error()
            : ::posix_spawn(&pid, program.c_str(), spawn.Actions(), spawn.Attributes(), argv, envp);
    if (spawned != 0)
        Fail(typeName, "cannot start " + program + ": " + std::strerror(spawned));
    TChild child(pid);
    const int status = WaitWithDeadline(child, deadline);
    if (!firstFrameFor.isEmpty() && status != -1 && WIFEXITED(status) &&
        WEXITSTATUS(status) == decode::kNoFirstFrameStatus)
        return std::nullopt;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(typeName, DescribeStatus(status, setup.wallTimeMs));
    TDecodedPicture result;
    result.image = ReadAnswer(output.Get(), typeName);
    result.exifOrientation = AnswerOrientation(output.Get());
    result.iccProfile = AnswerIccProfile(output.Get());
    result.fullSize = AnswerFullSize(output.Get());
    // A first frame stands in for a whole picture by definition.
    if (!firstFrameFor.isEmpty() && result.fullSize.isEmpty())
        Fail(typeName, "the decoder gave a first frame without the whole picture's size");
    return result;
}

TDecodedPicture RunWhole(int input, const std::string& typeName, const TIsolatedDecoderSetup& setup)
{
    std::optional<TDecodedPicture> result = RunHelper(input, typeName, setup);
    if (!result)  // only a first frame's request ends without one
        Fail(typeName, "the decoder gave no picture");
    return std::move(*result);
}

void CheckRegularFile(int fd, const char* type)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        Fail(type, "the file is empty or not a regular file");
}

}  // namespace

TDecodedPicture DecodeIsolatedWith(const QByteArray& data, const char* type,
                                   const TIsolatedDecoderSetup& setup)
{
    const std::string typeName(type);
    if (data.isEmpty())
        Fail(typeName, "the file is empty");
    TUniqueFd input(::memfd_create("moravel-decode-in", MFD_CLOEXEC));
    if (!input.Valid())
        Fail(typeName, std::string("no memfd: ") + std::strerror(errno));
    PopulateForReading(data.constData(), std::size_t(data.size()));
    WriteAll(input.Get(), data.constData(), std::size_t(data.size()), typeName);
    return RunWhole(input.Get(), typeName, setup);
}

TDecodedPicture DecodeIsolatedFile(int fd, const char* type)
{
    return DecodeIsolatedFile(fd, type, TIsolatedDecoderSetup{});
}

TDecodedPicture DecodeIsolatedFile(int fd, const char* type, const TIsolatedDecoderSetup& setup)
{
    CheckRegularFile(fd, type);
    return RunWhole(fd, type, setup);
}

std::optional<TDecodedPicture> DecodeIsolatedFirstFrame(int fd, const char* type, QSize view,
                                                        const TIsolatedDecoderSetup& setup)
{
    if (!decode::OffersFirstFrame(type) ||
        !decode::RequestSizeValid(std::uint64_t(std::max(view.width(), 0)),
                                  std::uint64_t(std::max(view.height(), 0))))
        return std::nullopt;
    CheckRegularFile(fd, type);
    return RunHelper(fd, type, setup, view);
}

}  // namespace moravel
